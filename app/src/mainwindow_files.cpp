// The main window's commands for 2FA keys and codes, FIDO2 authenticators, and signing and
// verifying files.
#include "mainwindow.h"

void CMainWindow::On2FAButtonClick(wxCommandEvent&) {}

void CMainWindow::OnEnroll2FAMiClick(wxCommandEvent&) {}

void CMainWindow::OnFIDO2SettingsMiClick(wxCommandEvent&) {}

void CMainWindow::OnSignFileMiClick(wxCommandEvent&) {}

void CMainWindow::OnVerifyFileMiClick(wxCommandEvent&) {}

void CMainWindow::OnFileEvent(wxCommandEvent&) {}
