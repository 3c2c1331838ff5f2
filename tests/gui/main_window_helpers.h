// Opening the main window in a test, and reading its device list and page.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/stdpaths.h>

#include "mainwindow.h"
#include "test_env.h"

namespace qorvtest {

// The main window as the application creates it; destroyed with the helper.
class OpenedWindow {
public:
    OpenedWindow()
        : window(new CMainWindow(nullptr, 10000, "Varkelon Device Manager", wxDefaultPosition,
                                 wxSize(-1, 500), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)) {}
    ~OpenedWindow() {
        window->Destroy();
        wxTheApp->ProcessIdle();
    }
    OpenedWindow(const OpenedWindow&) = delete;
    OpenedWindow& operator=(const OpenedWindow&) = delete;

    wxChoice* deviceList() const {
        return wxDynamicCast(window->FindWindow(CMainWindow::ID_DEVICE_CHOICE), wxChoice);
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> texts;
        for (const wxString& s : deviceList()->GetStrings())
            texts.push_back(s.utf8_string());
        return texts;
    }
    wxHtmlWindow* page() const {
        return wxDynamicCast(window->FindWindow(CMainWindow::ID_INFO_PAGE), wxHtmlWindow);
    }
    std::string pageText() const { return page()->ToText().utf8_string(); }
    // Sends a command event with `id` as if its control had been used.
    void Command(wxEventType type, int id) const {
        wxCommandEvent event(type, id);
        event.SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(event);
    }
    // Selects device-list entry `index` as the user would.
    void Choose(int index) const {
        deviceList()->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, CMainWindow::ID_DEVICE_CHOICE);
        event.SetInt(index);
        window->GetEventHandler()->ProcessEvent(event);
    }

    CMainWindow* window;
};

// The program's resources directory (where the default search retries the module) under
// `prefix` while it lives.
class ResourcesIn {
public:
    explicit ResourcesIn(const std::string& prefix)
        : m_previous(wxStandardPaths::Get().GetInstallPrefix()) {
        wxStandardPaths::Get().SetInstallPrefix(prefix);
    }
    ~ResourcesIn() { wxStandardPaths::Get().SetInstallPrefix(m_previous); }
    ResourcesIn(const ResourcesIn&) = delete;
    ResourcesIn& operator=(const ResourcesIn&) = delete;

private:
    wxString m_previous;
};

// Makes `module` (SoftHSM2, another maker's module) the one the next window loads, with one
// initialised token "Other Maker" kept under `home`. False when the token could not be made.
inline bool UseSoftHsm(const std::string& home, const std::string& module) {
    const std::string tokens = home + "/softhsm-tokens";
    std::filesystem::create_directories(tokens);
    const std::string conf = home + "/softhsm2.conf";
    WriteFile(conf, "directories.tokendir = " + tokens + "\nobjectstore.backend = file\n");
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    setenv("QORV_LIBRARY", module.c_str(), 1);
    return std::system("softhsm2-util --init-token --free --label 'Other Maker' --so-pin 12345678 "
                       "--pin 12345678 >/dev/null") == 0;
}

// The simulator's call log of reading which token is in slot 1, as the window does before it
// uses a password there.
inline constexpr const char* kTokenRead =
    "C_Initialize rv=0x0\nC_GetTokenInfo slot=1 rv=0x0\nC_Finalize closed=0 rv=0x0\n";

}  // namespace qorvtest
