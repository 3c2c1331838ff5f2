// The program's main window: the device list and the token information page, with the
// menus and buttons that reach every command.
#pragma once

#include <memory>
#include <p11-kit/pkcs11.h>
#include <string>
#include <vector>
#include <wx/frame.h>
#include <wx/timer.h>

#include "managerconfig.h"
#include "workerlink.h"

class wxChoice;
class wxBitmapButton;
class wxHtmlWindow;
class wxMenu;
class wxProgressDialog;
class CWorkerThread;
struct UpdateCheck;

class CMainWindow : public wxFrame {
public:
    // Control ids.
    enum {
        ID_REFRESH = 10001,
        ID_DEVICE_CHOICE = 10002,
        ID_INFO_PAGE = 10003,
        ID_LOGO = 10006,
        ID_CHECK_UPDATES = 10010,
        ID_PROGRESS_TIMER = 10011,
    };
    // GetSelectedSlot's answer when the list has no selected entry.
    static constexpr CK_SLOT_ID kNoSlot = ~CK_SLOT_ID(0);

    CMainWindow(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                const wxSize& size, long style);
    ~CMainWindow() override;  // workers still running report into nothing from now on

    // Rebuilds the device list, the token and slot lists and the page from the module.
    void DoDeviceRefresh();
    // The slot of the selected device-list entry, kNoSlot when there is none.
    CK_SLOT_ID GetSelectedSlot() const;

    // Sends the daemon certificate request `csr` (PEM) for the selected device on a worker,
    // with a progress dialog; the answer arrives as a worker event.
    void SubmitCertificateRequest(const std::string& email, const std::string& csr);

    // The image `name` from the resources directory; invalid when it cannot be read.
    static wxBitmap GetBitmapResource(const wxString& name);
    // Appends the token table of `info` to `html`.
    static void ShowTokenInfo(wxString& html, const CK_TOKEN_INFO* info);
    static void AddInfoRow(wxString& html, const wxString& label, const wxString& value);
    static void AddYesNoRow(wxString& html, const wxString& label, bool value);

private:
    void CreateControls();
    void ShowSelectedToken();

    void OnLogoButtonClick(wxCommandEvent& event);
    void OnRefreshButtonClick(wxCommandEvent& event);
    void OnDeviceChoiceSelected(wxCommandEvent& event);
    void OnAboutMiClick(wxCommandEvent& event);
    void OnCheckUpdatesMiClick(wxCommandEvent& event);
    void OnWorkerEvent(wxThreadEvent& event);
    void OnRPCWorkerEvent(wxThreadEvent& event);
    // Keeps the progress dialog moving, and passes its Cancel on to the worker.
    void OnProgressTimer(wxTimerEvent& event);

    // Creates `worker`, shows the progress dialog with `message` (with a Cancel button when
    // `cancellable`) and runs the worker. A thread that cannot be created is reported in an
    // "Error" box and leaves no dialog.
    void RunWithProgress(CWorkerThread* worker, const wxString& message, bool cancellable = false);
    void CloseProgressDialog();
    // Starts the program version check of start-up and notes its time in the settings.
    void StartVersionCheck();
    // The serial number of the device whose firmware the update command asks about.
    std::string UpdateSerial() const;
    // Shows what the update command's checks found.
    void ShowUpdateCheck(const UpdateCheck& check);
    void StartFirmwareUpdate(const std::string& serial);
    void SavePublicKey(const std::string& pem);

    wxChoice* m_deviceChoice = nullptr;
    wxBitmapButton* m_refreshButton = nullptr;
    wxHtmlWindow* m_infoPage = nullptr;
    wxMenu* m_toolsMenu = nullptr;
    std::vector<CK_TOKEN_INFO> m_tokens;  // element i describes device-list entry i
    std::vector<CK_SLOT_ID> m_slots;      // the slot of device-list entry i
    CK_INFO m_libraryInfo{};              // the module's information at the last refresh
    ManagerConfig m_config;
    wxProgressDialog* m_progressDialog = nullptr;  // of the running worker operation
    int m_progressOperation = -1;                  // the operation that opened it
    std::shared_ptr<tneutil::CancelToken> m_progressCancel;  // its worker's, when cancellable
    wxTimer m_progressTimer{this, ID_PROGRESS_TIMER};
    WorkerParent m_workers;                        // where workers queue their events

    wxDECLARE_CLASS(CMainWindow);
    wxDECLARE_EVENT_TABLE();
};
