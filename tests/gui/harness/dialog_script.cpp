#include "dialog_script.h"

#include <gtest/gtest.h>

namespace qorvtest {

DialogScript* DialogScript::s_innermost = nullptr;

DialogScript::DialogScript() : m_outer(s_innermost) {
    s_innermost = this;
}

DialogScript::~DialogScript() {
    s_innermost = m_outer;
    CheckUnmetExpectations();
}

DialogScript& DialogScript::Add(std::unique_ptr<wxModalExpectation> expectation) {
    AddExpectation(*expectation);
    m_owned.push_back(std::move(expectation));
    return *this;
}

DialogScript& DialogScript::ExpectMessageBox(int answer) {
    std::vector<MessageBoxRecord>* boxes = &m_boxes;
    return Expect<wxMessageDialog>([boxes, answer](wxMessageDialog& box) {
        boxes->push_back({box.GetMessage(), box.GetCaption(), box.GetMessageDialogStyle()});
        return answer;
    });
}

int DialogScript::Enter(wxDialog* dialog) {
    if (this != s_innermost)
        return wxID_NONE;  // an inner script answers
    const int answer = wxTestingModalHook::Enter(dialog);
    return answer == wxID_NONE ? wxID_CANCEL : answer;
}

void DialogScript::ReportFailure(const wxString& message) {
    ADD_FAILURE() << message.utf8_string();
}

}  // namespace qorvtest
