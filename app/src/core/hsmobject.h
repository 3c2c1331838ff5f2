// One token object as the object browser lists it: its class, its CKA_ID and CKA_LABEL
// bytes exactly as stored, and its key-type name. The browser finds the object on the
// token again by these fields and builds the item's text from them.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <wx/clntdata.h>
#include <wx/string.h>

class CHSMObject : public wxClientData {
public:
    CHSMObject(CK_OBJECT_CLASS objectClass, std::string id, std::string label, std::string keyType)
        : m_objectClass(objectClass),
          m_id(std::move(id)),
          m_label(std::move(label)),
          m_keyType(std::move(keyType)) {}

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
};

// Object bytes as the browser shows them on its one-line rows: UTF-8 text that holds no
// character tneutil::ShowableText would escape on one line (a control, a tab, a line break,
// a hidden or direction character; a backslash may stand, as no escape is ever shown here)
// as it stands, anything else as "0x" and lower-case hexadecimal (two digits a byte), e.g.
// 01 ab as "0x01ab". A text that itself reads so ("0x01ab") is shown in hex too
// ("0x307830316162"), so that no shown text stands for two different values. This is the
// one form in which the browser shows object bytes: nothing escapes it again.
wxString ObjectBytesText(const std::string& bytes);
