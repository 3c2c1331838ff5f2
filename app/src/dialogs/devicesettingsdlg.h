// The settings of one token of the maker's device: password lengths, the two login-failure
// limits, the session time-out and the interface options, with the commands that set and
// change the passwords, re-initialise the token and reset the device to its factory state.
//
// It works on the token of the device selected when it is constructed: m_tokenInfo and
// m_slotId are taken from that device then, and Save, a re-initialisation and a factory
// reset refresh m_tokenInfo from the token.
#pragma once

#include <p11-kit/pkcs11.h>

#include "dialogframe.h"
#include "qorv.h"
#include "selecteddevice.h"

class DeviceAdmin;
class wxButton;
class wxCheckBox;
class wxInitDialogEvent;
class wxSpinCtrl;

class CQORVSettings : public CDialogFrame {
public:
    enum {
        ID_USER_FAIL_CHECK = 10001,
        ID_SESSION_TIMEOUT_CHECK = 10002,
        ID_USER_FAIL = 10003,
        ID_ADMIN_FAIL = 10004,
        ID_ADMIN_FAIL_CHECK = 10005,
        ID_SESSION_TIMEOUT = 10006,
        ID_MAX_LENGTH = 10007,
        ID_MIN_LENGTH = 10008,
        ID_SET_USER_PASSWORD = 10009,
        ID_REINITIALIZE = 10010,
        ID_CHANGE_USER_PASSWORD = 10011,
        ID_CHANGE_ADMIN_PASSWORD = 10012,
        ID_FACTORY_RESET = 10013,
        ID_BUTTON_PRESS = 10014,
        ID_FIDO2 = 10015,
        ID_FIDO = 10016,
    };

    CQORVSettings() = default;
    CQORVSettings(const ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                  const wxString& caption, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxSize(400, 300), long style = kDialogStyle);

    wxSpinCtrl* m_minPwLenCtrl = nullptr;
    wxSpinCtrl* m_maxPwLenCtrl = nullptr;
    wxCheckBox* m_adminFailCheck = nullptr;
    wxSpinCtrl* m_adminFailCtrl = nullptr;
    wxCheckBox* m_userFailCheck = nullptr;
    wxSpinCtrl* m_userFailCtrl = nullptr;
    wxCheckBox* m_sessionTimeoutCheck = nullptr;
    wxSpinCtrl* m_sessionTimeoutCtrl = nullptr;
    wxCheckBox* m_buttonPressCheck = nullptr;
    wxButton* m_changeUserPwButton = nullptr;
    wxButton* m_setUserPwButton = nullptr;
    wxButton* m_reinitButton = nullptr;
    wxCheckBox* m_fido2Check = nullptr;
    wxCheckBox* m_fidoCheck = nullptr;
    wxButton* m_factoryResetButton = nullptr;
    CK_TOKEN_INFO m_tokenInfo{};  // the selected device's, kept current by the dialog
    CK_SLOT_ID m_slotId = 0;      // the selected device's
    TokenConfig m_tokenConfig{};  // the configuration as read when the dialog was shown

protected:
    void CreateControls() override;

private:
    // Reads the token's configuration into the controls; Save stays off when it cannot.
    void OnInitDialog(wxInitDialogEvent& event);
    void OnAdminLoginFailCheckClick(wxCommandEvent& event);
    void OnUserLoginFailCheckClick(wxCommandEvent& event);
    void OnSessionTimeoutCheckClick(wxCommandEvent& event);
    void OnChangeSuPwButtonClick(wxCommandEvent& event);
    void OnSetPasswordButtonClick(wxCommandEvent& event);
    void OnChangeSoPwButtonClick(wxCommandEvent& event);
    void OnReInitializeButtonClick(wxCommandEvent& event);
    void OnFactoryResetButtonClick(wxCommandEvent& event);
    // Save: the admin login, then every setting that changed; closes only when all were
    // written.
    void OnOkClick(wxCommandEvent& event);

    // Writes the settings that the controls show and the device does not hold: the failed
    // ones, one per line, or an empty text when every one was written.
    wxString WriteSettings(DeviceAdmin& device);

    bool m_configRead = false;  // only a configuration that was read is ever written back

    wxDECLARE_DYNAMIC_CLASS(CQORVSettings);
    wxDECLARE_EVENT_TABLE();
};
