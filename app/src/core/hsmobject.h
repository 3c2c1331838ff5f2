// One token object as the object browser lists it: its class, its CKA_ID and CKA_LABEL
// bytes exactly as stored, its key-type name and, when other objects of its class share its
// ID and label, its fingerprint. The browser finds the object on the token again by these
// fields and builds the item's text from them.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/clntdata.h>
#include <wx/string.h>

class CHSMObject : public wxClientData {
public:
    CHSMObject(CK_OBJECT_CLASS objectClass, std::string id, std::string label, std::string keyType,
               std::string fingerprint = std::string())
        : m_objectClass(objectClass),
          m_id(std::move(id)),
          m_label(std::move(label)),
          m_keyType(std::move(keyType)),
          m_fingerprint(std::move(fingerprint)) {}

    // "<key type>:<ID>:<label>" for keys, "<ID>:<label>" for certificates, with
    // "(not set)" for an empty ID or label; an unread key type leaves the ":" alone.
    wxString ItemText() const;
    // What the object is, for a question about it: its class, then "Label: ..." and
    // "ID: ...", one per line.
    wxString Description() const;

    CK_OBJECT_CLASS m_objectClass;
    std::string m_id;       // the CKA_ID bytes; empty when the object has none
    std::string m_label;    // the CKA_LABEL bytes (UTF-8); empty when it has none
    std::string m_keyType;  // "RSA", "EC", ...; empty for certificates or when unread
    // What tells the object apart from the others of its class with its ID and label
    // (TokenObjects); empty when it was the only one.
    std::string m_fingerprint;
};
