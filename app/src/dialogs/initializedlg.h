// The form for initialising a token: its label and the new admin (SO) and user (SU)
// passwords, each typed twice, since initialising wipes the token; and the command that
// shows it and initialises the token.
#pragma once

#include <cstdint>
#include <p11-kit/pkcs11.h>

#include "dialogframe.h"

class wxTextCtrl;

class CInitializeDlg : public CDialogFrame {
public:
    enum {
        ID_LABEL = 10001,
        ID_ADMIN_PASSWORD = 10002,
        ID_USER_PASSWORD = 10003,
        ID_ADMIN_CONFIRM = 10004,
        ID_USER_CONFIRM = 10005,
    };

    CInitializeDlg() = default;
    CInitializeDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = kDialogStyle);

    wxTextCtrl* m_labelCtrl = nullptr;
    wxTextCtrl* m_adminPasswordCtrl = nullptr;
    wxTextCtrl* m_adminConfirmCtrl = nullptr;
    wxTextCtrl* m_userPasswordCtrl = nullptr;
    wxTextCtrl* m_userConfirmCtrl = nullptr;
    unsigned int m_minLength = 0;  // both passwords' limits in UTF-8 bytes, inclusive
    unsigned int m_maxLength = UINT32_MAX;

protected:
    void CreateControls() override;

private:
    // Accepts when the label fits the token's 32 bytes and both passwords fit the limits and
    // match their confirmations.
    void OnOkClick(wxCommandEvent& event);
    // The message for the first rule that `password` breaks, empty when it keeps them all.
    wxString CheckNewPassword(const wxString& password, const wxString& confirmation,
                              bool admin) const;

    wxDECLARE_DYNAMIC_CLASS(CInitializeDlg);
    wxDECLARE_EVENT_TABLE();
};

// Initialises the token in `slot` through the form, over `parent`: true when the token was
// initialised with both passwords. `tokenInfo` gives the password limits and receives the
// token's new information. A token that is initialised already is erased only after the
// user confirms it.
bool InitializeToken(CK_TOKEN_INFO* tokenInfo, wxWindow* parent, CK_SLOT_ID slot);
