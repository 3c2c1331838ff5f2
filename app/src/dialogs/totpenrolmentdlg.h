// The form for enrolling a TOTP key: the Base32 key a service provider hands out, an ID of
// the user's choice and whether the key is private. It talks to no device: OK decodes the
// key and refuses, the form staying open, a key or an ID the token cannot take; the enrolment
// command reads the values after wxID_OK and stores the key on the token.
#pragma once

#include <string>

#include "dialogframe.h"
#include "secrets.h"

class wxCheckBox;

class CEnroll2FAKeyDlg : public CDialogFrame {
public:
    enum { ID_KEY = 10001, ID_KEY_ID = 10002, ID_PRIVATE = 10003 };

    CEnroll2FAKeyDlg() = default;
    CEnroll2FAKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                     long style = kClosableDialogStyle);

    wxCheckBox* m_privateCheck = nullptr;
    wxString m_key;    // the Base32 key as typed; filled when OK is pressed
    wxString m_keyId;  // the key's ID; filled when OK is pressed
    // What OK accepted: the decoded key, and the ID's bytes.
    SecretBytes m_secret;
    std::string m_idBytes;

    // Decodes m_key and m_keyId into m_secret and m_idBytes: why the token cannot take them
    // (a key that is not Base32 or is too long, an ID that has no UTF-8 form), empty when it
    // can. OK runs it on what was typed and stays open, saying why, while it refuses.
    wxString AcceptFields();

protected:
    void CreateControls() override;

private:
    void OnOK(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CEnroll2FAKeyDlg);
    wxDECLARE_EVENT_TABLE();
};
