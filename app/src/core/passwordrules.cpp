/*
 * Checks passwords and token PINs against byte-length limits and builds the blank-padded PKCS#11
 * label field. Every length here is measured in UTF-8 bytes.
 */
#include "passwordrules.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <wx/translation.h>

PasswordLength CheckPasswordLength(const wxString& password, unsigned minBytes, unsigned maxBytes) {
    const size_t bytes = password.utf8_string().size();
    if (bytes < minBytes)
        return PasswordLength::TooShort;
    if (bytes > maxBytes)
        return PasswordLength::TooLong;
    return PasswordLength::Fits;
}

wxString PasswordLengthMessage(const wxString& format, unsigned limit, const wxString& password) {
    wxString message = wxString::Format(format, static_cast<int>(limit));
    // A byte count that differs from the character count means some character lies outside ASCII;
    // "é" is one character but two bytes.
    if (password.utf8_string().size() != password.length())
        message += "\n" + wxString(_("Each character outside ASCII counts as two to four."));
    return message;
}

unsigned TokenPinLimit(CK_ULONG length, unsigned unknown) {
    // Also keeps the narrowing cast below from truncating where CK_ULONG is wider than unsigned.
    if (length == CK_UNAVAILABLE_INFORMATION || length > UINT_MAX)
        return unknown;
    return static_cast<unsigned>(length);
}

unsigned TokenPasswordMinimum(const CK_TOKEN_INFO& token) {
    // A token that reports 0, or no minimum at all, still yields 1.
    return std::max(TokenPinLimit(token.ulMinPinLen, 0), 1u);
}

bool MayBeTokenPassword(const std::string& password, const CK_TOKEN_INFO& token) {
    return password.size() >= TokenPasswordMinimum(token);
}

void MakeTokenLabel(const wxString& label, unsigned char field[32]) {
    std::memset(field, ' ', 32);
    const std::string utf8 = label.utf8_string();
    size_t length = std::min<size_t>(utf8.size(), 32);
    // Never keep the first bytes of a character whose last bytes do not fit.
    if (length < utf8.size())
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
            --length;
    std::memcpy(field, utf8.data(), length);
}
