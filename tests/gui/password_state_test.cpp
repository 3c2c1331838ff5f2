// Every way the program logs in to the simulated device tells a refused password's state
// in the same words: a locked password as locked, with what unlocks it, the last try before
// the lock as such, and a token the device cleared after wrong admin passwords; and the main
// page shows that state as soon as the user is back at it.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>

#include "changepassworddlg.h"
#include "device_admin_helpers.h"
#include "devicesettingsdlg.h"
#include "dialog_script.h"
#include "generateeckeypairdlg.h"
#include "key_dialog_helpers.h"
#include "objectbrowserdlg.h"
#include "qorv.h"
#include "test_env.h"
#include "totpcodesdlg.h"

namespace {

using qorvtest::DialogScript;
using qorvtest::OpenedWindow;

const char* const kUserLocked =
    "The user password is locked. The admin unlocks it by setting a new user password (Device "
    "Settings, \"Set user (SU) password\").";
const char* const kUserFinalTry = "Only one try is left: another wrong user password locks it.";
const char* const kAdminFinalTry =
    "Only one try is left: another wrong admin password clears all keys, certificates and "
    "passwords on the device.";
const char* const kAdminCleared =
    "Too many wrong admin passwords were entered in a row: the device has cleared all keys, "
    "certificates and passwords on it. It must be initialized again before it can be used.";
const char* const kTokenCleared =
    "The device's token has been cleared: the keys, certificates and passwords on it are gone. "
    "It must be initialized again before it can be used.";

// One way to log in: whose password it uses, and how it runs with `password` typed where it
// asks for one (the user password is asked for, or known already: see `cached`), answering
// the dialogs it opens up to the failure's box through `script`.
struct LoginPath {
    const char* name;
    CK_USER_TYPE who;
    bool cached;  // uses the user password the window knows
    std::function<void(const OpenedWindow&, DialogScript&, const char* password)> run;
};

// Opens the device settings and presses `button` in them; `then` adds what it opens.
void InSettings(const OpenedWindow& opened, DialogScript& script, int button,
                const std::function<void()>& then) {
    script.Run<CQORVSettings>([button](CQORVSettings& d) { qorvtest::Press(d, button); });
    then();
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS);
}

// Answers the password form that a command of the device settings opens with the password
// it asks for first, and a new one.
std::function<void(ChangePasswordDlg&)> FillPasswordForm(const char* current) {
    return [current](ChangePasswordDlg& form) {
        form.m_currentPasswordCtrl->SetValue(current);
        form.m_newPasswordCtrl->SetValue("userpass7");
        form.m_confirmPasswordCtrl->SetValue("userpass7");
        qorvtest::Press(form, wxID_OK);
    };
}

const LoginPath kPaths[] = {
    {"the user password prompt", CKU_USER, false,
     [](const OpenedWindow& opened, DialogScript& script, const char* password) {
         script.ExpectPassword(password).ExpectMessageBox();
         opened.window->GetUserPassword(opened.window);
     }},
    {"saving the device settings", CKU_SO, false,
     [](const OpenedWindow& opened, DialogScript& script, const char* password) {
         InSettings(opened, script, wxID_OK,
                    [&] { script.ExpectPassword(password).ExpectMessageBox(); });
     }},
    {"changing the user password", CKU_USER, false,
     [](const OpenedWindow& opened, DialogScript& script, const char* password) {
         InSettings(opened, script, CQORVSettings::ID_CHANGE_USER_PASSWORD, [&] {
             script.Run<ChangePasswordDlg>(FillPasswordForm(password));
             script.ExpectMessageBox();
         });
     }},
    {"reading the device log", CKU_SO, false,
     [](const OpenedWindow& opened, DialogScript& script, const char* password) {
         script.ExpectPassword(password).ExpectMessageBox();
         opened.Command(wxEVT_MENU, CMainWindow::ID_RETRIEVE_LOGS);
     }},
    {"a key command", CKU_USER, true,
     [](const OpenedWindow& opened, DialogScript& script, const char*) {
         script.Run<CGenerateECKeyPairDlg>(qorvtest::SubmitEcKeyForm);
         script.ExpectMessageBox();
         opened.Command(wxEVT_MENU, CMainWindow::ID_GENERATE_EC);
     }},
    {"the object browser", CKU_USER, true,
     [](const OpenedWindow& opened, DialogScript& script, const char*) {
         script.Run<CObjectBrowserDlg>([](CObjectBrowserDlg&) {}).ExpectMessageBox();
         opened.Command(wxEVT_MENU, CMainWindow::ID_BROWSE_OBJECTS);
     }},
    {"the 2FA codes", CKU_USER, true,
     [](const OpenedWindow& opened, DialogScript& script, const char*) {
         script.ExpectMessageBox().Run<C2FAPINDlg>([](C2FAPINDlg&) {});
         opened.Command(wxEVT_BUTTON, CMainWindow::ID_2FA);
     }},
    {"signing a file", CKU_USER, true,
     [](const OpenedWindow& opened, DialogScript& script, const char*) {
         script.ExpectMessageBox();
         opened.Command(wxEVT_MENU, CMainWindow::ID_SIGN_FILE);
     }},
};

// The device's state before the path runs: its limit of wrong tries for the path's password
// and the wrong tries made already; the password the path is given; the line the failure's
// message ends with, and what the main page shows afterwards. The admin password never
// locks: the wrong try that reaches its limit clears the token.
struct Lockout {
    const char* name;
    uint8_t limit;
    int wrongBefore;
    bool rightPassword;
    const char* userLine;
    const char* userPage;
    const char* adminLine;  // null: the admin password cannot be in this state
    const char* adminPage;
};

const Lockout kLockouts[] = {
    {"the try before the last", 3, 1, false, kUserFinalTry, "Wrong user PIN entered:\nYes",
     kAdminFinalTry, "Wrong Security Officer PIN entered:\nYes"},
    {"the last try", 2, 1, false, kUserLocked, "User PIN locked:\nYes", kAdminCleared,
     "Initialized:\nNo"},
    {"locked", 2, 2, true, kUserLocked, "User PIN locked:\nYes", nullptr, nullptr},
};

TEST(PasswordStateTest, EveryLoginPathTellsTheStateTheSameWay) {
    struct Case {
        const LoginPath* path;
        const Lockout* lockout;
    };
    std::vector<Case> cases;
    for (const LoginPath& path : kPaths)
        for (const Lockout& lockout : kLockouts)
            if ((lockout.rightPassword || !path.cached) &&  // a known password is the right one
                (path.who == CKU_USER || lockout.adminLine != nullptr))
                cases.push_back({&path, &lockout});
    qorvtest::TestEnv env;
    qorvtest::DevicePerCase devices(cases.size());
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    for (size_t i = 0; i < cases.size(); ++i) {
        const LoginPath& path = *cases[i].path;
        const Lockout& lockout = *cases[i].lockout;
        SCOPED_TRACE(std::string(path.name) + ", " + lockout.name);
        opened.Choose(static_cast<int>(i));
        const std::string serial = opened.entries().at(i);
        const bool admin = path.who == CKU_SO;
        if (path.cached) {
            DialogScript known;
            known.ExpectPassword("userpass1");
            ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
        }
        ASSERT_EQ(g_vendor.u32SetMaxLoginFailCnt(sim.slotOf(serial), !admin, lockout.limit), 0u);
        for (int wrong = 0; wrong < lockout.wrongBefore; ++wrong)
            qorvtest::LoginOn(sim, serial, path.who, "wrongpass0");

        DialogScript script;
        const char* right = admin ? "adminpass1" : "userpass1";
        path.run(opened, script, lockout.rightPassword ? right : "wrongpass1");
        ASSERT_FALSE(script.boxes().empty());
        const wxString message = script.boxes().back().message;
        EXPECT_TRUE(message.EndsWith(wxString("\n") + (admin ? lockout.adminLine
                                                            : lockout.userLine)))
            << message;
        EXPECT_EQ(script.boxes().back().caption, "Error");
        // Back at the main window, the page shows the token as the refusal left it.
        const std::string page = opened.pageText();
        EXPECT_NE(page.find(admin ? lockout.adminPage : lockout.userPage), std::string::npos)
            << page;
    }
}

// The device settings stay open while wrong admin passwords make the device clear its token.
// Each of their commands that logs in afterwards meets no token at all, and says why, not
// only the device's code; back at the main window, the page shows the token cleared.
TEST(PasswordStateTest, TheSettingsOpenAcrossAClearTellWhyNothingLogsIn) {
    qorvtest::TestEnv env;
    qorvtest::DevicePerCase devices(1);
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    const std::string serial = opened.entries().at(0);
    ASSERT_EQ(g_vendor.u32SetMaxLoginFailCnt(sim.slotOf(serial), 0, 2), 0u);
    const struct {
        const char* name;
        int button;
        const char* current;  // the password form's first password; null: Save's prompt
        const char* failure;  // the line before the one that tells of the clear
    } commands[] = {
        {"Save", wxID_OK, nullptr, "Failed to login, code: 0xe1"},
        {"Set user password", CQORVSettings::ID_SET_USER_PASSWORD, "adminpass1",
         "Failed to set user password, code e1"},
        {"Change user password", CQORVSettings::ID_CHANGE_USER_PASSWORD, "userpass1",
         "Failed to change user password, code e1"},
        {"Change admin password", CQORVSettings::ID_CHANGE_ADMIN_PASSWORD, "adminpass1",
         "Failed to set admin password, code e1"},
    };
    DialogScript script;
    script.Run<CQORVSettings>([&](CQORVSettings& d) {
        for (const char* wrong : {"wrongpass1", "wrongpass2"}) {
            DialogScript save;
            save.ExpectPassword(wrong).ExpectMessageBox();
            qorvtest::Press(d, wxID_OK);
        }
        ASSERT_FALSE(qorvtest::TokenInfoOf(sim, serial).flags & CKF_TOKEN_INITIALIZED);
        for (const auto& c : commands) {
            SCOPED_TRACE(c.name);
            DialogScript command;
            if (c.current)
                command.Run<ChangePasswordDlg>(FillPasswordForm(c.current));
            else
                command.ExpectPassword("adminpass1");
            command.ExpectMessageBox();
            qorvtest::Press(d, c.button);
            ASSERT_EQ(command.boxes().size(), 1u);
            EXPECT_EQ(command.boxes()[0].message, std::string(c.failure) + "\n" + kTokenCleared);
            EXPECT_EQ(command.boxes()[0].caption, "Error");
            EXPECT_TRUE(d.IsModal());
        }
    });
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS);
    const std::string page = opened.pageText();
    EXPECT_NE(page.find("Initialized:\nNo"), std::string::npos) << page;
}

// The device clears its token behind the main window's back (wrong admin passwords from
// another program): every way the window logs in afterwards says why no login works, and
// the page shows the token as it now is.
TEST(PasswordStateTest, EveryLoginPathTellsOfATokenClearedMeanwhile) {
    qorvtest::TestEnv env;
    qorvtest::DevicePerCase devices(std::size(kPaths));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    for (size_t i = 0; i < std::size(kPaths); ++i) {
        const LoginPath& path = kPaths[i];
        SCOPED_TRACE(path.name);
        opened.Choose(static_cast<int>(i));
        const std::string serial = opened.entries().at(i);
        if (path.cached) {
            DialogScript known;
            known.ExpectPassword("userpass1");
            ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
        }
        ASSERT_EQ(g_vendor.u32SetMaxLoginFailCnt(sim.slotOf(serial), 0, 1), 0u);
        qorvtest::LoginOn(sim, serial, CKU_SO, "wrongpass0");
        ASSERT_FALSE(qorvtest::TokenInfoOf(sim, serial).flags & CKF_TOKEN_INITIALIZED);

        DialogScript script;
        path.run(opened, script, path.who == CKU_SO ? "adminpass1" : "userpass1");
        ASSERT_FALSE(script.boxes().empty());
        const wxString message = script.boxes().back().message;
        EXPECT_TRUE(message.EndsWith(wxString("\n") + kTokenCleared)) << message;
        EXPECT_EQ(script.boxes().back().caption, "Error");
        const std::string page = opened.pageText();
        EXPECT_NE(page.find("Initialized:\nNo"), std::string::npos) << page;
    }
}

// The right password after wrong ones ends their count, and the page says so at once.
TEST(PasswordStateTest, AnAcceptedPasswordEndsTheCountOnThePage) {
    qorvtest::TestEnv env;
    qorvtest::DevicePerCase devices(1);
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    const std::string serial = opened.entries().at(0);
    ASSERT_EQ(g_vendor.u32SetMaxLoginFailCnt(sim.slotOf(serial), 1, 5), 0u);
    qorvtest::LoginOn(sim, serial, CKU_USER, "wrongpass0");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    ASSERT_NE(opened.pageText().find("Wrong user PIN entered:\nYes"), std::string::npos);

    DialogScript script;
    script.ExpectPassword("userpass1");
    ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    const std::string page = opened.pageText();
    EXPECT_NE(page.find("Wrong user PIN entered:\nNo"), std::string::npos) << page;
}

}  // namespace
