// The main window's settings commands: the program's settings (the module it uses, the
// update check) and the selected device's settings.
#include "mainwindow.h"

#include <wx/log.h>

#include "device_module.h"
#include "devicesettingsdlg.h"
#include "messageboxes.h"
#include "settingsdlg.h"

void CMainWindow::OnPreferencesClick(wxCommandEvent&) {
    CSettingsDlg dialog(this, kDialogId, _("Settings"), wxDefaultPosition, wxSize(400, 300),
                        kClosableDialogStyle);
    dialog.SetConfig(&m_config);
    if (dialog.ShowModal() != wxID_OK)
        return;
    if (dialog.m_libraryPath != wxString::FromUTF8(m_config.pkcs11_lib)) {
        SwitchModule(dialog.m_libraryPath.utf8_string());
        DoDeviceRefresh();
    }
    if (m_config.dirty && !m_config.SaveConfig())
        ShowSaveFailure(this, _("Failed to save the settings."), m_config.error);
}

void CMainWindow::SwitchModule(const std::string& path) {
    const bool loaded = DeviceModule::Load(path) == DeviceModule::LoadOutcome::Loaded;
    if (!loaded) {
        wxLogWarning("Failed to load shared library");
        ShowErrorBox(this, _("Failed to load the shared library."));
    }
    // The default module is what the user chose, even when it does not load now.
    if (loaded || path.empty()) {
        m_config.pkcs11_lib = path;
        m_config.dirty = true;
    }
}

void CMainWindow::OnDeviceSettingsButtonClick(wxCommandEvent&) {
    if (!CheckDeviceReady())
        return;
    WipeUserPassword();  // the dialog may change or reset the passwords
    if (!RequireVendorModule())
        return;
    CQORVSettings dialog(*this, this, kDialogId, _("Device Settings"), wxDefaultPosition,
                         wxSize(400, 300), kDialogStyle);
    dialog.ShowModal();
    // Lengths, passwords, even the whole token may have changed: read the device again. The
    // same device stays selected.
    DoDeviceRefresh();
}
