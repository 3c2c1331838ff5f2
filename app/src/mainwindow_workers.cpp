// The main window's worker threads and the update command: starting the workers (the
// start-up version check, the certificate request, the firmware update), their events,
// and "Check for Updates...".
#include "mainwindow.h"

#include <stdexcept>
#include <strings.h>
#include <utility>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "device_admin.h"
#include "messageboxes.h"
#include "qorv.h"
#include "seams.h"
#include "tneutil/utf8.h"
#include "tokentext.h"
#include "uiseams.h"
#include "workerthread.h"

namespace {

const char* const kInsecureDownload =
    "Update check failed: the server's download address is not an https address.";

// The browser is only ever handed an https address from the server.
bool IsHttpsUrl(const std::string& url) {
    return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

// How often an open progress dialog moves and looks for its Cancel button being pressed.
constexpr int kProgressTickMs = 100;

// `text`, or `fallback` when it is empty: no box, an error least of all, is shown empty.
wxString NonEmpty(const wxString& text, const wxString& fallback) {
    return text.empty() ? fallback : wxGetTranslation(text);
}

void ShowError(wxWindow* parent, const wxString& text) {
    ShowErrorBox(parent, NonEmpty(text, _("The operation failed.")), wxICON_ERROR);
}

void ShowError(wxWindow* parent, const std::exception& e) {
    ShowError(parent, tneutil::DecodeUtf8(e.what()));
}

}  // namespace

void CMainWindow::RunWithProgress(CWorkerThread* worker, const wxString& message,
                                  bool cancellable) {
    const int operation = worker->operation;
    const std::shared_ptr<tneutil::CancelToken> cancel = worker->cancel();
    try {
        CreateWorker(worker);
    } catch (const std::exception& e) {
        ShowError(this, e);
        return;
    }
    m_progressDialog = new wxProgressDialog(_("Progress dialog"), message, 100, this,
                                            wxPD_APP_MODAL | (cancellable ? wxPD_CAN_ABORT : 0));
    m_progressOperation = operation;
    m_progressCancel = cancellable ? cancel : nullptr;
    m_progressDialog->Pulse();
    m_progressTimer.Start(kProgressTickMs);
    worker->Run();
}

void CMainWindow::CloseProgressDialog() {
    m_progressTimer.Stop();
    m_progressDialog->Destroy();
    m_progressDialog = nullptr;
    m_progressOperation = -1;
    m_progressCancel = nullptr;
}

void CMainWindow::OnProgressTimer(wxTimerEvent&) {
    // The dialog stays, its Cancel greyed, until the worker reports that it has stopped.
    if (m_progressDialog != nullptr && !m_progressDialog->Pulse() && m_progressCancel)
        m_progressCancel->Cancel();
}

void CMainWindow::SubmitCertificateRequest(const std::string& email, const std::string& csr) {
    auto* worker = new CWorkerThread(m_workers, OP_REQUEST_CERTIFICATE);
    worker->email = email;
    worker->csr = csr;
    worker->serialNumber = m_deviceChoice->GetStringSelection().utf8_string();
    worker->slot = GetSelectedSlot();
    RunWithProgress(worker, _("Please wait while the certificate request is submitted..."));
}

void CMainWindow::StartVersionCheck() {
    m_config.lastCheck = seams::now();
    m_config.dirty = true;
    m_pendingVersionCheck = new CWorkerThread(m_workers, OP_CHECK_VERSION);
    CallAfter(&CMainWindow::RunVersionCheck);
}

void CMainWindow::RunVersionCheck() {
    CWorkerThread* worker = std::exchange(m_pendingVersionCheck, nullptr);
    try {
        CreateWorker(worker);
        worker->Run();
    } catch (const std::exception& e) {
        wxLogError("%s", wxString::FromUTF8(e.what()));
    }
}

void CMainWindow::OnWorkerEvent(wxThreadEvent& event) {
    if (event.GetInt() >= 0) {
        if (m_progressDialog != nullptr)
            m_progressDialog->Pulse();
        return;
    }
    // Only the operation that opened the progress dialog closes it and frees the window:
    // another worker's answer must not release the window while this one still works.
    const long operation = event.GetExtraLong();
    if (m_progressDialog != nullptr && operation == m_progressOperation) {
        CloseProgressDialog();
        Enable(true);
        m_refreshButton->Enable(true);
        wxWakeUpIdle();
    }

    if (event.GetInt() == kWorkerCancelled)
        return;  // the user stopped it: nothing to say
    const bool succeeded = event.GetInt() == kWorkerSucceeded;
    const wxString text = event.GetString();
    switch (operation) {
    case OP_GENERATE_KEY_PAIR:
        if (succeeded) {
            SaveToChosenFile(_("Save the public key PEM file"), "PEM files (*.pem)|*.pem",
                             event.GetPayload<std::string>(), 0644,
                             "Cannot save pem in file '%s'.");
            break;  // on cancel the key stays in the token
        }
        ForgetRefusedPassword(event.GetPayload<CK_RV>());
        ShowInfoBox(this, NonEmpty(text, _("The key pair could not be generated.")));
        break;
    case OP_REQUEST_CERTIFICATE:
        ShowInfoBox(this, succeeded ? _("Certificate requested. Please check your email.")
                                    : NonEmpty(text, _("Certificate request failed.")));
        break;
    case OP_CHECK_FOR_UPDATES:
        if (succeeded)
            ShowUpdateCheck(event.GetPayload<UpdateCheck>());
        else
            ShowError(this, text);
        break;
    case OP_CHECK_VERSION:
        if (!succeeded)
            break;  // current, or the check failed: nothing to say at start-up
        if (!IsHttpsUrl(text.utf8_string())) {
            wxLogWarning("Update address refused, it is not https: %s", text);
            break;
        }
        if (AskYesNo(this,
                     _("A software update is available - do you want to download and install "
                       "the new version?"),
                     _("Update available")))
            seams::launchBrowser(text);
        break;
    default:
        if (!text.empty())
            ShowInfoBox(this, wxGetTranslation(text));
    }
}

void CMainWindow::OnRPCWorkerEvent(wxThreadEvent& event) {
    if (event.GetInt() != kWorkerSucceeded) {
        // A server message: plain text, shown as such on the page.
        m_infoPage->SetPage(EscapeHtml(event.GetString()));
        return;
    }
    Enable(true);
    m_refreshButton->Enable(true);
    wxWakeUpIdle();
    ShowInfoBox(this, wxGetTranslation(event.GetString()));
    m_infoPage->SetPage(wxEmptyString);
}

std::string CMainWindow::UpdateSerial() const {
    if (!m_deviceChoice->IsEmpty())
        return m_deviceChoice->GetStringSelection().utf8_string();
    const std::vector<std::string> devices = DeviceAdmin::AttachedDevices();
    return devices.empty() ? std::string() : devices.front();
}

void CMainWindow::StartFirmwareUpdate(const std::string& serial) {
    m_infoPage->SetPage(_("Updating device firmware... please wait until it completes."));
    Enable(false);
    m_refreshButton->Enable(false);
    auto* worker = new CRPCWorkerThread(m_workers);
    worker->serialNumber = serial;
    try {
        CreateWorker(worker);
    } catch (const std::exception&) {
        // No update runs, so nothing would ever free the window again.
        Enable(true);
        m_refreshButton->Enable(true);
        m_infoPage->SetPage(wxEmptyString);
        throw;
    }
    worker->Run();
}

void CMainWindow::ShowUpdateCheck(const UpdateCheck& check) {
    if (check.programOutdated) {
        if (!IsHttpsUrl(check.downloadUrl)) {
            ShowError(this, kInsecureDownload);
            return;
        }
        if (AskYesNo(this,
                     _("A software update is required - do you want to download and install "
                       "the new version?"),
                     _("Update available")))
            seams::launchBrowser(wxString(check.downloadUrl.c_str(), wxConvLibc));
        return;
    }
    if (!g_hasVendorExtensions)
        return;  // no device of ours to ask about
    if (check.serialNumber.empty()) {
        ShowInfoBox(this, _("No device found - firmware not checked."));
        return;
    }
    if (!check.firmwareAvailable) {
        ShowInfoBox(this, NonEmpty(tneutil::DecodeUtf8(check.message),
                                   _("No firmware update is available.")));
        return;
    }
    const wxString question =
        wxString::Format(_("An updated version of the device firmware with serial no. %s is "
                           "available - do you want to install it now?"),
                         tneutil::DecodeUtf8(check.serialNumber));
    if (!AskYesNo(this, question, wxEmptyString))
        return;
    try {
        StartFirmwareUpdate(check.serialNumber);
    } catch (const std::exception& e) {
        ShowError(this, e);
    }
}

// The program's version and then the device's firmware, asked on a worker while the
// progress dialog offers to cancel.
void CMainWindow::OnCheckUpdatesMiClick(wxCommandEvent&) {
    auto* worker = new CWorkerThread(m_workers, OP_CHECK_FOR_UPDATES);
    worker->serialNumber = g_hasVendorExtensions ? UpdateSerial() : std::string();
    RunWithProgress(worker, _("Please wait while the updates are checked..."), true);
}
