// The main window's server jobs: the certificate request, the start-up version check,
// "Check for Updates..." and the firmware update.
#include "mainwindow.h"

#include <strings.h>
#include <utility>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "qorv.h"
#include "seams.h"
#include "serverjobs.h"
#include "tneutil/utf8.h"
#include "tokentext.h"
#include "uiseams.h"

namespace {

const char* const kInsecureDownload =
    "Update check failed: the server's download address is not an https address.";

// The browser is only ever handed an https address from the server.
bool IsHttpsUrl(const std::string& url) {
    return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

// `text`, or `fallback` when it is empty: no box, an error least of all, is shown empty.
wxString NonEmpty(const wxString& text, const wxString& fallback) {
    return text.empty() ? fallback : wxGetTranslation(text);
}

void ShowError(wxWindow* parent, const wxString& text) {
    wxMessageBox(NonEmpty(text, _("The operation failed.")), _("Error"),
                 wxICON_ERROR | wxCENTRE, parent);
}

}  // namespace

void CMainWindow::SubmitCertificateRequest(const std::string& email, const std::string& csr) {
    RequestCertificateJob request{m_deviceChoice->GetStringSelection().utf8_string(), email, csr};
    const JobOutcome<std::string> outcome = RunJob(
        this, _("Please wait while the certificate request is submitted..."), std::move(request));
    const long shown = wxICON_INFORMATION | wxCENTRE;
    if (outcome.done())
        wxMessageBox(_("Certificate requested. Please check your email."), wxEmptyString, shown,
                     this);
    else if (outcome.failed())
        wxMessageBox(NonEmpty(outcome.error, _("Certificate request failed.")), wxEmptyString,
                     shown, this);
}

void CMainWindow::StartVersionCheck() {
    m_config.lastCheck = seams::now();
    m_config.dirty = true;
    // Current, or the check failed: nothing to say at start-up.
    m_background.StartSoon(CheckVersionJob{}, [this](const JobOutcome<ProgramVersion>& outcome) {
        if (outcome.done() && outcome.result.outdated)
            OfferNewProgram(outcome.result.downloadUrl);
    });
}

void CMainWindow::OfferNewProgram(const std::string& url) {
    const wxString text = tneutil::DecodeUtf8(url);
    if (!IsHttpsUrl(url)) {
        wxLogWarning("Update address refused, it is not https: %s", text);
        return;
    }
    if (wxMessageBox(_("A software update is available - do you want to download and "
                       "install the new version?"),
                     _("Update available"), wxYES_NO | wxCENTRE, this) == wxYES)
        seams::launchBrowser(text);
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
    const bool started = m_background.Start(
        UpdateFirmwareJob{serial},
        [this](const JobOutcome<std::string>& outcome) { EndFirmwareUpdate(outcome); },
        // A server message: plain text, shown as such on the page.
        [this](const wxString& message) { m_infoPage->SetPage(EscapeHtml(message)); });
    if (!started) {
        // No update runs, so nothing would ever free the window again.
        Enable(true);
        m_refreshButton->Enable(true);
        m_infoPage->SetPage(wxEmptyString);
    }
}

void CMainWindow::EndFirmwareUpdate(const JobOutcome<std::string>& outcome) {
    Enable(true);
    m_refreshButton->Enable(true);
    wxWakeUpIdle();
    if (outcome.done()) {
        wxMessageDialog box(this, wxGetTranslation(tneutil::DecodeUtf8(outcome.result)),
                            wxEmptyString, wxICON_INFORMATION | wxCENTRE);
        box.ShowModal();
    } else {
        ShowError(this, NonEmpty(outcome.error, _("The firmware update failed.")));
    }
    m_infoPage->SetPage(wxEmptyString);
}

void CMainWindow::ShowUpdateCheck(const UpdateCheck& check) {
    const long shown = wxICON_INFORMATION | wxCENTRE;
    if (check.programOutdated) {
        if (!IsHttpsUrl(check.downloadUrl)) {
            ShowError(this, kInsecureDownload);
            return;
        }
        if (wxMessageBox(_("A software update is required - do you want to download and "
                           "install the new version?"),
                         _("Update available"), wxYES_NO | wxCENTRE, this) == wxYES)
            seams::launchBrowser(wxString(check.downloadUrl.c_str(), wxConvLibc));
        return;
    }
    if (!g_hasVendorExtensions)
        return;  // no device of ours to ask about
    if (check.serialNumber.empty()) {
        wxMessageBox(_("No device found - firmware not checked."), wxEmptyString, shown, this);
        return;
    }
    if (!check.firmwareAvailable) {
        wxMessageBox(
            NonEmpty(tneutil::DecodeUtf8(check.message), _("No firmware update is available.")),
            wxEmptyString, shown, this);
        return;
    }
    const wxString question =
        wxString::Format(_("An updated version of the device firmware with serial no. %s is "
                           "available - do you want to install it now?"),
                         tneutil::DecodeUtf8(check.serialNumber));
    if (wxMessageBox(question, wxEmptyString, wxYES_NO | wxCENTRE, this) != wxYES)
        return;
    StartFirmwareUpdate(check.serialNumber);
}

// The program's version and then the device's firmware, asked on a worker while the
// progress dialog offers to cancel.
void CMainWindow::OnCheckUpdatesMiClick(wxCommandEvent&) {
    CheckForUpdatesJob check{g_hasVendorExtensions ? UpdateSerial() : std::string()};
    const JobOutcome<UpdateCheck> outcome =
        RunJob(this, _("Please wait while the updates are checked..."), std::move(check),
               JobCancel::Offered);
    if (outcome.done())
        ShowUpdateCheck(outcome.result);
    else if (outcome.failed())
        ShowError(this, outcome.error);
}
