// How much of the screen a message box may take: a box is cut only when the whole box would
// not fit the screen's work area with its buttons. Built into a binary on the small screen
// (1024x600) and into one on a common screen (1280x1024).
#include <gtest/gtest.h>
#include <string>
#include <wx/display.h>

#include "messageboxes.h"
#include "shown_box.h"
#include "test_env.h"

namespace {

// `count` short lines after a line of the program's own.
wxString ShortLines(size_t count) {
    wxString text = "The device sent:";
    for (size_t n = 0; n < count; ++n)
        text += wxString::Format("\nentry %zu", n);
    return text;
}

// Ten short lines fit every screen; thirty fit a screen 1024 pixels high and are shown whole
// there; on the small screen they are cut where the box would leave the screen, not at half
// its height.
TEST(BoxRoom, ABoxIsCutOnlyWhenItWouldNotFitTheScreen) {
    qorvtest::TestEnv env;
    const wxRect area = wxDisplay(0u).GetClientArea();
    for (const size_t lines : {size_t{10}, size_t{30}}) {
        SCOPED_TRACE(lines);
        const wxString text = ShortLines(lines);
        const qorvtest::ShownBox shown =
            qorvtest::ShownFor([&] { ShowWarningBox(nullptr, text, "Warning"); });
        EXPECT_TRUE(area.Contains(shown.frame)) << "the box runs off the screen";
        for (const wxRect& button : shown.buttons)
            EXPECT_TRUE(area.Contains(button)) << "a button is off the screen";
        const bool whole = shown.message == text;
        EXPECT_EQ(whole, lines == 10 || area.GetHeight() >= 1024) << shown.message;
        if (!whole) {
            EXPECT_GT(shown.frame.GetHeight(), area.GetHeight() * 2 / 3)
                << "cut in a box that had room";
        }
    }
}

}  // namespace
