/*
 * Builds the TOTP key enrolment form and checks what is typed when OK is pressed. CreateControls
 * lays out a two-column grid of hint rows, the key and ID fields and a Private checkbox, and binds
 * each field through its validator to m_key or m_keyId. OnOK runs the validators and copies the
 * fields into those strings. AcceptFields then decodes them into m_secret and m_idBytes. The
 * dialog ends with wxID_OK only when both succeed; otherwise it shows the reason and stays open.
 */
#include "totpenrolmentdlg.h"

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "messageboxes.h"
#include "totprules.h"

wxIMPLEMENT_DYNAMIC_CLASS(CEnroll2FAKeyDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CEnroll2FAKeyDlg, CDialogFrame)
    EVT_BUTTON(wxID_OK, CEnroll2FAKeyDlg::OnOK)
wxEND_EVENT_TABLE()

namespace {

constexpr int kWrapWidth = 400;

}  // namespace

CEnroll2FAKeyDlg::CEnroll2FAKeyDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                   const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CEnroll2FAKeyDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    // Column 0 holds captions; column 1 grows with the dialog, so the fields and wrapped hints
    // stretch.
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    grid->AddGrowableCol(1);
    column->Add(grid, 0, wxEXPAND | wxALL, 5);
    constexpr int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    // A 5x5 spacer fills the caption column, so the hint text lands in the field column under its
    // field.
    const auto addHint = [this, grid](const wxString& text, int flags) {
        grid->Add(5, 5, 0, cell, 5);
        auto* hint = new wxStaticText(this, wxID_STATIC, text);
        hint->Wrap(kWrapWidth);
        grid->Add(hint, 0, cell | flags, 5);
    };
    // wxFILTER_EMPTY makes Validate refuse an empty field, and the validator copies the text into
    // *value on TransferDataFromWindow.
    const auto addField = [this, grid](const wxString& caption, int id, wxString* value) {
        grid->Add(new wxStaticText(this, wxID_STATIC, caption), 0, cell, 5);
        grid->Add(new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                 wxTextValidator(wxFILTER_EMPTY, value)),
                  0, cell | wxEXPAND, 5);
    };

    addHint(wxString(_("Copy and paste the 2FA key in the key field. The key should be in base32 "
                       "ie. ")) +
                "jbsw y3dp ...",
            wxEXPAND);
    addField(_("Key"), ID_KEY, &m_key);
    addHint(wxString(_("Use a unique combination of your account and service provider for the ID "
                       "field, ie. ")) +
                "\"jane@mailprovider\"",
            0);
    addField(_("Key ID"), ID_KEY_ID, &m_keyId);
    addHint(_("A key marked as private requires the HSM user password to be entered before it "
              "can be used."),
            0);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Private")), 0,
              wxALIGN_CENTER_HORIZONTAL | cell, 5);
    m_privateCheck = new wxCheckBox(this, ID_PRIVATE, wxEmptyString);
    // A new key starts private unless the user unticks the box.
    m_privateCheck->SetValue(true);
    grid->Add(m_privateCheck, 0, cell, 5);
    AddOkCancelRow(column);
}

wxString CEnroll2FAKeyDlg::AcceptFields() {
    // The secret is decoded into m_secret.value before the ID is checked; each failing case
    // returns its translated reason, and Decoded falls through.
    switch (DecodeTotpSecret(m_key, m_secret.value)) {
    case TotpSecretText::NotBase32: return _("Failed to decode base32 key.");
    case TotpSecretText::TooLong:
        return wxString::Format(_("The 2FA key is too long - a key has at most %d bytes."),
                                static_cast<int>(kMaxTotpSecretBytes));
    case TotpSecretText::Decoded: break;
    }
    // WipeBytes runs on the secret already decoded, so a refused ID does not leave the decoded key
    // in m_secret.
    if (!KeyIdBytes(m_keyId, m_idBytes)) {
        WipeBytes(m_secret.value);
        return _("The key ID cannot be stored: it is not valid text.");
    }
    return wxEmptyString;
}

void CEnroll2FAKeyDlg::OnOK(wxCommandEvent&) {
    // Validate refuses empty fields before TransferDataFromWindow fills m_key and m_keyId; if
    // either step fails, the dialog stays open and nothing more is shown here.
    if (!Validate() || !TransferDataFromWindow())
        return;
    const wxString problem = AcceptFields();
    if (!problem.empty()) {
        ShowErrorBox(this, problem);
        return;
    }
    EndModal(wxID_OK);
}
