/*
 * Implements the modal-dialog script and the input helpers declared in dialog_script.h. Each
 * DialogScript pushes itself as the innermost on construction and pops on destruction, then
 * reports unmet expectations. wxWidgets calls Enter for every modal dialog, and only the innermost
 * script passes it to the base hook, which matches the queued expectations in order. The helpers
 * act as a user would by sending each control's own events, and FocusWithin asks GTK directly for
 * a window's focus widget.
 */
#include "dialog_script.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

namespace qorvtest {

// Head of a chain linked through m_outer; only the head answers dialogs.
DialogScript* DialogScript::s_innermost = nullptr;

// For example, wxYES_NO|wxNO_DEFAULT gives wxID_NO, wxYES_NO alone gives wxID_YES, and a plain
// wxOK box gives wxID_OK.
int MessageBoxRecord::DefaultButton() const {
    if (!(style & wxYES_NO))
        return wxID_OK;
    return (style & wxNO_DEFAULT) ? wxID_NO : wxID_YES;
}

DialogScript::DialogScript() : m_outer(s_innermost) {
    s_innermost = this;
}

// Scripts must end in reverse order of creation, as stack locals do, or s_innermost would be left
// pointing at a destroyed script.
DialogScript::~DialogScript() {
    s_innermost = m_outer;
    CheckUnmetExpectations();
}

// The base hook is given only a reference, so the script keeps each expectation alive in m_owned
// for its own lifetime.
DialogScript& DialogScript::Add(std::unique_ptr<wxModalExpectation> expectation) {
    AddExpectation(*expectation);
    m_owned.push_back(std::move(expectation));
    return *this;
}

DialogScript& DialogScript::ExpectMessageBox(int answer) {
    // The lambda captures the vector's address, which stays valid while this script and the
    // expectation it owns both live.
    std::vector<MessageBoxRecord>* boxes = &m_boxes;
    return Expect<wxMessageDialog>([boxes, answer](wxMessageDialog& box) {
        boxes->push_back({box.GetMessage(), box.GetCaption(), box.GetMessageDialogStyle()});
        return answer;
    });
}

namespace {

// The texts of the static labels in `window` and its children, one per line: the message of
// a text entry dialog, which has no accessor of its own.
wxString StaticTexts(wxWindow& window) {
    // Depth-first: each child's own label comes before the texts of its descendants, with one text
    // per line.
    wxString texts;
    for (wxWindow* child : window.GetChildren()) {
        if (auto* label = dynamic_cast<wxStaticText*>(child))
            texts += (texts.empty() ? "" : "\n") + label->GetLabel();
        const wxString inner = StaticTexts(*child);
        if (!inner.empty())
            texts += (texts.empty() ? "" : "\n") + inner;
    }
    return texts;
}

}  // namespace

DialogScript& DialogScript::ExpectPassword(const wxString& password, int answer) {
    std::vector<MessageBoxRecord>* prompts = &m_prompts;
    return Expect<wxPasswordEntryDialog>([prompts, password, answer](wxPasswordEntryDialog& p) {
        // Prompts have no box style, so the record's style is 0.
        prompts->push_back({StaticTexts(p), p.GetTitle(), 0});
        p.SetValue(password);
        return answer;
    });
}

// A script that is not the innermost returns wxID_NONE, which lets the innermost script answer
// instead.
int DialogScript::Enter(wxDialog* dialog) {
    if (this != s_innermost)
        return wxID_NONE;  // an inner script answers
    const int answer = wxTestingModalHook::Enter(dialog);
    if (answer == kRunModalLoop)
        return wxID_NONE;  // the toolkit shows the dialog and runs its loop
    // wxID_NONE from the base hook becomes wxID_CANCEL, so a dialog without a scripted act never
    // starts a real modal loop.
    return answer == wxID_NONE ? wxID_CANCEL : answer;
}

void Press(wxWindow& dialog, int id) {
    wxWindow* button = dialog.FindWindow(id);
    // ASSERT_NE returns from this function on failure, so no event is sent to a missing button.
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    // Processed on the button itself, so the event travels up to the dialog's handlers, or to the
    // toolkit's defaults for OK and Cancel.
    button->ProcessWindowEvent(event);
}

namespace {

// The window of `top` or of its children whose toolkit widget is `widget`.
wxWindow* WindowOfWidget(wxWindow& top, const void* widget) {
    // Both handles are compared because a control's focusable widget can differ from its main
    // handle.
    if (top.GetHandle() == widget || top.GetConnectWidget() == widget)
        return &top;
    for (wxWindow* child : top.GetChildren()) {
        if (wxWindow* found = WindowOfWidget(*child, widget))
            return found;
    }
    return nullptr;
}

}  // namespace

wxWindow* FocusWithin(wxWindow& window) {
    // GTK keeps each top-level window's focus widget; wx shows it only once the window is
    // active.
    using GetFocus = void* (*)(void* gtkWindow);
    // Looked up once per process; null when no such symbol is loaded, in which case every call
    // reports a failure.
    static const auto getFocus =
        reinterpret_cast<GetFocus>(dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    wxWindow* top = wxGetTopLevelParent(&window);
    if (getFocus == nullptr || top == nullptr) {
        ADD_FAILURE() << "no focus to be found";
        return nullptr;
    }
    const void* widget = getFocus(top->GetHandle());
    // A null focus widget means no control in that window has the focus.
    return widget == nullptr ? nullptr : WindowOfWidget(*top, widget);
}

void ChoosePath(wxFilePickerCtrl* picker, const std::string& path) {
    picker->SetPath(wxString::FromUTF8(path));
    // The changed event is built and sent by hand after SetPath, so the picker's handlers run as
    // they would after a user's choice.
    wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, picker, picker->GetId(),
                                 picker->GetPath());
    picker->ProcessWindowEvent(changed);
}

void Tick(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent clicked(wxEVT_CHECKBOX, box->GetId());
    clicked.SetEventObject(box);
    // The integer carries the new state, which is where a handler's IsChecked reads it.
    clicked.SetInt(value);
    box->ProcessWindowEvent(clicked);
}

void DialogScript::ReportFailure(const wxString& message) {
    // Unexpected dialogs and unmet expectations become non-fatal test failures, so the test goes
    // on running.
    ADD_FAILURE() << message.utf8_string();
}

}  // namespace qorvtest
