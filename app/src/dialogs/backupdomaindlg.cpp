/*
 * Lays out the backup-domain dialog and runs its two actions. Each action first picks the single
 * attached device, after checking that the maker's module is in use. It then asks the user to
 * confirm, naming the device by serial and label, and checks that the same device is still
 * attached before running a server job under a progress dialog. A replaced device closes the
 * dialog with kDeviceReplaced, and other outcomes are reported in message boxes that leave it
 * open. A join may return a question from the server, which AnswerJoinPrompt puts to the user and
 * answers in a second job.
 */
#include "backupdomaindlg.h"

#include <vector>
#include <wx/button.h>
#include <wx/html/htmlwin.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "device_admin.h"
#include "device_module.h"
#include "devicecheck.h"
#include "jobrunner.h"
#include "messageboxes.h"
#include "programlog.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"

wxIMPLEMENT_DYNAMIC_CLASS(CBackupDomainDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CBackupDomainDlg, CDialogFrame)
    EVT_BUTTON(CBackupDomainDlg::ID_JOIN_DOMAIN, CBackupDomainDlg::OnJoinDomainButtonClick)
    EVT_BUTTON(CBackupDomainDlg::ID_CREATE_DOMAIN, CBackupDomainDlg::OnCreateDomainButtonClick)
wxEND_EVENT_TABLE()

namespace {

// The help text is HTML, translated when the page is set; its br tags are what break the lines.
const char* const kHelpText =
    "Backups can only be restored to devices in the same backup domain. Each device is shipped "
    "with a unique backup domain. To allow backups from one device to be restored to a "
    "different device (for disaster recovery purposes) they have to be on the same backup "
    "domain.<br>\nTo join a new device to a existing backup domain, plug in a device on the "
    "current domain and click Join. When prompted, insert the new device which will then be "
    "joined to the domain.\n<br>\n<b>Creating a new backup domain or joining a domain will "
    "render backups made in the previous domain unusable.</b><br>It is recommended to perform "
    "a factory reset after creating a new domain.";

// The help pane's width; its height is that of its whole text at this width.
constexpr int kHelpWidth = 400;

// Makes `pane` at least as tall as its page laid out at its width, so that no scrollbar
// hides the end of the text.
void FitPaneToPage(wxHtmlWindow* pane) {
    wxHtmlContainerCell* page = pane->GetInternalRepresentation();
    const wxSize borders = pane->GetWindowBorderSize();
    // Laid out beside a scrollbar, the text is never shorter than the pane will show it.
    page->Layout(kHelpWidth - borders.x - wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, pane));
    // The vertical borders are added to the laid-out height, so the whole page fits inside them;
    // the width stays at kHelpWidth.
    pane->SetMinSize(wxSize(kHelpWidth, page->GetHeight() + borders.y));
}

// The line that names the device `serial` in a question, with its token's label when the
// module lists the token.
wxString NamedDevice(const std::string& serial) {
    // The token list is read afresh so that the label belongs to the device attached now; a failed
    // listing only leaves out the label.
    DeviceAdmin device(ProgramLog());
    TokenList list;
    std::string error;
    if (device.ListTokens(list, error) == CKR_OK)
        for (const CK_TOKEN_INFO& token : list.tokens)
            if (TokenSerial(token) == serial)
                return DeviceLine(token);
    // Falls back to the serial alone, decoded for display, when no token matches or the list
    // cannot be read.
    return DeviceLine(tneutil::DecodeUtf8(serial), wxEmptyString);
}

}  // namespace

CBackupDomainDlg::CBackupDomainDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                   const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CBackupDomainDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    // FitPaneToPage then raises the minimum height to that of the whole text.
    auto* help = new wxHtmlWindow(this, ID_HELP_TEXT, wxDefaultPosition, wxSize(kHelpWidth, 220),
                                  wxHW_SCROLLBAR_AUTO | wxBORDER_SUNKEN | wxHSCROLL | wxVSCROLL,
                                  "htmlWindow");
    help->SetPage(wxGetTranslation(kHelpText));
    FitPaneToPage(help);
    column->Add(help, 1, wxGROW | wxALL, 5);
    column->Add(5, 5, 0, wxALL, 5);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_JOIN_DOMAIN,
                              _("Join a new device to the current device domain")),
                 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_CREATE_DOMAIN, _("Create a new backup domain")), 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddOkCancelRow(column);
}

std::string CBackupDomainDlg::GetDeviceSerial() {
    const std::vector<std::string> serials =
        DeviceAdmin::AttachedDevices(DeviceAdmin::ReleaseNull::No);
    // Both no device and several devices yield an empty serial, which callers take as a stop
    // because the user has already been told.
    if (serials.empty()) {
        ShowErrorBox(this, _("No devices found."));
        return std::string();
    }
    if (serials.size() > 1) {
        ShowErrorBox(this, _("More than one device was found - ensure that only one device is "
                             "plugged in."));
        return std::string();
    }
    return serials.front();
}

std::string CBackupDomainDlg::ChooseDevice() {
    // The module check comes first, so no device listing happens for other modules.
    if (!DeviceModule::IsMakers()) {
        ShowErrorBox(this, _("Function not available - not an Varkelon device."));
        return std::string();
    }
    return GetDeviceSerial();
}

void CBackupDomainDlg::OnJoinDomainButtonClick(wxCommandEvent&) {
    const std::string serial = ChooseDevice();
    // Without a serial the question is never asked, because the condition short-circuits.
    if (serial.empty() ||
        !AskBeforeDestroying(this,
                             _("Joining a new device to the backup domain of this device will "
                               "render the backups that the new device made in its previous "
                               "domain unusable.\nDo you want to join a new device?") +
                                 "\n\n" + NamedDevice(serial),
                             _("Join a backup domain")))
        return;
    // The device is checked again after the question, since another device may have been plugged
    // in while it was open; on a change the dialog closes with kDeviceReplaced.
    if (!ConfirmAttachedDevice(this, serial)) {
        EndModal(kDeviceReplaced);
        return;
    }
    const JobOutcome<DomainJoin> join =
        RunJob(this, _("Please wait while the domain join is prepared..."), JoinDomainJob{serial});
    if (join.failed())
        ShowErrorBox(this, wxString::Format(_("Failed to initiate domain join: %s"), join.error));
    // When the job neither failed nor finished, nothing is shown and the method returns here.
    if (!join.done())
        return;
    if (!join.result.asks) {
        ShowInfoBox(this, _("Backup domain join succeeded."));  // the server needed no answer
        return;
    }
    AnswerJoinPrompt(join.result);
}

void CBackupDomainDlg::AnswerJoinPrompt(const DomainJoin& join) {
    // The server's message is made showable before it is displayed, since it comes from outside
    // the program.
    const bool yes = AskYesNo(this, tneutil::ShowableUtf8(join.message), wxEmptyString);
    // The answer is sent even when the user declines, so that the server learns of the refusal.
    const JobOutcome<std::string> answer =
        RunJob(this, _("Please wait while the answer is sent to the server..."),
               AnswerJoinJob{join.session, yes});
    if (!yes) {
        if (answer.failed())  // declined: the user expects nothing more, so only the log hears
            wxLogWarning("Declining the domain join failed: %s", answer.error);
        return;
    }
    // Success is reported only for a yes, and only when the answer job finished.
    if (answer.done())
        ShowInfoBox(this, _("Backup domain join succeeded."));
    else if (answer.failed())
        ShowErrorBox(this, wxString::Format(_("Failed to complete domain join: %s"), answer.error));
}

void CBackupDomainDlg::OnCreateDomainButtonClick(wxCommandEvent&) {
    const std::string serial = ChooseDevice();
    if (serial.empty())
        return;
    // The steps run in the same order as for a join: pick the device, ask, check it again, then
    // run the job.
    if (!AskBeforeDestroying(this,
                             _("Creating a new backup domain will render backups made in the "
                               "previous domain unusable.\nDo you want to create a new backup "
                               "domain?") +
                                 "\n\n" + NamedDevice(serial),
                             _("Create a new backup domain")))
        return;
    if (!ConfirmAttachedDevice(this, serial)) {
        EndModal(kDeviceReplaced);
        return;
    }
    const JobOutcome<std::string> created =
        RunJob(this, _("Please wait while the backup domain is created..."),
               CreateDomainJob{serial});
    // Only a finished or a failed job is reported; any other outcome shows nothing.
    if (created.done())
        ShowInfoBox(this, _("New backup domain created."));
    else if (created.failed())
        ShowErrorBox(this,
                     wxString::Format(_("Failed to create backup domain: %s"), created.error));
}
