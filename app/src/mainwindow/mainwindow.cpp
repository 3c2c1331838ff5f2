// The main window itself: its controls, menus and command table, the start-up that loads
// the settings and the module, and the logo and About commands. Each command group has a
// file of its own (mainwindow.h names them).
#include "mainwindow.h"

#include <algorithm>
#include <memory>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include "aboutinfo.h"
#include "appinfo.h"
#include "cryptoki_bracket.h"
#include "device_module.h"
#include "initializedlg.h"
#include "resources.h"
#include "uiseams.h"
#include "xpmimage.h"

#include "mainicon.xpm"

wxIMPLEMENT_CLASS(CMainWindow, wxFrame);

// Routes the menu and button ids declared in mainwindow.h to their handlers, most of which live in
// the per-group files; the page's resize and ID_FILE_EVENT are bound with Bind in CreateControls
// instead.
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

// Floor for the window's height, in pixels, applied after the token page has been measured.
constexpr int kWindowHeight = 500;

// Shared by the page and the measuring window, because a different border or scrollbar style would
// give a different laid-out height.
constexpr long kInfoPageStyle = wxHW_SCROLLBAR_AUTO | wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN;

// The height of a token's page, laid out `width` wide: every token has the same rows.
int TokenPageHeight(wxWindow* parent, int width) {
    // A throwaway window laid out at the page's width with blank module and token information;
    // since every token has the same rows, its height holds for any token.
    auto* measure =
        new wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(width, -1), kInfoPageStyle);
    measure->SetPage(CMainWindow::TokenPage(CK_INFO{}, CK_TOKEN_INFO{}));
    const int height = measure->GetInternalRepresentation()->GetHeight();
    // Destroy, not delete, because the window has a parent.
    measure->Destroy();
    return height;
}

}  // namespace

CMainWindow::CMainWindow(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style) {
    // Two-step creation: the base is default-constructed, then created here before any child is
    // added.
    wxFrame::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // Lets the sizer set the frame's minimum size and fit it around the controls.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Tall enough for a token's page to need no scrolling.
    const wxSize page = m_infoPage->GetClientSize();
    // For example, a frame 400 high whose page has a client height of 150, holding a token page
    // that needs 260, gives 400 - 150 + 260 = 510; a page needing 200 gives 450, which the floor
    // raises to 500.
    const int height =
        GetSize().GetHeight() - page.GetHeight() + TokenPageHeight(this, page.GetWidth());
    SetSize(wxSize(GetSize().GetWidth(), std::max(kWindowHeight, height)));
    // Centred again because the height changed after the first centring.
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
    // The only row entry with proportion 1, so the row's spare width goes to the refresh button.
    row->Add(m_refreshButton, 1, rowFlags, 5);
    m_deviceSettingsButton =
        new wxBitmapButton(this, ID_DEVICE_SETTINGS, LoadBitmapResource("cogs.png"),
                           wxDefaultPosition, wxSize(50, 50), wxBU_AUTODRAW);
    m_deviceSettingsButton->SetToolTip(_("Device settings"));
    row->Add(m_deviceSettingsButton, 0, rowFlags, 5);
    m_2faButton = new wxButton(this, ID_2FA, _("2FA"));
    row->Add(m_2faButton, 0, rowFlags, 5);

    // Its 200 by 150 size is the starting page that the constructor measures against.
    m_infoPage = new wxHtmlWindow(this, ID_INFO_PAGE, wxDefaultPosition, wxSize(200, 150),
                                  kInfoPageStyle, "htmlWindow");
    column->Add(m_infoPage, 1, wxEXPAND | wxALL, 5);
    // Bound on the page itself, so refitting follows the page's own size changes.
    m_infoPage->Bind(wxEVT_SIZE, &CMainWindow::OnInfoPageSize, this);

    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(ImageFromXpm(mainicon_xpm)));
    SetIcon(icon);
    SetTitle(GetTitle() + " V" + appinfo::kVersion);
    // ID_FILE_EVENT arrives as a wxEVT_BUTTON command event, so it is bound here rather than as a
    // menu entry.
    Bind(wxEVT_BUTTON, &CMainWindow::OnFileEvent, this, ID_FILE_EVENT);

    // Start-up: the settings, the module they name (else the default search), the version
    // check when it is due and the module loaded, the settings written back (so the file
    // exists after every start), then the first device list. The module stays initialised
    // from its loading into the first list, which so needs no initialisation of its own.
    m_config.LoadConfig();
    // Whatever bracket Load hands over lives until CreateControls returns, which is after
    // DoDeviceRefresh.
    std::unique_ptr<CryptokiBracket> initialisedByLoad;
    const bool loaded = DeviceModule::Load(m_config.pkcs11_lib, &initialisedByLoad) ==
                        DeviceModule::LoadOutcome::Loaded;
    // Asked before SaveConfig, because StartVersionCheck notes the check's time in the settings
    // that SaveConfig then writes.
    const bool due = m_config.IsUpdateCheckDue();
    // A module that did not load skips the check and records no time, so the check is still due at
    // the next start.
    if (loaded && due)
        StartVersionCheck();
    // Written on every start, even when nothing changed, so the settings file exists afterwards.
    m_config.SaveConfig();
    DoDeviceRefresh();
}

void CMainWindow::OnLogoButtonClick(wxCommandEvent&) {
    seams::launchBrowser(appinfo::kVendorWebSite);
}

void CMainWindow::OnAboutMiClick(wxCommandEvent&) {
    wxAboutBox(MakeAboutInfo(), this);
}

// A static entry point for callers that have no main window at hand; the result is
// InitializeToken's.
bool CMainWindow::InitializeDevice(CK_TOKEN_INFO* tokenInfo, wxWindow* parent, CK_SLOT_ID slot) {
    return InitializeToken(tokenInfo, parent, slot);
}
