/*
 * Edits two groups of settings in one dialog. The manager's library path and update check belong
 * to a ManagerConfig given by the caller, while the daemon address, port and CA file are read from
 * and written to the LibConfig file. CreateControls builds both boxes and loads the daemon values,
 * and SetConfig must be called before Save, since OnOkClick reads m_config. The check boxes enable
 * their dependent controls. Test Connection and Save first validate and transfer the fields and
 * check the daemon fields; Save then writes the daemon file, updates the manager config and closes
 * only when every step succeeded.
 */
#include "settingsdlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <utility>
#include <wx/valtext.h>

#include "daemonjobs.h"
#include "daemonsettingsfile.h"
#include "device_module.h"
#include "jobrunner.h"
#include "managersettingsfile.h"
#include "messageboxes.h"
#include "uiseams.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSettingsDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CSettingsDlg, CDialogFrame)
    EVT_CHECKBOX(CSettingsDlg::ID_USE_EXTERNAL_LIBRARY, CSettingsDlg::OnUseExternalLibraryClick)
    EVT_BUTTON(CSettingsDlg::ID_BROWSE, CSettingsDlg::OnBrowseButtonClick)
    EVT_CHECKBOX(CSettingsDlg::ID_CONNECT_NETWORKED, CSettingsDlg::OnConnectNetworkedClick)
    EVT_BUTTON(CSettingsDlg::ID_TEST_CONNECTION, CSettingsDlg::OnTestConnectionButtonClick)
    EVT_BUTTON(wxID_OK, CSettingsDlg::OnOkClick)
wxEND_EVENT_TABLE()

namespace {

// How long the connection test waits for each answer of the daemon.
constexpr uint32_t kReadTimeoutMs = 1000;

// A two-column grid in a titled box of `column`; the box is the parent of its controls.
wxFlexGridSizer* AddBox(wxWindow* dialog, wxBoxSizer* column, const wxString& title,
                        wxWindow*& box) {
    // Controls are created as children of the static box, which is handed back through `box` for
    // that.
    auto* boxSizer = new wxStaticBoxSizer(wxVERTICAL, dialog, title);
    column->Add(boxSizer, 0, wxGROW | wxALL, 5);
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    // Column 1 grows, so the fields and the path row take the extra width while the labels keep
    // theirs.
    grid->AddGrowableCol(1);
    boxSizer->Add(grid, 1, wxGROW | wxALL, 5);
    box = boxSizer->GetStaticBox();
    return grid;
}

void AddLabel(wxWindow* box, wxFlexGridSizer* grid, const wxString& label) {
    grid->Add(new wxStaticText(box, wxID_STATIC, label), 0,
              wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

wxString WithoutTrailingSpace(wxString text) {
    // Trim(true) removes trailing whitespace only, so a reason ending in a newline still sits
    // right before the final full stop.
    return text.Trim(true);
}

}  // namespace

CSettingsDlg::CSettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CSettingsDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    wxWindow* box = nullptr;
    wxFlexGridSizer* grid = AddBox(this, column, _("Qorv Manager Configuration"), box);
    AddManagerControls(box, grid);
    grid = AddBox(this, column, _("Qorv Device Library Configuration"), box);
    AddDaemonControls(box, grid);
    AddOkCancelRow(column);
    // The button keeps wxID_OK, so OnOkClick still handles it under its Save label.
    FindWindow(wxID_OK)->SetLabel(_("&Save"));
    // Daemon values load as the controls are built; the manager values arrive later through
    // SetConfig.
    LoadDaemonSettings();
}

void CSettingsDlg::AddManagerControls(wxWindow* box, wxFlexGridSizer* grid) {
    AddLabel(box, grid, _("Use external PKCS#11 Library"));
    m_useExternalLibraryCheck = new wxCheckBox(box, ID_USE_EXTERNAL_LIBRARY, wxEmptyString);
    grid->Add(m_useExternalLibraryCheck, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddLabel(box, grid, _("PKCS#11 Shared library"));
    auto* pathRow = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(pathRow, 0, wxGROW | wxALIGN_CENTER_VERTICAL, 0);
    m_libraryPathCtrl =
        new wxTextCtrl(box, ID_LIBRARY_PATH, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                       wxTextValidator(wxFILTER_NONE, &m_libraryPath));
    // Disabled until SetConfig or the check box enables it.
    m_libraryPathCtrl->Enable(false);
    pathRow->Add(m_libraryPathCtrl, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_browseButton = new wxButton(box, ID_BROWSE, _("Browse"));
    m_browseButton->Enable(false);
    pathRow->Add(m_browseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddLabel(box, grid, _("Check for updates"));
    m_checkUpdatesCheck = new wxCheckBox(box, ID_CHECK_UPDATES, wxEmptyString);
    // Checked by default; SetConfig overwrites it with the configured value.
    m_checkUpdatesCheck->SetValue(true);
    grid->Add(m_checkUpdatesCheck, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void CSettingsDlg::AddDaemonControls(wxWindow* box, wxFlexGridSizer* grid) {
    AddLabel(box, grid, _("Connect to networked Qorv"));
    m_connectNetworkedCheck = new wxCheckBox(box, ID_CONNECT_NETWORKED, wxEmptyString);
    grid->Add(m_connectNetworkedCheck, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddLabel(box, grid, _("Qorv Daemon Address"));
    m_daemonAddressCtrl =
        new wxTextCtrl(box, ID_DAEMON_ADDRESS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                       wxTextValidator(wxFILTER_EMPTY, &m_daemonAddress));
    grid->Add(m_daemonAddressCtrl, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddLabel(box, grid, _("Qorv Daemon Port"));
    m_daemonPortCtrl =
        new wxTextCtrl(box, ID_DAEMON_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                       wxTextValidator(wxFILTER_EMPTY | wxFILTER_DIGITS, &m_daemonPort));
    grid->Add(m_daemonPortCtrl, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    AddLabel(box, grid, _("CA PEM File"));
    m_caFilePicker =
        new wxFilePickerCtrl(box, ID_CA_FILE, wxEmptyString, wxEmptyString, wxEmptyString,
                             wxDefaultPosition, wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST);
    grid->Add(m_caFilePicker, 1, wxGROW | wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // A spacer fills the label column, so the test button sits in the field column.
    grid->Add(5, 5, 0, wxALL, 5);
    m_testConnectionButton = new wxButton(box, ID_TEST_CONNECTION, _("Test Connection"));
    grid->Add(m_testConnectionButton, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void CSettingsDlg::LoadDaemonSettings() {
    LibConfig daemon(m_logTarget);
    daemon.LoadConfig();
    m_daemonAddress = wxString::FromUTF8(daemon.address);
    // A port below 1 leaves m_daemonPort as it was, so the field stays empty instead of showing 0.
    if (daemon.port >= 1)
        m_daemonPort = wxString::Format("%d", daemon.port);
    m_caFilePicker->SetPath(wxString::FromUTF8(daemon.cacertbundle));
    // Networking counts as on whenever a daemon address is saved. An empty address leaves the box
    // clear and the four network controls disabled.
    m_connectNetworkedCheck->SetValue(!m_daemonAddress.empty());
    EnableNetworkControls(m_connectNetworkedCheck->GetValue());
}

void CSettingsDlg::SetConfig(ManagerConfig* config) {
    m_config = config;
    m_libraryPath = wxString::FromUTF8(config->pkcs11_lib);
    // A non-empty path checks the box and enables the path field and Browse; an empty one clears
    // and disables them.
    const bool external = !m_libraryPath.empty();
    m_useExternalLibraryCheck->SetValue(external);
    m_libraryPathCtrl->Enable(external);
    m_browseButton->Enable(external);
    m_checkUpdatesCheck->SetValue(config->updatechk);
}

void CSettingsDlg::EnableNetworkControls(bool enable) {
    m_daemonAddressCtrl->Enable(enable);
    m_daemonPortCtrl->Enable(enable);
    m_testConnectionButton->Enable(enable);
    m_caFilePicker->Enable(enable);
}

void CSettingsDlg::OnUseExternalLibraryClick(wxCommandEvent&) {
    const bool external = m_useExternalLibraryCheck->GetValue();
    m_libraryPathCtrl->Enable(external);
    m_browseButton->Enable(external);
}

void CSettingsDlg::OnBrowseButtonClick(wxCommandEvent&) {
    seams::FilePrompt prompt;
    prompt.parent = this;
    prompt.message = _("Select the shared library");
    prompt.wildcard = _("Shared libraries (*.so)|*.so");
    prompt.style = wxFD_OPEN;
    const wxString path = seams::promptForFile(prompt);
    // An empty result leaves the field's text unchanged.
    if (!path.empty())
        m_libraryPathCtrl->SetValue(path);
}

void CSettingsDlg::OnConnectNetworkedClick(wxCommandEvent&) {
    EnableNetworkControls(m_connectNetworkedCheck->GetValue());
}

// Returns the port only when a CA file is chosen and the port parses. Otherwise focus goes to the
// first bad field, an error box is shown, and nullopt tells the caller to stop.
std::optional<int> CSettingsDlg::CheckDaemonFields() {
    if (m_caFilePicker->GetPath().empty()) {
        m_caFilePicker->SetFocus();
        ShowErrorBox(this, _("Please choose the CA PEM file of the Qorv daemon."));
        return std::nullopt;
    }
    // m_daemonPort must already hold the transferred text, so callers run TransferDataFromWindow
    // first.
    const std::optional<int> port = ParseDaemonPort(m_daemonPort.utf8_string());
    if (!port) {
        m_daemonPortCtrl->SetFocus();
        ShowErrorBox(this, _("The Qorv daemon port must be a number from 1 to 65535."));
    }
    return port;
}

void CSettingsDlg::OnTestConnectionButtonClick(wxCommandEvent&) {
    // Validation and transfer run first, so m_daemonAddress and m_daemonPort hold what is on
    // screen.
    if (!Validate() || !TransferDataFromWindow())
        return;
    const std::optional<int> port = CheckDaemonFields();
    if (!port)
        return;
    TestConnectionJob test{m_daemonAddress.utf8_string(), static_cast<uint32_t>(*port),
                           m_caFilePicker->GetPath().utf8_string(), kReadTimeoutMs};
    const JobOutcome<ConnectionTest> outcome =
        RunJob(this, _("Please wait while the connection is tested..."), std::move(test),
               JobCancel::Offered);
    // A quiet outcome ends the test with no message.
    if (outcome.quiet())
        return;
    if (outcome.done() && outcome.result.connected) {
        ShowInfoBox(this, _("TLS Connection succeeded."), _("Success"));
        return;
    }
    const wxString why = outcome.Reason(outcome.result.lastMessage);
    ShowErrorBox(this,
                 wxString::Format(_("TLS Connection failed: %s."), WithoutTrailingSpace(why)));
}

void CSettingsDlg::OnOkClick(wxCommandEvent&) {
    if (!Validate() || !TransferDataFromWindow())
        return;
    std::optional<int> port;
    // port stays empty when networking is off, and SaveDaemonSettings then clears the saved
    // address. With networking on, a bad CA file or port stops the save.
    if (m_connectNetworkedCheck->GetValue() && !(port = CheckDaemonFields()))
        return;
    if (!m_useExternalLibraryCheck->GetValue())
        m_libraryPath.clear();
    else if (m_libraryPath != wxString::FromUTF8(m_config->pkcs11_lib) && !TestLoadModule())
        return;
    // The daemon file is written before the manager config changes, so a failed write leaves
    // m_config untouched and the dialog open.
    if (!SaveDaemonSettings(port))
        return;
    // Only an accepted dialog changes the manager settings.
    if (m_config->updatechk != m_checkUpdatesCheck->GetValue()) {
        m_config->updatechk = m_checkUpdatesCheck->GetValue();
        m_config->dirty = true;
    }
    EndModal(wxID_OK);
}

bool CSettingsDlg::TestLoadModule() {
    if (DeviceModule::TryLoad(m_libraryPath.utf8_string()) != DeviceModule::LoadOutcome::Loaded) {
        ShowErrorBox(this, _("Failed to load the shared library."));
        return false;
    }
    return true;
}

bool CSettingsDlg::SaveDaemonSettings(std::optional<int> port) {
    LibConfig daemon(m_logTarget);
    // The file is loaded first, so fields this dialog does not edit keep their values when it is
    // saved. Without a port only the address is cleared, leaving the old port and CA path in the
    // file.
    daemon.LoadConfig();
    if (port) {
        daemon.address = m_daemonAddress.utf8_string();
        daemon.port = *port;
        daemon.cacertbundle = m_caFilePicker->GetPath().utf8_string();
    } else {
        daemon.address.clear();
    }
    if (daemon.SaveConfig())
        return true;
    // daemon.error carries the detail of the failed write into the message box.
    ShowSaveFailure(this, _("Failed to save library config."), daemon.error);
    return false;
}
