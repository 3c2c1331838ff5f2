// The main window's commands for the program's settings and the backup domain.
#include "mainwindow.h"

void CMainWindow::OnPreferencesClick(wxCommandEvent&) {}

void CMainWindow::OnManageBackupDomainMiClick(wxCommandEvent&) {}
