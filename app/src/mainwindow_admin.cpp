// The main window's device administration commands: device settings, backup, restore and
// the device log.
#include "mainwindow.h"

void CMainWindow::OnDeviceSettingsButtonClick(wxCommandEvent&) {}

void CMainWindow::OnBackupMiClick(wxCommandEvent&) {}

void CMainWindow::OnRestoreMiClick(wxCommandEvent&) {}

void CMainWindow::OnRetrieveLogsMiClick(wxCommandEvent&) {}
