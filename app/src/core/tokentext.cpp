#include "tokentext.h"

#include <cstring>
#include <string>
#include <wx/translation.h>

#include "tneutil/utf8.h"

wxString PaddedFieldToString(const unsigned char* field, size_t width) {
    const void* nul = std::memchr(field, 0, width);
    size_t length = nul ? static_cast<const unsigned char*>(nul) - field : width;
    while (length > 0 && field[length - 1] == ' ')
        --length;
    return tneutil::DecodeUtf8(std::string(reinterpret_cast<const char*>(field), length));
}

wxString DeviceLine(const wxString& serial, const wxString& label) {
    using tneutil::LineBreaks;
    const wxString shownSerial = tneutil::ShowableText(serial, LineBreaks::Escaped);
    if (label.empty())
        return wxString::Format(_("Device: %s"), shownSerial);
    return wxString::Format(_("Device: %s, label \"%s\""), shownSerial,
                            tneutil::ShowableText(label, LineBreaks::Escaped));
}

wxString DeviceLine(const CK_TOKEN_INFO& token) {
    return DeviceLine(PaddedFieldToString(token.serialNumber, sizeof token.serialNumber),
                      PaddedFieldToString(token.label, sizeof token.label));
}

wxString EscapeHtml(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (wxUniChar c : tneutil::ShowableText(text)) {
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
