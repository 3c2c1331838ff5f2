// The program's settings: which PKCS#11 module to use and whether to check for updates (the
// main window's manager settings), and the connection of the maker's module to a networked
// Qorv daemon (the daemon settings file), with a test of that TLS connection (off the window
// thread under the progress dialog, whose Cancel stops it).
//
// The caller sets the manager settings (SetConfig), shows the dialog and after wxID_OK reads
// m_libraryPath: empty for the default module, else a module that has just loaded once. By
// then the dialog has stored the update-check choice in the manager settings (marking them
// dirty when it changed) and written the daemon settings file; a cancelled dialog has
// changed neither.
#pragma once

#include <optional>
#include <string>

#include "dialogframe.h"
#include "logtarget.h"
#include "programlog.h"

class ManagerConfig;
class wxButton;
class wxCheckBox;
class wxFilePickerCtrl;
class wxFlexGridSizer;
class wxTextCtrl;

class CSettingsDlg : public CDialogFrame {
public:
    enum {
        ID_LIBRARY_PATH = 10001,
        ID_CHECK_UPDATES = 10002,
        ID_USE_EXTERNAL_LIBRARY = 10003,
        ID_BROWSE = 10004,
        ID_DAEMON_ADDRESS = 10005,
        ID_DAEMON_PORT = 10006,
        ID_CONNECT_NETWORKED = 10007,
        ID_TEST_CONNECTION = 10008,
        ID_CA_FILE = 10010,
    };

    CSettingsDlg() = default;
    CSettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = kClosableDialogStyle);

    // Shows the manager settings; the dialog keeps the pointer for its whole life.
    void SetConfig(ManagerConfig* config);
    // Enables or disables the daemon's address, port, CA file and the connection test.
    void EnableNetworkControls(bool enable);

    wxCheckBox* m_useExternalLibraryCheck = nullptr;
    wxTextCtrl* m_libraryPathCtrl = nullptr;
    wxButton* m_browseButton = nullptr;
    wxCheckBox* m_checkUpdatesCheck = nullptr;
    wxCheckBox* m_connectNetworkedCheck = nullptr;
    wxTextCtrl* m_daemonAddressCtrl = nullptr;
    wxTextCtrl* m_daemonPortCtrl = nullptr;
    wxFilePickerCtrl* m_caFilePicker = nullptr;
    wxButton* m_testConnectionButton = nullptr;
    wxString m_libraryPath;             // bound to the module path field
    wxString m_daemonAddress;           // bound to the address field
    wxString m_daemonPort;              // bound to the port field
    ManagerConfig* m_config = nullptr;  // not owned
    // Where the daemon settings report (not owned): the program log unless the caller
    // names another.
    varkel::ILogTarget* m_logTarget = ProgramLog();

protected:
    void CreateControls() override;

private:
    void AddManagerControls(wxWindow* box, wxFlexGridSizer* grid);
    void AddDaemonControls(wxWindow* box, wxFlexGridSizer* grid);
    // Fills the daemon controls from the daemon settings file.
    void LoadDaemonSettings();

    void OnUseExternalLibraryClick(wxCommandEvent& event);
    void OnBrowseButtonClick(wxCommandEvent& event);
    void OnConnectNetworkedClick(wxCommandEvent& event);
    void OnTestConnectionButtonClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    // The daemon port when the CA file is chosen and the port is 1-65535; otherwise tells
    // the user, puts the focus on the field at fault and gives nothing.
    std::optional<int> CheckDaemonFields();
    // Loads the chosen module once to see that it works, without making it the module in
    // use; false after telling the user.
    bool TestLoadModule();
    // Writes the daemon settings file; false after telling the user why it was not written.
    bool SaveDaemonSettings(std::optional<int> port);

    wxDECLARE_DYNAMIC_CLASS(CSettingsDlg);
    wxDECLARE_EVENT_TABLE();
};
