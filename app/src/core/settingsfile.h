// The nesting limit of the JSON settings files: no real settings file nests deeper, and a
// document nested very deeply would exhaust the stack when it is written back.
#pragma once

#include <cstddef>
#include <string>

constexpr size_t kMaxJsonNesting = 64;

// How deeply arrays and objects nest in the JSON text `text` (strings skipped), found
// without parsing it.
size_t JsonNestingDepth(const std::string& text);

// The text nests deeper than kMaxJsonNesting.
inline bool NestsTooDeeply(const std::string& text) {
    return JsonNestingDepth(text) > kMaxJsonNesting;
}
