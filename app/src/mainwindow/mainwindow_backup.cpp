// The main window's backup commands: the device's backup into a file, its restore from one,
// and the backup domain that the device's backups belong to.
#include "mainwindow.h"

#include <exception>
#include <string>
#include <utility>
#include <wx/filedlg.h>
#include <wx/log.h>

#include "atomic_file.h"
#include "backupdomaindlg.h"
#include "device_admin.h"
#include "device_module.h"
#include "devicecheck.h"
#include "devicejobs.h"
#include "failuretext.h"
#include "messageboxes.h"
#include "programlog.h"
#include "qorv.h"
#include "regular_file.h"
#include "seams.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"
#include "uiseams.h"

namespace {

using tneutil::LineBreaks;

// A wx file-dialog filter, a description and a pattern separated by '|', used by both the save and
// the open prompt.
const char* const kBackupWildcard = "Backup files (*.ebk)|*.ebk";

// A device backup image is a regular file of 1 to kMaxBackupImageSize bytes that reads back
// exactly as long as it claims to be; what the user is told of a file that is not one.
wxString ImageReadMessage(const FileStatus& read) {
    // Unreadable and NotRegular share one message. None yields an empty string, which is never
    // shown because the caller asks only after read.ok() is false.
    switch (read.problem) {
    case FileProblem::Unreadable:
    case FileProblem::NotRegular: return _("Unable to open file");
    case FileProblem::Empty: return _("The backup file is empty.");
    case FileProblem::TooLarge: return _("The backup file is too large to be a device backup.");
    case FileProblem::Changed: return _("The backup file could not be read whole.");
    case FileProblem::None: break;
    }
    return wxEmptyString;
}

// What the progress dialog says while the device of `slot` backs up or restores: `press`
// when the device will wait for its button, else `wait`.
wxString BackupWaitText(CK_SLOT_ID slot, const wxString& press, const wxString& wait) {
    // A new DeviceAdmin is made for each call, and the text is chosen once, before the job starts,
    // so it does not change while the dialog waits.
    return DeviceAdmin(ProgramLog()).ButtonNeededForBackup(slot) ? press : wait;
}

}  // namespace

bool CMainWindow::CheckFirmwareVersion(const CK_TOKEN_INFO& tokenInfo) {
    // A module that is not the maker's is refused without a message. Firmware 1.0 to 1.4 is
    // refused with one; 1.5, 2.0 and any 0.x pass.
    if (!DeviceModule::IsMakers())
        return false;
    if (tokenInfo.firmwareVersion.major == 1 && tokenInfo.firmwareVersion.minor <= 4) {
        ShowErrorBox(this, _("A firmware update is required - please update the device firmware "
                             "and try again."));
        return false;
    }
    return true;
}

bool CMainWindow::RequireBackupDevice() {
    // The checks short-circuit in this order, so the firmware is read only once a vendor module
    // and a device are present.
    return RequireVendorModule() && RequireDevice() && CheckFirmwareVersion(GetSelectedTokenInfo());
}

void CMainWindow::OnBackupMiClick(wxCommandEvent&) {
    if (!RequireBackupDevice())
        return;
    const CK_SLOT_ID slot = GetSelectedSlot();
    // The slot and the token shown are captured before the confirmation. The job gets this token's
    // serial, and `shown` is what DeviceReplaced is told about when the device turns out to be
    // another one.
    const CK_TOKEN_INFO shown = GetSelectedTokenInfo();
    if (!ConfirmSelectedDevice())
        return;
    const JobOutcome<DeviceBackup> backup =
        RunJob(this,
               BackupWaitText(slot, _("Press the button on the Qorv to allow the backup."),
                              _("Please wait while the device is backed up...")),
               BackupJob{slot, TokenSerial(shown)});
    if (backup.end == JobEnd::NotStarted)
        return;  // the user has been told
    // `replaced` is read only when the job is done, since other outcomes carry no result.
    if (backup.done() && backup.result.replaced) {
        DeviceReplaced(shown);
        return;
    }
    const unsigned long status = DeviceStatus(backup);
    // Any nonzero status ends the backup. The button-not-pressed status gets its own text; every
    // other status is shown in hex.
    if (status != 0) {
        wxLogError("Backup failed, 0x%lx", status);
        ShowErrorBox(this, status == kStatusButtonNotPressed
                               ? wxString(_("Backup failed, button was not pressed."))
                               : wxString::Format(_("Backup failed, error code: 0x%lx"), status));
        return;
    }
    // A zero status with an error text means the image came back with a bad length, so nothing is
    // offered for saving.
    if (!backup.result.error.empty()) {
        ShowErrorBox(this, _("Backup failed - the device returned an invalid length."));
        return;
    }

    seams::FilePrompt prompt;
    prompt.parent = this;
    prompt.message = _("Save the device backup file");
    // The suggested name carries the current time down to the second, so backups made in a row do
    // not suggest the same file.
    prompt.defaultFile =
        wxString::Format("hsm-backup-%s.ebk", seams::now().Format("%Y-%m-%d-%H-%M-%S"));
    prompt.wildcard = kBackupWildcard;
    prompt.style = wxFD_SAVE | wxFD_OVERWRITE_PROMPT;
    const wxString path = seams::promptForFile(prompt);
    if (path.empty())
        return;
    try {
        // The image is written whole in place of any existing file with mode 0600 (owner read and
        // write only). Any exception ends the command before the success box.
        ReplaceFileAtomically(FilePath(path), backup.result.image, 0600);
    } catch (const std::exception& e) {
        // What the writer said names the file: on one line in the box too.
        const wxString why = tneutil::ShowableUtf8(e.what(), LineBreaks::Escaped);
        wxLogError("Backup to %s failed: %s", tneutil::ShowableText(path, LineBreaks::Escaped),
                   why);
        ShowErrorBox(this, _("Backup failed - cannot write to file.") + "\n" + why);
        return;
    }
    ShowInfoBox(this, _("Backup completed."));
}

void CMainWindow::OnRestoreMiClick(wxCommandEvent&) {
    if (!RequireBackupDevice())
        return;
    const CK_SLOT_ID slot = GetSelectedSlot();
    seams::FilePrompt prompt;
    prompt.parent = this;
    prompt.message = _("Restore a backup file");
    prompt.wildcard = kBackupWildcard;
    prompt.style = wxFD_OPEN;
    const wxString path = seams::promptForFile(prompt);
    if (path.empty())
        return;
    // The path is made showable once, and both log lines use that form.
    const wxString logged = tneutil::ShowableText(path, LineBreaks::Escaped);
    std::string image;
    // At most kMaxBackupImageSize bytes are read. A failed read is logged with its reason, and the
    // user sees the matching ImageReadMessage.
    const FileStatus read = ReadWholeFile(FilePath(path), kMaxBackupImageSize, image);
    if (!read.ok()) {
        wxLogMessage("Restore of %s refused: %s", logged,
                     tneutil::ShowableUtf8(read.reason(), LineBreaks::Escaped));
        ShowErrorBox(this, ImageReadMessage(read));
        return;
    }
    const CK_TOKEN_INFO shown = GetSelectedTokenInfo();
    // Two refusals can stop the restore: the data-loss warning naming the device, then
    // ConfirmSelectedDevice. The second is asked only if the first is accepted.
    if (!AskBeforeDestroying(this,
                             _("Any data currently on the device but not present in the selected "
                               "backup file will be lost. Continue?") +
                                 "\n\n" + DeviceLine(shown),
                             _("Confirm restore")) ||
        !ConfirmSelectedDevice())
        return;

    const JobOutcome<DeviceAnswer> restore =
        RunJob(this,
               BackupWaitText(slot, _("Press the button on the Qorv to allow the restore."),
                              _("Please wait while the backup is restored...")),
               RestoreJob{slot, TokenSerial(shown), std::move(image)});
    if (restore.end == JobEnd::NotStarted)
        return;  // the user has been told
    if (restore.done() && restore.result.replaced) {
        DeviceReplaced(shown);
        return;
    }
    const unsigned long status = DeviceStatus(restore);
    if (status != 0) {
        const wxString message = RestoreFailedText(status);
        wxLogMessage("Restore of %s failed: %s", logged, message);
        ShowErrorBox(this, message);
        return;
    }
    wxLogMessage("Backup %s restored.", logged);
    WipeUserPassword();  // the restored token has the passwords of the backup
    ShowInfoBox(this, _("Restore completed."));
    // The list and page are rebuilt after the restore, since the token may now read differently.
    DoDeviceRefresh();
}

void CMainWindow::OnManageBackupDomainMiClick(wxCommandEvent&) {
    if (!RequireVendorModule())
        return;
    CBackupDomainDlg dialog(this, kDialogId, _("Manage Qorv Backup Domain"), wxDefaultPosition,
                            wxSize(400, 300), kClosableDialogStyle);
    // The device list is refreshed only when the dialog ends with kDeviceReplaced; any other
    // ending leaves it as it was.
    if (dialog.ShowModal() == kDeviceReplaced)
        DoDeviceRefresh();
}
