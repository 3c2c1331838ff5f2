// The main window's commands for signing files with the token's keys and verifying signed
// files, the verification also asked for by another program through a file event.
#include "mainwindow.h"

#include <wx/filename.h>
#include <wx/filepicker.h>
#include <wx/log.h>

#include "signfiledlg.h"
#include "verifyfiledlg.h"

void CMainWindow::OnSignFileMiClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    CSignfileDlg dialog(*this, this, kDialogId, _("Sign file"), wxDefaultPosition, wxSize(600, 300),
                        kDialogStyle);
    if (dialog.ListCertificates())
        dialog.ShowModal();
}

void CMainWindow::OnVerifyFileMiClick(wxCommandEvent&) {
    CVerifyfileDlg dialog(this, kDialogId, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                          kDialogStyle);
    dialog.ShowModal();
}

void CMainWindow::OnFileEvent(wxCommandEvent& event) {
    wxLogDebug("Got file event.");
    CVerifyfileDlg dialog(this, kDialogId, _("Verify file"), wxDefaultPosition, wxSize(600, 300),
                          kDialogStyle);
    wxFileName signature(event.GetString());
    signature.MakeAbsolute();  // whatever path the sender gave, as a plain full path
    dialog.m_signaturePicker->SetPath(signature.GetFullPath());
    dialog.UpdateFromSignatureFile();
    dialog.ShowModal();
}
