/*
 * Builds the password form and checks it on OK. CreateControls lays out an explanation and a grid
 * of three masked fields, and stores default too-short and too-long wordings that callers may
 * replace. OnOkClick checks the current password, then the new one's length, then its
 * confirmation, shows the first problem found, and closes with wxID_OK only when none is left.
 */
#include "changepassworddlg.h"

#include <climits>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "messageboxes.h"
#include "passwordrules.h"

wxIMPLEMENT_DYNAMIC_CLASS(ChangePasswordDlg, CDialogFrame);

// The handler does not skip the event, so the dialog closes only through its own EndModal call.
wxBEGIN_EVENT_TABLE(ChangePasswordDlg, CDialogFrame)
    EVT_BUTTON(wxID_OK, ChangePasswordDlg::OnOkClick)
wxEND_EVENT_TABLE()

ChangePasswordDlg::ChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void ChangePasswordDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    m_explanation = new wxStaticText(this, wxID_STATIC, wxEmptyString);
    column->Add(m_explanation, 1, wxEXPAND | wxALL, 5);

    // The label goes in column 0 and the field in column 1, which takes any extra width.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    column->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Fills both out-pointers, which stay null until this runs, and adds the pair as one grid row.
    const auto addRow = [this, grid](wxStaticText*& label, const wxString& text, wxTextCtrl*& field,
                                     int id, const wxSize& size) {
        label = new wxStaticText(this, wxID_STATIC, text);
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, size, wxTE_PASSWORD);
        grid->Add(field, 0, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    addRow(m_currentLabel, _("Current Password:"), m_currentPasswordCtrl, ID_CURRENT,
           wxSize(150, -1));
    addRow(m_newLabel, _("New Password:"), m_newPasswordCtrl, ID_NEW, wxDefaultSize);
    addRow(m_confirmLabel, _("Confirm New Password:"), m_confirmPasswordCtrl, ID_CONFIRM,
           wxDefaultSize);
    AddOkCancelRow(column);
    // These are set during Create, so a wording the caller assigns after construction replaces
    // them.
    m_tooShortFormat = _("The new password is too short - the minimum length is %d");
    m_tooLongFormat = _("The new password is too long - the maximum length is %d");
}

void ChangePasswordDlg::OnOkClick(wxCommandEvent&) {
    if (m_currentPasswordCtrl->IsShown() && m_currentPasswordCtrl->IsEmpty()) {
        // Nothing can be done without it, and the device would count it as a wrong try.
        wxString field = m_currentLabel->GetLabel();
        // Strips a trailing colon in place, so "Current Password:" becomes "Current Password" in
        // the message; a label without a colon is left as it is.
        field.EndsWith(":", &field);
        ShowErrorBox(this, wxString::Format(_("Please fill in \"%s\"."), field));
        return;
    }
    const wxString current = m_currentPasswordCtrl->GetValue();
    // With UINT_MAX as the upper limit the current password can only be too short; a hidden field
    // skips this check as well as the empty one.
    if (m_currentPasswordCtrl->IsShown() &&
        CheckPasswordLength(current, m_currentMinLength, UINT_MAX) == PasswordLength::TooShort) {
        ShowErrorBox(
            this, PasswordLengthMessage(_("The password is too short - the minimum length is %d"),
                                        m_currentMinLength, current));
        return;
    }
    const wxString password = m_newPasswordCtrl->GetValue();
    switch (CheckPasswordLength(password, m_minLength, m_maxLength)) {
    case PasswordLength::TooShort:
        ShowErrorBox(this, PasswordLengthMessage(m_tooShortFormat, m_minLength, password));
        return;
    case PasswordLength::TooLong:
        ShowErrorBox(this, PasswordLengthMessage(m_tooLongFormat, m_maxLength, password));
        return;
    case PasswordLength::Fits: break;
    }
    // Compared only after the length check, so a too-short pair is reported as too short even when
    // the two entries differ.
    if (m_confirmPasswordCtrl->GetValue() != password) {
        ShowErrorBox(this, _("The new passwords do not match"));
        return;
    }
    EndModal(wxID_OK);
}
