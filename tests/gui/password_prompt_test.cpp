// The prompts whose entry logs in to the token refuse one shorter than the token's minimum
// password length: no login is tried, so no wrong try is counted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>
#include <wx/textctrl.h>

#include "changepassworddlg.h"
#include "device_admin_helpers.h"
#include "devicesettingsdlg.h"
#include "dialog_script.h"
#include "main_window_helpers.h"
#include "test_env.h"

namespace {

using qorvtest::DialogScript;
using qorvtest::kFirstSerial;
using qorvtest::SimDevice;

const char* const kTooShort = "The password is too short - the minimum length is 8";

void InSettings(DialogScript& script, const std::function<void(CQORVSettings&)>& act) {
    script.Run<CQORVSettings>(act);
}

TEST(PasswordPromptTest, AnEntryThatCannotBeThePasswordCostsNoTry) {
    qorvtest::TestEnv env;
    SimDevice sim;  // its token takes passwords of 8 to 16 bytes
    qorvtest::OpenedWindow opened;
    const struct {
        const char* name;
        int event;
        int command;
        // The dialogs up to the refused entry, whose box follows.
        std::function<void(DialogScript&)> entry;
        bool promptAgain;  // the prompt asks again after the box
    } cases[] = {
        {"user password, empty", wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         [](DialogScript& s) { s.ExpectPassword(""); }, true},
        {"user password, seven bytes", wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS,
         [](DialogScript& s) { s.ExpectPassword("userpas"); }, true},
        {"device log", wxEVT_MENU, CMainWindow::ID_RETRIEVE_LOGS,
         [](DialogScript& s) { s.ExpectPassword(""); }, true},
        {"device settings", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             InSettings(s, [](CQORVSettings& d) { qorvtest::Press(d, wxID_OK); });
             s.ExpectPassword("");
         },
         true},
        {"change user password", wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS,
         [](DialogScript& s) {
             InSettings(s, [](CQORVSettings& d) {
                 qorvtest::Press(d, CQORVSettings::ID_CHANGE_USER_PASSWORD);
             });
             s.Run<ChangePasswordDlg>([](ChangePasswordDlg& d) {
                 d.m_currentPasswordCtrl->SetValue("abc");
                 d.m_newPasswordCtrl->SetValue("newpass12");
                 d.m_confirmPasswordCtrl->SetValue("newpass12");
                 qorvtest::Press(d, wxID_OK);
                 EXPECT_TRUE(d.IsModal()) << "the form stays open";
             });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.control("calls clear");
        DialogScript script;
        c.entry(script);
        script.ExpectMessageBox();
        if (c.promptAgain)
            script.ExpectPassword("", wxID_CANCEL);
        opened.Command(c.event, c.command);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message.utf8_string(), kTooShort);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        for (const char* login : {"C_Login", "C_SetPIN"})
            EXPECT_EQ(qorvtest::CallsOf(sim, login), std::vector<std::string>()) << login;
        EXPECT_EQ(qorvtest::TokenInfoOf(sim, kFirstSerial).flags &
                      (CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW),
                  0u)
            << "no wrong try counted";
    }

    // The prompt asks again, and takes a password that may be right.
    DialogScript script;
    script.ExpectPassword("").ExpectMessageBox().ExpectPassword("userpass1");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
}

}  // namespace
