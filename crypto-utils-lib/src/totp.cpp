// TOTP codes from the token's HMAC, and the Base32 decoding of enrolled secrets.
#include "cryptoutils.h"

#include <cstdio>

#include "qorv.h"

namespace {

constexpr uint32_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

bool IgnoredInBase32(unsigned char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-';
}

// The 5-bit value of a Base32 character (look-alike digits read as letters), or -1.
int Base32Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    switch (c) {
    case '0': return 'O' - 'A';
    case '1': return 'L' - 'A';
    case '8': return 'B' - 'A';
    default: return -1;
    }
}

// RFC 4648's padding may only end the text: after the first '=' come only more of it and
// blanks. Text that goes on after it is not one key.
bool OnlyPaddingFrom(const unsigned char* p) {
    for (; *p != 0; ++p) {
        if (*p != '=' && !IgnoredInBase32(*p))
            return false;
    }
    return true;
}

}  // namespace

int Base32Decode(const unsigned char* text, unsigned char* out, size_t capacity) {
    if (capacity == 0)
        return 0;
    uint32_t bits = 0;
    int pending = 0;
    size_t written = 0;
    const unsigned char* p = text;
    for (; *p != 0 && *p != '='; ++p) {
        if (IgnoredInBase32(*p))
            continue;
        const int value = Base32Value(*p);
        if (value < 0)
            return -1;
        bits = (bits << 5) | static_cast<uint32_t>(value);
        pending += 5;
        if (pending >= 8) {
            pending -= 8;
            out[written++] = static_cast<unsigned char>(bits >> pending);
            if (written == capacity)
                return static_cast<int>(written);
        }
    }
    if (!OnlyPaddingFrom(p))
        return -1;
    out[written] = 0;
    return static_cast<int>(written);
}

CK_RV CryptoUtils::CalculateTOTP(const CK_SESSION_HANDLE* session, CK_MECHANISM_TYPE mechanism,
                                 CK_OBJECT_HANDLE key, unsigned digits, uint64_t counter,
                                 std::string& code) {
    unsigned char message[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        message[i] = static_cast<unsigned char>(counter);
    CK_MECHANISM mech{mechanism, nullptr, 0};
    CK_RV rv = g_pFunctionList->C_SignInit(*session, &mech, key);
    if (rv != CKR_OK)
        return rv;
    rv = g_pFunctionList->C_SignUpdate(*session, message, sizeof message);
    if (rv != CKR_OK)
        return rv;
    unsigned char mac[1024];
    CK_ULONG length = sizeof mac;
    rv = g_pFunctionList->C_SignFinal(*session, mac, &length);
    if (rv != CKR_OK)
        return rv;
    if (digits < 1 || digits > 8)
        return CKR_ARGUMENTS_BAD;
    // The truncation reads four bytes from an offset of up to 15 taken from the last byte.
    if (length == 0 || length > sizeof mac || (mac[length - 1] & 0x0F) + 4u > length)
        return CKR_FUNCTION_FAILED;
    const unsigned offset = mac[length - 1] & 0x0F;
    const uint32_t value = (static_cast<uint32_t>(mac[offset] & 0x7F) << 24) |
                           (static_cast<uint32_t>(mac[offset + 1]) << 16) |
                           (static_cast<uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    char text[16];
    snprintf(text, sizeof text, "%0*u", static_cast<int>(digits), value % kPowersOfTen[digits]);
    code = text;
    return CKR_OK;
}
