// The program's message boxes with text from outside: shown whole, whatever it holds.
#include <gtest/gtest.h>

#include <string>

#include "dialog_script.h"
#include "messageboxes.h"
#include "test_env.h"

namespace {

// A NUL would end the box's text where it stands, other control characters garble it: each
// is shown as an escape. A reason that is not UTF-8 keeps what it can.
TEST(MessageBoxes, OutsideTextIsShownWhole) {
    qorvtest::TestEnv env;
    qorvtest::DialogScript script;
    script.ExpectMessageBox().ExpectMessageBox().ExpectMessageBox();
    ShowErrorBox(nullptr, wxString("\0the server's text", 18));
    ShowInfoBox(nullptr, "line one\r\nline two\x1b[0m");
    ShowSaveFailure(nullptr, "Failed to save.", "reason \xff here");
    ASSERT_EQ(script.boxes().size(), 3u);
    EXPECT_EQ(script.boxes()[0].message, "\\x00the server's text");
    EXPECT_EQ(script.boxes()[1].message, "line one\nline two\\x1B[0m");
    EXPECT_EQ(script.boxes()[2].message.utf8_string(), "Failed to save.\nreason \xef\xbf\xbd here");
}

}  // namespace
