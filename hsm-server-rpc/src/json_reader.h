// Reading the server's JSON replies: the same values and the same errors as
// nlohmann::json::parse, faster for the plain documents the server sends (long strings of
// Base64 text in particular), which are read without going through them a character at a
// time twice.
#pragma once

#include <nlohmann/json.hpp>

// The document in [begin, end); throws nlohmann::json::parse_error as nlohmann::json::parse
// does when it is not JSON.
nlohmann::json ReadJson(const char* begin, const char* end);
