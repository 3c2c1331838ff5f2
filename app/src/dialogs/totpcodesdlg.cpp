/*
 * Implements the TOTP code dialog. CreateControls builds the key choice, the digit spinner, a
 * large read-only code field and a 30-unit gauge. SetUpDevice then opens the session with the user
 * password, lists the keys and shows the first key's code; if it fails, a close event is queued so
 * the dialog ends once its loop runs. UpdateCode asks the token for the selected key's code at the
 * step's counter, records that counter and starts a one-second timer. Each tick reads the clock
 * and either recomputes the code when the step has changed or only moves the gauge; a failed
 * computation clears the code and stops the timer.
 */
#include "totpcodesdlg.h"

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "failuretext.h"
#include "messageboxes.h"
#include "programlog.h"
#include "seams.h"
#include "tneutil/utf8.h"

wxIMPLEMENT_CLASS(C2FAPINDlg, CDialogFrame);

wxBEGIN_EVENT_TABLE(C2FAPINDlg, CDialogFrame)
    EVT_CLOSE(C2FAPINDlg::OnCloseWindow)
    EVT_CHOICE(C2FAPINDlg::ID_KEY_CHOICE, C2FAPINDlg::OnKeyChoice)
    EVT_SPINCTRL(C2FAPINDlg::ID_PIN_SIZE, C2FAPINDlg::OnPinSizeSpin)
    EVT_TIMER(C2FAPINDlg::ID_TIMER, C2FAPINDlg::OnTimer)
wxEND_EVENT_TABLE()

namespace {

constexpr int kDefaultDigits = 6;
constexpr int kTickMs = 1000;

// How the list names a key: its ID as text.
wxString KeyName(const std::string& id) {
    // An empty ID gets a placeholder, so no entry in the choice is blank.
    if (id.empty())
        return _("[no ID]");
    return tneutil::ShowableUtf8(id, tneutil::LineBreaks::Escaped);
}

}  // namespace

C2FAPINDlg::C2FAPINDlg(ISelectedDevice& device, wxWindow* parent, wxWindowID id,
                       const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
    : m_device(device), m_totp(ProgramLog()) {
    Create(parent, id, caption, pos, size, style);
}

C2FAPINDlg::~C2FAPINDlg() {
    // Stops the ticks before the members are destroyed, so OnTimer cannot run against a dialog
    // that is being torn down.
    m_timer.Stop();
}

void C2FAPINDlg::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    column->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    const int cell = wxALIGN_CENTER_VERTICAL | wxALL;
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Select Key")), 0,
              wxALIGN_CENTER_HORIZONTAL | cell, 5);
    m_keyChoice = new wxChoice(this, ID_KEY_CHOICE);
    grid->Add(m_keyChoice, 0, wxALIGN_CENTER_HORIZONTAL | cell, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Pin size")), 0, cell, 5);
    m_pinSizeCtrl = new wxSpinCtrl(this, ID_PIN_SIZE, "6", wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 1, 8, kDefaultDigits);
    grid->Add(m_pinSizeCtrl, 0, wxALIGN_CENTER_HORIZONTAL | cell, 5);

    m_codeCtrl = new wxTextCtrl(this, ID_CODE, wxEmptyString, wxDefaultPosition, wxSize(100, 60),
                                wxTE_READONLY | wxTE_CENTRE | wxBORDER_NONE);
    const wxFont normal = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The default GUI font at three times its point size, in bold: a 9-point default gives a
    // 27-point code.
    m_codeCtrl->SetFont(wxFont(normal.GetPointSize() * 3, normal.GetFamily(), normal.GetStyle(),
                               wxFONTWEIGHT_BOLD, false, wxEmptyString));
    column->Add(m_codeCtrl, 0, wxEXPAND | wxALL, 10);

    auto* timeRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(timeRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    timeRow->Add(new wxStaticText(this, wxID_STATIC, _("Time left:")), 0, cell, 5);
    m_timeLeftGauge =
        new wxGauge(this, ID_TIME_LEFT, 30, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    // The range of 30 matches the 30-second step; the gauge starts full until UpdateCode sets the
    // real seconds left.
    m_timeLeftGauge->SetValue(30);
    timeRow->Add(m_timeLeftGauge, 1, cell, 5);
    AddOkRow(column);

    // CreateControls runs before the dialog is shown, so a failed set-up cannot end the modal loop
    // directly; the queued close event does it once the loop starts.
    if (!SetUpDevice())
        CloseWhenShown();
}

bool C2FAPINDlg::SetUpDevice() {
    const std::string& password = m_device.GetUserPassword(this);
    if (password.empty())
        return false;  // the main window has said why
    CK_RV rv = m_totp.Open(m_device.GetSelectedSlot(), password);
    // Only Open's result goes to ForgetRefusedPassword; a failure of ListKeys does not reach it.
    m_device.ForgetRefusedPassword(rv);
    std::vector<std::string> ids;
    if (rv == CKR_OK)
        rv = m_totp.ListKeys(ids);
    if (rv != CKR_OK) {
        ShowErrorBox(this, WithPasswordState(FormatCode(_("An error occurred while setting up "
                                                          "2FA, error code: 0x%lx"),
                                                        rv),
                                             m_device.GetSelectedSlot(), CKU_USER, rv));
        return false;
    }
    if (ids.empty()) {
        ShowInfoBox(
            this, _("No 2FA keys found - first enroll a key with the \"Enroll 2FA\" menu option."),
            _("Error"));
        return false;
    }
    for (const std::string& id : ids)
        m_keyChoice->Append(KeyName(id));
    m_keyChoice->SetFocus();
    // SetSelection sends no EVT_CHOICE, so the first code is computed explicitly below.
    m_keyChoice->SetSelection(0);
    UpdateCode(CurrentStep());
    return true;
}

void C2FAPINDlg::CloseWhenShown() {
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, GetId());
    close.SetEventObject(this);
    // With veto allowed, this is an ordinary close request, handled by OnCloseWindow like a close
    // by the user.
    close.SetCanVeto(true);
    GetEventHandler()->AddPendingEvent(close);
}

TotpStep C2FAPINDlg::CurrentStep() const {
    // The time comes through seams::now, and TotpStepAt turns it into the step counter and the
    // seconds left in that step.
    return TotpStepAt(seams::now().GetValue().GetValue());
}

void C2FAPINDlg::UpdateCode(const TotpStep& step) {
    const int selected = m_keyChoice->GetSelection();
    // With no key selected, the code field, the counter and the timer are left as they are.
    if (selected == wxNOT_FOUND)
        return;
    std::string code;
    const CK_RV rv =
        m_totp.Code(static_cast<size_t>(selected), static_cast<unsigned>(m_pinSizeCtrl->GetValue()),
                    step.counter, code);
    if (rv != CKR_OK) {
        m_codeCtrl->SetValue(wxEmptyString);
        m_timer.Stop();
        // Setting UINT64_MAX marks that no code is shown. With the timer stopped, nothing
        // refreshes until a key or digit change calls UpdateCode again, and that call restarts the
        // timer.
        m_counter = UINT64_MAX;
        ShowErrorBox(
            this,
            FormatCode(_("An error occurred while calculating the TOTP code, error code: 0x%lx"),
                       rv));
        return;
    }
    m_codeCtrl->SetValue(code);
    m_codeCtrl->SelectAll();
    m_counter = step.counter;
    ShowSecondsLeft(step.secondsLeft);
    // The timer starts once and keeps running across steps; a recomputation caused by a key or
    // digit change does not restart it.
    if (!m_timer.IsRunning())
        m_timer.Start(kTickMs);
}

void C2FAPINDlg::ShowSecondsLeft(int seconds) {
    // An unchanged value is skipped, so most ticks within a step leave the gauge alone.
    if (seconds == m_secondsLeft)
        return;
    m_secondsLeft = seconds;
    m_timeLeftGauge->SetValue(seconds);
}

void C2FAPINDlg::OnKeyChoice(wxCommandEvent&) {
    UpdateCode(CurrentStep());
}

void C2FAPINDlg::OnPinSizeSpin(wxSpinEvent&) {
    UpdateCode(CurrentStep());
}

void C2FAPINDlg::OnTimer(wxTimerEvent&) {
    // The clock, not the count of ticks, says which step it is: a tick that comes late or a
    // step that ends between two ticks never leaves the last step's code on screen.
    const TotpStep step = CurrentStep();
    // A new step, for example counter 1000 becoming 1001, recomputes the code; within the same
    // step only the gauge moves.
    if (step.counter != m_counter)
        UpdateCode(step);
    else
        ShowSecondsLeft(step.secondsLeft);
}

void C2FAPINDlg::OnCloseWindow(wxCloseEvent& event) {
    // Skip lets the close go on to the default handling after the ticks have stopped.
    m_timer.Stop();
    event.Skip();
}
