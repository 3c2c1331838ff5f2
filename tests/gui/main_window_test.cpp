// The main window without a simulated device: its structure, the missing module, another
// maker's module, and the logo link; and the frame under every dialog it opens.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wx/bmpbuttn.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>

#include "appinfo.h"
#include "dialog_script.h"
#include "dialogframe.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "test_env.h"

namespace {

// SetUp points the module variable at a file that does not exist and clears the two globals, so
// every test starts with no module loaded by an earlier one.
class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QORV_LIBRARY", (env.home() + "/no-such-module.so").c_str(), 1);
        g_pFunctionList = nullptr;
        g_hasVendorExtensions = 0;
    }

    qorvtest::TestEnv env;
    // Declared after env, so it is built after the test environment exists and destroyed before
    // it.
    qorvtest::DialogScript dialogs;  // no dialog is expected unless a test says so
};

TEST_F(MainWindowTest, HasItsMenusControlsAndTitle) {
    qorvtest::OpenedWindow opened;
    CMainWindow* w = opened.window;
    EXPECT_EQ(w->GetTitle(), "Varkelon Device Manager V3.2");
    EXPECT_TRUE(w->GetIcons().GetIcon(wxSize(128, 128)).IsOk());

    wxMenuBar* bar = w->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Help");
    EXPECT_EQ(bar->GetMenuLabel(1), "Tools");
    wxMenuItem* about = bar->GetMenu(0)->FindItem(wxID_ABOUT);
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->GetItemLabel(), "About");

    EXPECT_NE(wxDynamicCast(w->FindWindow(CMainWindow::ID_LOGO), wxBitmapButton), nullptr);
    EXPECT_NE(wxDynamicCast(w->FindWindow(CMainWindow::ID_REFRESH), wxBitmapButton), nullptr);
    ASSERT_NE(opened.deviceList(), nullptr);
    // The device list has a fixed width of 200 pixels, while the window only has to be at least
    // 500 pixels high.
    EXPECT_EQ(opened.deviceList()->GetSize().GetWidth(), 200);
    ASSERT_NE(opened.page(), nullptr);
    EXPECT_EQ(opened.page()->GetName(), "htmlWindow");
    EXPECT_GE(w->GetSize().GetHeight(), 500);
}

TEST_F(MainWindowTest, WithoutAModuleThePageSaysSo) {
    // Pointing the install prefix at the home directory also makes the search that retries the
    // resources directory find nothing, so the load fails everywhere.
    qorvtest::ResourcesIn withoutTheModuleLink(env.home());
    qorvtest::OpenedWindow opened;
    EXPECT_TRUE(opened.entries().empty());
    EXPECT_EQ(opened.pageText(), "Failed to load Qorv dynamic library.");
    // With no module there is no device, so no slot is selected.
    EXPECT_EQ(opened.window->GetSelectedSlot(), CMainWindow::kNoSlot);
    // Refresh tries the load again and must fail the same way, leaving the same page.
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    EXPECT_EQ(opened.pageText(), "Failed to load Qorv dynamic library.");
}

TEST_F(MainWindowTest, SettingsAreWrittenAtEveryStart) {
    // A key the program does not know ("x") must survive the rewrite next to the ones it writes.
    qorvtest::WriteFile(env.settingsPath(), "{\"updatechk\":false,\"x\":1}");
    { qorvtest::OpenedWindow opened; }
    const std::string written = qorvtest::ReadFile(env.settingsPath());
    EXPECT_NE(written.find("\"updatechk\":false"), std::string::npos) << written;
    EXPECT_NE(written.find("\"x\":1"), std::string::npos) << written;
    // "lastCheck" is written even though the file turns the update check off.
    EXPECT_NE(written.find("\"lastCheck\":"), std::string::npos) << written;
}

TEST_F(MainWindowTest, TheLogoOpensTheVendorsPage) {
    std::vector<wxString> opened;
    // Browser launches are recorded into `opened` instead of opening a browser.
    env.RecordBrowser(&opened);
    qorvtest::OpenedWindow window;
    window.Command(wxEVT_BUTTON, CMainWindow::ID_LOGO);
    EXPECT_EQ(opened, std::vector<wxString>{appinfo::kVendorWebSite});
}

// SoftHSM2 is another maker's module: its tokens are listed, never with the maker's notice.
TEST_F(MainWindowTest, AnotherMakersModuleListsItsTokens) {
    // ASSERT, because nothing below can be checked without the token.
    ASSERT_TRUE(qorvtest::UseSoftHsm(env.home(), QORV_SOFTHSM2_MODULE));
    qorvtest::OpenedWindow opened;
    EXPECT_EQ(g_hasVendorExtensions, 0);
    ASSERT_FALSE(opened.entries().empty());
    // The entry shows all 16 characters of the token's serial, not a shortened form.
    EXPECT_EQ(opened.entries()[0].size(), 16u) << "the whole serial";
    const std::string page = opened.pageText();
    EXPECT_NE(page.find("SoftHSM"), std::string::npos) << page;
    EXPECT_NE(page.find("Other Maker"), std::string::npos) << page;
    EXPECT_NE(opened.window->GetSelectedSlot(), CMainWindow::kNoSlot);
}

// Each dialog the program opens names the frame as its base, so the frame's class and
// events are never skipped.
TEST(DialogFrame, EveryDialogOfTheProgramDerivesFromTheFrame) {
    // Walks every class registered with wxWidgets. It skips classes whose names start with "wx"
    // and the frame itself, keeping each remaining dialog class.
    std::vector<std::string> dialogs;
    for (const wxClassInfo* info = wxClassInfo::GetFirst(); info != nullptr;
         info = info->GetNext()) {
        const wxString name = info->GetClassName();
        if (!info->IsKindOf(wxCLASSINFO(wxDialog)) || name.StartsWith("wx") ||
            info == wxCLASSINFO(CDialogFrame))
            continue;
        dialogs.push_back(name.utf8_string());
        EXPECT_TRUE(info->IsKindOf(wxCLASSINFO(CDialogFrame))) << name;
    }
    // Pins the number of program dialogs found, so a dialog added or removed changes this count
    // and must be reflected here.
    EXPECT_EQ(dialogs.size(), 16u);
}

}  // namespace
