// The device list and the token page against the simulated device.
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>
#include <wx/settings.h>

#include "dialog_script.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "sim_device.h"
#include "test_env.h"
#include "textlayout.h"

namespace {

using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

// Two serials that differ only in their last character, so a list entry cut short would match
// neither whole serial.
const char* const kFirst = "QV00000000000001";
const char* const kSecond = "QV00000000000002";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class DeviceListTest : public testing::Test {
protected:
    // The fixture members are built before the test body's simulator and window, and they outlast
    // both.
    qorvtest::TestEnv env;
    qorvtest::DialogScript dialogs;  // no dialog is expected unless a test says so
};

TEST_F(DeviceListTest, OneDeviceIsListedWithItsWholeSerial) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    EXPECT_EQ(opened.entries(), std::vector<std::string>{kFirst});
    EXPECT_EQ(opened.deviceList()->GetSelection(), 0);
    // The list index and the slot are checked apart: the window maps its chosen entry back to the
    // simulator's slot for that serial.
    EXPECT_EQ(opened.window->GetSelectedSlot(), sim.slotOf(kFirst));
    const std::string page = opened.pageText();
    EXPECT_TRUE(Contains(page, "Library Version:")) << page;
    EXPECT_TRUE(Contains(page, std::string("Serial Number:\n") + kFirst)) << page;
    EXPECT_TRUE(Contains(page, "Initialized:\nYes")) << page;
    // "initialized 0" in the simulator's counters means the module's initialisation was undone
    // once the refresh ended.
    EXPECT_TRUE(Contains(sim.control("counters"), "initialized 0")) << "the refresh finalises";
}

// The module's start (which scans every token) is made once: the load's initialisation
// stays open into the first device list.
TEST_F(DeviceListTest, StartUpInitialisesTheModuleOnce) {
    SimDevice sim({DeviceSpec{kFirst}, DeviceSpec{kSecond}});
    // Clears the recorded calls, so only the calls made while the window opens are counted below.
    sim.control("calls clear");
    qorvtest::OpenedWindow opened;
    EXPECT_EQ(opened.entries(), (std::vector<std::string>{kFirst, kSecond}));
    std::istringstream calls(sim.control("calls"));
    int initialisations = 0;
    // Each recorded line starts with the function's name, up to the first space; a line with no
    // space is taken whole. The bool adds 1 for each match, e.g. "C_Initialize ..." counts once.
    for (std::string line; std::getline(calls, line);)
        initialisations += line.substr(0, line.find(' ')) == "C_Initialize";
    EXPECT_EQ(initialisations, 1) << sim.control("calls");
    EXPECT_TRUE(Contains(sim.control("counters"), "initialized 0")) << "finalised once the list is filled";
}

TEST_F(DeviceListTest, ChoosingAnotherDeviceShowsIt) {
    DeviceSpec blank{kSecond};
    // The second token is left uninitialised, so "Initialized: No" after choosing it proves the
    // page was rebuilt for that device.
    blank.initialised = false;
    SimDevice sim({DeviceSpec{kFirst}, blank});
    qorvtest::OpenedWindow opened;
    ASSERT_EQ(opened.entries(), (std::vector<std::string>{kFirst, kSecond}));
    EXPECT_TRUE(Contains(opened.pageText(), std::string("Serial Number:\n") + kFirst));

    opened.Choose(1);
    EXPECT_EQ(opened.window->GetSelectedSlot(), sim.slotOf(kSecond));
    const std::string page = opened.pageText();
    EXPECT_TRUE(Contains(page, std::string("Serial Number:\n") + kSecond)) << page;
    EXPECT_TRUE(Contains(page, "Initialized:\nNo")) << page;
}

TEST_F(DeviceListTest, RefreshFollowsTheAttachedDevices) {
    SimDevice sim({DeviceSpec{kFirst}, DeviceSpec{kSecond}});
    // With this setting only the first device is attached, as the check below shows; "attach all"
    // and "attach 0" later widen and empty the list.
    sim.control("attach 1");
    qorvtest::OpenedWindow opened;
    EXPECT_EQ(opened.entries(), std::vector<std::string>{kFirst});

    sim.control("attach all");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    EXPECT_EQ(opened.entries(), (std::vector<std::string>{kFirst, kSecond}));

    sim.control("attach 0");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    EXPECT_TRUE(opened.entries().empty());
    EXPECT_EQ(opened.pageText(), "No device slots found.");
    // An empty list leaves no selection, and the page says so instead of showing a stale token.
    EXPECT_EQ(opened.window->GetSelectedSlot(), CMainWindow::kNoSlot);
}

TEST_F(DeviceListTest, AFailedInitialisationIsShownOnThePage) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    // Injected after the window opened, so start-up succeeded and only the refresh fails; the
    // refresh then empties the list and shows the error code's name and value.
    sim.control("inject C_Initialize 0x6");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    EXPECT_TRUE(opened.entries().empty());
    EXPECT_EQ(opened.pageText(), "Failed to initialize the device library: CKR_FUNCTION_FAILED (0x6).");
}

TEST_F(DeviceListTest, UnreadableTokensAreSkipped) {
    SimDevice sim({DeviceSpec{kFirst}, DeviceSpec{kSecond}});
    // The failing read makes the list skip that slot rather than abandon the scan.
    sim.control("inject C_GetTokenInfo 0x5 1");
    qorvtest::OpenedWindow opened;  // the first slot cannot be read, the second can
    EXPECT_EQ(opened.entries(), std::vector<std::string>{kSecond});
    EXPECT_TRUE(Contains(opened.pageText(), std::string("Serial Number:\n") + kSecond));
}

TEST_F(DeviceListTest, WithoutReadableTokensTheFirstFidoKeyIsNamed) {
    struct Case {
        const char* name;
        std::vector<seams::FidoDevice> keys;
        std::string page;
    };
    const std::string none =
        "Failed to get HSM info for slot 0\nNo PKCS#11 compatible HSMs were found.";
    // With no key only the error lines show; with two keys only the first is named, and its markup
    // characters appear as written.
    const Case cases[] = {
        {"no_key", {}, none},
        {"two_keys",
         {{"/dev/hidraw1", "Key <One> & Co"}, {"/dev/hidraw2", "Key Two"}},
         none + "\nFound a FIDO security key: Key <One> & Co\nOnly FIDO functions will be available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice sim({DeviceSpec{kFirst}});
        // The only token cannot be read, so the list stays empty and the page falls back to the
        // FIDO keys.
        sim.control("inject C_GetTokenInfo 0x5 0");
        env.SetFidoDevices(c.keys);
        qorvtest::OpenedWindow opened;
        EXPECT_TRUE(opened.entries().empty());
        EXPECT_EQ(opened.pageText(), c.page);
    }
}

// A page set while the window is being made, before it has its size, breaks a long word for
// the width the page has once the window has its size: each row of the word but the last
// nearly as wide as the page, none wider.
TEST_F(DeviceListTest, APageSetBeforeTheWindowHasItsSizeFitsTheSizeItIsShownAt) {
    SimDevice sim({DeviceSpec{kFirst}});
    sim.control("inject C_GetTokenInfo 0x5 0");
    // A 600-character word with no spaces can only fit by being broken into rows.
    const std::string word(600, 'K');
    env.SetFidoDevices({{"/dev/hidraw1", word}});
    qorvtest::OpenedWindow opened;  // the start-up's page names the key
    const std::string text = opened.pageText();
    const std::string before = "Found a FIDO security key: ";
    const size_t at = text.find(before);
    ASSERT_NE(at, std::string::npos) << text;
    const size_t start = at + before.size();
    // The text between the prefix and "\nOnly FIDO" is the word as laid out, one row per line.
    std::istringstream shown(text.substr(start, text.find("\nOnly FIDO") - start));
    std::vector<std::string> rows;
    for (std::string row; std::getline(shown, row);)
        rows.push_back(row);
    ASSERT_GT(rows.size(), 1u) << text;

    wxHtmlWindow* page = opened.page();
    const int pageWidth = page->GetClientSize().GetWidth();
    CharacterWidths widths(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    std::string joined;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        joined += rows[i];
        // Row width is estimated as its length times the width `widths` gives for 'K', since every
        // character is 'K'.
        const int width = static_cast<int>(rows[i].size()) * widths('K');
        EXPECT_LE(width, pageWidth);
        if (i + 1 < rows.size()) {
            // Integer arithmetic: a page 400 wide gives 300, so each row but the last must be
            // wider than 300. A word broken for the smaller width the page had before sizing would
            // fail this.
            EXPECT_GT(width, pageWidth * 3 / 4) << "broken for a narrower page";
        }
    }
    // The rows rejoined must give back the word, so breaking neither drops nor adds characters.
    EXPECT_EQ(joined, word);
    EXPECT_LE(page->GetInternalRepresentation()->GetWidth(), pageWidth)
        << "the page runs off to the right";
}

TEST_F(DeviceListTest, DeviceTextsAreShownLiterally) {
    DeviceSpec marked{kFirst};
    // Tags and an ampersand in the label must reach the page as text, not as markup.
    marked.label = "<b>Lab</b> & Co";
    SimDevice sim({marked});
    qorvtest::OpenedWindow opened;
    const std::string page = opened.pageText();
    EXPECT_TRUE(Contains(page, "Label:\n<b>Lab</b> & Co\n")) << page;
}

TEST_F(DeviceListTest, OldFirmwareGetsOneNotice) {
    struct Case {
        const char* first;
        const char* second;
        bool notice;
    };
    // Each case pairs the two devices' versions; 1.15 gets a notice where 1.16 does not, and 3.15
    // beside 2.0 gets none. In the second case both devices are old, yet a single notice is still
    // expected.
    const Case cases[] = {
        {"1.15", "2.0", true}, {"0.9", "1.4", true}, {"1.16", "2.0", false}, {"2.0", "3.15", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        SimDevice sim({DeviceSpec{kFirst}, DeviceSpec{kSecond}});
        sim.control(std::string("firmware ") + kFirst + " " + c.first);
        sim.control(std::string("firmware ") + kSecond + " " + c.second);
        qorvtest::DialogScript script;
        if (c.notice)
            script.ExpectMessageBox(wxID_OK);
        qorvtest::OpenedWindow opened;
        // Counting the boxes holds the rule of one notice, even when both devices are old.
        ASSERT_EQ(script.boxes().size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_EQ(script.boxes()[0].caption, "Firmware update available");
            EXPECT_EQ(script.boxes()[0].message,
                      "A firmware upgrade is available for this device.\nYou can update the "
                      "firmware by going to Help->Check for updates...");
            // Only the icon and centring bits are compared, so any other style bits may vary.
            EXPECT_EQ(script.boxes()[0].style & (wxICON_MASK | wxCENTRE), wxICON_WARNING | wxCENTRE);
        }
    }
}

}  // namespace
