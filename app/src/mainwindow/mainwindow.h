// The program's main window: the device list and the token information page, with the
// menus and buttons that reach every command.
#pragma once

#include <p11-kit/pkcs11.h>
#include <string>
#include <sys/types.h>
#include <vector>
#include <wx/frame.h>

#include "jobrunner.h"
#include "managersettingsfile.h"
#include "selecteddevice.h"

class wxChoice;
class wxBitmapButton;
class wxButton;
class wxHtmlWindow;
class wxMenu;
struct KeyAnswer;
struct RsaKeyPair;
struct UpdateCheck;

class CMainWindow : public wxFrame, public ISelectedDevice {
public:
    // Control and command ids.
    enum {
        ID_REFRESH = 10001,
        ID_DEVICE_CHOICE = 10002,
        ID_INFO_PAGE = 10003,
        ID_DEVICE_SETTINGS = 10004,
        ID_2FA = 10005,
        ID_LOGO = 10006,
        ID_VERIFY_FILE = 10007,
        ID_CHECK_UPDATES = 10010,
        ID_GENERATE_RSA = 10014,
        ID_REQUEST_DAEMON_CERT = 10015,
        ID_BACKUP = 10016,
        ID_RESTORE = 10017,
        ID_IMPORT_CERT = 10019,
        ID_GENERATE_CSR = 10020,
        ID_IMPORT_KEY = 10021,
        ID_RETRIEVE_LOGS = 10022,
        ID_BROWSE_OBJECTS = 10023,
        ID_GENERATE_EC = 10024,
        ID_ENROLL_2FA = 10025,
        ID_FIDO2_SETTINGS = 10026,
        ID_BACKUP_DOMAIN = 10027,
        ID_SIGN_FILE = 10028,
        ID_GENERATE_SYMMETRIC = 10029,
        ID_FILE_EVENT = 6002,  // a command event whose string names a signature to verify
    };
    // GetSelectedSlot's answer when the list has no selected entry.
    static constexpr CK_SLOT_ID kNoSlot = ~CK_SLOT_ID(0);

    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);

    // The device list and the token page (mainwindow_devicelist.cpp).
    // Rebuilds the device list, the token and slot lists and the page from the module.
    void DoDeviceRefresh();
    // The slot of the selected device-list entry, kNoSlot when there is none.
    CK_SLOT_ID GetSelectedSlot() const override;
    CK_TOKEN_INFO GetSelectedTokenInfo() const override;
    // The page of `token`: the module's table (`library`), then the token's.
    static wxString TokenPage(const CK_INFO& library, const CK_TOKEN_INFO& token);
    // Appends the token table of `info` to `html`.
    static void ShowTokenInfo(wxString& html, const CK_TOKEN_INFO* info);

    // The device guard and the user password (mainwindow_guard.cpp).
    // The device guard in front of a device command: false (after telling the user why) when
    // no device is listed, or when the selected token is not initialised and the user does
    // not initialise it now. After an initialisation the device list is rebuilt with the
    // initialised device still selected.
    bool CheckDeviceReady();
    // Initialises the token in `slot` through the form, over `parent` (InitializeToken, which
    // the device settings dialog calls itself): true when the token was initialised with both
    // passwords; `tokenInfo` gives the password limits and receives the token's new
    // information.
    static bool InitializeDevice(CK_TOKEN_INFO* tokenInfo, wxWindow* parent, CK_SLOT_ID slot);
    // The user password of the selected device, asked for once per device and checked by a
    // login; empty (after telling the user why) when there is no device, the prompt was
    // cancelled or the login failed. Never another device's password.
    const std::string& GetUserPassword(wxWindow* parent) override;
    // Wipes the cached user password when `rv` says the token takes no login with it
    // (LoginRefused: changed elsewhere, restored, reset, the token cleared), so that no later
    // command retries it and locks the token, and reads the token again
    // (RereadSelectedToken).
    void ForgetRefusedPassword(CK_RV rv) override;
    // Whether the selected device is still in its slot (ConfirmDevice); when it is not, the
    // user is told, the cached password is wiped and the device list is rebuilt. False,
    // after telling the user, when no device is selected.
    bool ConfirmSelectedDevice() override;

    // Sends the daemon certificate request `csr` (PEM) for the selected device under the
    // progress dialog, and shows the server's answer (mainwindow_certificates.cpp).
    void SubmitCertificateRequest(const std::string& email, const std::string& csr);

private:
    // The window, its menus and its start-up (mainwindow.cpp).
    void CreateControls();
    void OnLogoButtonClick(wxCommandEvent& event);
    void OnAboutMiClick(wxCommandEvent& event);

    // The device list and the token page (mainwindow_devicelist.cpp).
    void OnRefreshButtonClick(wxCommandEvent& event);
    void OnDeviceChoiceSelected(wxCommandEvent& event);
    // Shows the selected token on the page.
    void ShowSelectedToken();
    // Shows `html` on the page in place of the token, its words fitted to the page (FitPageWidth)
    // now and again whenever the page's size changes.
    void ShowPage(const wxString& html);
    // Sets the page to the text ShowPage shows, fitted to the page's width as it is now.
    void FitPage();
    void OnInfoPageSize(wxSizeEvent& event);
    // The serial number of the selected device's token as the token gives it (its blank
    // padding removed), not as the list shows it; empty when no device is selected.
    std::string SelectedSerial() const;
    // Selects the device-list entry of the token with serial number `serial`; false when it
    // is not listed.
    bool SelectDevice(const std::string& serial);

    // The device guard and the user password (mainwindow_guard.cpp).
    void WipeUserPassword();
    // What follows a command that found the slot of `shown`, the device the list showed,
    // holding another device or none: the user is told (ShowDeviceReplaced), the cached
    // password is wiped and the device list is rebuilt.
    void DeviceReplaced(const CK_TOKEN_INFO& shown);
    // Reads the selected token again after a login changed what its page tells: a refused
    // password (the wrong tries counted, a lock, a token the device has cleared) or an
    // accepted one (the count ended). The page shows it again when it shows the token, and
    // keeps what else it shows (the device log). The list and its selection stay, so that a
    // dialog open meanwhile keeps its device.
    void RereadSelectedToken();
    // Command helpers, each telling the user why it refuses: a listed device ("No device
    // selected"), the maker's module ("Function not available - not an Varkelon device.").
    bool RequireDevice();
    bool RequireVendorModule();
    // The outcome box of a device operation: `success` (information box), else
    // `failureFormat` filled with the error text, or with the code when there is no text.
    // A refused password is forgotten.
    void ReportOutcome(CK_RV rv, const std::string& error, const wxString& success,
                       const wxString& failureFormat);
    // Asks where to save `data` (a save prompt with `message` and `wildcard`) and replaces
    // that file with it, a new file getting `mode`. False when the user cancelled, or when
    // the file could not be written: then `logFormat` is logged with the path and the user
    // is told.
    bool SaveToChosenFile(const wxString& message, const wxString& wildcard,
                          const std::string& data, mode_t mode, const char* logFormat);

    // The program's settings and the device's (mainwindow_settings.cpp).
    void OnPreferencesClick(wxCommandEvent& event);
    void OnDeviceSettingsButtonClick(wxCommandEvent& event);
    // Makes the module at `path` (UTF-8; empty: the default module) the one in use and notes
    // it in the settings. A module that does not load leaves the module in use as it is.
    void SwitchModule(const std::string& path);

    // Backup, restore and the backup domain (mainwindow_backup.cpp).
    void OnBackupMiClick(wxCommandEvent& event);
    void OnRestoreMiClick(wxCommandEvent& event);
    void OnManageBackupDomainMiClick(wxCommandEvent& event);
    // False when the maker's module is not loaded (silently) or the device's firmware is too
    // old for backup and restore (with a message).
    bool CheckFirmwareVersion(const CK_TOKEN_INFO& tokenInfo);
    // What backup and restore need, each refusal told: the maker's module, a listed device
    // and a firmware that can do it.
    bool RequireBackupDevice();

    // The device log (mainwindow_devicelog.cpp).
    void OnRetrieveLogsMiClick(wxCommandEvent& event);

    // Key generation (mainwindow_keys.cpp).
    void OnGenerateECKeyPairMiClick(wxCommandEvent& event);
    void OnGenerateRSAKeyPairMiClick(wxCommandEvent& event);
    void OnGenerateSymmetricKeyMiClick(wxCommandEvent& event);
    // The outcome of an RSA key pair generation run as a job: its public key saved where the
    // user chooses, or the box that says why there is none; nothing when the job did not start.
    void ReportRsaKeyPair(const JobOutcome<RsaKeyPair>& outcome);
    // The outcome box of an EC or symmetric key generation run as a job: as ReportOutcome,
    // nothing when the job did not start.
    void ReportKeyAnswer(const JobOutcome<KeyAnswer>& outcome, const wxString& success,
                         const wxString& failureFormat);

    // Certificate requests (mainwindow_certificates.cpp).
    void OnGenerateCsrMiClick(wxCommandEvent& event);
    void OnRequestCertMiClick(wxCommandEvent& event);
    // Asks for the ID of the key pair that signs a request for `subject` with `keyUsage`
    // (the prompt starts with `keyId`, and `keyId` keeps what is typed), makes the request in
    // the selected token and saves it where the user chooses. False when the token refused
    // the ID, after telling the user; true when the command has ended otherwise.
    bool MakeCertRequest(const std::string& subject, unsigned keyUsage, wxString& keyId);

    // Imports and the object browser (mainwindow_objects.cpp).
    void OnImportCertMiClick(wxCommandEvent& event);
    void OnImportPrivateKeyClick(wxCommandEvent& event);
    void OnBrowseObjectsMiClick(wxCommandEvent& event);
    // The outcome box of an import from the file `path`.
    void ReportImport(CK_RV rv, const std::string& error, const wxString& path);

    // 2FA codes and enrolment (mainwindow_2fa.cpp).
    void On2FAButtonClick(wxCommandEvent& event);
    void OnEnroll2FAMiClick(wxCommandEvent& event);

    // FIDO2 authenticators (mainwindow_fido2.cpp).
    void OnFIDO2SettingsMiClick(wxCommandEvent& event);

    // Signing and verifying files (mainwindow_signing.cpp).
    void OnSignFileMiClick(wxCommandEvent& event);
    void OnVerifyFileMiClick(wxCommandEvent& event);
    void OnFileEvent(wxCommandEvent& event);

    // The program's and the firmware's updates (mainwindow_updates.cpp).
    void OnCheckUpdatesMiClick(wxCommandEvent& event);
    // Notes the time of the start-up version check in the settings and starts the check
    // once the window is up (it loads the HTTP client and the TLS stack).
    void StartVersionCheck();
    // Offers the newer program that the start-up check found at `url`.
    void OfferNewProgram(const std::string& url);
    // The serial number of the device whose firmware the update command asks about.
    std::string UpdateSerial() const;
    // Whether the device `serial` that the update question named is still the one asked
    // about: the selected device, or the one attached when none is listed. When it is not,
    // the user is told and the device list is read again.
    bool ConfirmUpdateDevice(const std::string& serial);
    // Shows what the update command's checks found.
    void ShowUpdateCheck(const UpdateCheck& check);
    // Runs the firmware update of the device `serial` in the background, the window disabled
    // and the server's messages on the page; EndFirmwareUpdate frees the window and tells
    // how the update went: the server's last message, or why it failed.
    void StartFirmwareUpdate(const std::string& serial);
    void EndFirmwareUpdate(const JobOutcome<std::string>& outcome);

    wxChoice* m_deviceChoice = nullptr;
    wxBitmapButton* m_refreshButton = nullptr;
    wxBitmapButton* m_deviceSettingsButton = nullptr;
    wxButton* m_2faButton = nullptr;
    wxHtmlWindow* m_infoPage = nullptr;
    bool m_pageShowsToken = false;  // the page shows the selected token (ShowSelectedToken)
    wxString m_pageHtml;            // else what ShowPage shows, before its words are fitted
    wxMenu* m_toolsMenu = nullptr;
    std::vector<CK_TOKEN_INFO> m_tokens;  // element i describes device-list entry i
    std::vector<CK_SLOT_ID> m_slots;      // the slot of device-list entry i
    CK_INFO m_libraryInfo{};              // the module's information at the last refresh
    std::string cachedUserPassword;       // UTF-8; verified by a login, empty when none
    std::string cachedSerial;             // the serial number of the token it belongs to
    ManagerConfig m_config;
    BackgroundJobs m_background{this};  // the start-up version check, the firmware update

    wxDECLARE_CLASS(CMainWindow);
    wxDECLARE_EVENT_TABLE();
};
