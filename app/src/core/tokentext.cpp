/*
 * Decodes token text fields and builds the device line, escaping line breaks in the serial and
 * label so that each stays on one line.
 */
#include "tokentext.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"
#include "token_fields.h"

wxString PaddedFieldToString(const unsigned char* field, size_t width) {
    return tneutil::DecodeUtf8(PaddedField(field, width));
}

wxString TokenSerialText(const CK_TOKEN_INFO& token) {
    return tneutil::DecodeUtf8(TokenSerial(token));
}

wxString DeviceLine(const wxString& serial, const wxString& label) {
    using tneutil::LineBreaks;
    const wxString shownSerial = tneutil::ShowableText(serial, LineBreaks::Escaped);
    // An empty label drops the label part: serial "A1" gives "Device: A1".
    if (label.empty())
        return wxString::Format(_("Device: %s"), shownSerial);
    return wxString::Format(_("Device: %s, label \"%s\""), shownSerial,
                            tneutil::ShowableText(label, LineBreaks::Escaped));
}

wxString DeviceLine(const CK_TOKEN_INFO& token) {
    // The label array's whole fixed size is passed as the field width.
    return DeviceLine(TokenSerialText(token), PaddedFieldToString(token.label, sizeof token.label));
}
