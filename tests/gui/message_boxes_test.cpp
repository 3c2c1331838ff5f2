// The program's message boxes with text from outside: shown whole, whatever it holds.
#include <gtest/gtest.h>

#include <string>

#include "dialog_script.h"
#include "messageboxes.h"
#include "test_env.h"
#include "tneutil/utf8.h"

namespace {

// A NUL would end the box's text where it stands, other control characters garble it: each
// is shown as an escape, also where the text reached the box without being made showable. A
// reason that is not UTF-8 keeps what it can.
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

// Outside text is escaped once, where it joins the program's text: a box shows a name with a
// backslash or a NUL with exactly one escaping, never a second.
TEST(MessageBoxes, OutsideTextIsEscapedOnce) {
    qorvtest::TestEnv env;
    qorvtest::DialogScript script;
    script.ExpectMessageBox().ExpectMessageBox();
    const std::string name("C:\\keys\\x00 \0end", 16);
    ShowErrorBox(nullptr, "Cannot read " + tneutil::ShowableUtf8(name) + ".");
    ShowSaveFailure(nullptr, "Failed to save.", name + ": Permission denied");
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[0].message, "Cannot read C:\\\\keys\\\\x00 \\x00end.");
    EXPECT_EQ(script.boxes()[1].message,
              "Failed to save.\nC:\\\\keys\\\\x00 \\x00end: Permission denied");
}

}  // namespace
