/*
 * Collects a token label and two confirmed passwords in a modal form, then wipes and initialises
 * the token with them. InitializeToken fills the dialog's length limits from the token information
 * before ShowModal. OnOkClick checks the label first, then the admin pair, then the user pair, and
 * closes with wxID_OK only when all three pass. After the form is accepted, InitializeToken asks
 * again if the token is already initialised and confirms the slot still holds the same token. It
 * then runs InitToken with the admin password and sets the first user password, stopping at the
 * first failure and reporting it.
 */
#include "initializedlg.h"

#include <climits>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "device_admin.h"
#include "devicecheck.h"
#include "failuretext.h"
#include "messageboxes.h"
#include "passwordrules.h"
#include "programlog.h"
#include "secrets.h"
#include "token_fields.h"
#include "tokentext.h"

wxIMPLEMENT_DYNAMIC_CLASS(CInitializeDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CInitializeDlg, CDialogFrame)
    EVT_BUTTON(wxID_OK, CInitializeDlg::OnOkClick)
wxEND_EVENT_TABLE()

namespace {

constexpr int kWrapWidth = 400;
constexpr unsigned kLabelBytes = 32;  // the token label's field

}  // namespace

CInitializeDlg::CInitializeDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CInitializeDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    // Each note wraps at kWrapWidth pixels, so a long explanation grows downward instead of
    // widening the dialog.
    const auto addText = [this, column](const wxString& text) {
        auto* note = new wxStaticText(this, wxID_STATIC, text);
        note->Wrap(kWrapWidth);
        column->Add(note, 0, wxALL, 5);
    };
    // The field gets proportion 1 in its row, so it takes the width the caption leaves. A size
    // such as wxSize(200, -1) sets only its initial width.
    const auto addField = [this, column](const wxString& caption, int id, long style,
                                         const wxSize& size) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        column->Add(row, 0, wxEXPAND | wxALL, 5);
        row->Add(new wxStaticText(this, wxID_STATIC, caption), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 5);
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, size, style);
        row->Add(field, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return field;
    };

    addText(_("Intializing will clear all current key material in the device and set new "
              "passwords."));
    m_labelCtrl = addField(_("HSM Device Label"), ID_LABEL, 0, wxDefaultSize);
    // The label field starts filled with a default that the user may overwrite.
    m_labelCtrl->SetValue(_("HSM1"));
    addText(_("The Admin or Security Officer password will be required to configure the device "
              "and re-set the User password if needed."));
    m_adminPasswordCtrl =
        addField(_("Admin (SO) password"), ID_ADMIN_PASSWORD, wxTE_PASSWORD, wxSize(200, -1));
    m_adminConfirmCtrl = addField(_("Confirm admin (SO) password"), ID_ADMIN_CONFIRM, wxTE_PASSWORD,
                                  wxSize(200, -1));
    addText(_("The User password (or PIN) will be required during the normal operation of the "
              "device, ie. creating keys and performing cryptographic operations."));
    m_userPasswordCtrl =
        addField(_("User (SU) password"), ID_USER_PASSWORD, wxTE_PASSWORD, wxDefaultSize);
    m_userConfirmCtrl =
        addField(_("Confirm user (SU) password"), ID_USER_CONFIRM, wxTE_PASSWORD, wxDefaultSize);
    AddOkCancelRow(column);
}

// Length is checked before the match, so a too-short password is reported even when its
// confirmation differs. The admin flag only picks the wording. Example: with m_minLength 4, "abc"
// yields the too-short message for 4, whatever the confirmation holds.
wxString CInitializeDlg::CheckNewPassword(const wxString& password, const wxString& confirmation,
                                          bool admin) const {
    switch (CheckPasswordLength(password, m_minLength, m_maxLength)) {
    case PasswordLength::TooShort:
        return PasswordLengthMessage(
            admin ? _("The admin password is too short - the minimum length is %d")
                  : _("The user password is too short - the minimum length is %d"),
            m_minLength, password);
    case PasswordLength::TooLong:
        return PasswordLengthMessage(
            admin ? _("The admin password is too long - the maximum length is %d")
                  : _("The user password is too long - the maximum length is %d"),
            m_maxLength, password);
    case PasswordLength::Fits: break;
    }
    // The two strings are compared exactly, with no trimming, so a trailing space in one field
    // makes the pair differ.
    if (confirmation != password)
        return admin ? _("The admin passwords do not match") : _("The user passwords do not match");
    return wxEmptyString;
}

void CInitializeDlg::OnOkClick(wxCommandEvent&) {
    // The fields take text of any length, so that a longer paste is not refused whole and
    // silently: the checks say what is too long.
    const wxString label = m_labelCtrl->GetValue();
    // Only the first problem found is shown. Each later check runs only while problem is still
    // empty.
    wxString problem;
    // Only TooLong is tested against this bound, so an empty label passes.
    if (CheckPasswordLength(label, 0, kLabelBytes) == PasswordLength::TooLong)
        problem = PasswordLengthMessage(_("The label is too long - the maximum length is %d"),
                                        kLabelBytes, label);
    if (problem.empty())
        problem =
            CheckNewPassword(m_adminPasswordCtrl->GetValue(), m_adminConfirmCtrl->GetValue(), true);
    if (problem.empty())
        problem =
            CheckNewPassword(m_userPasswordCtrl->GetValue(), m_userConfirmCtrl->GetValue(), false);
    if (!problem.empty()) {
        ShowErrorBox(this, problem);
        return;
    }
    // Reached only with no problem. On an error the dialog stays open and keeps what was typed.
    EndModal(wxID_OK);
}

bool InitializeToken(CK_TOKEN_INFO* tokenInfo, wxWindow* parent, CK_SLOT_ID slot) {
    // The dialog lives on the stack, so its controls can still be read after ShowModal returns,
    // until this function ends.
    CInitializeDlg dialog(parent, kDialogId, _("Initialize the device"));
    // Both limits come from the token's reported PIN lengths through TokenPinLimit, with 0 passed
    // for the lower bound and UINT_MAX for the upper.
    dialog.m_minLength = TokenPinLimit(tokenInfo->ulMinPinLen, 0);
    dialog.m_maxLength = TokenPinLimit(tokenInfo->ulMaxPinLen, UINT_MAX);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    // The erase warning is asked only after the form is accepted, and only for a token with
    // CKF_TOKEN_INITIALIZED set. Cancelling at either step leaves the token untouched.
    if ((tokenInfo->flags & CKF_TOKEN_INITIALIZED) &&
        !AskBeforeDestroying(parent,
                             _("Re-initializing will clear all key material on the device and "
                               "set new passwords. Continue?") +
                                 "\n\n" + DeviceLine(*tokenInfo),
                             _("Re-Initialize Qorv")))
        return false;

    unsigned char label[32];
    // MakeTokenLabel fills this fixed-size buffer from the typed label, which OnOkClick has
    // already limited to kLabelBytes UTF-8 bytes.
    MakeTokenLabel(dialog.m_labelCtrl->GetValue(), label);
    // Both passwords are taken as UTF-8 before any device work, the same encoding in which their
    // lengths were checked.
    const Secret admin(dialog.m_adminPasswordCtrl->GetValue().utf8_string());
    const Secret user(dialog.m_userPasswordCtrl->GetValue().utf8_string());

    DeviceAdmin device(ProgramLog());
    // The slot is checked against the serial from tokenInfo right before erasing, so a token
    // swapped in while the dialogs were open is not wiped.
    if (!device.ConfirmToken(slot, TokenSerial(*tokenInfo))) {
        ShowDeviceReplaced(parent, DeviceLine(*tokenInfo));
        return false;
    }
    CK_RV rv = device.InitToken(slot, admin.value, label);
    if (rv != CKR_OK) {
        ShowErrorBox(parent, FormatCode(_("Failed to initialize the HSM, code %lx"), rv));
        return false;
    }
    // Runs only after InitToken succeeded, passing the admin password along. A failure here
    // returns false with the token already initialised by the step above.
    rv = device.SetFirstUserPassword(slot, admin.value, user.value, *tokenInfo);
    if (rv != CKR_OK) {
        ShowErrorBox(parent, FormatCode(_("Failed to set user password, code %lx"), rv));
        return false;
    }
    ShowInfoBox(parent, _("Device Initialized."), _("Success"));
    return true;
}
