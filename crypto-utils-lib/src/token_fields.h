// The text fields of a token's information as their bytes, and the token's serial number: the
// one rule by which the program names a token, on its page and in the device list, as the key
// of the password it remembers, to the maker's server and in a signing's token URI.
#pragma once

#include <cstddef>
#include <string>

#include <p11-kit/pkcs11.h>

// The bytes of a fixed-width PKCS#11 text field: up to its first NUL (or its whole width),
// without the blanks that pad it. A device may pad with NULs rather than blanks, and what a
// NUL ends is no part of the text for any reader that takes the field as a C string.
std::string PaddedField(const unsigned char* field, size_t width);

// The token's serial number: its 16-byte field by that rule.
std::string TokenSerial(const CK_TOKEN_INFO& token);
