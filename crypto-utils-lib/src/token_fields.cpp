#include "token_fields.h"

#include <cstring>

std::string PaddedField(const unsigned char* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    size_t length = nul ? static_cast<const unsigned char*>(nul) - field : width;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::string TokenSerial(const CK_TOKEN_INFO& token) {
    return PaddedField(token.serialNumber, sizeof token.serialNumber);
}
