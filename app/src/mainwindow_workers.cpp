// The main window's worker threads and the update command: starting the workers (the
// start-up version check, the certificate request, the firmware update), their events,
// and "Check for Updates...".
#include "mainwindow.h"

#include <stdexcept>
#include <strings.h>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/utils.h>

#include "UpdateRPC.h"
#include "atomic_file.h"
#include "qorv.h"
#include "seams.h"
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

void ShowError(wxWindow* parent, const std::exception& e) {
    wxMessageBox(wxGetTranslation(wxString::FromUTF8(e.what())), _("Error"),
                 wxICON_ERROR | wxCENTRE, parent);
}

}  // namespace

void CMainWindow::RunWithProgress(CWorkerThread* worker, const wxString& message) {
    const int operation = worker->operation;
    try {
        CreateWorker(worker);
    } catch (const std::exception& e) {
        ShowError(this, e);
        return;
    }
    m_progressDialog =
        new wxProgressDialog(_("Progress dialog"), message, 100, this, wxPD_APP_MODAL);
    m_progressOperation = operation;
    m_progressDialog->Pulse();
    worker->Run();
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
    try {
        auto* worker = new CWorkerThread(m_workers, OP_CHECK_VERSION);
        CreateWorker(worker);
        worker->Run();
    } catch (const std::exception& e) {
        wxLogError("%s", wxString::FromUTF8(e.what()));
    }
}

void CMainWindow::SavePublicKey(const std::string& pem) {
    seams::FilePrompt prompt;
    prompt.parent = this;
    prompt.message = _("Save the public key PEM file");
    prompt.wildcard = "PEM files (*.pem)|*.pem";
    prompt.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const wxString path = seams::promptForFile(prompt);
    if (path.empty())
        return;  // the key stays in the token
    try {
        ReplaceFileAtomically(std::string(path.fn_str()), pem, 0644);  // a public key
    } catch (const std::exception& e) {
        wxLogError("Cannot save pem in file '%s'.", path);
        wxLogError("%s", wxString(e.what(), *wxConvFileName));
        wxMessageBox(_("Unable to save to file."), _("Error"), wxICON_ERROR | wxCENTRE, this);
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
        m_progressDialog->Destroy();
        m_progressDialog = nullptr;
        m_progressOperation = -1;
        Enable(true);
        m_refreshButton->Enable(true);
        wxWakeUpIdle();
    }

    const bool succeeded = event.GetInt() == kWorkerSucceeded;
    const wxString text = event.GetString();
    const long shown = wxICON_INFORMATION | wxCENTRE;
    switch (operation) {
    case OP_GENERATE_KEY_PAIR:
        if (succeeded)
            SavePublicKey(event.GetPayload<std::string>());
        else
            wxMessageBox(wxGetTranslation(text), wxEmptyString, shown, this);
        break;
    case OP_REQUEST_CERTIFICATE:
        wxMessageBox(succeeded ? _("Certificate requested. Please check your email.")
                               : wxGetTranslation(text),
                     wxEmptyString, shown, this);
        break;
    case OP_CHECK_VERSION:
        if (!succeeded)
            break;  // current, or the check failed: nothing to say at start-up
        if (!IsHttpsUrl(text.utf8_string())) {
            wxLogWarning("Update address refused, it is not https: %s", text);
            break;
        }
        if (wxMessageBox(_("A software update is available - do you want to download and "
                           "install the new version?"),
                         _("Update available"), wxYES_NO | wxCENTRE, this) == wxYES)
            seams::launchBrowser(text);
        break;
    default:
        if (!text.empty())
            wxMessageBox(wxGetTranslation(text), wxEmptyString, shown, this);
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
    wxMessageDialog box(this, wxGetTranslation(event.GetString()), wxEmptyString,
                        wxICON_INFORMATION | wxCENTRE);
    box.ShowModal();
    m_infoPage->SetPage(wxEmptyString);
}

std::string CMainWindow::UpdateSerial() const {
    if (!m_deviceChoice->IsEmpty())
        return m_deviceChoice->GetStringSelection().utf8_string();
    char** devices = g_vendor.pListDevices(kQorvUsbVendorId, kQorvUsbProductId);
    std::string serial;
    if (devices != nullptr && devices[0] != nullptr)
        serial = devices[0];
    g_vendor.vFreeDeviceList(devices);
    return serial;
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

void CMainWindow::OnCheckUpdatesMiClick(wxCommandEvent&) {
    wxBusyCursor busy;
    try {
        UpdateRPC rpc(ID_RPC_WORKER_EVENT);
        std::string url;
        if (rpc.CheckVersion(url)) {
            if (!IsHttpsUrl(url))
                throw std::runtime_error(kInsecureDownload);
            if (wxMessageBox(_("A software update is required - do you want to download and "
                               "install the new version?"),
                             _("Update available"), wxYES_NO | wxCENTRE, this) == wxYES)
                seams::launchBrowser(wxString(url.c_str(), wxConvLibc));
            return;
        }
        if (!g_hasVendorExtensions)
            return;
        const std::string serial = UpdateSerial();
        if (serial.empty()) {
            wxMessageBox(_("No device found - firmware not checked."), _("Up to date"),
                         wxICON_INFORMATION | wxCENTRE, this);
            return;
        }
        std::string message;
        if (!rpc.CheckForUpdate(serial, message)) {
            wxMessageBox(wxGetTranslation(wxString::FromUTF8(message)), wxEmptyString,
                         wxICON_INFORMATION | wxCENTRE, this);
            return;
        }
        const wxString question =
            wxString::Format(_("An updated version of the device firmware with serial no. %s is "
                               "available - do you want to install it now?"),
                             wxString::FromUTF8(serial));
        if (wxMessageBox(question, wxEmptyString, wxYES_NO | wxCENTRE, this) == wxYES)
            StartFirmwareUpdate(serial);
    } catch (const std::exception& e) {
        ShowError(this, e);
    }
}
