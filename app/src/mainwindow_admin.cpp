// The main window's device administration commands: device settings, backup, restore and
// the device log.
#include "mainwindow.h"

#include <wx/choice.h>

#include "hsmsettingsdlg.h"

void CMainWindow::OnDeviceSettingsButtonClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    WipeUserPassword();  // the dialog may change or reset the passwords
    if (!RequireVendorModule())
        return;
    CQORVSettings dialog(this, 10000, _("Device Settings"), wxDefaultPosition, wxSize(400, 300),
                         wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxTAB_TRAVERSAL);
    dialog.m_tokenInfo = m_tokens[m_deviceChoice->GetSelection()];
    dialog.m_slotId = GetSelectedSlot();
    dialog.ShowModal();
    // Lengths, passwords, even the whole token may have changed: read the device again. The
    // same device stays selected.
    DoDeviceRefresh();
}

void CMainWindow::OnBackupMiClick(wxCommandEvent&) {}

void CMainWindow::OnRestoreMiClick(wxCommandEvent&) {}

void CMainWindow::OnRetrieveLogsMiClick(wxCommandEvent&) {}
