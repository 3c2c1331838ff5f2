// The main window's commands for 2FA keys and codes, FIDO2 authenticators, and signing and
// verifying files.
#include "mainwindow.h"

#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/log.h>

#include "failuretext.h"
#include "fido2settingsdlg.h"
#include "messageboxes.h"
#include "programlog.h"
#include "secrets.h"
#include "signfiledlg.h"
#include "token_objects.h"
#include "totpcodesdlg.h"
#include "totpenrolmentdlg.h"
#include "totprules.h"
#include "verifyfiledlg.h"

void CMainWindow::On2FAButtonClick(wxCommandEvent&) {
    if (!CheckDeviceReady() || GetUserPassword(this).empty())
        return;
    C2FAPINDlg dialog(*this, this, 10000, _("Generate 2FA PIN"));
    dialog.ShowModal();
}

void CMainWindow::OnEnroll2FAMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CEnroll2FAKeyDlg dialog(this, 10000, _("Enroll 2FA Key"), wxDefaultPosition, wxSize(400, 300),
                            kClosableDialogStyle);
    if (dialog.ShowModal() != wxID_OK)
        return;
    SecretBytes secret;
    switch (DecodeTotpSecret(dialog.m_key, secret.value)) {
    case TotpSecretText::NotBase32: ShowErrorBox(this, _("Failed to decode base32 key.")); return;
    case TotpSecretText::TooLong:
        ShowErrorBox(this, wxString::Format(_("The 2FA key is too long - a key has at most %d "
                                              "bytes."),
                                            static_cast<int>(kMaxTotpSecretBytes)));
        return;
    case TotpSecretText::Decoded: break;
    }
    std::string keyId;
    if (!KeyIdBytes(dialog.m_keyId, keyId)) {
        ShowErrorBox(this, _("The key ID cannot be stored: it is not valid text."));
        return;
    }
    const std::string& password = GetUserPassword(this);
    if (password.empty())
        return;
    const CK_RV rv = TotpKeys::Store(ProgramLog(), GetSelectedSlot(), password, keyId, secret.value,
                                     dialog.m_privateCheck->GetValue());
    ForgetRefusedPassword(rv);
    if (rv == CKR_OK)
        ShowInfoBox(this, _("2FA Key imported successfully."));
    else
        ShowErrorBox(this, WithPasswordState(FormatCode(_("Failed to import key, error code: "
                                                          "0x%lx"),
                                                        rv),
                                             GetSelectedSlot(), CKU_USER, rv));
}

void CMainWindow::OnFIDO2SettingsMiClick(wxCommandEvent&) {
    CFIDO2SettingsDlg dialog(this, 10000, _("FIDO2 Authenticator"), wxDefaultPosition,
                             wxSize(400, 300), kClosableDialogStyle);
    dialog.ShowModal();
}

void CMainWindow::OnSignFileMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CSignfileDlg dialog(*this, this, 10000, _("Sign file"), wxDefaultPosition, wxSize(600, 300),
                        kDialogStyle);
    if (dialog.ListCertificates())
        dialog.ShowModal();
}

void CMainWindow::OnVerifyFileMiClick(wxCommandEvent&) {
    CVerifyfileDlg dialog(this, 10000, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                          kDialogStyle);
    dialog.ShowModal();
}

void CMainWindow::OnFileEvent(wxCommandEvent& event) {
    wxLogDebug("Got file event.");
    CVerifyfileDlg dialog(this, 10000, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                          kDialogStyle);
    wxFileName signature(event.GetString());
    signature.MakeAbsolute();  // whatever path the sender gave, as a plain full path
    dialog.m_signaturePicker->SetPath(signature.GetFullPath());
    dialog.UpdateFromSignatureFile();
    dialog.ShowModal();
}
