// The main window's key and object commands: key generation, certificate requests, imports
// and the object browser.
#include "mainwindow.h"

void CMainWindow::OnGenerateECKeyPairMiClick(wxCommandEvent&) {}

void CMainWindow::OnGenerateRSAKeyPairMiClick(wxCommandEvent&) {}

void CMainWindow::OnGenerateSymmetricKeyMiClick(wxCommandEvent&) {}

void CMainWindow::OnGenerateCsrMiClick(wxCommandEvent&) {}

void CMainWindow::OnRequestCertMiClick(wxCommandEvent&) {}

void CMainWindow::OnImportCertMiClick(wxCommandEvent&) {}

void CMainWindow::OnImportPrivateKeyClick(wxCommandEvent&) {}

void CMainWindow::OnBrowseObjectsMiClick(wxCommandEvent&) {}
