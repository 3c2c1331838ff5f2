/*
 * Turns raw PKCS#11 bytes into the strings the program shows. A fixed-width token field is cut at
 * its first NUL and stripped of trailing blanks. Object bytes become either their own text or "0x"
 * and hexadecimal, chosen by ObjectBytesText with ReadsAsHex and HexDigits, and IdTakenText embeds
 * that form in a message. IdText is a separate listing form that tests bytes with isprint and adds
 * no prefix.
 */
#include "token_fields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tneutil/utf8.h"

namespace {

// Text that reads as the hex form: "0x" and pairs of lower-case hexadecimal digits.
bool ReadsAsHex(const wxString& text) {
    // Under four characters there is no digit pair after "0x", and an odd length would leave half
    // a byte, which HexDigits never writes.
    if (text.length() < 4 || text.length() % 2 != 0 || !text.StartsWith("0x"))
        return false;
    for (size_t i = 2; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// Two lower-case hexadecimal digits a byte.
std::string HexDigits(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        // High nibble first: byte 0xab gives "a" then "b".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xf];
    }
    return hex;
}

}  // namespace

std::string PaddedField(const unsigned char* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    // E.g. "AB", two blanks, then NULs: memchr gives length 4, and the blank trim leaves 2.
    size_t length = nul ? static_cast<const unsigned char*>(nul) - field : width;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::string TokenSerial(const CK_TOKEN_INFO& token) {
    return PaddedField(token.serialNumber, sizeof token.serialNumber);
}

std::string ObjectBytesText(const std::string& bytes) {
    const wxString text = tneutil::DecodeUtf8(bytes);
    const bool readable = tneutil::IsUtf8(bytes) && !ReadsAsHex(text) &&
                          tneutil::SurfaceGuard(text, tneutil::LineBreaks::Escaped) == text;
    if (readable)
        return bytes;
    return "0x" + HexDigits(bytes);
}

std::string IdTakenText(CK_OBJECT_CLASS cls, const std::string& id) {
    const char* object = cls == CKO_PRIVATE_KEY   ? "A private key"
                         : cls == CKO_PUBLIC_KEY  ? "A public key"
                         : cls == CKO_SECRET_KEY  ? "A secret key"
                         : cls == CKO_CERTIFICATE ? "A certificate"
                                                  : "An object";
    return std::string(object) + " with the ID \"" + ObjectBytesText(id) +
           "\" is already on the token.";
}

std::string IdText(const std::string& id) {
    const bool printable =
        std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isprint(c) != 0; });
    // E.g. bytes 01 ab give "01ab", with no "0x".
    return printable ? id : HexDigits(id);
}
