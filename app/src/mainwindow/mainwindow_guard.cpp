// What stands in front of the main window's device commands: the device guard with its
// offer to initialise the token, the user password with its per-device cache, and the
// helpers that commands share to refuse, to report and to save what they made.
#include "mainwindow.h"

#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/log.h>

#include "atomic_file.h"
#include "device_admin.h"
#include "device_module.h"
#include "devicecheck.h"
#include "failuretext.h"
#include "initializedlg.h"
#include "messageboxes.h"
#include "programlog.h"
#include "secrets.h"
#include "tneutil/utf8.h"
#include "token_fields.h"
#include "tokentext.h"
#include "uiseams.h"

// True only when a device is selected and its token is already initialised, or when the user
// agreed to initialise it, the initialisation worked, and the same device is still selected after
// the refresh.
bool CMainWindow::CheckDeviceReady() {
    const CK_SLOT_ID slot = GetSelectedSlot();
    if (slot == kNoSlot) {
        ShowErrorBox(this, _("No devices detected"));
        return false;
    }
    CK_TOKEN_INFO token = GetSelectedTokenInfo();
    if (token.flags & CKF_TOKEN_INITIALIZED)
        return true;
    const wxString question =
        wxString(_("This device has not been initialized yet.")) + "\n" +
        _("Initialization is the process of configuring the PKCS11 functionality of the device "
          "and allows you to select the Admin and User passwords.") +
        "\n" + _("Do you want to initialize it now?");
    if (!AskYesNo(this, question, _("Initialize the device")))
        return false;

    // The serial is taken before initialising so that the check after the refresh can tell whether
    // the selection moved to another device.
    const std::string serial = SelectedSerial();
    const bool initialised = InitializeDevice(&token, this, slot);
    // The wipe happens whether or not the initialisation worked.
    WipeUserPassword();  // whatever was known of this token is gone
    DoDeviceRefresh();   // keeps the initialised device selected
    return initialised && SelectedSerial() == serial;
}

// Returns the cached password when the selected device's serial matches cachedSerial and the cache
// is not empty. Otherwise it asks for the password, tests it with one login, and caches it on
// success. On any failure it returns the static empty string, so callers test empty(). The
// reference stays valid only until the cache is wiped or replaced.
const std::string& CMainWindow::GetUserPassword(wxWindow* parent) {
    static const std::string none;
    const CK_SLOT_ID slot = GetSelectedSlot();
    if (slot == kNoSlot) {
        WipeUserPassword();
        ShowErrorBox(this, _("No device selected."));
        return none;
    }
    // The password is the chosen device's: it goes to no other that took its slot.
    if (!ConfirmSelectedDevice())
        return none;
    const std::string serial = SelectedSerial();
    if (serial == cachedSerial && !cachedUserPassword.empty())
        return cachedUserPassword;

    Secret password;
    // The device is confirmed again after the prompt because it may have been swapped while the
    // dialog was open.
    if (!AskPassword(parent, _("Please enter the user password"), _("User password required"),
                     GetSelectedTokenInfo(), password.value) ||
        !ConfirmSelectedDevice())
        return none;
    std::string error;
    CK_RV rv;
    {
        DeviceAdmin device(ProgramLog());
        if (!device.ok()) {
            wxLogError("C_Initialize failed: 0x%lx", static_cast<unsigned long>(device.result()));
            ShowErrorBox(this, _("Failed to initialize library."));
            return none;
        }
        rv = device.Login(slot, CKU_USER, password.value, CKF_SERIAL_SESSION, error);
    }
    if (rv != CKR_OK) {
        const wxString failure = rv == CKR_PIN_INCORRECT
                                     ? wxString(_("Failed to login, incorrect password"))
                                     : tneutil::DecodeUtf8(error);
        if (LoginRefused(rv))
            RereadSelectedToken();
        ShowErrorBox(this, WithPasswordState(failure, slot, CKU_USER, rv));
        return none;
    }
    RereadSelectedToken();  // an accepted password ends the count of wrong ones
    // The old cached password is wiped before the new one is stored, so the bytes of another
    // device's password do not stay behind.
    WipeUserPassword();
    cachedSerial = serial;
    cachedUserPassword = password.value;
    return cachedUserPassword;
}

// Asks DeviceAdmin::ConfirmToken whether the selected slot still holds the token whose serial the
// page shows. If not, it tells the user, wipes the cache, refreshes, and returns false.
bool CMainWindow::ConfirmSelectedDevice() {
    if (!RequireDevice())
        return false;
    const CK_TOKEN_INFO shown = GetSelectedTokenInfo();
    if (DeviceAdmin(ProgramLog()).ConfirmToken(GetSelectedSlot(), TokenSerial(shown)))
        return true;
    DeviceReplaced(shown);
    return false;
}

void CMainWindow::DeviceReplaced(const CK_TOKEN_INFO& shown) {
    ShowDeviceReplaced(this, DeviceLine(shown));
    WipeUserPassword();
    DoDeviceRefresh();
}

void CMainWindow::WipeUserPassword() {
    WipeString(cachedUserPassword);
}

void CMainWindow::ForgetRefusedPassword(CK_RV rv) {
    // Only a refused login drops the cache; other failures keep the password.
    if (!LoginRefused(rv))
        return;
    WipeUserPassword();
    RereadSelectedToken();
}

void CMainWindow::RereadSelectedToken() {
    const int selected = m_deviceChoice->GetSelection();
    // The selection must index m_tokens, and m_slots is read at the same index.
    if (selected == wxNOT_FOUND || static_cast<size_t>(selected) >= m_tokens.size())
        return;
    CK_TOKEN_INFO info{};
    if (DeviceAdmin(ProgramLog()).ReadTokenInfo(m_slots[selected], info) != CKR_OK)
        return;  // the page keeps what it knew; a refresh will tell
    if (!(info.flags & CKF_TOKEN_INITIALIZED))
        WipeUserPassword();  // the device has cleared the token
    m_tokens[selected] = info;
    // The page is redrawn only when it is currently showing the token.
    if (m_pageShowsToken)
        ShowSelectedToken();
}

bool CMainWindow::RequireDevice() {
    if (GetSelectedSlot() != kNoSlot)
        return true;
    ShowErrorBox(this, _("No device selected"));
    return false;
}

bool CMainWindow::RequireVendorModule() {
    if (DeviceModule::IsMakers())
        return true;
    ShowErrorBox(this, _("Function not available - not an Varkelon device."));
    return false;
}

void CMainWindow::ReportOutcome(CK_RV rv, const std::string& error, const wxString& success,
                                const wxString& failureFormat) {
    if (rv == CKR_OK) {
        ShowInfoBox(this, success);
        return;
    }
    ForgetRefusedPassword(rv);
    // failureFormat receives FailureReason's text as its one argument.
    ShowErrorBox(this, WithPasswordState(wxString::Format(failureFormat, FailureReason(rv, error)),
                                         GetSelectedSlot(), CKU_USER, rv));
}

// False when the user cancels the file dialog or the write throws. In that case logFormat receives
// the path, with line breaks escaped, as its one argument.
bool CMainWindow::SaveToChosenFile(const wxString& message, const wxString& wildcard,
                                   const std::string& data, mode_t mode, const char* logFormat) {
    const wxString path = ChooseFile(this, message, wildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (path.empty())
        return false;
    try {
        ReplaceFileAtomically(FilePath(path), data, mode);
        return true;
    } catch (const std::exception& e) {
        using tneutil::LineBreaks;
        wxLogError(logFormat, tneutil::ShowableText(path, LineBreaks::Escaped));
        wxLogError("%s", tneutil::ShowableUtf8(e.what(), LineBreaks::Escaped));
        ShowErrorBox(this, _("Unable to save to file."), wxICON_ERROR);
        return false;
    }
}
