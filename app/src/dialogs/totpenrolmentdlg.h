// The form for enrolling a TOTP key: the Base32 key a service provider hands out, an ID of
// the user's choice and whether the key is private. It talks to no device: the enrolment
// command reads the values after wxID_OK and stores the key on the token.
#pragma once

#include "dialogframe.h"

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

protected:
    void CreateControls() override;

    wxDECLARE_DYNAMIC_CLASS(CEnroll2FAKeyDlg);
};
