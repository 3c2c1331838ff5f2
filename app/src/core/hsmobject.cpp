#include "hsmobject.h"

#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

const char* const kNotSet = "(not set)";

// Text that reads as the hex form: "0x" and pairs of lower-case hexadecimal digits.
bool ReadsAsHex(const wxString& text) {
    if (text.length() < 4 || text.length() % 2 != 0 || !text.StartsWith("0x"))
        return false;
    for (size_t i = 2; i < text.length(); ++i) {
        const wxUniChar c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

wxString FieldText(const std::string& bytes) {
    return bytes.empty() ? wxString(kNotSet) : ObjectBytesText(bytes);
}

wxString ClassName(CK_OBJECT_CLASS objectClass) {
    switch (objectClass) {
    case CKO_PRIVATE_KEY: return _("Private key");
    case CKO_PUBLIC_KEY: return _("Public key");
    case CKO_SECRET_KEY: return _("Symmetric key");
    case CKO_CERTIFICATE: return _("Certificate");
    default: return wxString::Format(_("Object of class 0x%lx"), objectClass);
    }
}

}  // namespace

wxString ObjectBytesText(const std::string& bytes) {
    const wxString text = tneutil::DecodeUtf8(bytes);
    const bool readable = tneutil::IsUtf8(bytes) && !ReadsAsHex(text) &&
                          tneutil::SurfaceGuard(text, tneutil::LineBreaks::Escaped) == text;
    if (readable)
        return text;
    wxString hex = "0x";
    for (unsigned char byte : bytes)
        hex += wxString::Format("%02x", byte);
    return hex;
}

wxString CHSMObject::ItemText() const {
    const bool isKey = m_objectClass != CKO_CERTIFICATE;
    const wxString prefix = isKey ? wxString::FromUTF8(m_keyType) + ":" : wxString();
    return prefix + FieldText(m_id) + ":" + FieldText(m_label);
}

wxString CHSMObject::Description() const {
    return ClassName(m_objectClass) + "\n" + _("Label: ") + FieldText(m_label) + "\n" + _("ID: ") +
           FieldText(m_id);
}
