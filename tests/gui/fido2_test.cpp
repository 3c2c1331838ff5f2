// The FIDO2 authenticator dialog against the simulated CTAP2 authenticator, which libfido2
// reaches through its own io and transport hooks: libfido2's real PIN protocol runs, and
// the outcome is checked on the authenticator.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "changepassworddlg.h"
#include "dialog_script.h"
#include "fidocommands.h"
#include "fido2settingsdlg.h"
#include "fido_authenticator_sim.h"
#include "main_window_helpers.h"
#include "test_env.h"
#include "worker_helpers.h"

namespace {

// Drives the FIDO2 settings dialog's Set PIN, Change PIN and Reset buttons against simulated
// authenticators that the test environment offers as devices, and scripts every dialog those
// buttons open with DialogScript. Each case builds a fresh simulated key, prepares its state and
// attaches it with Attach, then queues the expected form, confirmation or choice dialogs and
// message boxes before calling Press. The dialogs open during the press, so the script must
// already be in place. Afterwards the case checks the result box (usually the outcome plus
// kNamed), the key's PIN and retry count, and the key's log of received commands.
const char kProduct[] = "Varkelon Qorv";
// The line the dialog appends to its result boxes and questions, naming the chosen key as "product
// (path)"; expected messages are built as wxString(message) + kNamed, and "sim:0" matches the path
// every single-key case uses.
const char kNamed[] = "\nAuthenticator: Varkelon Qorv (sim:0)";

// The device record the dialog sees: path and product copied from the key, plus the simulator's io
// and transport hooks, so libfido2 runs its real protocol against the simulation. ChangePin's
// cases also use it to send commands directly through RunFidoCommand.
seams::FidoDevice Attached(const fidosim::Authenticator& key) {
    return {key.path(), key.product(), fidosim::Io(), fidosim::Transport()};
}

// The three fields of ChangePasswordDlg in screen order; `current` stays empty for a first PIN,
// whose form hides that field.
struct PinForm {
    wxString current;
    wxString pin;
    wxString confirm;
};

// Types into the PIN form and presses OK; a form that stays open is cancelled afterwards.
std::function<void(ChangePasswordDlg&)> Type(const PinForm& form) {
    // The form is captured by value because callers pass a temporary PinForm. Pressing OK runs the
    // dialog's own checks; if they refuse, the dialog stays modal and RunDialog cancels it once
    // this act returns.
    return [form](ChangePasswordDlg& d) {
        d.m_currentPasswordCtrl->SetValue(form.current);
        d.m_newPasswordCtrl->SetValue(form.pin);
        d.m_confirmPasswordCtrl->SetValue(form.confirm);
        qorvtest::Press(d, wxID_OK);
    };
}

// Flattens a key log into "a, b, c" so a whole command sequence is compared as one string; an
// empty log gives "", which is how tests assert that the key saw no traffic.
std::string Joined(const std::vector<std::string>& log) {
    std::string out;
    for (const std::string& entry : log)
        out += (out.empty() ? "" : ", ") + entry;
    return out;
}

// Every test gets a new environment and settings dialog, so the attached devices and dialog state
// do not carry over between tests.
class Fido2Test : public testing::Test {
protected:
    // Only the device records go to the environment, so each loop case calls this again with its
    // fresh key before pressing.
    void Attach(std::vector<const fidosim::Authenticator*> keys) {
        std::vector<seams::FidoDevice> devices;
        for (const fidosim::Authenticator* key : keys)
            devices.push_back(Attached(*key));
        env.SetFidoDevices(devices);
    }
    // Presses `button` of the dialog; `script` answers what it opens.
    void Press(int button) { qorvtest::Press(dialog, button); }

    qorvtest::TestEnv env;
    // Built without a parent and never shown: Press sends button events straight to it, so its
    // handlers run without a modal loop.
    CFIDO2SettingsDlg dialog{nullptr, 10000, "FIDO2 Authenticator"};
};

// Success boxes have the caption "" and failures have "Error"; `message` is compared after kNamed
// is appended.
struct Outcome {
    const char* message;  // without the line naming the authenticator
    const char* caption;
};

// The 63-byte case is the longest PIN the form accepts (4 to 63 bytes). The "already set" case
// keeps "0000", and the policy case leaves no PIN because the key refuses a 5-digit PIN when its
// minimum is 6.
TEST_F(Fido2Test, SetPin) {
    const std::string longest(63, '7');
    const struct {
        const char* name;
        std::function<void(fidosim::Authenticator&)> prepare;
        wxString pin;
        Outcome outcome;
        const char* pinAfter;  // nullptr: none
    } cases[] = {
        {"a first PIN", [](auto&) {}, "1234", {"PIN set successful", ""}, "1234"},
        {"63 bytes", [](auto&) {}, longest, {"PIN set successful", ""}, longest.c_str()},
        {"a PIN is set", [](auto& k) { k.SetPin("0000"); }, "1234",
         {"PIN set failed - PIN has already been set.", "Error"}, "0000"},
        {"the policy wants 6", [](auto& k) { k.minPinLength = 6; }, "12345",
         {"PIN set failed - the authenticator's PIN policy does not allow this PIN.", "Error"},
         nullptr},
    };
    for (const auto& c : cases) {
        fidosim::Authenticator key("sim:0", kProduct);
        c.prepare(key);
        Attach({&key});
        qorvtest::DialogScript script;
        // An empty current PIN and the same PIN twice, then exactly one result box; a first PIN
        // needs no current PIN.
        script.Run<ChangePasswordDlg>(Type({"", c.pin, c.pin})).ExpectMessageBox();
        Press(CFIDO2SettingsDlg::ID_SET_PIN);
        ASSERT_EQ(script.boxes().size(), 1u) << c.name;
        EXPECT_EQ(script.boxes()[0].message, wxString(c.outcome.message) + kNamed) << c.name;
        EXPECT_EQ(script.boxes()[0].caption, c.outcome.caption) << c.name;
        if (c.pinAfter != nullptr)
            EXPECT_TRUE(key.PinIs(c.pinAfter)) << c.name;
        else
            EXPECT_FALSE(key.HasPin()) << c.name;
        // Success or failure, the key must end up closed, so the last log entry is "close" in
        // every case.
        EXPECT_EQ(key.log.back(), "close") << c.name;
    }
}

TEST_F(Fido2Test, TheNewPinIsAskedTwiceAndMustFitBeforeTheAuthenticatorHearsOfIt) {
    wxString accents;
    for (int i = 0; i < 32; ++i)
        accents += wxString::FromUTF8("\xc3\xa9");  // 64 bytes
    const struct {
        PinForm form;
        const char* message;
    } cases[] = {
        {{"", "123", "123"}, "PIN too short - a PIN has 4 to 63 bytes of UTF-8 text."},
        {{"", wxString(64, '1'), wxString(64, '1')},
         "PIN too long - a PIN has 4 to 63 bytes of UTF-8 text."},
        {{"", accents, accents},
         "PIN too long - a PIN has 4 to 63 bytes of UTF-8 text.\n"
         "Each character outside ASCII counts as two to four."},
        {{"", "1234", "1243"}, "The new passwords do not match"},
    };
    fidosim::Authenticator key("sim:0", kProduct);
    Attach({&key});
    for (const auto& c : cases) {
        qorvtest::DialogScript script;
        bool stayedOpen = false;
        script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& d) {
            EXPECT_FALSE(d.m_currentPasswordCtrl->IsShown()) << "a first PIN needs no current";
            Type(c.form)(d);
            // Read right after Type has pressed OK. The refusal box has already been answered
            // inside that press, so the form is still modal only if it rejected the input.
            stayedOpen = d.IsModal();
        });
        script.ExpectMessageBox();
        Press(CFIDO2SettingsDlg::ID_SET_PIN);
        EXPECT_TRUE(stayedOpen) << c.message;
        ASSERT_EQ(script.boxes().size(), 1u) << c.message;
        // Compared as UTF-8 against plain literals with no kNamed suffix: the form's own refusals
        // do not name the authenticator.
        EXPECT_EQ(script.boxes()[0].message.utf8_string(), c.message);
    }
    EXPECT_EQ(Joined(key.log), "") << "no traffic after a refused or cancelled form";
    EXPECT_FALSE(key.HasPin());
}

// A fresh key has 8 retries. One wrong PIN leaves 7. The third-in-a-row case makes two wrong tries
// in prepare (8 to 6), and the dialog's try makes 5. With 1 retry left, a wrong PIN blocks the key
// at 0. With 0 left, even the right PIN fails. The 8-digit policy refuses a 6-digit new PIN and
// leaves the retries at 8.
TEST_F(Fido2Test, ChangePin) {
    const struct {
        const char* name;
        std::function<void(fidosim::Authenticator&)> prepare;
        PinForm form;
        Outcome outcome;
        const char* pinAfter;
        int retriesAfter;
    } cases[] = {
        {"the right PIN", [](auto& k) { k.SetPin("1234"); }, {"1234", "567890", "567890"},
         {"PIN change successful", ""}, "567890", 8},
        {"a wrong PIN", [](auto& k) { k.SetPin("1234"); }, {"4321", "567890", "567890"},
         {"PIN change failed - incorrect old PIN.", "Error"}, "1234", 7},
        {"the third wrong PIN in a row",
         [](auto& k) {
             k.SetPin("1234");
             for (int i = 0; i < 2; ++i)
                 RunFidoCommand(Attached(k), FidoCommand::ChangePin, "5678", "0000");
         },
         {"4321", "567890", "567890"},
         {"PIN change failed - too many wrong PINs in a row. Unplug the authenticator and plug "
          "it in again before the next try.",
          "Error"},
         "1234", 5},
        {"the last retry",
         [](auto& k) {
             k.SetPin("1234");
             k.SetRetries(1);
         },
         {"4321", "567890", "567890"},
         {"PIN change failed - the PIN is blocked after too many wrong PINs. Only a reset of "
          "the authenticator makes it usable again.",
          "Error"},
         "1234", 0},
        {"no retries left",
         [](auto& k) {
             k.SetPin("1234");
             k.SetRetries(0);
         },
         {"1234", "567890", "567890"},
         {"PIN change failed - the PIN is blocked after too many wrong PINs. Only a reset of "
          "the authenticator makes it usable again.",
          "Error"},
         "1234", 0},
        {"the policy wants 8",
         [](auto& k) {
             k.SetPin("12345678");
             k.minPinLength = 8;
         },
         {"12345678", "567890", "567890"},
         {"PIN change failed - the authenticator's PIN policy does not allow this PIN.", "Error"},
         "12345678", 8},
    };
    for (const auto& c : cases) {
        fidosim::Authenticator key("sim:0", kProduct);
        c.prepare(key);
        key.log.clear();
        Attach({&key});
        qorvtest::DialogScript script;
        script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& d) {
            EXPECT_EQ(d.GetTitle(), "Change Authenticator PIN");
            // The form must name the key before anything is typed, so the user knows which
            // authenticator's PIN is asked for.
            EXPECT_EQ(d.m_explanation->GetLabel(),
                      wxString("Change the Authenticator PIN. The existing PIN is required.") +
                          kNamed);
            Type(c.form)(d);
        });
        script.ExpectMessageBox();
        Press(CFIDO2SettingsDlg::ID_CHANGE_PIN);
        ASSERT_EQ(script.boxes().size(), 1u) << c.name;
        EXPECT_EQ(script.boxes()[0].message, wxString(c.outcome.message) + kNamed) << c.name;
        EXPECT_EQ(script.boxes()[0].caption, c.outcome.caption) << c.name;
        EXPECT_TRUE(key.PinIs(c.pinAfter)) << c.name;
        EXPECT_EQ(key.Retries(), c.retriesAfter) << c.name;
        // Every case, including blocked and policy failures, runs the whole sequence up to
        // changePIN: these refusals come from the key's answer, not from the form.
        EXPECT_EQ(Joined(key.log),
                  "open, INIT, getInfo, clientPIN getKeyAgreement, clientPIN changePIN, close")
            << c.name;
    }
}

// The form rejects the empty field itself, so the retry count stays at a fresh key's 8 and the log
// stays empty.
TEST_F(Fido2Test, AnEmptyCurrentPinIsRefusedByTheForm) {
    fidosim::Authenticator key("sim:0", kProduct);
    key.SetPin("1234");
    key.log.clear();
    Attach({&key});
    qorvtest::DialogScript script;
    bool stayedOpen = false;
    script.Run<ChangePasswordDlg>([&](ChangePasswordDlg& d) {
        Type({"", "567890", "567890"})(d);
        stayedOpen = d.IsModal();
    });
    script.ExpectMessageBox();
    Press(CFIDO2SettingsDlg::ID_CHANGE_PIN);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(script.boxes().size(), 1u);
    EXPECT_EQ(script.boxes()[0].message, "Please fill in \"Current PIN\".");
    EXPECT_EQ(Joined(key.log), "") << "the authenticator never saw it";
    EXPECT_TRUE(key.PinIs("1234"));
    EXPECT_EQ(key.Retries(), 8);
}

// `answers` queues the simulated key's replies to reset, and an empty queue lets the reset
// succeed. `pinAfter` is true wherever a failed reset must leave the PIN in place.
TEST_F(Fido2Test, Reset) {
    const struct {
        const char* name;
        std::deque<uint8_t> answers;
        Outcome outcome;
        bool pinAfter;
    } cases[] = {
        {"confirmed", {}, {"Reset successful", ""}, false},
        {"denied", {0x27}, {"Device reset failed - button was not pressed.", "Error"}, true},
        {"not touched in time", {0x2F},
         {"Device reset failed - the authenticator was not touched in time.", "Error"}, true},
        {"too late after plugging in", {0x30},
         {"Device reset failed - the authenticator allows a reset only in the first seconds "
          "after it is plugged in. Unplug it, plug it in again and reset it at once.",
          "Error"},
         true},
        {"another answer", {0x01}, {"Device reset failed.", "Error"}, true},
        // A reset takes no PIN, so the answer for a wrong one names none.
        {"the answer for a wrong PIN", {0x33}, {"Device reset failed.", "Error"}, true},
    };
    for (const auto& c : cases) {
        fidosim::Authenticator key("sim:0", kProduct);
        key.SetPin("1234");
        key.resetAnswers = c.answers;
        Attach({&key});
        qorvtest::DialogScript script;
        // The first box is the confirmation, answered Yes; the second records the result.
        script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
        Press(CFIDO2SettingsDlg::ID_RESET);
        ASSERT_EQ(script.boxes().size(), 2u) << c.name;
        EXPECT_EQ(script.boxes()[0].caption, "Confirm reset");
        // DefaultButton reads wxNO_DEFAULT from the recorded style, so pressing Enter at the
        // confirmation answers No.
        EXPECT_EQ(script.boxes()[0].DefaultButton(), wxID_NO) << "Enter does not reset";
        EXPECT_EQ(script.boxes()[0].message,
                  "All registered account data and the authenticator PIN will be cleared. \n"
                  "For Varkelon devices, press the authenticator button and click Yes to "
                  "continue. Other FIDO2 devices may require the device to be unplugged and "
                  "re-inserted.\n" +
                      wxString(kNamed));
        EXPECT_EQ(script.boxes()[1].message, wxString(c.outcome.message) + kNamed) << c.name;
        EXPECT_EQ(script.boxes()[1].caption, c.outcome.caption) << c.name;
        EXPECT_EQ(key.HasPin(), c.pinAfter) << c.name;
        // A reset sends no PIN protocol: after getInfo comes only reset, whatever the key answers.
        EXPECT_EQ(Joined(key.log), "open, INIT, getInfo, reset, close") << c.name;
    }
}

// An authenticator may wait for its user's touch before it answers a reset: the window's
// events are handled meanwhile, under a progress dialog that offers no Cancel (a reset
// stopped half-way could leave the authenticator half-done).
TEST_F(Fido2Test, TheResetWaitsForTheAuthenticatorOffTheWindow) {
    fidosim::Authenticator key("sim:0", kProduct);
    key.SetPin("1234");
    std::promise<void> touched;
    std::shared_future<void> touch = touched.get_future().share();
    // The key blocks inside reset until the promise is set; the progress callback sets it after
    // reading the dialog, which ends the wait.
    key.whileResetting = [touch] { touch.wait_for(std::chrono::minutes(3)); };  // no hang
    Attach({&key});
    wxString shown;
    // Starts true so that a callback that never runs fails the check at 313 instead of passing it.
    bool offeredCancel = true;
    // Runs while the reset job is in progress and records the progress dialog's message and
    // whether it has a Cancel button, before releasing the key.
    qorvtest::WhileTheNextJobRuns(dialog, [&](wxGenericProgressDialog* progress) {
        ASSERT_NE(progress, nullptr);
        shown = progress->GetMessage();
        offeredCancel = progress->FindWindow(wxID_CANCEL) != nullptr;
        touched.set_value();
    });
    qorvtest::DialogScript script;
    script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    Press(CFIDO2SettingsDlg::ID_RESET);
    EXPECT_EQ(shown, "Please wait while the authenticator is reset...");
    EXPECT_FALSE(offeredCancel);
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_EQ(script.boxes()[1].message, wxString("Reset successful") + kNamed);
    EXPECT_FALSE(key.HasPin());
}

TEST_F(Fido2Test, NoMeansNothingIsSent) {
    fidosim::Authenticator key("sim:0", kProduct);
    key.SetPin("1234");
    Attach({&key});
    qorvtest::DialogScript script;
    script.ExpectMessageBox(wxID_NO);
    Press(CFIDO2SettingsDlg::ID_RESET);
    // The act never presses OK, so RunDialog ends the form with wxID_CANCEL; the confirm field is
    // left empty as well.
    script.Run<ChangePasswordDlg>([](ChangePasswordDlg& d) {
        d.m_currentPasswordCtrl->SetValue("1234");
        d.m_newPasswordCtrl->SetValue("5678");
    });  // cancelled
    Press(CFIDO2SettingsDlg::ID_CHANGE_PIN);
    // Neither the No at the confirmation nor the cancelled form reaches the key.
    EXPECT_EQ(Joined(key.log), "");
    EXPECT_TRUE(key.PinIs("1234"));
}

// Nothing is attached here, so each button must stop at one error box. A form or confirmation
// would be an unexpected dialog and fail the script.
TEST_F(Fido2Test, WithoutAuthenticatorsEveryCommandSaysSoAndAsksNothing) {
    for (const int button :
         {CFIDO2SettingsDlg::ID_SET_PIN, CFIDO2SettingsDlg::ID_CHANGE_PIN,
          CFIDO2SettingsDlg::ID_RESET}) {
        qorvtest::DialogScript script;
        script.ExpectMessageBox();
        Press(button);
        ASSERT_EQ(script.boxes().size(), 1u);
        EXPECT_EQ(script.boxes()[0].message, "No devices found.");
        EXPECT_EQ(script.boxes()[0].caption, "Error");
    }
}

// The log shows how far each case got: U2F only stops after INIT, protocol 1 stops after getInfo,
// a failed open leaves just "open" with no close, and a silent key is closed after INIT. The
// set-PIN form is filled first each time, because the script runs it before any device is
// examined.
TEST_F(Fido2Test, KeysThatAreNotCtap2AuthenticatorsAreLeftAlone) {
    const struct {
        const char* name;
        std::function<void(fidosim::Authenticator&)> prepare;
        const char* message;
        const char* log;
    } cases[] = {
        {"U2F only", [](auto& k) { k.cbor = false; }, "Not a compatible FIDO2 Authenticator.",
         "open, INIT, close"},
        {"CTAPHID protocol 1", [](auto& k) { k.protocol = 1; }, "Not a FIDO2 Authenticator.",
         "open, INIT, getInfo, close"},
        {"cannot be opened", [](auto& k) { k.openFails = true; },
         "Failed to open device connection.", "open"},
        {"silent", [](auto& k) { k.silent = true; },
         "Failed to open device connection.", "open, INIT, close"},
    };
    for (const auto& c : cases) {
        fidosim::Authenticator key("sim:0", kProduct);
        c.prepare(key);
        Attach({&key});
        qorvtest::DialogScript script;
        script.Run<ChangePasswordDlg>(Type({"", "1234", "1234"})).ExpectMessageBox();
        Press(CFIDO2SettingsDlg::ID_SET_PIN);
        ASSERT_EQ(script.boxes().size(), 1u) << c.name;
        EXPECT_EQ(script.boxes()[0].message, wxString(c.message) + kNamed) << c.name;
        EXPECT_EQ(script.boxes()[0].caption, "Error") << c.name;
        EXPECT_EQ(Joined(key.log), c.log) << c.name;
        EXPECT_FALSE(key.HasPin()) << c.name;
    }
}

TEST_F(Fido2Test, ASilentAuthenticatorEndsTheCommandWithinItsBound) {
    const struct {
        int button;
        const char* silentFrom;
        const char* message;
        int longestWait;  // ms
    } cases[] = {
        {CFIDO2SettingsDlg::ID_SET_PIN, "clientPIN setPIN",
         "PIN set failed - the authenticator did not answer.", 5000},
        {CFIDO2SettingsDlg::ID_RESET, "reset",
         "Device reset failed - the authenticator did not answer.", 30000},
    };
    for (const auto& c : cases) {
        fidosim::Authenticator key("sim:0", kProduct);
        // The key stops answering from this command on, so the dialog must give up on its own.
        key.silentFrom = c.silentFrom;
        Attach({&key});
        qorvtest::DialogScript script;
        // A reset needs Yes at the confirmation before any traffic, while Set PIN needs the form
        // filled; either way the last box is the result.
        if (c.button == CFIDO2SettingsDlg::ID_RESET)
            script.ExpectMessageBox(wxID_YES);
        else
            script.Run<ChangePasswordDlg>(Type({"", "1234", "1234"}));
        script.ExpectMessageBox();
        Press(c.button);
        EXPECT_EQ(script.boxes().back().message, wxString(c.message) + kNamed);
        // Each receive timeout the io hook was given, in ms, must be bounded: at most 5 s while
        // setting a PIN and 30 s for a reset, which may wait for a touch.
        ASSERT_FALSE(key.receiveWaits.empty());
        for (const int wait : key.receiveWaits) {
            EXPECT_GT(wait, 0) << "never without a limit";
            EXPECT_LE(wait, c.longestWait);
        }
    }
}

TEST_F(Fido2Test, WithSeveralAuthenticatorsTheUserChoosesOneAndEveryQuestionNamesIt) {
    fidosim::Authenticator first("sim:0", "First Key");
    fidosim::Authenticator second("sim:1", "Second Key");
    first.SetPin("1111");
    second.SetPin("2222");
    // Two keys make the dialog ask which one to use before anything else.
    Attach({&first, &second});

    qorvtest::DialogScript script;
    wxArrayString offered;
    script.Run<wxSingleChoiceDialog>([&](wxSingleChoiceDialog& d) {
        for (wxWindow* child : d.GetChildren())
            if (auto* list = dynamic_cast<wxListBox*>(child))
                offered = list->GetStrings();
        // Index 1 picks "Second Key (sim:1)"; the confirmation and result boxes must then name
        // that key.
        d.SetSelection(1);
        qorvtest::Press(d, wxID_OK);
    });
    script.ExpectMessageBox(wxID_YES).ExpectMessageBox();
    Press(CFIDO2SettingsDlg::ID_RESET);
    EXPECT_EQ(offered, wxArrayString(2, std::array<const char*, 2>{"First Key (sim:0)",
                                                                   "Second Key (sim:1)"}
                                             .data()));
    ASSERT_EQ(script.boxes().size(), 2u);
    EXPECT_TRUE(script.boxes()[0].message.EndsWith("\nAuthenticator: Second Key (sim:1)"));
    EXPECT_EQ(script.boxes()[1].message, "Reset successful\nAuthenticator: Second Key (sim:1)");
    EXPECT_FALSE(second.HasPin());
    EXPECT_TRUE(first.PinIs("1111")) << "the other key is untouched";
    // The unchosen key is never opened, not even to build the list, whose names come from the
    // device records.
    EXPECT_EQ(Joined(first.log), "");

    qorvtest::DialogScript cancelled;
    // Cancelling the choice must end Set PIN with no form or box, since any further dialog would
    // be unexpected.
    cancelled.Expect<wxSingleChoiceDialog>([](wxSingleChoiceDialog&) { return wxID_CANCEL; });
    Press(CFIDO2SettingsDlg::ID_SET_PIN);
    EXPECT_EQ(Joined(first.log), "");
}

TEST_F(Fido2Test, TheCommandOpensTheDialogWithoutADevice) {
    qorvtest::OpenedWindow opened;
    qorvtest::DialogScript script;
    script.Run<CFIDO2SettingsDlg>([](CFIDO2SettingsDlg& d) {
        EXPECT_EQ(d.GetTitle(), "FIDO2 Authenticator");
        qorvtest::Press(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    // Sends the main window's menu command with no device attached; the settings dialog still
    // opens, and OK ends its modal loop.
    opened.Command(wxEVT_MENU, CMainWindow::ID_FIDO2_SETTINGS);
}

}  // namespace
