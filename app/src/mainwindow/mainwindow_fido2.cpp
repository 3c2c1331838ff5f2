// The main window's FIDO2 command: the settings of the attached FIDO2 authenticators.
#include "mainwindow.h"

#include "fido2settingsdlg.h"

void CMainWindow::OnFIDO2SettingsMiClick(wxCommandEvent&) {
    CFIDO2SettingsDlg dialog(this, kDialogId, _("FIDO2 Authenticator"), wxDefaultPosition,
                             wxSize(400, 300), kClosableDialogStyle);
    dialog.ShowModal();
}
