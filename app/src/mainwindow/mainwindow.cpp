#include "mainwindow.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/icon.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "aboutinfo.h"
#include "appinfo.h"
#include "device_admin.h"
#include "device_module.h"
#include "failuretext.h"
#include "fidodevices.h"
#include "messageboxes.h"
#include "pagetext.h"
#include "programlog.h"
#include "resources.h"
#include "textlayout.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"
#include "uiseams.h"
#include "xpmimage.h"

#include "mainicon.xpm"

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

wxBEGIN_EVENT_TABLE(CMainWindow, wxFrame)
    EVT_BUTTON(CMainWindow::ID_LOGO, CMainWindow::OnLogoButtonClick)
    EVT_CHOICE(CMainWindow::ID_DEVICE_CHOICE, CMainWindow::OnDeviceChoiceSelected)
    EVT_BUTTON(CMainWindow::ID_REFRESH, CMainWindow::OnRefreshButtonClick)
    EVT_BUTTON(CMainWindow::ID_DEVICE_SETTINGS, CMainWindow::OnDeviceSettingsButtonClick)
    EVT_BUTTON(CMainWindow::ID_2FA, CMainWindow::On2FAButtonClick)
    EVT_MENU(CMainWindow::ID_CHECK_UPDATES, CMainWindow::OnCheckUpdatesMiClick)
    EVT_MENU(wxID_ABOUT, CMainWindow::OnAboutMiClick)
    EVT_MENU(wxID_PREFERENCES, CMainWindow::OnPreferencesClick)
    EVT_MENU(CMainWindow::ID_FIDO2_SETTINGS, CMainWindow::OnFIDO2SettingsMiClick)
    EVT_MENU(CMainWindow::ID_ENROLL_2FA, CMainWindow::OnEnroll2FAMiClick)
    EVT_MENU(CMainWindow::ID_VERIFY_FILE, CMainWindow::OnVerifyFileMiClick)
    EVT_MENU(CMainWindow::ID_SIGN_FILE, CMainWindow::OnSignFileMiClick)
    EVT_MENU(CMainWindow::ID_GENERATE_EC, CMainWindow::OnGenerateECKeyPairMiClick)
    EVT_MENU(CMainWindow::ID_GENERATE_RSA, CMainWindow::OnGenerateRSAKeyPairMiClick)
    EVT_MENU(CMainWindow::ID_GENERATE_SYMMETRIC, CMainWindow::OnGenerateSymmetricKeyMiClick)
    EVT_MENU(CMainWindow::ID_GENERATE_CSR, CMainWindow::OnGenerateCsrMiClick)
    EVT_MENU(CMainWindow::ID_REQUEST_DAEMON_CERT, CMainWindow::OnRequestCertMiClick)
    EVT_MENU(CMainWindow::ID_IMPORT_CERT, CMainWindow::OnImportCertMiClick)
    EVT_MENU(CMainWindow::ID_IMPORT_KEY, CMainWindow::OnImportPrivateKeyClick)
    EVT_MENU(CMainWindow::ID_BROWSE_OBJECTS, CMainWindow::OnBrowseObjectsMiClick)
    EVT_MENU(CMainWindow::ID_RETRIEVE_LOGS, CMainWindow::OnRetrieveLogsMiClick)
    EVT_MENU(CMainWindow::ID_BACKUP, CMainWindow::OnBackupMiClick)
    EVT_MENU(CMainWindow::ID_RESTORE, CMainWindow::OnRestoreMiClick)
    EVT_MENU(CMainWindow::ID_BACKUP_DOMAIN, CMainWindow::OnManageBackupDomainMiClick)
wxEND_EVENT_TABLE()

namespace {

constexpr int kWindowHeight = 500;

// A firmware of major version 0 or 1 with a minor version of 15 or less can be upgraded:
// 1.15 and 0.15 can, 0.16 cannot.
bool FirmwareUpgradeAvailable(const CK_VERSION& firmware) {
    return firmware.major <= 1 && firmware.minor <= 15;
}

wxString VersionText(const CK_VERSION& version) {
    return wxString::Format("%d.%d", version.major, version.minor);
}

wxString PinLengthText(CK_ULONG length) {
    return length == CK_UNAVAILABLE_INFORMATION ? wxString("n/a") : wxString::Format("%lu", length);
}

// A device's text in its cell of the page, on one line.
wxString CellText(const wxString& deviceText) {
    return tneutil::ShowableText(deviceText, tneutil::LineBreaks::Escaped);
}

wxString FieldCell(const unsigned char* field, size_t width) {
    return CellText(PaddedFieldToString(field, width));
}

wxString LibraryTable(const CK_INFO& info) {
    wxString html = "<table>";
    CMainWindow::AddInfoRow(html, _("Library Version:"), VersionText(info.libraryVersion));
    return html + "</table>";
}

constexpr long kInfoPageStyle = wxHW_SCROLLBAR_AUTO | wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN;

// The height of a token's page, laid out `width` wide: every token has the same rows.
int TokenPageHeight(wxWindow* parent, int width) {
    auto* measure =
        new wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(width, -1), kInfoPageStyle);
    CK_TOKEN_INFO token{};
    wxString html = LibraryTable(CK_INFO{});
    CMainWindow::ShowTokenInfo(html, &token);
    measure->SetPage(html);
    const int height = measure->GetInternalRepresentation()->GetHeight();
    measure->Destroy();
    return height;
}

}  // namespace

CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style) {
    wxFrame::Create(parent, id, caption, pos, size, style);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Tall enough for a token's page to need no scrolling.
    const wxSize page = m_infoPage->GetClientSize();
    const int height =
        GetSize().GetHeight() - page.GetHeight() + TokenPageHeight(this, page.GetWidth());
    SetSize(wxSize(GetSize().GetWidth(), std::max(kWindowHeight, height)));
    Centre(wxBOTH);
    Raise();
}

void CMainWindow::CreateControls() {
    auto* menuBar = new wxMenuBar;
    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_CHECK_UPDATES, _("Check for &Updates..."));
    helpMenu->Append(wxID_ABOUT, _("About"));
    menuBar->Append(helpMenu, _("&Help"));
    m_toolsMenu = new wxMenu;
    m_toolsMenu->Append(wxID_PREFERENCES, _("&Settings..."));
    m_toolsMenu->Append(ID_FIDO2_SETTINGS, _("FIDO2 Settings..."));
    m_toolsMenu->Append(ID_ENROLL_2FA, _("Enroll 2FA ..."));
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_VERIFY_FILE, _("Verify files..."));
    m_toolsMenu->Append(ID_SIGN_FILE, _("Sign files..."));
    m_toolsMenu->Append(ID_GENERATE_EC, _("Generate EC Key Pair..."));
    m_toolsMenu->Append(ID_GENERATE_RSA, _("Generate RSA Key Pair..."));
    m_toolsMenu->Append(ID_GENERATE_SYMMETRIC, _("Generate Symmetric Key..."));
    m_toolsMenu->Append(ID_GENERATE_CSR, _("Generate Certificate Signing Request (CSR)..."));
    m_toolsMenu->Append(ID_REQUEST_DAEMON_CERT, _("Request Qorv Daemon certificate..."));
    m_toolsMenu->Append(ID_IMPORT_CERT, _("Import X509 Certificate..."));
    m_toolsMenu->Append(ID_IMPORT_KEY, _("Import a private key..."));
    m_toolsMenu->Append(ID_BROWSE_OBJECTS, _("Browse objects..."));
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_RETRIEVE_LOGS, _("Retrieve device logs..."));
    m_toolsMenu->Append(ID_BACKUP, _("Backup device..."));
    m_toolsMenu->Append(ID_RESTORE, _("Restore device..."));
    m_toolsMenu->Append(ID_BACKUP_DOMAIN, _("Manage Backup domain..."));
    menuBar->Append(m_toolsMenu, _("Tools"));
    SetMenuBar(menuBar);

    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxEXPAND | wxALL, 5);

    const int rowFlags = wxALIGN_CENTER_VERTICAL | wxALL;
    auto* logo = new wxBitmapButton(this, ID_LOGO, LoadBitmapResource("logo.png"),
                                    wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW);
    row->Add(logo, 0, rowFlags, 5);
    m_deviceChoice = new wxChoice(this, ID_DEVICE_CHOICE, wxDefaultPosition, wxSize(200, -1));
    row->Add(m_deviceChoice, 0, rowFlags, 5);
    m_refreshButton = new wxBitmapButton(this, ID_REFRESH, LoadBitmapResource("sync.png"),
                                         wxDefaultPosition, wxSize(50, 50), wxBU_AUTODRAW);
    m_refreshButton->SetToolTip(_("Refresh device list"));
    row->Add(m_refreshButton, 1, rowFlags, 5);
    m_deviceSettingsButton =
        new wxBitmapButton(this, ID_DEVICE_SETTINGS, LoadBitmapResource("cogs.png"),
                           wxDefaultPosition, wxSize(50, 50), wxBU_AUTODRAW);
    m_deviceSettingsButton->SetToolTip(_("Device settings"));
    row->Add(m_deviceSettingsButton, 0, rowFlags, 5);
    m_2faButton = new wxButton(this, ID_2FA, _("2FA"));
    row->Add(m_2faButton, 0, rowFlags, 5);

    m_infoPage = new wxHtmlWindow(this, ID_INFO_PAGE, wxDefaultPosition, wxSize(200, 150),
                                  kInfoPageStyle, "htmlWindow");
    column->Add(m_infoPage, 1, wxEXPAND | wxALL, 5);

    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(ImageFromXpm(mainicon_xpm)));
    SetIcon(icon);
    SetTitle(GetTitle() + " V" + appinfo::kVersion);
    Bind(wxEVT_BUTTON, &CMainWindow::OnFileEvent, this, ID_FILE_EVENT);

    // Start-up: the settings, the module they name (else the default search), the version
    // check when it is due and the module loaded, the settings written back (so the file
    // exists after every start), then the first device list. The module stays initialised
    // from its loading into the first list, which so needs no initialisation of its own.
    m_config.LoadConfig();
    std::unique_ptr<CryptokiBracket> initialisedByLoad;
    const bool loaded = DeviceModule::Load(m_config.pkcs11_lib, &initialisedByLoad) ==
                        DeviceModule::LoadOutcome::Loaded;
    const bool due = m_config.IsUpdateCheckDue();
    if (loaded && due)
        StartVersionCheck();
    m_config.SaveConfig();
    DoDeviceRefresh();
}

void CMainWindow::AddInfoRow(wxString& html, const wxString& label, const wxString& value) {
    html += "<tr><td>" + label + "</td><td><b>" + EscapeHtml(value) + "</b></td></tr>";
}

void CMainWindow::AddYesNoRow(wxString& html, const wxString& label, bool value) {
    AddInfoRow(html, label, value ? _("Yes") : _("No"));
}

void CMainWindow::ShowTokenInfo(wxString& html, const CK_TOKEN_INFO* info) {
    html += "<table>";
    AddInfoRow(html, _("Serial Number:"), CellText(TokenSerialText(*info)));
    AddInfoRow(html, _("Manufacturer:"),
               FieldCell(info->manufacturerID, sizeof info->manufacturerID));
    AddInfoRow(html, _("Model:"), FieldCell(info->model, sizeof info->model));
    AddInfoRow(html, _("Label:"), FieldCell(info->label, sizeof info->label));
    AddInfoRow(html, _("Firmware Version:"), VersionText(info->firmwareVersion));
    AddInfoRow(html, _("Hardware Version:"), VersionText(info->hardwareVersion));
    const CK_FLAGS flags = info->flags;
    AddYesNoRow(html, _("HW Random Number Generator:"), flags & CKF_RNG);
    AddYesNoRow(html, _("Initialized:"), flags & CKF_TOKEN_INITIALIZED);
    AddYesNoRow(html, _("Wrong Security Officer PIN entered:"), flags & CKF_SO_PIN_COUNT_LOW);
    AddYesNoRow(html, _("Security Officer PIN locked:"), flags & CKF_SO_PIN_LOCKED);
    AddYesNoRow(html, _("User PIN Initialized:"), flags & CKF_USER_PIN_INITIALIZED);
    AddYesNoRow(html, _("Wrong user PIN entered:"), flags & CKF_USER_PIN_COUNT_LOW);
    AddYesNoRow(html, _("User PIN locked:"), flags & CKF_USER_PIN_LOCKED);
    AddInfoRow(html, _("Maximum PIN length:"), PinLengthText(info->ulMaxPinLen));
    AddInfoRow(html, _("Minimum PIN length:"), PinLengthText(info->ulMinPinLen));
    html += "</table>";
}

CK_SLOT_ID CMainWindow::GetSelectedSlot() const {
    const int selected = m_deviceChoice->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_slots.size())
        return kNoSlot;
    return m_slots[selected];
}

CK_TOKEN_INFO CMainWindow::GetSelectedTokenInfo() const {
    const int selected = m_deviceChoice->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_tokens.size())
        return CK_TOKEN_INFO{};
    return m_tokens[selected];
}

std::string CMainWindow::SelectedSerial() const {
    return TokenSerial(GetSelectedTokenInfo());
}

bool CMainWindow::SelectDevice(const std::string& serial) {
    if (serial.empty())
        return false;
    const auto found = std::find_if(m_tokens.begin(), m_tokens.end(), [&](const CK_TOKEN_INFO& t) {
        return TokenSerial(t) == serial;
    });
    if (found == m_tokens.end())
        return false;
    m_deviceChoice->SetSelection(static_cast<int>(found - m_tokens.begin()));
    return true;
}

void CMainWindow::ShowSelectedToken() {
    const int selected = m_deviceChoice->GetSelection();
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_tokens.size())
        return;
    wxString html = LibraryTable(m_libraryInfo);
    ShowTokenInfo(html, &m_tokens[selected]);
    m_infoPage->SetPage(html);
    m_pageShowsToken = true;
}

void CMainWindow::ShowPage(const wxString& html) {
    m_infoPage->SetPage(FitPageWidth(html, *m_infoPage));
    m_pageShowsToken = false;
}

void CMainWindow::DoDeviceRefresh() {
    const std::string previous = SelectedSerial();
    m_deviceChoice->Clear();
    m_tokens.clear();
    m_slots.clear();
    if (!DeviceModule::Loaded()) {
        ShowPage("Failed to load Qorv dynamic library.");
        return;
    }
    DeviceAdmin device(ProgramLog());
    if (!device.ok()) {
        ShowPage("Failed to initialize the device library: " + CodeText(device.result()) + ".");
        return;
    }
    // Every way on sets the page once: a page is parsed and laid out whenever it is set.
    try {
        TokenList list;
        std::string error;
        if (device.ListTokens(list, error) != CKR_OK)
            throw std::runtime_error(error);
        m_libraryInfo = list.library;

        wxString notes;
        for (const CK_ULONG position : list.unreadable) {
            const wxString failure =
                wxString::Format(_("Failed to get HSM info for slot %lu"), position);
            wxLogMessage("%s", failure);
            notes += failure + "<br/>";
        }
        m_tokens = list.tokens;
        m_slots = list.slots;
        bool upgradeAvailable = false;
        for (const CK_TOKEN_INFO& info : m_tokens) {
            m_deviceChoice->Append(
                tneutil::ShowableText(TokenSerialText(info), tneutil::LineBreaks::Escaped));
            upgradeAvailable = upgradeAvailable || FirmwareUpgradeAvailable(info.firmwareVersion);
        }

        if (m_tokens.empty()) {
            std::vector<std::string> paths, names;
            EnumFIDO(paths, names);
            notes += _("No PKCS#11 compatible HSMs were found.") + "<br/><br/>";
            if (!names.empty()) {
                notes += _("Found a FIDO security key: ") +
                         EscapeHtml(tneutil::ShowableUtf8(names[0], tneutil::LineBreaks::Escaped)) +
                         "<br/>" + _("Only FIDO functions will be available.") + "<br/>";
            }
            ShowPage(notes);
        } else {
            if (!SelectDevice(previous))
                m_deviceChoice->SetSelection(0);
            ShowSelectedToken();
        }

        if (upgradeAvailable && DeviceModule::IsMakers()) {
            ShowWarningBox(this,
                           _("A firmware upgrade is available for this device.\nYou can update "
                             "the firmware by going to Help->Check for updates..."),
                           _("Firmware update available"));
        }
    } catch (const std::exception& e) {
        ShowPage(EscapeHtml(tneutil::DecodeUtf8(e.what())));
    }
}

void CMainWindow::OnRefreshButtonClick(wxCommandEvent&) {
    DoDeviceRefresh();
}

void CMainWindow::OnDeviceChoiceSelected(wxCommandEvent&) {
    ShowSelectedToken();
}

void CMainWindow::OnLogoButtonClick(wxCommandEvent&) {
    seams::launchBrowser(appinfo::kVendorWebSite);
}

void CMainWindow::OnAboutMiClick(wxCommandEvent&) {
    wxAboutBox(MakeAboutInfo(), this);
}
