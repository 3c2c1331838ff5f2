// The main window's 2FA commands: the codes of the token's 2FA keys, and the enrolment of a
// new key given in Base32.
#include "mainwindow.h"

#include <wx/checkbox.h>

#include "failuretext.h"
#include "messageboxes.h"
#include "programlog.h"
#include "token_objects.h"
#include "totpcodesdlg.h"
#include "totpenrolmentdlg.h"

void CMainWindow::On2FAButtonClick(wxCommandEvent&) {
    // The PIN dialog opens only when the device check passes and GetUserPassword returns a
    // non-empty password; an empty one ends the command quietly.
    if (!CheckDeviceReady() || GetUserPassword(this).empty())
        return;
    C2FAPINDlg dialog(*this, this, kDialogId, _("Generate 2FA PIN"));
    dialog.ShowModal();
}

void CMainWindow::OnEnroll2FAMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CEnroll2FAKeyDlg dialog(this, kDialogId, _("Enroll 2FA Key"), wxDefaultPosition,
                            wxSize(400, 300), kClosableDialogStyle);
    // The password is asked for only after the enrolment form is accepted, so cancelling the form
    // never prompts for it.
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string& password = GetUserPassword(this);
    if (password.empty())
        return;
    // The key ID bytes, the secret and the private flag all come from the accepted form; the
    // result goes to ForgetRefusedPassword before either box is shown.
    const CK_RV rv = TotpKeys::Store(ProgramLog(), GetSelectedSlot(), password, dialog.m_idBytes,
                                     dialog.m_secret.value, dialog.m_privateCheck->GetValue());
    ForgetRefusedPassword(rv);
    if (rv == CKR_OK)
        ShowInfoBox(this, _("2FA Key imported successfully."));
    else
        ShowErrorBox(this, WithPasswordState(FormatCode(_("Failed to import key, error code: "
                                                          "0x%lx"),
                                                        rv),
                                             GetSelectedSlot(), CKU_USER, rv));
}
