// The device settings opened from the main window: what Save writes to the simulated device,
// what it refuses, and the password, re-initialisation and factory reset commands, each
// checked on the device afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "changepassworddlg.h"
#include "device_admin_helpers.h"
#include "devicesettingsdlg.h"
#include "dialog_script.h"
#include "initializedlg.h"
#include "main_window_helpers.h"
#include "nth_call_fails.h"
#include "qorv.h"
#include "test_env.h"

namespace {

using qorvtest::kFirstSerial;
using qorvtest::kSecondSerial;
using qorvtest::SimDevice;
using Edit = std::function<void(CQORVSettings&)>;

// Ticks or unticks `box` as the user would, so that its handler runs.
void Tick(wxCheckBox* box, bool value) {
    // wxCheckBox::SetValue sends no wxEVT_CHECKBOX, so the event is built and processed here by
    // hand; without it the dialog's handler would not react to the tick, and a row such as "a
    // limit ticked takes its default" would see no change.
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    // The event carries the new state too, so a handler that reads the event instead of the box
    // sees the same value.
    event.SetInt(value);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

// The setters the device received since the last "calls clear", without their slot:
// "u32SetSessionTimeout minutes=5 status=0x0".
std::vector<std::string> Setters(const SimDevice& sim) {
    // Each line recorded for a call starting "u32Set" still carries its slot= field, which changes
    // from device to device and would make the expected lines depend on the slot.
    std::vector<std::string> lines = qorvtest::CallsOf(sim, "u32Set");
    for (std::string& line : lines) {
        // Each line is expected to hold " slot=": the erase starts at its leading space.
        const size_t slot = line.find(" slot=");
        // Erases up to the next space, leaving one space between the neighbours:
        // "u32SetSessionTimeout slot=3 minutes=5 status=0x0" becomes "u32SetSessionTimeout
        // minutes=5 status=0x0". When slot= is the last field, the length runs past the end and
        // erase stops at the end of the string.
        line.erase(slot, line.find(' ', slot + 1) - slot);
    }
    return lines;
}

// Each test gets its own environment and its own stayedOpen flag, which ExpectSettings writes from
// inside the dialog.
class DeviceSettingsTest : public testing::Test {
protected:
    // The device settings are the next dialog: `act` runs inside them, and whether they were
    // still open after it is kept in `stayedOpen`. The dialogs they open follow in the script.
    void ExpectSettings(qorvtest::DialogScript& script, const Edit& act) {
        // `act` is copied into the lambda because callers pass a temporary such as EditAndSave's
        // result. `this` is captured so the result lands in the fixture after the dialog is gone.
        script.Run<CQORVSettings>([this, act](CQORVSettings& d) {
            act(d);
            // Read inside the script step, while the dialog still exists: Save or a command that
            // ends the modal loop makes this false.
            stayedOpen = d.IsModal();
        });
    }
    static void OpenSettings(const qorvtest::OpenedWindow& opened) {
        // The script must already hold the dialog's steps: the command opens the dialog and plays
        // them before it returns, which is why every test checks stayedOpen and the boxes after
        // this call.
        opened.Command(wxEVT_BUTTON, CMainWindow::ID_DEVICE_SETTINGS);
    }
    // Edits the settings and presses Save.
    static Edit EditAndSave(const Edit& edit) {
        return [edit](CQORVSettings& d) {
            // A null edit presses Save on the dialog as read, as in the "nothing changed" row.
            if (edit)
                edit(d);
            qorvtest::Press(d, wxID_OK);
        };
    }

    qorvtest::TestEnv env;
    // Starts false, so a script that never reached the dialog does not pass as "stayed open" in
    // RefusedSavesWriteNothing.
    bool stayedOpen = false;
};

// Each row: the device as the user finds it, what the user changes, and the setters the
// device receives on Save (the options word always, the others only when changed).
TEST_F(DeviceSettingsTest, SaveWritesWhatTheUserChangedAndNothingElse) {
    // 0x6 is the options word the simulated device starts with
    // (SettingsThatCouldNotBeReadAreNeverWrittenBack reads it back as 0x6). Every Save in this
    // table ends with it.
    const std::string options6 = "u32SetBitOptions options=0x6 status=0x0";
    // `device` changes the simulated device through the vendor library before the dialog opens;
    // null leaves it as created. `sent` lists the setter lines in the order they reach the device.
    const struct {
        const char* name;
        std::function<void(CK_SLOT_ID)> device;
        Edit edit;
        std::vector<std::string> sent;
    } cases[] = {
        {"nothing changed", nullptr, nullptr, {options6}},
        {"a limit ticked takes its default", nullptr,
         [](CQORVSettings& d) { Tick(d.m_sessionTimeoutCheck, true); },
         {"u32SetSessionTimeout minutes=1 status=0x0", options6}},
        {"an unticked limit is off", nullptr,
         [](CQORVSettings& d) { Tick(d.m_userFailCheck, false); },
         {"u32SetMaxLoginFailCnt user=1 count=0 status=0x0", options6}},
        {"a changed limit", nullptr, [](CQORVSettings& d) { d.m_adminFailCtrl->SetValue(20); },
         {"u32SetMaxLoginFailCnt user=0 count=20 status=0x0", options6}},
        {"a value typed under an unticked box stays off",
         [](CK_SLOT_ID slot) { g_vendor.u32SetMaxLoginFailCnt(slot, 0, 0); },
         [](CQORVSettings& d) { d.m_adminFailCtrl->SetValue(20); }, {options6}},
        {"only the maximum length changes the pair", nullptr,
         [](CQORVSettings& d) { d.m_maxPwLenCtrl->SetValue(20); },
         {"u32SetPasswordLengths min=8 max=20 status=0x0", options6}},
        {"a token length outside the spin's range is not rewritten",
         [](CK_SLOT_ID slot) { g_vendor.u32SetPasswordLengths(slot, 4, 16); }, nullptr,
         {options6}},
        {"... nor when the other length changes",
         [](CK_SLOT_ID slot) { g_vendor.u32SetPasswordLengths(slot, 4, 16); },
         [](CQORVSettings& d) { d.m_maxPwLenCtrl->SetValue(20); },
         {"u32SetPasswordLengths min=4 max=20 status=0x0", options6}},
        {"... and it is shown as it is, so the value the range starts at can be set",
         [](CK_SLOT_ID slot) { g_vendor.u32SetPasswordLengths(slot, 4, 16); },
         [](CQORVSettings& d) {
             // The stored minimum of 4 is below the spin's range, yet the spin shows 4 rather than
             // its lowest value.
             EXPECT_EQ(d.m_minPwLenCtrl->GetValue(), 4);
             // Only the minimum moves, so the row expects "min=6 max=16": the maximum of 16 set on
             // the device goes back unchanged.
             d.m_minPwLenCtrl->SetValue(6);
         },
         {"u32SetPasswordLengths min=6 max=16 status=0x0", options6}},
        {"a limit beyond its spin's range is shown as it is and kept",
         [](CK_SLOT_ID slot) { g_vendor.u32SetSessionTimeout(slot, 100); },
         [](CQORVSettings& d) { EXPECT_EQ(d.m_sessionTimeoutCtrl->GetValue(), 100); },
         {options6}},
        {"option bits the dialog does not know go back as read",
         [](CK_SLOT_ID slot) { g_vendor.u32SetBitOptions(slot, 0x8006); },
         [](CQORVSettings& d) {
             // With the device at 0x8006, unticking this box and ticking the next turns the low
             // bits from 0x6 into 0x5. The 0x8000 bit, which no box shows, is sent back as read:
             // 0x8005.
             Tick(d.m_fido2Check, false);
             Tick(d.m_buttonPressCheck, true);
         },
         {"u32SetBitOptions options=0x8005 status=0x0"}},
    };
    // Sized by the row count, so ForEach can give each row its own device, and one row's writes do
    // not show in the next.
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    devices.ForEach(cases, [&](const auto& c, const std::string&) {
        SCOPED_TRACE(c.name);
        if (c.device) {
            // The setup goes to the device behind the window's back, on the slot the window has
            // selected. The refresh then makes the window read the device again before the dialog
            // opens.
            c.device(opened.window->GetSelectedSlot());
            opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);  // keeps the selection
        }
        // Clears the setup's own setter calls, such as the row that writes u32SetMaxLoginFailCnt.
        // Otherwise they would show in Setters.
        sim.control("calls clear");
        qorvtest::DialogScript script;
        ExpectSettings(script, EditAndSave(c.edit));
        // Save asks for the admin password after the dialog's step, so the answer follows the
        // settings in the script.
        script.ExpectPassword("adminpass1");
        OpenSettings(opened);
        // A Save that wrote everything ends the dialog.
        EXPECT_FALSE(stayedOpen);
        EXPECT_EQ(Setters(sim), c.sent);
        // Every session the Save opened was closed again.
        EXPECT_EQ(sim.counter("sessions"), 0);
        EXPECT_EQ(sim.counter("initialized"), 0);
    });
}

// Each row: what the user does, and the message that keeps the dialog open with nothing
// written.
TEST_F(DeviceSettingsTest, RefusedSavesWriteNothing) {
    // In every row the dialog stays open, a single box captioned "Error" shows `message`, and no
    // setter reaches the device.
    const struct {
        const char* name;
        const char* inject;  // a simulator injection, or null
        Edit edit;
        const char* admin;   // the admin password typed; null: not asked
        const char* message;
    } cases[] = {
        {"minimum above maximum", nullptr,
         [](CQORVSettings& d) {
             // Minimum 20 over maximum 10 is refused before any password is asked, which is why
             // this row's admin is null.
             d.m_minPwLenCtrl->SetValue(20);
             d.m_maxPwLenCtrl->SetValue(10);
         },
         nullptr,
         "The minimum password length (20) must not be greater than the maximum password "
         "length (10)."},
        {"wrong admin password", nullptr, nullptr, "adminpass9",
         "Failed to login, incorrect password\nWrong admin passwords have been entered. If "
         "the device is set to clear its token data after wrong admin logins (Device "
         "Settings), too many in a row clear all keys, certificates and passwords on it."},
        {"the login fails otherwise", "inject C_Login 0x5", nullptr, "adminpass1",
         "Failed to login, code: 0x5"},
    };
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    devices.ForEach(cases, [&](const auto& c, const std::string&) {
        SCOPED_TRACE(c.name);
        // The injection makes the simulated C_Login return 0x5, the code the row's message
        // reports.
        if (c.inject)
            sim.control(c.inject);
        sim.control("calls clear");
        qorvtest::DialogScript script;
        ExpectSettings(script, EditAndSave(c.edit));
        // With no password asked, the script holds no prompt, and the box follows the dialog
        // directly.
        if (c.admin)
            script.ExpectPassword(c.admin);
        script.ExpectMessageBox();
        OpenSettings(opened);
        EXPECT_TRUE(stayedOpen);
        // Exactly one box: a refusal neither shows a second box nor closes the dialog.
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
        EXPECT_EQ(Setters(sim), std::vector<std::string>());
    });
}

TEST_F(DeviceSettingsTest, SettingsThatCouldNotBeReadAreNeverWrittenBack) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // The settings read that the dialog makes on opening fails with 0x5. The dialog must then
    // refuse to write anything built from that failed read.
    sim.control("inject u32GetTokenConfig 0x5");
    sim.control("calls clear");
    qorvtest::DialogScript script;
    // Starts true, so only the dialog disabling Save can make the check below pass.
    bool saveEnabled = true;
    ExpectSettings(script, [&saveEnabled](CQORVSettings& d) {
        saveEnabled = d.FindWindow(wxID_OK)->IsEnabled();
        // Save is pressed although disabled. The test expects the dialog to answer with the
        // message below anyway, and to stay open.
        qorvtest::Press(d, wxID_OK);
    });
    script.ExpectMessageBox();
    OpenSettings(opened);
    EXPECT_FALSE(saveEnabled);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "The device settings could not be read (error 0x5), so they cannot be changed.");
    EXPECT_EQ(Setters(sim), std::vector<std::string>());
    // Read straight through the vendor library: zero-initialised, with its tag set before the call
    // fills it.
    TokenConfig config{};
    config.tag = kTokenConfigTag;
    ASSERT_EQ(g_vendor.u32GetTokenConfig(sim.slotOf(kFirstSerial), &config), 0u);
    // 0x6 is the word the device started with, so no partial write changed it.
    EXPECT_EQ(config.options, 0x6) << "the device keeps its options";
}

TEST_F(DeviceSettingsTest, AFailedSetterIsNamedAndTheDialogStaysOpenForAnotherTry) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // The injection fails the first session timeout setter only: the second Save below writes it
    // with status 0x0.
    sim.control("inject u32SetSessionTimeout 0x5");
    sim.control("calls clear");
    qorvtest::DialogScript script;
    bool openAfterFirst = false;
    ExpectSettings(script, [&openAfterFirst, &sim](CQORVSettings& d) {
        // The value is set before the box is ticked, and the expected lines show 5 is what goes
        // out, not the default 1 that ticking alone gives.
        d.m_sessionTimeoutCtrl->SetValue(5);
        Tick(d.m_sessionTimeoutCheck, true);
        d.m_adminFailCtrl->SetValue(20);
        {
            // The token read after the writes fails; the one before them finds the device.
            const qorvtest::NthCallFails failing(qorvtest::NthCallFails::kGetTokenInfo, 2,
                                                 CKR_DEVICE_ERROR);
            qorvtest::Press(d, wxID_OK);
        }
        // Both failures are reported together in one box, and the dialog must still be open for
        // another try.
        openAfterFirst = d.IsModal();
        // The second Save resends only what is still unwritten plus the options word: the session
        // timeout and options go again, while the admin fail count written the first time does
        // not, as the last two setter lines show.
        qorvtest::Press(d, wxID_OK);
    });
    // The order of the dialogs: password, the error box, then the password for the second Save.
    script.ExpectPassword("adminpass1").ExpectMessageBox().ExpectPassword("adminpass1");
    OpenSettings(opened);
    EXPECT_TRUE(openAfterFirst);
    EXPECT_FALSE(stayedOpen) << "the second Save wrote everything";
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "These settings could not be saved:\nSession timeout (error 0x5)\n"
              "Token information (CKR_DEVICE_ERROR (0x30))");
    EXPECT_EQ(Setters(sim), (std::vector<std::string>{
                                "u32SetSessionTimeout minutes=5 status=0x5 injected=1",
                                "u32SetMaxLoginFailCnt user=0 count=20 status=0x0",
                                "u32SetBitOptions options=0x6 status=0x0",
                                "u32SetSessionTimeout minutes=5 status=0x0",
                                "u32SetBitOptions options=0x6 status=0x0",
                            }));
}

TEST_F(DeviceSettingsTest, TheMainWindowShowsTheTokenAfterwardsWithTheSameDeviceSelected) {
    // Two devices, so the test can show that the one not chosen is left alone.
    SimDevice sim({qorvtest::DeviceSpec{kFirstSerial}, qorvtest::DeviceSpec{kSecondSerial}});
    qorvtest::OpenedWindow opened;
    // Index 1 selects kSecondSerial, the device that must stay selected after Save.
    opened.Choose(1);
    qorvtest::DialogScript script;
    ExpectSettings(script, EditAndSave([](CQORVSettings& d) { d.m_maxPwLenCtrl->SetValue(20); }));
    script.ExpectPassword("adminpass1");
    OpenSettings(opened);
    EXPECT_EQ(opened.deviceList()->GetStringSelection(), kSecondSerial);
    // The main window's page shows the new maximum of 20 once the dialog closes.
    EXPECT_NE(opened.pageText().find("Maximum PIN length:\n20"), std::string::npos)
        << opened.pageText();
    EXPECT_EQ(qorvtest::TokenInfoOf(sim, kSecondSerial).ulMaxPinLen, 20u);
    // The first device keeps the 16 it was created with.
    EXPECT_EQ(qorvtest::TokenInfoOf(sim, kFirstSerial).ulMaxPinLen, 16u);
}

// Each row: the command's button, what the user types into its form, the outcome box, and
// the password that logs `who` in on the device afterwards.
TEST_F(DeviceSettingsTest, ThePasswordCommandsChangeThePasswordsOnTheDevice) {
    const struct {
        int button;
        const char* title;
        const char* first;
        const char* fresh;
        const char* inject;
        const char* message;
        const char* caption;
        CK_USER_TYPE who;
        // `works` is the password that must log `who` in afterwards: the new one on success, the
        // old one on any error.
        const char* works;
    } cases[] = {
        {CQORVSettings::ID_SET_USER_PASSWORD, "Set User Password", "adminpass1", "newuser11",
         nullptr, "User password set.", "Success", CKU_USER, "newuser11"},
        {CQORVSettings::ID_SET_USER_PASSWORD, "Set User Password", "adminpass9", "newuser11",
         nullptr,
         "Failed to set user password - admin password is incorrect.\nWrong admin passwords "
         "have been entered. If the device is set to clear its token data after wrong admin "
         "logins (Device Settings), too many in a row clear all keys, certificates and "
         "passwords on it.",
         "Error", CKU_USER, "userpass1"},
        {CQORVSettings::ID_CHANGE_USER_PASSWORD, "Change User Password", "userpass1",
         "newuser22", nullptr, "User password changed.", "Success", CKU_USER, "newuser22"},
        {CQORVSettings::ID_CHANGE_USER_PASSWORD, "Change User Password", "userpass9",
         "newuser22", nullptr,
         "Failed to change user password - current password is incorrect.\nWrong user "
         "passwords have been entered: too many in a row lock the user password.",
         "Error", CKU_USER, "userpass1"},
        {CQORVSettings::ID_CHANGE_USER_PASSWORD, "Change User Password", "userpass1",
         "newuser22", "inject C_SetPIN 0xa4",
         "Failed to change user password, code a4\nThe user password is locked. The admin "
         "unlocks it by setting a new user password (Device Settings, \"Set user (SU) "
         "password\").",
         "Error", CKU_USER, "userpass1"},
        {CQORVSettings::ID_CHANGE_ADMIN_PASSWORD, "Change Admin Password", "adminpass1",
         "newadmin1", nullptr, "Admin password changed.", "Success", CKU_SO, "newadmin1"},
        {CQORVSettings::ID_CHANGE_ADMIN_PASSWORD, "Change Admin Password", "adminpass9",
         "newadmin1", nullptr,
         "Failed to set admin password - current password is incorrect.\nWrong admin "
         "passwords have been entered. If the device is set to clear its token data after "
         "wrong admin logins (Device Settings), too many in a row clear all keys, "
         "certificates and passwords on it.",
         "Error", CKU_SO, "adminpass1"},
    };
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    // The message is used as the trace, as titles and buttons repeat across rows.
    devices.ForEach(cases, [&](const auto& c, const std::string& serial) {
        SCOPED_TRACE(c.message);
        if (c.inject)
            sim.control(c.inject);
        qorvtest::DialogScript script;
        // `c` is captured by reference: the row outlives the dialog, which closes before ForEach
        // moves on.
        ExpectSettings(script, [&c](CQORVSettings& d) { qorvtest::Press(d, c.button); });
        wxString title;
        script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& form) {
            title = form.GetTitle();
            form.m_currentPasswordCtrl->SetValue(c.first);
            form.m_newPasswordCtrl->SetValue(c.fresh);
            // Confirmation always matches the new password, so each error comes from the device or
            // the current password, not from the form.
            form.m_confirmPasswordCtrl->SetValue(c.fresh);
            qorvtest::Press(form, wxID_OK);
        });
        script.ExpectMessageBox();
        OpenSettings(opened);
        // The settings stay open after every password command, successful or not.
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(title, c.title);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, c.message);
        EXPECT_EQ(script.boxes()[0].caption, c.caption);
        // Logged in directly on the simulator, so the check does not depend on what the window
        // cached.
        EXPECT_EQ(qorvtest::LoginOn(sim, serial, c.who, c.works), CKR_OK);
        // Every session the command opened was closed, the failed ones included.
        EXPECT_EQ(sim.counter("sessions"), 0);
    });
}

TEST_F(DeviceSettingsTest, ANewPasswordIsMeasuredInBytesAgainstTheTokensLimits) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    // Nine letters but 18 bytes: only a count in bytes goes past the limit of 16 that the message
    // names.
    const wxString nineLetters = wxString::FromUTF8(
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // 18 bytes
    sim.control("calls clear");
    qorvtest::DialogScript script;
    ExpectSettings(script, [](CQORVSettings& d) {
        qorvtest::Press(d, CQORVSettings::ID_SET_USER_PASSWORD);
    });
    script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& form) {
        form.m_currentPasswordCtrl->SetValue("adminpass1");
        form.m_newPasswordCtrl->SetValue(nineLetters);
        form.m_confirmPasswordCtrl->SetValue(nineLetters);
        qorvtest::Press(form, wxID_OK);
    });
    script.ExpectMessageBox();
    OpenSettings(opened);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message,
              "The new password is too long - the maximum length is 16\n"
              "Each character outside ASCII counts as two to four.");
    // No C_InitPIN call is recorded: the length check refuses before anything is sent.
    EXPECT_EQ(qorvtest::CallsOf(sim, "C_InitPIN"), std::vector<std::string>());
    // The user password set before the refused command still logs in.
    EXPECT_EQ(qorvtest::LoginOn(sim, kFirstSerial, CKU_USER, "userpass1"), CKR_OK);
}

// Fills in the initialisation form with the label "Fresh" and the passwords "adminpass2" and
// "userpass2", and presses OK.
void FillInitialisation(CInitializeDlg& d) {
    d.m_labelCtrl->SetValue("Fresh");
    d.m_adminPasswordCtrl->SetValue("adminpass2");
    d.m_adminConfirmCtrl->SetValue("adminpass2");
    d.m_userPasswordCtrl->SetValue("userpass2");
    d.m_userConfirmCtrl->SetValue("userpass2");
    // OK leads to the question of whether to clear the token, which each caller's script answers.
    qorvtest::Press(d, wxID_OK);
}

TEST_F(DeviceSettingsTest, ReInitialisingDeclinedLeavesTheTokenAsItWas) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    sim.control("calls clear");
    qorvtest::DialogScript script;
    ExpectSettings(script, [](CQORVSettings& d) {
        qorvtest::Press(d, CQORVSettings::ID_REINITIALIZE);
    });
    script.Run<CInitializeDlg>(FillInitialisation);
    // No to the question of whether to clear the token: nothing may be sent, and both old
    // passwords must still log in.
    script.ExpectMessageBox(wxID_NO);
    OpenSettings(opened);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(qorvtest::CallsOf(sim, "C_InitToken"), std::vector<std::string>());
    EXPECT_EQ(qorvtest::LoginOn(sim, kFirstSerial, CKU_SO, "adminpass1"), CKR_OK);
    EXPECT_EQ(qorvtest::LoginOn(sim, kFirstSerial, CKU_USER, "userpass1"), CKR_OK);
}

TEST_F(DeviceSettingsTest, ReInitialisingGivesTheTokenNewPasswordsAndLabel) {
    SimDevice sim;
    qorvtest::OpenedWindow opened;
    {
        // Scoped so this prompt's step is used up here: the window now caches "userpass1", the
        // password later checked to be forgotten.
        qorvtest::DialogScript known;
        known.ExpectPassword("userpass1");
        ASSERT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    }
    qorvtest::DialogScript script;
    std::string label;
    ExpectSettings(script, [&label](CQORVSettings& d) {
        qorvtest::Press(d, CQORVSettings::ID_REINITIALIZE);
        // Read after the command returns: the dialog's own record must already hold the new label
        // "Fresh".
        label = qorvtest::field(d.m_tokenInfo.label, sizeof d.m_tokenInfo.label);
    });
    script.Run<CInitializeDlg>(FillInitialisation);
    // Yes to the question, then the outcome box.
    script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    OpenSettings(opened);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(script.boxes()[0].caption, "Re-Initialize Qorv");
    EXPECT_EQ(script.boxes()[0].message,
              "Re-initializing will clear all key material on the device and set new passwords. "
              "Continue?\n\nDevice: QV00000000000001, label \"HSM1\"");
    // With No as the default button, pressing Enter does not erase the token.
    EXPECT_EQ(script.boxes()[0].DefaultButton(), wxID_NO) << "Enter does not erase the token";
    EXPECT_EQ(label, "Fresh") << "the dialog's record is refreshed";
    EXPECT_NE(opened.pageText().find("Label:\nFresh"), std::string::npos);
    EXPECT_EQ(qorvtest::LoginOn(sim, kFirstSerial, CKU_SO, "adminpass2"), CKR_OK);
    EXPECT_EQ(qorvtest::LoginOn(sim, kFirstSerial, CKU_USER, "userpass2"), CKR_OK);

    qorvtest::DialogScript again;
    // A new prompt is expected: the window must ask rather than offer the cached password of the
    // token as it was.
    again.ExpectPassword("userpass2");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass2")
        << "the old user password is not offered to the re-initialised token";
}

// Each row: whether the device's button is pressed, the answer to the confirmation, and
// what the user is told; then the token on the device, in the main window and in its guard.
TEST_F(DeviceSettingsTest, FactoryReset) {
    // `blank` is the state the token must be in afterwards: only a pressed button with Yes clears
    // it.
    const struct {
        const char* name;
        bool pressed;
        int answer;
        const char* message;  // null: nothing after the confirmation
        const char* caption;
        bool blank;
    } cases[] = {
        {"pressed", true, wxID_YES, "Factory reset performed.", "Success", true},
        {"not pressed", false, wxID_YES, "The Qorv button was not pressed.", "Error", false},
        {"declined", true, wxID_NO, nullptr, nullptr, false},
    };
    qorvtest::DevicePerCase devices(std::size(cases));
    auto& sim = devices.sim; auto& opened = devices.opened;  // C++17 lambdas cannot capture bindings
    devices.ForEach(cases, [&](const auto& c, const std::string& serial) {
        SCOPED_TRACE(c.name);
        if (c.pressed)
            sim.control("press");
        sim.control("calls clear");
        // Records what the job told the user while it ran, read below as tap.s.
        qorvtest::VendorTap tap;
        qorvtest::DialogScript script;
        ExpectSettings(script, [](CQORVSettings& d) {
            qorvtest::Press(d, CQORVSettings::ID_FACTORY_RESET);
        });
        script.ExpectMessageBox(c.answer);
        // A declined confirmation shows no second box.
        if (c.message)
            script.ExpectMessageBox();
        OpenSettings(opened);
        EXPECT_EQ(script.boxes()[0].caption, "Perform factory reset");
        EXPECT_EQ(script.boxes()[0].message,
                  "A factory reset will clear all key material and settings - press the button "
                  "on the Qorv and click \"Yes\" to continue or \"No\" to cancel\n\nDevice: " +
                      serial + ", label \"HSM1\"");
        // No as the default button means pressing Enter does not reset the device.
        EXPECT_EQ(script.boxes()[0].style, wxYES_NO | wxNO_DEFAULT | wxCENTRE)
            << "Enter does not reset the device";
        // Both answered Yes: the settings dialog closes whether or not the device reset, and the
        // second box reports which happened.
        if (c.message) {
            EXPECT_FALSE(stayedOpen);
            ASSERT_EQ(script.boxes().size(), 2u);
            EXPECT_EQ(script.boxes()[1].message, c.message);
            EXPECT_EQ(script.boxes()[1].caption, c.caption);
            EXPECT_EQ(script.boxes()[1].style & wxICON_MASK, wxICON_INFORMATION);
            EXPECT_EQ(tap.s.notes, std::vector<std::string>{
                                       "Press the button on the Qorv to allow the factory reset."})
                << "the user is told while the device waits";
            EXPECT_FALSE(tap.s.cancelOffered) << "nothing offers to stop the device half-way";
        } else {
            EXPECT_TRUE(stayedOpen);
            // Declining sends no u32FactoryReset at all, so the token and its passwords remain.
            EXPECT_EQ(qorvtest::CallsOf(sim, "u32FactoryReset"), std::vector<std::string>());
        }
        const bool initialised = qorvtest::TokenInfoOf(sim, serial).flags & CKF_TOKEN_INITIALIZED;
        EXPECT_EQ(initialised, !c.blank);
        // The main window's page must match the device after the command.
        EXPECT_NE(opened.pageText().find(c.blank ? "Initialized:\nNo" : "Initialized:\nYes"),
                  std::string::npos);
        if (c.blank) {
            qorvtest::DialogScript guard;
            // No to initialising the blank token, so CheckDeviceReady returns false.
            guard.ExpectMessageBox(wxID_NO);
            EXPECT_FALSE(opened.window->CheckDeviceReady()) << "a blank token is offered "
                                                               "for initialisation";
            EXPECT_EQ(guard.boxes()[0].caption, "Initialize the device");
        } else {
            // The token was not reset, so its user password still logs in.
            EXPECT_EQ(qorvtest::LoginOn(sim, serial, CKU_USER, "userpass1"), CKR_OK);
        }
    });
}

// The dialog's own record of the token follows a factory reset, for a caller that reads it
// back: the blank token's, or, when the token cannot be read afterwards, the old one no
// longer marked initialised.
TEST_F(DeviceSettingsTest, AFactoryResetRefreshesTheDialogsRecordOfTheToken) {
    // In both rows the record loses its two initialised flags; only the label differs.
    const struct {
        const char* name;
        // The token read that fails: none, or the one after the reset, which follows the
        // two that find the device (before the job and in it).
        int failingRead;
        const char* label;  // the record's afterwards
    } cases[] = {
        {"read afresh", 0, ""},
        {"unreadable afterwards", 3, "HSM1"},
    };
    // A plain loop with its own device and window per row, since the dialog is built here rather
    // than opened from the main window.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDevice sim;
        qorvtest::OpenedWindow opened;
        // Built directly so that m_tokenInfo can still be read after ShowModal returns.
        CQORVSettings dialog(*opened.window, nullptr, 10000, "Device Settings");
        // Pressed in advance, so the job runs the reset.
        sim.control("press");
        qorvtest::DialogScript script;
        ExpectSettings(script, [&c](CQORVSettings& d) {
            // Scoped to the step: the failing read counts only the reads made while the command
            // runs.
            const qorvtest::NthCallFails failing(qorvtest::NthCallFails::kGetTokenInfo,
                                                 c.failingRead, CKR_DEVICE_ERROR);
            qorvtest::Press(d, CQORVSettings::ID_FACTORY_RESET);
        });
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        // Runs the script's step and both boxes before it returns.
        dialog.ShowModal();
        EXPECT_EQ(script.boxes().back().message, "Factory reset performed.");
        EXPECT_FALSE(dialog.m_tokenInfo.flags & CKF_TOKEN_INITIALIZED);
        EXPECT_FALSE(dialog.m_tokenInfo.flags & CKF_USER_PIN_INITIALIZED);
        // Read afresh, the label is the blank token's empty one; when the read fails, the old
        // "HSM1" stays, with only the two flags cleared.
        EXPECT_EQ(qorvtest::field(dialog.m_tokenInfo.label, sizeof dialog.m_tokenInfo.label),
                  c.label);
    }
}

}  // namespace
