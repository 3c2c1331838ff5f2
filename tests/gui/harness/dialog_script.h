// Scripted answers for the modal dialogs a test expects, through the toolkit's testing hook.
//
//   qorvtest::DialogScript script;
//   script.ExpectMessageBox(wxID_YES);                        // records text, caption, style
//   script.Expect<CInitializeDlg>([](CInitializeDlg& d) { ...; return wxID_OK; });
//   ... run the code that shows them ...
//   EXPECT_EQ(script.boxes().at(0).caption, "Error");
//
// Expectations are met in order. A dialog that was not expected, or an expectation left
// unmet when the script ends, is a test failure; an unexpected dialog is answered with
// wxID_CANCEL so that a test never blocks on a real modal dialog. Scripts nest: while a
// script lives, dialogs go to it and not to the scripts made before it.
#pragma once

#include <functional>
#include <memory>
#include <vector>
#include <wx/msgdlg.h>
#include <wx/testing.h>

namespace qorvtest {

struct MessageBoxRecord {
    wxString message;
    wxString caption;
    long style = 0;
};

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

    // The message boxes shown so far, in order.
    const std::vector<MessageBoxRecord>& boxes() const { return m_boxes; }

protected:
    int Enter(wxDialog* dialog) override;
    void ReportFailure(const wxString& message) override;

private:
    DialogScript& Add(std::unique_ptr<wxModalExpectation> expectation);

    std::vector<std::unique_ptr<wxModalExpectation>> m_owned;
    std::vector<MessageBoxRecord> m_boxes;
    DialogScript* m_outer;
    static DialogScript* s_innermost;
};

}  // namespace qorvtest
