// The main window's device log command: the log read from the device under its admin
// password and shown on the page.
#include "mainwindow.h"

#include <utility>
#include <wx/log.h>
#include <wx/textdlg.h>

#include "device_admin.h"
#include "devicejobs.h"
#include "failuretext.h"
#include "messageboxes.h"
#include "token_fields.h"

// Reads the device log under the admin (SO) password on a worker behind a progress dialog, then
// answers by how the read ended: the log as a page, a box when it is empty, or an error box for
// each kind of failure.
void CMainWindow::OnRetrieveLogsMiClick(wxCommandEvent&) {
    if (!RequireVendorModule() || !CheckDeviceReady())
        return;
    const CK_SLOT_ID slot = GetSelectedSlot();
    // This token info is what the user saw when the command began; the password prompt, the
    // replaced-device notice and the password state below are all based on it.
    const CK_TOKEN_INFO shown = GetSelectedTokenInfo();
    ReadDeviceLogJob job;
    job.slot = slot;
    job.serial = TokenSerial(shown);
    if (!AskPassword(this, _("Please enter the admin (SO) password to read the device logs"),
                     wxGetTranslation(wxGetPasswordFromUserPromptStr), shown, job.password->value))
        return;
    const JobOutcome<DeviceLogAnswer> outcome =
        RunJob(this, _("Please wait while the device log is read..."), std::move(job));
    if (outcome.quiet())
        return;  // the user has been told
    if (outcome.failed())
        wxLogError("%s", outcome.error);  // memory running short: nothing was read
    const DeviceLogAnswer& log = outcome.result;
    // A job that failed by itself counts as LogRead::Failed, so its result's fields are never read
    // in that case.
    switch (outcome.failed() ? LogRead::Failed : log.read) {
    case LogRead::Replaced: DeviceReplaced(shown); return;
    case LogRead::NoSession:
    case LogRead::LoginFailed:
        // When the token refused the password, it is read again before the box so that the page
        // reflects what the refusal changed.
        if (LoginRefused(log.login))
            RereadSelectedToken();
        ShowErrorBox(this, WithPasswordState(log.read == LogRead::NoSession
                                                 ? _("Failed to open device session")
                                                 : _("Login failed"),
                                             slot, CKU_SO, log.login));
        return;
    case LogRead::Failed: ShowErrorBox(this, _("Failed to read the device log.")); return;
    case LogRead::TooLarge:
        // The limit is shown in MiB by dropping its low 20 bits; a limit of 8388608 bytes, for
        // example, shows as 8.
        ShowErrorBox(this, _("Failed to read the device log.") + "\n" +
                               wxString::Format(_("The device reported a log of %lu bytes, more "
                                                  "than any device keeps (%lu MiB)."),
                                                log.size, DeviceAdmin::kMaxLogSize >> 20));
        return;
    case LogRead::Ok:
        RereadSelectedToken();  // an accepted password ends the count of wrong ones
        break;
    }
    if (log.empty)
        ShowInfoBox(this, _("The device log is empty."));
    else
        ShowPage(log.page);
}
