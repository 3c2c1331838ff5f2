// The text fields of a token's information as their bytes, and the token's serial number: the
// one rule by which the program names a token, on its page and in the device list, as the key
// of the password it remembers, to the maker's server and in a signing's token URI. And how an
// object's ID or label is shown, in the object browser and in the messages that name an ID,
// and the ID text of a listing (CryptoUtils::GetObjectInfo).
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

// Object bytes as the program shows them on one line (UTF-8): UTF-8 text that holds no
// character tneutil::ShowableText would escape on one line (a control, a tab, a line break, a
// hidden or direction character; a backslash may stand, as no escape is ever shown here) as it
// stands, anything else as "0x" and lower-case hexadecimal (two digits a byte), e.g. 01 ab as
// "0x01ab". A text that itself reads so ("0x01ab") is shown in hex too ("0x307830316162"), so
// that no shown text stands for two different values. This is the one form in which the
// program shows object bytes: nothing escapes it again.
std::string ObjectBytesText(const std::string& bytes);

// Why an object of class `cls` cannot take the ID `id` (bytes as stored): another of its class
// has it, and two keys under one ID cannot be told apart by the ID that names them (a
// request, a signing). E.g. "A private key with the ID "03" is already on the token."
std::string IdTakenText(CK_OBJECT_CLASS cls, const std::string& id);

// An object's ID as a listing's text: the bytes themselves when every one is printable
// (isprint), otherwise two lower-case hexadecimal digits a byte, without "0x"; empty for an
// empty ID.
std::string IdText(const std::string& id);
