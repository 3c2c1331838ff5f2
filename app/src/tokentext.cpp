/*
 * Builds display strings from token data: PaddedFieldToString trims a fixed PKCS#11 field,
 * DeviceLine joins a serial and a label into one line, and EscapeHtml runs ShowableText first and
 * then encodes the HTML specials.
 */
#include "tokentext.h"

#include <cstring>
#include <wx/translation.h>

#include "showabletext.h"

wxString PaddedFieldToString(const unsigned char* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    // For example, a 16-byte field holding "AB" and 14 blanks, with no NUL, gives a length of 2.
    size_t length = nul ? static_cast<const unsigned char*>(nul) - field : width;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    const char* bytes = reinterpret_cast<const char*>(field);
    wxString text = wxString::FromUTF8(bytes, length);
    // An empty result from a non-empty field means the bytes were not valid UTF-8.
    if (text.empty() && length > 0)
        text = wxString(bytes, wxConvISO8859_1, length);
    return text;
}

wxString DeviceLine(const wxString& serial, const wxString& label) {
    // A label that was all blanks ends up empty here and is left out of the line.
    if (label.empty())
        return wxString::Format(_("Device: %s"), serial);
    return wxString::Format(_("Device: %s, label \"%s\""), serial, label);
}

wxString DeviceLine(const CK_TOKEN_INFO& token) {
    return DeviceLine(PaddedFieldToString(token.serialNumber, sizeof token.serialNumber),
                      PaddedFieldToString(token.label, sizeof token.label));
}

wxString EscapeHtml(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : ShowableText(text)) {
        switch (c.GetValue()) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}
