// Texts made from device-supplied data for the information page, the device list and the
// questions before destructive actions.
#pragma once

#include <cstddef>
#include <p11-kit/pkcs11.h>
#include <wx/string.h>

// A fixed-width, blank-padded PKCS#11 text field: its bytes (PaddedField) decoded by
// tneutil::DecodeUtf8, not yet made showable.
wxString PaddedFieldToString(const unsigned char* field, size_t width);
// The token's serial number (TokenSerial) decoded the same way: what the program shows of it.
wxString TokenSerialText(const CK_TOKEN_INFO& token);

// The line that names a device in the questions before destructive actions:
// "Device: <serial>, label "<label>"", without the label when it is empty; serial and label
// as ShowableText shows them on one line.
wxString DeviceLine(const wxString& serial, const wxString& label);
wxString DeviceLine(const CK_TOKEN_INFO& token);
