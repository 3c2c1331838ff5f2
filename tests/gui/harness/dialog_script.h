// Scripted answers for the modal dialogs a test expects, through the toolkit's testing hook.
//
//   qorvtest::DialogScript script;
//   script.ExpectMessageBox(wxID_YES);                        // records text, caption, style
//   script.ExpectPassword("userpass1");                       // types it and presses OK
//   script.Expect<wxTextEntryDialog>([](wxTextEntryDialog& d) { ...; return wxID_OK; });
//   script.Run<CInitializeDlg>([](CInitializeDlg& d) {        // the dialog runs for real
//       d.m_labelCtrl->SetValue("Token");
//       qorvtest::Press(d, wxID_OK);                          // its own handlers run
//   });
//   ... run the code that shows them ...
//   EXPECT_EQ(script.boxes().at(0).caption, "Error");
//
// Expect answers a dialog without showing it, so none of its own handlers run. Run shows
// the dialog and runs its modal loop: inside it the test acts on the dialog as a user would,
// and the dialogs its handlers open are met by the expectations that follow; when the act
// is over and the dialog is still open, it is cancelled.
//
// Expectations are met in order. A dialog that was not expected, or an expectation left
// unmet when the script ends, is a test failure; an unexpected dialog is answered with
// wxID_CANCEL so that a test never blocks on a real modal dialog. Scripts nest: while a
// script lives, dialogs go to it and not to the scripts made before it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/testing.h>

class wxCheckBox;
class wxFilePickerCtrl;

namespace qorvtest {

struct MessageBoxRecord {
    wxString message;
    wxString caption;
    long style = 0;

    // The button that Enter presses, as the style chooses it: wxID_NO for a question with
    // wxNO_DEFAULT, else wxID_YES for a question, wxID_OK for the other boxes.
    int DefaultButton() const;
};

// What a Run expectation answers the hook with: let the real modal loop run.
constexpr int kRunModalLoop = -4242;

template <class T>
class RunDialog : public wxExpectModalBase<T, RunDialog<T>> {
public:
    explicit RunDialog(std::function<void(T&)> act) : m_act(std::move(act)) {}

protected:
    int OnInvoked(T* dialog) const override {
        const std::function<void(T&)> act = m_act;
        dialog->CallAfter([dialog, act] {
            act(*dialog);
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        });
        return kRunModalLoop;
    }

private:
    std::function<void(T&)> m_act;
};

// Presses the button `id` of `dialog` (or of any window) as the user would: its handlers,
// or the toolkit's default ones for OK and Cancel, run now.
void Press(wxWindow& dialog, int id);
// Chooses `path` (UTF-8) in a file picker, and ticks or unticks a check box, as the user
// would: the control's change event reaches its handlers now.
void ChoosePath(wxFilePickerCtrl* picker, const std::string& path);
void Tick(wxCheckBox* box, bool value);
// The control that has the keyboard focus within the top-level window of `window`: the one
// that gets the keys (Escape, Tab) whenever that window is the active one; null when none
// has it, and keys reach no control. Unlike wxWindow::FindFocus, it does not depend on the
// window being active on the screen, which a test cannot count on.
wxWindow* FocusWithin(wxWindow& window);

template <class T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>> {
public:
    explicit ExpectDialog(std::function<int(T&)> act) : m_act(std::move(act)) {}

protected:
    int OnInvoked(T* dialog) const override { return m_act(*dialog); }

private:
    std::function<int(T&)> m_act;
};

class DialogScript : public wxTestingModalHook {
public:
    DialogScript();
    ~DialogScript() override;  // reports the expectations left unmet

    // The next dialog is a message box: it is recorded and answered with `answer`.
    DialogScript& ExpectMessageBox(int answer = wxID_OK);

    // The next dialog is a T: `act` fills it in and returns what ShowModal returns.
    template <class T>
    DialogScript& Expect(std::function<int(T&)> act) {
        return Add(std::make_unique<ExpectDialog<T>>(std::move(act)));
    }

    // The next dialog is a password prompt: `password` is typed into it, and it is answered
    // with `answer`. Its message and caption are recorded.
    DialogScript& ExpectPassword(const wxString& password, int answer = wxID_OK);

    // The next dialog is a T, shown and running: see the introduction.
    template <class T>
    DialogScript& Run(std::function<void(T&)> act) {
        return Add(std::make_unique<RunDialog<T>>(std::move(act)));
    }

    // The message boxes shown so far, in order.
    const std::vector<MessageBoxRecord>& boxes() const { return m_boxes; }
    // The password prompts shown so far, in order (message and caption).
    const std::vector<MessageBoxRecord>& prompts() const { return m_prompts; }

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;

private:
    DialogScript& Add(std::unique_ptr<wxModalExpectation> expectation);

    std::vector<std::unique_ptr<wxModalExpectation>> m_owned;
    std::vector<MessageBoxRecord> m_boxes;
    std::vector<MessageBoxRecord> m_prompts;
    DialogScript* m_outer;
    static DialogScript* s_innermost;
};

}  // namespace qorvtest
