/*
 * Builds a CHSMObject's display texts from its class, its key type and its raw ID and label bytes.
 * Each field goes through ObjectBytesText, or becomes "(not set)" when it is empty.
 */
#include "hsmobject.h"

#include <wx/translation.h>

#include "token_fields.h"

namespace {

const char* const kNotSet = "(not set)";

wxString FieldText(const std::string& bytes) {
    return bytes.empty() ? wxString(kNotSet) : wxString::FromUTF8(ObjectBytesText(bytes));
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

wxString CHSMObject::ItemText() const {
    // Every class except a certificate counts as a key, so an unknown class also gets the prefix.
    // That prefix is only ":" when m_keyType is empty.
    const bool isKey = m_objectClass != CKO_CERTIFICATE;
    const wxString prefix = isKey ? wxString::FromUTF8(m_keyType) + ":" : wxString();
    return prefix + FieldText(m_id) + ":" + FieldText(m_label);
}

wxString CHSMObject::Description() const {
    return ClassName(m_objectClass) + "\n" + _("Label: ") + FieldText(m_label) + "\n" + _("ID: ") +
           FieldText(m_id);
}
