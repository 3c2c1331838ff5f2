// The main window's update commands, which ask the maker's server: the version check at
// start-up, "Check for Updates..." (the program's version, then the device's firmware) and
// the firmware update.
#include "mainwindow.h"

#include <string>
#include <strings.h>
#include <utility>
#include <vector>
#include <wx/app.h>
#include <wx/bmpbuttn.h>
#include <wx/choice.h>
#include <wx/log.h>

#include "device_admin.h"
#include "device_module.h"
#include "devicecheck.h"
#include "messageboxes.h"
#include "pagetext.h"
#include "seams.h"
#include "serverjobs.h"
#include "tneutil/utf8.h"
#include "uiseams.h"

namespace {

const char* const kInsecureDownload =
    wxTRANSLATE("Update check failed: the server's download address is not an https address.");

// The browser is only ever handed an https address from the server.
bool IsHttpsUrl(const std::string& url) {
    return url.size() > 8 && strncasecmp(url.c_str(), "https://", 8) == 0;
}

// Opens the server's download address in the browser; where none can be opened, the user is
// given the address to open.
void OpenDownload(wxWindow* parent, const std::string& url) {
    const wxString address = tneutil::DecodeUtf8(url);
    if (!seams::launchBrowser(address))
        ShowErrorBox(parent, _("The web browser could not be opened. The new version can be "
                               "downloaded from:") +
                                 "\n" +
                                 tneutil::ShowableText(address, tneutil::LineBreaks::Escaped));
}

void ShowError(wxWindow* parent, const wxString& text) {
    ShowErrorBox(parent, NonEmpty(text, _("The operation failed.")), wxICON_ERROR);
}

}  // namespace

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
    if (!IsHttpsUrl(url)) {
        wxLogWarning("Update address refused, it is not https: %s",
                     tneutil::ShowableUtf8(url, tneutil::LineBreaks::Escaped));
        return;
    }
    if (AskYesNo(this,
                 _("A software update is available - do you want to download and install the "
                   "new version?"),
                 _("Update available")))
        OpenDownload(this, url);
}

std::string CMainWindow::UpdateSerial() const {
    if (!m_deviceChoice->IsEmpty())
        return SelectedSerial();
    // The maker's module takes back what it listed, a null list too.
    const std::vector<std::string> devices =
        DeviceAdmin::AttachedDevices(DeviceAdmin::ReleaseNull::Yes);
    return devices.empty() ? std::string() : devices.front();
}

bool CMainWindow::ConfirmUpdateDevice(const std::string& serial) {
    if (!m_deviceChoice->IsEmpty())
        return ConfirmSelectedDevice();
    if (ConfirmAttachedDevice(this, serial))
        return true;
    DoDeviceRefresh();
    return false;
}

void CMainWindow::StartFirmwareUpdate(const std::string& serial) {
    ShowPage(_("Updating device firmware... please wait until it completes."));
    Enable(false);
    m_refreshButton->Enable(false);
    const bool started = m_background.Start(
        UpdateFirmwareJob{serial},
        [this](const JobOutcome<std::string>& outcome) { EndFirmwareUpdate(outcome); },
        // A server message: plain text, shown as such on the page.
        [this](const wxString& message) { ShowPage(EscapeHtml(tneutil::ShowableText(message))); });
    if (!started) {
        // No update runs, so nothing would ever free the window again.
        Enable(true);
        m_refreshButton->Enable(true);
        ShowPage(wxEmptyString);
    }
}

void CMainWindow::EndFirmwareUpdate(const JobOutcome<std::string>& outcome) {
    Enable(true);
    m_refreshButton->Enable(true);
    wxWakeUpIdle();
    if (outcome.done()) {
        ShowInfoBox(this, ShowableServerText(outcome.result));
        // The device runs its new firmware: the commands that check the version read it anew.
        DoDeviceRefresh();
        return;
    }
    ShowError(this, NonEmpty(outcome.error, _("The firmware update failed.")));
    ShowPage(wxEmptyString);
}

void CMainWindow::ShowUpdateCheck(const UpdateCheck& check) {
    if (check.programOutdated) {
        if (!IsHttpsUrl(check.downloadUrl)) {
            ShowError(this, wxGetTranslation(kInsecureDownload));
            return;
        }
        if (AskYesNo(this,
                     _("A software update is required - do you want to download and install "
                       "the new version?"),
                     _("Update available")))
            OpenDownload(this, check.downloadUrl);
        return;
    }
    if (!DeviceModule::IsMakers())
        return;  // no device of ours to ask about
    if (check.serialNumber.empty()) {
        ShowInfoBox(this, _("No device found - firmware not checked."));
        return;
    }
    if (!check.firmwareAvailable) {
        ShowInfoBox(this, NonEmpty(ShowableServerText(check.message),
                                   _("No firmware update is available.")));
        return;
    }
    const wxString question =
        wxString::Format(_("An updated version of the device firmware with serial no. %s is "
                           "available - do you want to install it now?"),
                         tneutil::ShowableUtf8(check.serialNumber, tneutil::LineBreaks::Escaped));
    if (!AskYesNo(this, question, wxEmptyString) || !ConfirmUpdateDevice(check.serialNumber))
        return;
    StartFirmwareUpdate(check.serialNumber);
}

// The program's version and then the device's firmware, asked on a worker while the
// progress dialog offers to cancel.
void CMainWindow::OnCheckUpdatesMiClick(wxCommandEvent&) {
    CheckForUpdatesJob check{DeviceModule::IsMakers() ? UpdateSerial() : std::string()};
    const JobOutcome<UpdateCheck> outcome =
        RunJob(this, _("Please wait while the updates are checked..."), std::move(check),
               JobCancel::Offered);
    if (outcome.done())
        ShowUpdateCheck(outcome.result);
    else if (outcome.failed())
        ShowError(this, outcome.error);
}
