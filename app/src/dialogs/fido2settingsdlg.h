// The FIDO2 authenticator dialog: sets, changes and resets the PIN of a FIDO2 authenticator
// through libfido2. Every command lists the attached authenticators afresh; with several the
// user chooses one, and every question and answer names it.
#pragma once

#include "dialogframe.h"
#include "fidocommands.h"

class CFIDO2SettingsDlg : public CDialogFrame {
public:
    enum { ID_CHANGE_PIN = 10001, ID_SET_PIN = 10015, ID_RESET = 10016 };

    CFIDO2SettingsDlg() = default;
    CFIDO2SettingsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                      const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                      long style = kClosableDialogStyle);

    // Runs one command on `device` and shows its result: both PINs null resets it, a PIN
    // alone sets the first PIN, both change the PIN from `oldPin` to `pin` (UTF-8).
    void PerformCmd(const seams::FidoDevice& device, const char* pin, const char* oldPin);

protected:
    void CreateControls() override;

private:
    // The authenticator a command is for: the only one attached, or the one the user
    // chooses; false (after saying why, unless the user cancelled) when there is none.
    bool ChooseAuthenticator(seams::FidoDevice& device);
    // Asks for a new PIN twice (and for the current one when `change`); false on Cancel.
    bool AskNewPin(const seams::FidoDevice& device, bool change, wxString& pin, wxString& oldPin);
    // Sets the first PIN of the chosen authenticator, or changes its PIN when `change`.
    void SetOrChangePin(bool change);

    void OnSetPinButtonClick(wxCommandEvent& event);
    void OnChangePinButtonClick(wxCommandEvent& event);
    void OnResetButtonClick(wxCommandEvent& event);

    wxDECLARE_DYNAMIC_CLASS(CFIDO2SettingsDlg);
    wxDECLARE_EVENT_TABLE();
};
