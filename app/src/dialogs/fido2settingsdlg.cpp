/*
 * Offers three buttons that each act on one FIDO2 authenticator. Set PIN and Change PIN share
 * SetOrChangePin, and Reset has its own handler. All three pick the device through
 * ChooseAuthenticator and hand it to PerformCmd. PerformCmd runs the command as a job through
 * RunJob and turns its outcome into an information or error box. Each message ends with the
 * device's name.
 */
#include "fido2settingsdlg.h"

#include <wx/button.h>
#include <wx/choicdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "changepassworddlg.h"
#include "fidodevices.h"
#include "jobrunner.h"
#include "messageboxes.h"
#include "secrets.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFIDO2SettingsDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(CFIDO2SettingsDlg, CDialogFrame)
    EVT_BUTTON(CFIDO2SettingsDlg::ID_SET_PIN, CFIDO2SettingsDlg::OnSetPinButtonClick)
    EVT_BUTTON(CFIDO2SettingsDlg::ID_CHANGE_PIN, CFIDO2SettingsDlg::OnChangePinButtonClick)
    EVT_BUTTON(CFIDO2SettingsDlg::ID_RESET, CFIDO2SettingsDlg::OnResetButtonClick)
wxEND_EVENT_TABLE()

namespace {

// The line that names the authenticator in questions and answers.
wxString AuthenticatorLine(const seams::FidoDevice& device) {
    return wxString(_("Authenticator: ")) + FidoDeviceName(device);
}

}  // namespace

CFIDO2SettingsDlg::CFIDO2SettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style) {
    Create(parent, id, caption, pos, size, style);
}

void CFIDO2SettingsDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("FIDO2 Authenticator Settings"));
    column->Add(box, 0, wxEXPAND | wxALL, 5);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    box->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The buttons are children of the static box, not of the dialog.
    wxStaticBox* parent = box->GetStaticBox();
    buttons->Add(new wxButton(parent, ID_SET_PIN, _("Set PIN")), 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(parent, ID_CHANGE_PIN, _("Change PIN")), 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(parent, ID_RESET, _("Reset Authenticator")), 0, wxEXPAND | wxALL, 5);
    // A 250 by 5 spacer keeps the box at least 250 pixels wide, whatever the button labels.
    box->Add(250, 5, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // There is nothing to keep or discard, so a lone OK closes the dialog, and Enter and Escape
    // both press it.
    AddOkRow(column);
}

bool CFIDO2SettingsDlg::ChooseAuthenticator(seams::FidoDevice& device) {
    // The list is read afresh on each call, so a device plugged in while the dialog is open is
    // found.
    const std::vector<seams::FidoDevice> devices = AttachedFidoDevices();
    if (devices.empty()) {
        ShowErrorBox(this, _("No devices found."));
        return false;
    }
    if (devices.size() == 1) {
        device = devices[0];
        return true;
    }
    // Names are added in the order of `devices`, so the chosen index below picks the matching
    // device.
    wxArrayString names;
    for (const seams::FidoDevice& d : devices)
        names.Add(FidoDeviceName(d));
    wxSingleChoiceDialog choice(this, _("Several authenticators are attached. Choose one:"),
                                _("Choose authenticator"), names);
    // Cancel, or no selection, returns false without a message.
    if (choice.ShowModal() != wxID_OK || choice.GetSelection() == wxNOT_FOUND)
        return false;
    device = devices[choice.GetSelection()];
    return true;
}

bool CFIDO2SettingsDlg::AskNewPin(const seams::FidoDevice& device, bool change, wxString& pin,
                                  wxString& oldPin) {
    ChangePasswordDlg form(this, kDialogId,
                           change ? _("Change Authenticator PIN") : _("Set Authenticator PIN"));
    form.m_explanation->SetLabel(
        (change ? _("Change the Authenticator PIN. The existing PIN is required.")
                : _("Set the Authenticator PIN. Type the new PIN twice.")) +
        "\n" + AuthenticatorLine(device));
    form.m_currentLabel->SetLabel(_("Current PIN:"));
    form.m_newLabel->SetLabel(_("New PIN:"));
    form.m_confirmLabel->SetLabel(_("Confirm new PIN:"));
    // A first PIN has no current one, so that caption and field are hidden; the hidden field is
    // still read below, but SetOrChangePin ignores it then.
    if (!change) {
        form.m_currentLabel->Hide();
        form.m_currentPasswordCtrl->Hide();
    }
    form.m_minLength = kMinPinBytes;
    form.m_maxLength = kMaxPinBytes;
    // The %s receives the literal text %d, so the finished format still holds one %d for the form
    // to fill, while the maximum is written in now.
    form.m_tooShortFormat =
        wxString::Format(_("PIN too short - a PIN has %s to %u bytes of UTF-8 text."), "%d",
                         kMaxPinBytes);
    // The same trick with the bounds swapped: the minimum is written in, and %d stands for the
    // maximum.
    form.m_tooLongFormat =
        wxString::Format(_("PIN too long - a PIN has %u to %s bytes of UTF-8 text."), kMinPinBytes,
                         "%d");
    if (form.ShowModal() != wxID_OK)
        return false;
    pin = form.m_newPasswordCtrl->GetValue();
    oldPin = form.m_currentPasswordCtrl->GetValue();
    return true;
}

void CFIDO2SettingsDlg::PerformCmd(const seams::FidoDevice& device, const char* pin,
                                   const char* oldPin) {
    // The command follows from the null pointers: without `pin` it is a reset even if `oldPin` is
    // given, `pin` alone sets a first PIN, and both change it.
    const FidoCommand command = pin == nullptr      ? FidoCommand::Reset
                                : oldPin == nullptr ? FidoCommand::SetPin
                                                    : FidoCommand::ChangePin;
    // An authenticator may wait for its user's touch (a reset for up to 30 s): the command
    // runs off the window thread. It is not offered to stop, which could leave the
    // authenticator half-done.
    const auto job = [&device, command, pin, oldPin](const JobContext&) {
        return RunFidoCommand(device, command, pin, oldPin);
    };
    const JobOutcome<FidoOutcome> run = RunJob(this, FidoProgressText(command), job);
    // A failed job reports its error here; only a done job's result is read below.
    if (run.failed())
        ShowErrorBox(this, run.error + "\n" + AuthenticatorLine(device));
    if (!run.done())
        return;
    bool succeeded = false;
    // `succeeded` is set through the pointer and picks the box; an empty message means nothing is
    // shown.
    const wxString message = FidoOutcomeMessage(command, run.result, &succeeded);
    if (message.empty())
        return;
    const wxString text = message + "\n" + AuthenticatorLine(device);
    if (succeeded)
        ShowInfoBox(this, text);
    else
        ShowErrorBox(this, text);
}

void CFIDO2SettingsDlg::OnSetPinButtonClick(wxCommandEvent&) {
    SetOrChangePin(false);
}

void CFIDO2SettingsDlg::OnChangePinButtonClick(wxCommandEvent&) {
    SetOrChangePin(true);
}

void CFIDO2SettingsDlg::SetOrChangePin(bool change) {
    seams::FidoDevice device;
    wxString pin, oldPin;
    if (!ChooseAuthenticator(device) || !AskNewPin(device, change, pin, oldPin))
        return;
    // The PINs go over as UTF-8 bytes in Secret locals, whose strings outlive the PerformCmd call
    // that reads them.
    const Secret newPin(pin.utf8_string());
    const Secret currentPin(oldPin.utf8_string());
    PerformCmd(device, newPin.value.c_str(), change ? currentPin.value.c_str() : nullptr);
}

void CFIDO2SettingsDlg::OnResetButtonClick(wxCommandEvent&) {
    seams::FidoDevice device;
    // The device is chosen before asking, so the question can name it.
    if (!ChooseAuthenticator(device))
        return;
    const wxString question =
        wxString(_("All registered account data and the authenticator PIN will be cleared. ")) +
        "\n" +
        _("For Varkelon devices, press the authenticator button and click Yes to continue. Other "
          "FIDO2 devices may require the device to be unplugged and re-inserted.") +
        "\n\n" + AuthenticatorLine(device);
    // Only a confirmed reset runs; two null PINs select the reset in PerformCmd.
    if (AskBeforeDestroying(this, question, _("Confirm reset")))
        PerformCmd(device, nullptr, nullptr);
}
