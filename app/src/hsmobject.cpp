/*
 * Renders HSM object attributes as list text. ObjectBytesText shows bytes as UTF-8 when they
 * decode to text free of control characters, else as lowercase hex. ItemText joins key type, ID
 * and label with colons.
 */
#include "hsmobject.h"

namespace {

const char* const kNotSet = "(not set)";

bool IsControl(wxUniChar c) {
    const wxUint32 code = c.GetValue();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

wxString FieldText(const std::string& bytes) {
    return bytes.empty() ? wxString(kNotSet) : ObjectBytesText(bytes);
}

}  // namespace

wxString ObjectBytesText(const std::string& bytes) {
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // Non-empty bytes that are not valid UTF-8 decode to empty text and so fall to hex; for
    // example, bytes ff 01 give "ff01".
    bool readable = !text.empty() || bytes.empty();
    for (wxUniChar c : text)
        readable = readable && !IsControl(c);
    if (readable)
        return text;
    wxString hex;
    for (unsigned char byte : bytes)
        hex += wxString::Format("%02x", byte);
    return hex;
}

wxString CHSMObject::ItemText() const {
    const bool isKey = m_objectClass != CKO_CERTIFICATE;
    const wxString prefix = isKey ? wxString::FromUTF8(m_keyType) + ":" : wxString();
    return prefix + FieldText(m_id) + ":" + FieldText(m_label);
}
