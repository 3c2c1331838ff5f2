// Base64 (standard alphabet, padded) for binary data carried in JSON texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tneutil {

std::string Base64Encode(const uint8_t* data, size_t length);
// Decodes `text` into `out`; false, with `out` unspecified, unless the text is padded
// Base64 without white space.
bool Base64Decode(const char* text, size_t length, std::vector<uint8_t>& out);

}  // namespace tneutil
