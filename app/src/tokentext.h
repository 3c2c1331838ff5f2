// Texts made from device-supplied data for the information page and the device list.
#pragma once

#include <cstddef>
#include <wx/string.h>

// A fixed-width, blank-padded PKCS#11 text field: everything before the first NUL (or the
// whole width), with only the trailing blanks removed. UTF-8 when valid, else one
// character per byte.
wxString PaddedFieldToString(const unsigned char* field, size_t width);

// `text` as ShowableText makes it, with & < > " and ' replaced by their HTML entities.
wxString EscapeHtml(const wxString& text);
