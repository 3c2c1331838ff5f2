// The form for a new password: the current password, the new one and its confirmation.
// It talks to no device: the caller relabels it for its use, sets the limits, and after
// wxID_OK reads the current and the new password from the fields.
#pragma once

#include "dialogframe.h"

class wxStaticText;
class wxTextCtrl;

class ChangePasswordDlg : public CDialogFrame {
public:
    enum { ID_CURRENT = 10001, ID_NEW = 10002, ID_CONFIRM = 10003 };

    ChangePasswordDlg() = default;
    ChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                      long style = kClosableDialogStyle);

    wxStaticText* m_explanation = nullptr;
    wxStaticText* m_currentLabel = nullptr;
    wxTextCtrl* m_currentPasswordCtrl = nullptr;
    wxStaticText* m_newLabel = nullptr;
    wxTextCtrl* m_newPasswordCtrl = nullptr;
    wxStaticText* m_confirmLabel = nullptr;
    wxTextCtrl* m_confirmPasswordCtrl = nullptr;
    unsigned int m_minLength = 0;  // the new password's limits in UTF-8 bytes, inclusive
    unsigned int m_maxLength = 0;
    // The shortest current password that may be right (UTF-8 bytes): a shorter one is
    // refused by the form, as the token would count it as a wrong try.
    unsigned int m_currentMinLength = 0;
    // What a new password outside the limits is told (one %d, the limit it breaks); callers
    // may word it for what they ask for.
    wxString m_tooShortFormat;
    wxString m_tooLongFormat;

protected:
    void CreateControls() override;

private:
    // Accepts when the current password, where the form shows its field, is not empty and
    // not shorter than m_currentMinLength, and the new password fits the limits and matches
    // its confirmation.
    void OnOkClick(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(ChangePasswordDlg);
    wxDECLARE_EVENT_TABLE();
};
