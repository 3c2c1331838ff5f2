/*
 * Shows and saves the settings of one token, and runs its password, re-initialise and
 * factory-reset commands. OnInitDialog reads the token's configuration into the controls and
 * disables Save when the read fails. Save checks the lengths, asks for the admin password, checks
 * that the slot still holds the same device and logs in as SO. WriteSettings then sends only what
 * differs from what was read. Save, the password commands and the factory reset check the device
 * before sending anything, and end the dialog with kDeviceReplaced when the slot holds another
 * device.
 */
#include "devicesettingsdlg.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include "changepassworddlg.h"
#include "device_admin.h"
#include "devicecheck.h"
#include "devicejobs.h"
#include "failuretext.h"
#include "initializedlg.h"
#include "jobrunner.h"
#include "messageboxes.h"
#include "passwordrules.h"
#include "programlog.h"
#include "secrets.h"
#include "token_fields.h"
#include "tokentext.h"

wxIMPLEMENT_DYNAMIC_CLASS(CQORVSettings, CDialogFrame);

// The three check-box handlers keep each limit's spin in step with its box; the OK button is Save.
wxBEGIN_EVENT_TABLE(CQORVSettings, CDialogFrame)
    EVT_INIT_DIALOG(CQORVSettings::OnInitDialog)
    EVT_CHECKBOX(CQORVSettings::ID_ADMIN_FAIL_CHECK, CQORVSettings::OnAdminLoginFailCheckClick)
    EVT_CHECKBOX(CQORVSettings::ID_USER_FAIL_CHECK, CQORVSettings::OnUserLoginFailCheckClick)
    EVT_CHECKBOX(CQORVSettings::ID_SESSION_TIMEOUT_CHECK, CQORVSettings::OnSessionTimeoutCheckClick)
    EVT_BUTTON(CQORVSettings::ID_CHANGE_USER_PASSWORD, CQORVSettings::OnChangeSuPwButtonClick)
    EVT_BUTTON(CQORVSettings::ID_SET_USER_PASSWORD, CQORVSettings::OnSetPasswordButtonClick)
    EVT_BUTTON(CQORVSettings::ID_CHANGE_ADMIN_PASSWORD, CQORVSettings::OnChangeSoPwButtonClick)
    EVT_BUTTON(CQORVSettings::ID_REINITIALIZE, CQORVSettings::OnReInitializeButtonClick)
    EVT_BUTTON(CQORVSettings::ID_FACTORY_RESET, CQORVSettings::OnFactoryResetButtonClick)
    EVT_BUTTON(wxID_OK, CQORVSettings::OnOkClick)
wxEND_EVENT_TABLE()

namespace {

// What a limit's spin control is set to when its box is ticked while it shows 0.
constexpr int kDefaultUserFails = 3;
constexpr int kDefaultAdminFails = 10;
constexpr int kDefaultSessionTimeout = 1;

// One of the three password commands: its texts (translated when shown) and its work.
struct PasswordCommand {
    // The texts are only marked by wxTRANSLATE for extraction; each is translated with
    // wxGetTranslation when it is shown.
    const char* caption;
    const char* explanation;
    const char* firstCaption;
    const char* secondCaption;  // null: the form's own
    const char* success;
    const char* incorrect;  // the first password was refused
    const char* failure;    // any other code (%lx)
    CK_USER_TYPE refused;   // whose password the first field holds
    // The work on the device, with the first password and the second.
    CK_RV (DeviceAdmin::*run)(CK_SLOT_ID slot, const std::string& first, const std::string& second);
};

// The first field takes the SO password and the second the new user password, so both labels of
// the form are replaced.
const PasswordCommand kSetUserPassword = {
    wxTRANSLATE("Set User Password"),
    wxTRANSLATE("Set the user password. The Admin (SO) password is required."),
    wxTRANSLATE("Admin (SO) password:"),
    wxTRANSLATE("User (SU) password:"),
    wxTRANSLATE("User password set."),
    wxTRANSLATE("Failed to set user password - admin password is incorrect."),
    wxTRANSLATE("Failed to set user password, code %lx"),
    CKU_SO,
    &DeviceAdmin::SetUserPassword,
};

// The user's own PIN changes in a public session, without a login.
const PasswordCommand kChangeUserPassword = {
    wxTRANSLATE("Change User Password"),
    wxTRANSLATE("Changing the user password. The current user (SU) password is required."),
    wxTRANSLATE("Current user (SU) password:"),
    nullptr,
    wxTRANSLATE("User password changed."),
    wxTRANSLATE("Failed to change user password - current password is incorrect."),
    wxTRANSLATE("Failed to change user password, code %lx"),
    CKU_USER,
    &DeviceAdmin::ChangeUserPassword,
};

const PasswordCommand kChangeAdminPassword = {
    wxTRANSLATE("Change Admin Password"),
    wxTRANSLATE("Changing the admin password. The current admin (SO) password is required."),
    wxTRANSLATE("Current admin (SO) password:"),
    nullptr,
    wxTRANSLATE("Admin password changed."),
    wxTRANSLATE("Failed to set admin password - current password is incorrect."),
    wxTRANSLATE("Failed to set admin password, code %lx"),
    CKU_SO,
    &DeviceAdmin::ChangeAdminPassword,
};

// Asks for the two passwords within the token's limits, runs the command's work on `slot`
// and reports the outcome over `parent`. When `slot` no longer holds `token`'s device,
// nothing is sent: the user is told and `parent` ends with kDeviceReplaced.
void RunPasswordCommand(wxDialog* parent, const CK_TOKEN_INFO& token, CK_SLOT_ID slot,
                        const PasswordCommand& command) {
    // The form is a modal stack object; its controls already exist when the constructor returns,
    // because Create builds them, so they can be relabelled straight away.
    ChangePasswordDlg form(parent, kDialogId, wxGetTranslation(command.caption));
    form.m_explanation->SetLabel(wxGetTranslation(command.explanation));
    form.m_currentLabel->SetLabel(wxGetTranslation(command.firstCaption));
    if (command.secondCaption != nullptr)
        form.m_newLabel->SetLabel(wxGetTranslation(command.secondCaption));
    // The new password's limits and the current one's minimum come from m_tokenInfo as this dialog
    // last refreshed it.
    form.m_minLength = TokenPinLimit(token.ulMinPinLen, 0);
    form.m_maxLength = TokenPinLimit(token.ulMaxPinLen, UINT_MAX);
    form.m_currentMinLength = TokenPasswordMinimum(token);
    if (form.ShowModal() != wxID_OK)
        return;
    // Both passwords are converted to UTF-8, the unit the form's limits are counted in, and are
    // held in Secret values for the rest of the call.
    const Secret first(form.m_currentPasswordCtrl->GetValue().utf8_string());
    const Secret second(form.m_newPasswordCtrl->GetValue().utf8_string());

    // The device is checked after the form closes, just before the command, so a device swapped
    // while the user was typing is still caught.
    if (!ConfirmDevice(parent, slot, token)) {
        parent->EndModal(kDeviceReplaced);
        return;
    }
    // A fresh DeviceAdmin is made for each command; the member pointer picks which of the three
    // operations runs, and each takes the same two strings.
    const CK_RV rv = (DeviceAdmin(ProgramLog()).*command.run)(slot, first.value, second.value);
    if (rv == CKR_OK) {
        ShowInfoBox(parent, wxGetTranslation(command.success), _("Success"));
        return;
    }
    // Only CKR_PIN_INCORRECT gets the command's own wording; any other code is put into the
    // failure format. Either message is logged and then shown with the password state of the
    // refused user type.
    const wxString message = rv == CKR_PIN_INCORRECT
                                 ? wxGetTranslation(command.incorrect)
                                 : FormatCode(wxGetTranslation(command.failure), rv);
    wxLogError("%s", message);
    ShowErrorBox(parent, WithPasswordState(message, slot, command.refused, rv));
}

// Shows a value of the token as it is: the spin's range grows to take it, so that what the
// dialog shows is the token's setting, and what Save writes. The device keeps each setting
// in a byte.
void ShowTokenValue(wxSpinCtrl* spin, CK_ULONG value) {
    // Values above 255 are shown as 255. Example: a maximum length of 64 on the 8..32 spin widens
    // its range to 8..64 and shows 64. The range only ever widens, so every value the user could
    // pick before stays available.
    const int shown = static_cast<int>(std::min<CK_ULONG>(value, UINT8_MAX));
    spin->SetRange(std::min(spin->GetMin(), shown), std::max(spin->GetMax(), shown));
    spin->SetValue(shown);
}

// Shows a stored limit: its value, and the box ticked when it is on (not 0).
void ShowLimit(wxCheckBox* box, wxSpinCtrl* spin, int value) {
    // Example: a stored limit of 5 sets the spin to 5 and ticks the box. A stored 0 sets the spin
    // to 0 and leaves the box unticked, as CreateControls made it.
    ShowTokenValue(spin, value);
    if (value != 0)
        box->SetValue(true);
}

// An unticked limit is off (0); ticking a limit that is off gives it its default.
void LimitBoxClicked(wxCheckBox* box, wxSpinCtrl* spin, int defaultValue) {
    // Example for the user limit: ticking with the spin at 0 sets it to 3, ticking with 7 keeps 7,
    // and unticking always sets 0, which WriteSettings sends as off.
    if (!box->GetValue())
        spin->SetValue(0);
    else if (spin->GetValue() == 0)
        spin->SetValue(defaultValue);
}

}  // namespace

CQORVSettings::CQORVSettings(const ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                             const wxString& caption, const wxPoint& pos, const wxSize& size,
                             long style)
    : m_tokenInfo(device.GetSelectedTokenInfo()), m_slotId(device.GetSelectedSlot()) {
    Create(parent, id, caption, pos, size, style);
}

void CQORVSettings::CreateControls() {
    // Two columns, so that the dialog fits a small screen: the policy on the left, the
    // commands and options on the right, and the button row under both.
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* columns = new wxBoxSizer(wxHORIZONTAL);
    column->Add(columns, 1, wxEXPAND);
    auto* left = new wxBoxSizer(wxVERTICAL);
    columns->Add(left, 0, wxEXPAND);
    auto* right = new wxBoxSizer(wxVERTICAL);
    columns->Add(right, 1, wxEXPAND);

    // The policy controls are children of the static box rather than of the dialog, as
    // wxStaticBoxSizer expects.
    auto* policy = new wxStaticBoxSizer(wxVERTICAL, this, _("Password policy"));
    left->Add(policy, 1, wxEXPAND | wxALL, 5);
    wxStaticBox* policyBox = policy->GetStaticBox();
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    policy->Add(grid, 0, wxALL, 5);
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    const auto addLabel = [&](const wxString& text) {
        grid->Add(new wxStaticText(policyBox, wxID_STATIC, text), 0, cell, 5);
    };
    const auto addCheck = [&](int id, const wxString& text) {
        auto* box = new wxCheckBox(policyBox, id, text);
        grid->Add(box, 0, cell, 5);
        return box;
    };
    const auto addSpin = [&](int id, int min, int max, int initial) {
        auto* spin =
            new wxSpinCtrl(policyBox, id, wxString::Format("%d", initial), wxDefaultPosition,
                           wxDefaultSize, wxSP_ARROW_KEYS, min, max, initial);
        grid->Add(spin, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM | wxRIGHT, 5);
        return spin;
    };
    addLabel(_("Minimum password length"));
    // These ranges and start values only hold until OnInitDialog: ShowTokenValue may widen the
    // ranges, and ShowLimit replaces the limit spins' values once the configuration is read.
    m_minPwLenCtrl = addSpin(ID_MIN_LENGTH, 6, 32, 8);
    addLabel(_("Maximum password length"));
    m_maxPwLenCtrl = addSpin(ID_MAX_LENGTH, 8, 32, 16);
    m_adminFailCheck =
        addCheck(ID_ADMIN_FAIL_CHECK, _("Clear token data after wrong admin login count"));
    m_adminFailCtrl = addSpin(ID_ADMIN_FAIL, 0, 100, 10);
    m_userFailCheck =
        addCheck(ID_USER_FAIL_CHECK, _("Disable user login after wrong user login count"));
    m_userFailCtrl = addSpin(ID_USER_FAIL, 0, 100, 3);
    m_userFailCtrl->SetToolTip(_("User PIN will be locked after this count is reached"));
    m_sessionTimeoutCheck = addCheck(ID_SESSION_TIMEOUT_CHECK,
                                     _("Automatically close sessions after inactivity (mins)"));
    m_sessionTimeoutCtrl = addSpin(ID_SESSION_TIMEOUT, 0, 60, 1);
    m_buttonPressCheck =
        addCheck(ID_BUTTON_PRESS, _("Require button press for backup and restore"));

    auto* management = new wxStaticBoxSizer(wxVERTICAL, this, _("Password management"));
    right->Add(management, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    management->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    const auto addButton = [&](int id, const wxString& text) {
        auto* button = new wxButton(management->GetStaticBox(), id, text);
        buttons->Add(button, 0, wxEXPAND | wxALL, 5);
        return button;
    };
    m_changeUserPwButton = addButton(ID_CHANGE_USER_PASSWORD, _("Change user (SU) password"));
    m_setUserPwButton = addButton(ID_SET_USER_PASSWORD, _("Set user (SU) password"));
    addButton(ID_CHANGE_ADMIN_PASSWORD, _("Change admin (SO) password"));
    m_reinitButton = addButton(ID_REINITIALIZE, _("Re-Initialize Qorv"));

    auto* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Interface Options"));
    right->Add(options, 0, wxEXPAND | wxALL, 5);
    m_fido2Check = new wxCheckBox(options->GetStaticBox(), ID_FIDO2, _("Enable FIDO2"));
    m_fido2Check->SetToolTip(_("This enables the FIDO2 specific interface."));
    options->Add(m_fido2Check, 0, wxALL, 5);
    m_fidoCheck = new wxCheckBox(options->GetStaticBox(), ID_FIDO, _("Enable FIDO"));
    m_fidoCheck->SetToolTip(_("This enables FIDO authenticator features."));
    options->Add(m_fidoCheck, 0, wxALL, 5);

    m_factoryResetButton = new wxButton(this, ID_FACTORY_RESET, _("Perform Factory Reset"));
    right->Add(m_factoryResetButton, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The OK button exists only after AddOkCancelRow, so the relabel must come after it; the
    // button's id stays wxID_OK, which OnOkClick handles.
    AddOkCancelRow(column);
    FindWindow(wxID_OK)->SetLabel(_("&Save"));
}

void CQORVSettings::OnInitDialog(wxInitDialogEvent&) {
    // The lengths come from the token information taken at construction, so they are shown even
    // when the configuration read below fails.
    ShowTokenValue(m_minPwLenCtrl, m_tokenInfo.ulMinPinLen);
    ShowTokenValue(m_maxPwLenCtrl, m_tokenInfo.ulMaxPinLen);
    // The first setting, not a command button, takes the keys: Enter there saves.
    m_minPwLenCtrl->SetFocus();

    // A status of 0 means the read worked. Any other status is shown in hex and leaves the limit
    // and option controls at their CreateControls values.
    const unsigned long status = DeviceAdmin(ProgramLog()).ReadConfig(m_slotId, m_tokenConfig);
    m_configRead = status == 0;
    if (!m_configRead) {
        // Whatever Save would write back would be made up: the options it always sends
        // would switch features off.
        FindWindow(wxID_OK)->Disable();
        ShowErrorBox(this, wxString::Format(_("The device settings could not be read (error "
                                              "0x%lx), so they cannot be changed."),
                                            status));
        return;
    }
    ShowLimit(m_sessionTimeoutCheck, m_sessionTimeoutCtrl, m_tokenConfig.sessionTimeout);
    ShowLimit(m_userFailCheck, m_userFailCtrl, m_tokenConfig.userMaxFailCount);
    ShowLimit(m_adminFailCheck, m_adminFailCtrl, m_tokenConfig.adminMaxFailCount);
    // Each option is one bit of the options word; a set bit ticks its box.
    m_buttonPressCheck->SetValue(m_tokenConfig.options & kOptionButtonForBackup);
    m_fido2Check->SetValue(m_tokenConfig.options & kOptionFido2Interface);
    m_fidoCheck->SetValue(m_tokenConfig.options & kOptionFidoFeatures);
}

void CQORVSettings::OnAdminLoginFailCheckClick(wxCommandEvent&) {
    LimitBoxClicked(m_adminFailCheck, m_adminFailCtrl, kDefaultAdminFails);
}

void CQORVSettings::OnUserLoginFailCheckClick(wxCommandEvent&) {
    LimitBoxClicked(m_userFailCheck, m_userFailCtrl, kDefaultUserFails);
}

void CQORVSettings::OnSessionTimeoutCheckClick(wxCommandEvent&) {
    LimitBoxClicked(m_sessionTimeoutCheck, m_sessionTimeoutCtrl, kDefaultSessionTimeout);
}

void CQORVSettings::OnOkClick(wxCommandEvent&) {
    // Save is disabled in this case, and this guard also keeps any other route into the handler
    // from writing.
    if (!m_configRead)
        return;
    const int minLength = m_minPwLenCtrl->GetValue();
    const int maxLength = m_maxPwLenCtrl->GetValue();
    // Checked before the password is asked for, so a bad pair costs no login attempt.
    if (minLength > maxLength) {
        ShowErrorBox(this, wxString::Format(_("The minimum password length (%d) must not be "
                                              "greater than the maximum password length (%d)."),
                                            minLength, maxLength));
        return;
    }
    Secret password;
    if (!AskPassword(this, _("Please enter the admin (SO) password to change settings"),
                     wxGetTranslation(wxGetPasswordFromUserPromptStr), m_tokenInfo, password.value))
        return;
    if (!ConfirmDevice(this, m_slotId, m_tokenInfo)) {
        EndModal(kDeviceReplaced);
        return;
    }

    DeviceAdmin device(ProgramLog());
    std::string error;
    const CK_RV rv =
        device.Login(m_slotId, CKU_SO, password.value, CKF_SERIAL_SESSION | CKF_RW_SESSION, error);
    if (rv != CKR_OK) {
        const wxString failure = rv == CKR_PIN_INCORRECT
                                     ? wxString(_("Failed to login, incorrect password"))
                                     : FormatCode(_("Failed to login, code: 0x%lx"), rv);
        // On failure the dialog stays open with its values, so the user can try again.
        ShowErrorBox(this, WithPasswordState(failure, m_slotId, CKU_SO, rv));
        return;
    }
    // A failed setting keeps the dialog open. Settings already written are recorded in
    // m_tokenConfig, so a second Save retries only the rest.
    const wxString failed = WriteSettings(device);
    if (!failed.empty()) {
        ShowErrorBox(this, _("These settings could not be saved:") + "\n" + failed);
        return;
    }
    EndModal(wxID_OK);
}

wxString CQORVSettings::WriteSettings(DeviceAdmin& device) {
    wxString failed;
    // Appends one line for each failed write and returns whether that write succeeded, so callers
    // can update the stored value only on success.
    const auto written = [&failed](unsigned long status, const wxString& setting) {
        if (status != 0)
            failed += wxString::Format("\n%s (error 0x%lx)", setting, status);
        return status == 0;
    };
    // Unticked limits are forced to 0 first; otherwise a spin changed while its box was off would
    // be written as an active limit.
    for (auto [box, spin] :
         {std::pair(m_sessionTimeoutCheck, m_sessionTimeoutCtrl),
          std::pair(m_userFailCheck, m_userFailCtrl), std::pair(m_adminFailCheck, m_adminFailCtrl)})
        if (!box->GetValue())
            spin->SetValue(0);

    // The cast stays within a byte: the spins' ranges top out at 100 or less, or at 255 when
    // ShowTokenValue widened them.
    const uint8_t timeout = static_cast<uint8_t>(m_sessionTimeoutCtrl->GetValue());
    // Only a value that differs from the one read is sent, and m_tokenConfig takes the new value
    // only after the write succeeds.
    if (timeout != m_tokenConfig.sessionTimeout &&
        written(device.SetSessionTimeout(m_slotId, timeout), _("Session timeout")))
        m_tokenConfig.sessionTimeout = timeout;
    const uint8_t userFails = static_cast<uint8_t>(m_userFailCtrl->GetValue());
    if (userFails != m_tokenConfig.userMaxFailCount &&
        written(device.SetLoginFailureLimit(m_slotId, CKU_USER, userFails),
                _("User login-failure limit")))
        m_tokenConfig.userMaxFailCount = userFails;
    const uint8_t adminFails = static_cast<uint8_t>(m_adminFailCtrl->GetValue());
    if (adminFails != m_tokenConfig.adminMaxFailCount &&
        written(device.SetLoginFailureLimit(m_slotId, CKU_SO, adminFails),
                _("Admin login-failure limit")))
        m_tokenConfig.adminMaxFailCount = adminFails;

    const uint8_t minLength = static_cast<uint8_t>(m_minPwLenCtrl->GetValue());
    const uint8_t maxLength = static_cast<uint8_t>(m_maxPwLenCtrl->GetValue());
    // Compared with the token information rather than m_tokenConfig; nothing is updated here,
    // because m_tokenInfo is read again below.
    if (minLength != m_tokenInfo.ulMinPinLen || maxLength != m_tokenInfo.ulMaxPinLen)
        written(device.SetPasswordLengths(m_slotId, minLength, maxLength), _("Password lengths"));

    // Bits the dialog does not know go back as they were read.
    uint16_t options = m_tokenConfig.options &
                       ~(kOptionButtonForBackup | kOptionFido2Interface | kOptionFidoFeatures);
    if (m_buttonPressCheck->GetValue())
        options |= kOptionButtonForBackup;
    if (m_fido2Check->GetValue())
        options |= kOptionFido2Interface;
    if (m_fidoCheck->GetValue())
        options |= kOptionFidoFeatures;
    // The options are sent on every Save, whether or not a box changed.
    if (written(device.SetOptions(m_slotId, options), _("Interface options")))
        m_tokenConfig.options = options;

    CK_TOKEN_INFO info{};
    // Reading the token again gives m_tokenInfo the lengths now in force, which later password
    // forms use. If the read fails, the old info is kept and the failure is listed like a setting.
    const CK_RV rv = device.ReadTokenInfo(m_slotId, info);
    if (rv == CKR_OK)
        m_tokenInfo = info;
    else
        failed += wxString::Format("\n%s (%s)", _("Token information"), CodeText(rv));
    // Each entry starts with "\n", so Mid(1) drops only the first one: entries A and B give
    // "A\nB", and with no entries the text stays empty.
    return failed.Mid(1);
}

void CQORVSettings::OnChangeSuPwButtonClick(wxCommandEvent&) {
    RunPasswordCommand(this, m_tokenInfo, m_slotId, kChangeUserPassword);
}

void CQORVSettings::OnSetPasswordButtonClick(wxCommandEvent&) {
    RunPasswordCommand(this, m_tokenInfo, m_slotId, kSetUserPassword);
}

void CQORVSettings::OnChangeSoPwButtonClick(wxCommandEvent&) {
    RunPasswordCommand(this, m_tokenInfo, m_slotId, kChangeAdminPassword);
}

void CQORVSettings::OnReInitializeButtonClick(wxCommandEvent&) {
    // The serial is taken before InitializeToken, which receives m_tokenInfo's address, so the
    // check afterwards compares against the token the dialog was working on.
    const std::string serial = TokenSerial(m_tokenInfo);
    // A device found replaced there has been told of: the dialog has no device left.
    if (!InitializeToken(&m_tokenInfo, this, m_slotId) &&
        !DeviceAdmin(ProgramLog()).ConfirmToken(m_slotId, serial))
        EndModal(kDeviceReplaced);
}

void CQORVSettings::OnFactoryResetButtonClick(wxCommandEvent&) {
    // The device line under the warning shows which device is about to be wiped.
    if (!AskBeforeDestroying(this,
                             _("A factory reset will clear all key material and settings - press "
                               "the button on the Qorv and click \"Yes\" to continue or \"No\" "
                               "to cancel") +
                                 "\n\n" + DeviceLine(m_tokenInfo),
                             _("Perform factory reset")))
        return;
    if (!ConfirmDevice(this, m_slotId, m_tokenInfo)) {
        EndModal(kDeviceReplaced);
        return;
    }
    // The job runs while the user is asked to press the device's button.
    const JobOutcome<DeviceReset> reset =
        RunJob(this, _("Press the button on the Qorv to allow the factory reset."),
               FactoryResetJob{m_slotId, m_tokenInfo});
    if (reset.end == JobEnd::NotStarted)
        return;  // the user has been told
    // The result's fields are read only when the job is done.
    if (reset.done() && reset.result.replaced) {
        ShowDeviceReplaced(this, DeviceLine(m_tokenInfo));
        EndModal(kDeviceReplaced);
        return;
    }
    // The reset token's new information replaces the old, for the same device.
    if (reset.done())
        m_tokenInfo = reset.result.info;
    // A kStatusButtonNotPressed status gets its own message and any other nonzero status a general
    // one; in all three cases the dialog then closes with wxID_OK.
    const unsigned long status = DeviceStatus(reset);
    wxLogMessage("Factory reset returned %lx", status);
    if (status == kStatusButtonNotPressed)
        ShowInfoBox(this, _("The Qorv button was not pressed."), _("Error"));
    else if (status != 0)
        ShowInfoBox(this, _("An error occurred while performing the reset."), _("Error"));
    else
        ShowInfoBox(this, _("Factory reset performed."), _("Success"));
    EndModal(wxID_OK);
}
