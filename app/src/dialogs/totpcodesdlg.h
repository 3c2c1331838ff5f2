// The TOTP code dialog: the current code of a TOTP key enrolled on the token, with the
// seconds left in its 30-second step. The HMAC runs on the token in a user session that the
// dialog's TOTP service keeps open for as long as the dialog exists.
//
// The selected device gives the slot and the user password. A set-up that fails, or a token
// without keys, is reported and the dialog closes itself once shown.
#pragma once

#include <cstdint>
#include <wx/timer.h>

#include "dialogframe.h"
#include "selecteddevice.h"
#include "token_objects.h"
#include "totprules.h"

class wxChoice;
class wxGauge;
class wxSpinCtrl;
class wxSpinEvent;
class wxTextCtrl;

class C2FAPINDlg : public CDialogFrame {
public:
    enum {
        ID_KEY_CHOICE = 10001,
        ID_CODE = 10002,
        ID_PIN_SIZE = 10003,
        ID_TIME_LEFT = 10004,
        ID_TIMER = 10100,
    };

    C2FAPINDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id, const wxString& caption,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
               long style = wxCAPTION | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    ~C2FAPINDlg() override;  // then the service closes the session and lets the module go

    wxChoice* m_keyChoice = nullptr;  // entry i names listed key i
    wxSpinCtrl* m_pinSizeCtrl = nullptr;
    wxTextCtrl* m_codeCtrl = nullptr;
    wxGauge* m_timeLeftGauge = nullptr;
    wxTimer m_timer{this, ID_TIMER};  // one tick a second while a code is shown

protected:
    void CreateControls() override;

private:
    // Opens the session, lists the keys and shows the first key's code; false (after telling
    // the user why) when there is nothing to show.
    bool SetUpDevice();
    // Ends the modal loop as soon as it runs.
    void CloseWhenShown();
    TotpStep CurrentStep() const;
    // The code of the selected key for `step`, or the error box; the token's work.
    void UpdateCode(const TotpStep& step);
    void ShowSecondsLeft(int seconds);

    void OnKeyChoice(wxCommandEvent& event);
    void OnPinSizeSpin(wxSpinEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnCloseWindow(wxCloseEvent& event);

    ISelectedDevice& m_device;
    TotpKeys m_totp;                  // holds the session while the dialog exists
    uint64_t m_counter = UINT64_MAX;  // the step of the code shown; none yet
    int m_secondsLeft = 0;            // what the gauge shows

    wxDECLARE_CLASS(C2FAPINDlg);
    wxDECLARE_EVENT_TABLE();
};
