// The device guard, the user password and its cache, and token initialisation, against the
// simulated device; every outcome is checked on the token through PKCS#11.
#include <gtest/gtest.h>

#include <wx/textctrl.h>

#include "dialog_script.h"
#include "initializedlg.h"
#include "main_window_helpers.h"
#include "qorv.h"
#include "sim_device.h"
#include "sim_test_support.h"
#include "test_env.h"

namespace {

using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

const char* const kFirst = "QV00000000000001";
const char* const kSecond = "QV00000000000002";

// A device whose token starts uninitialised, so the guard offers to initialise it and
// InitializeToken does not ask to erase it first.
DeviceSpec Blank(const char* serial) {
    DeviceSpec spec{serial};
    spec.initialised = false;
    return spec;
}

// What the initialisation dialog is filled in with.
struct InitForm {
    // Every default is valid: both passwords are 8 to 16 bytes, the limits asserted from this
    // token below, and each confirmation matches. Each refusal case changes just one thing from
    // here.
    wxString label = "Ops token";
    wxString admin = "adminpass2";
    wxString adminConfirm = "adminpass2";
    wxString user = "userpass2";
    wxString userConfirm = "userpass2";
};

// Writes all five controls directly and presses nothing, so the dialog stays open until the caller
// presses a button. CancelledInitialisationTouchesNothing depends on that.
void Fill(CInitializeDlg& d, const InitForm& form) {
    d.m_labelCtrl->SetValue(form.label);
    d.m_adminPasswordCtrl->SetValue(form.admin);
    d.m_adminConfirmCtrl->SetValue(form.adminConfirm);
    d.m_userPasswordCtrl->SetValue(form.user);
    d.m_userConfirmCtrl->SetValue(form.userConfirm);
}

// Fills in the initialisation dialog and presses OK.
std::function<void(CInitializeDlg&)> Submit(const InitForm& form) {
    // The form is captured by copy, so the returned function stays valid after the temporary
    // InitForm() at each call site is gone.
    return [form](CInitializeDlg& d) {
        Fill(d, form);
        qorvtest::Press(d, wxID_OK);
    };
}

// Opens a session of its own on the serial's slot and returns the raw PKCS#11 code, so tests
// compare it with CKR_OK and not with what the window reports.
CK_RV Login(const SimDevice& sim, const std::string& serial, CK_USER_TYPE who,
            const std::string& pin) {
    qorvtest::Cryptoki p11(sim.functions());
    const CK_SESSION_HANDLE session = p11.openSession(sim.slotOf(serial));
    return p11.login(session, who, pin);
}

// Reads the token through PKCS#11 rather than through the window, so what a test checks is what
// the device holds.
CK_TOKEN_INFO TokenInfo(const SimDevice& sim, const std::string& serial) {
    qorvtest::Cryptoki p11(sim.functions());
    return p11.tokenInfo(sim.slotOf(serial));
}

// The token's label field is fixed in size, padded with blanks and has no terminator, so all
// sizeof bytes are kept. For example, "Ops token" is 9 characters and comes back followed by 23
// blanks, making 32.
std::string Label(const CK_TOKEN_INFO& info) {
    return std::string(reinterpret_cast<const char*>(info.label), sizeof info.label);
}

// Each test gets a fresh environment and a DialogScript. Before it calls the code that shows boxes
// and dialogs, it queues the answers to them in the order they will appear.
class DeviceGuardTest : public testing::Test {
protected:
    qorvtest::TestEnv env;
    qorvtest::DialogScript dialogs;
};

// With the simulator told to attach no device, the guard shows exactly one Error box and reports
// the device as not ready.
TEST_F(DeviceGuardTest, NoDeviceIsRefused) {
    SimDevice sim({DeviceSpec{kFirst}});
    sim.control("attach 0");
    qorvtest::OpenedWindow opened;
    dialogs.ExpectMessageBox();
    EXPECT_FALSE(opened.window->CheckDeviceReady());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].message, "No devices detected");
    EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
}

// Clearing the log after the window has opened leaves only the guard's own calls. An empty log
// shows that it decided from what the window already knew, without any PKCS#11 call.
TEST_F(DeviceGuardTest, AnInitialisedDevicePassesWithoutAWord) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    sim.control("calls clear");
    EXPECT_TRUE(opened.window->CheckDeviceReady());
    EXPECT_EQ(sim.control("calls"), "");
}

// Answering No to the question returns false, and the token's flags show it was never initialised.
TEST_F(DeviceGuardTest, ABlankDeviceIsLeftAloneWhenTheUserDeclines) {
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectMessageBox(wxID_NO);
    EXPECT_FALSE(opened.window->CheckDeviceReady());
    EXPECT_EQ(dialogs.boxes()[0].caption, "Initialize the device");
    EXPECT_EQ(dialogs.boxes()[0].message,
              "This device has not been initialized yet.\nInitialization is the process of "
              "configuring the PKCS11 functionality of the device and allows you to select the "
              "Admin and User passwords.\nDo you want to initialize it now?");
    EXPECT_FALSE(TokenInfo(sim, kFirst).flags & CKF_TOKEN_INITIALIZED);
}

// The second of two devices is blank and selected. Three answers are queued in order: Yes to the
// question, the filled form, and OK to the success box.
TEST_F(DeviceGuardTest, InitialisingFromTheGuardGoesOnWithThatDevice) {
    SimDevice sim({DeviceSpec{kFirst}, Blank(kSecond)});
    qorvtest::OpenedWindow opened;
    opened.Choose(1);
    dialogs.ExpectMessageBox(wxID_YES);
    dialogs.Run<CInitializeDlg>(Submit(InitForm()));
    dialogs.ExpectMessageBox();
    EXPECT_TRUE(opened.window->CheckDeviceReady());
    EXPECT_EQ(dialogs.boxes().back().message, "Device Initialized.");
    EXPECT_EQ(dialogs.boxes().back().caption, "Success");

    // After initialising, the selection and slot must still be the blank device's, not the first
    // device's.
    EXPECT_EQ(opened.deviceList()->GetStringSelection(), kSecond) << "the command goes on here";
    EXPECT_EQ(opened.window->GetSelectedSlot(), sim.slotOf(kSecond));
    EXPECT_TRUE(opened.pageText().find("Initialized:\nYes") != std::string::npos);
    const CK_TOKEN_INFO info = TokenInfo(sim, kSecond);
    EXPECT_EQ(Label(info), "Ops token                       ");
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(Login(sim, kSecond, CKU_USER, "userpass2"), CKR_OK);
    EXPECT_EQ(Login(sim, kSecond, CKU_SO, "adminpass2"), CKR_OK);
}

// Each row: what the user types (or pastes: the fields take any length), and the message
// that keeps the dialog open.
TEST_F(DeviceGuardTest, InitialisationRefusesWhatDoesNotFitBeforeTheTokenIsTouched) {
    // Nine é characters are 18 UTF-8 bytes, which is over the maximum of 16 although they are only
    // nine characters. The length check therefore counts bytes.
    const wxString tooLongInBytes = wxString::FromUTF8(
        "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // 18 bytes
    // Starts from the valid defaults and applies one change, so each row fails for the reason its
    // message names.
    auto with = [](auto change) {
        InitForm form;
        change(form);
        return form;
    };
    const struct {
        InitForm form;
        const char* message;
    } cases[] = {
        {with([](InitForm& f) { f.admin = f.adminConfirm = "abc"; }),
         "The admin password is too short - the minimum length is 8"},
        {with([&](InitForm& f) { f.admin = f.adminConfirm = tooLongInBytes; }),
         "The admin password is too long - the maximum length is 16\n"
         "Each character outside ASCII counts as two to four."},
        {with([](InitForm& f) { f.adminConfirm = "adminpass3"; }),
         "The admin passwords do not match"},
        {with([](InitForm& f) { f.user = f.userConfirm = "abc"; }),
         "The user password is too short - the minimum length is 8"},
        {with([&](InitForm& f) { f.user = f.userConfirm = tooLongInBytes; }),
         "The user password is too long - the maximum length is 16\n"
         "Each character outside ASCII counts as two to four."},
        {with([](InitForm& f) { f.userConfirm = "Userpass2"; }),
         "The user passwords do not match"},
        {with([](InitForm& f) { f.admin = f.adminConfirm = "abc"; f.user = "x"; }),
         "The admin password is too short - the minimum length is 8"},
        {with([](InitForm& f) { f.admin = f.adminConfirm = "adminpassword0123"; }),
         "The admin password is too long - the maximum length is 16"},
        {with([](InitForm& f) { f.label = wxString('L', 33); }),
         "The label is too long - the maximum length is 32"},
        {with([](InitForm& f) {
             // 31 ASCII characters plus é make 32 characters but 33 bytes, one over the label's
             // 32. This is why the message carries the note about non-ASCII characters.
             f.label = wxString::FromUTF8("0123456789abcdef0123456789abcde\xc3\xa9");
         }),
         "The label is too long - the maximum length is 32\n"
         "Each character outside ASCII counts as two to four."},
    };
    // The rows include admin "abc" with user "x", which expects only the admin message, and
    // "adminpassword0123", 17 ASCII bytes, which expects no non-ASCII note.
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
    // The messages quote the token's limits, so these assertions tie the expected text to this
    // token.
    ASSERT_EQ(info.ulMinPinLen, 8u);
    ASSERT_EQ(info.ulMaxPinLen, 16u);
    // The log is cleared after the setup reads, so the final check sees only what the refused
    // attempts sent.
    sim.control("calls clear");
    // A fresh script per row keeps one row's queued answers from reaching the next.
    for (const auto& c : cases) {
        qorvtest::DialogScript script;
        bool stayedOpen = false;
        script.Run<CInitializeDlg>([&](CInitializeDlg& d) {
            Fill(d, c.form);
            qorvtest::Press(d, wxID_OK);
            // Read right after OK is pressed: still modal means validation refused the form and
            // kept the dialog open.
            stayedOpen = d.IsModal();
        });
        script.ExpectMessageBox();
        EXPECT_FALSE(InitializeToken(&info, opened.window, sim.slotOf(kFirst)));
        EXPECT_TRUE(stayedOpen) << c.message;
        ASSERT_EQ(script.boxes().size(), 1u);
        // Compared as UTF-8 because the expected messages are narrow literals.
        EXPECT_EQ(script.boxes()[0].message.utf8_string(), c.message);
        EXPECT_EQ(script.boxes()[0].caption, "Error");
    }
    // None of the refused forms sent any call to the device.
    EXPECT_EQ(sim.control("calls"), "") << "nothing reached the device";
}

// An empty label is stored as 32 blanks. 30 ASCII characters plus é fill exactly 32 bytes, so no
// blank is added. "Kühl" is 5 bytes, so 27 blanks follow it.
TEST_F(DeviceGuardTest, LabelsArePaddedWithBlanksToTheTokensField) {
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"", "                                "},
        {"0123456789abcdef0123456789abcd\xc3\xa9", "0123456789abcdef0123456789abcd\xc3\xa9"},
        {"K\xc3\xbchl", "K\xc3\xbchl                           "},
    };
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    for (const auto& c : cases) {
        InitForm form;
        form.label = wxString::FromUTF8(c.typed);
        // Read again on each pass: after the first pass the token is initialised, so the erase
        // question appears and is answered Yes.
        CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
        qorvtest::DialogScript script;
        script.Run<CInitializeDlg>(Submit(form));
        if (info.flags & CKF_TOKEN_INITIALIZED)
            script.ExpectMessageBox(wxID_YES);  // erasing the token asks first
        script.ExpectMessageBox();
        EXPECT_TRUE(InitializeToken(&info, opened.window, sim.slotOf(kFirst)));
        // InitializeToken rewrites the caller's CK_TOKEN_INFO after initialising, so the label is
        // seen there as well as on the token.
        EXPECT_EQ(Label(info), c.stored) << "the caller's record is refreshed";
        EXPECT_EQ(Label(TokenInfo(sim, kFirst)), c.stored);
    }
}

TEST_F(DeviceGuardTest, AUserPasswordThatCannotBeSetIsAFailure) {
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
    // The simulated C_InitPIN returns code 6. The box prints the code in hex without a prefix, as
    // "code 6".
    sim.control("inject C_InitPIN 0x6");
    sim.control("calls clear");
    dialogs.Run<CInitializeDlg>(Submit(InitForm())).ExpectMessageBox();
    EXPECT_FALSE(InitializeToken(&info, opened.window, sim.slotOf(kFirst)));
    EXPECT_EQ(dialogs.boxes()[0].message, "Failed to set user password, code 6");
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_FALSE(info.flags & CKF_USER_PIN_INITIALIZED);
    // Both simulator counters are back at 0, so the failure path still closes the sessions and the
    // module it opened.
    EXPECT_EQ(sim.counter("sessions"), 0);
    EXPECT_EQ(sim.counter("initialized"), 0);
    // The token is the one asked for before it is initialised. Every session on the slot is
    // closed, then the token read, however the password went.
    std::vector<std::string> called;
    // Takes the text of each log line up to its first space as the name of the function called.
    const std::string log = sim.control("calls");
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1)
        called.push_back(log.substr(at, log.find(' ', at) - at));
    EXPECT_EQ(called, (std::vector<std::string>{"C_Initialize", "C_GetTokenInfo", "C_InitToken",
                                                "C_OpenSession", "C_Login", "C_InitPIN",
                                                "C_CloseAllSessions", "C_GetTokenInfo",
                                                "C_Finalize"}))
        << log;
}

TEST_F(DeviceGuardTest, ARefusedInitialisationLeavesTheTokenBlank) {
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
    // A refused C_InitToken is reported in hex: 0xa0 appears as "code a0". The token stays blank.
    sim.control("inject C_InitToken 0xa0");
    dialogs.Run<CInitializeDlg>(Submit(InitForm())).ExpectMessageBox();
    EXPECT_FALSE(InitializeToken(&info, opened.window, sim.slotOf(kFirst)));
    EXPECT_EQ(dialogs.boxes()[0].message, "Failed to initialize the HSM, code a0");
    EXPECT_FALSE(TokenInfo(sim, kFirst).flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(sim.counter("initialized"), 0);
}

// The main window's initialisation is the form's: the token initialised with the label and
// both passwords typed, and the caller's record read again.
TEST_F(DeviceGuardTest, TheMainWindowInitialisesThroughTheForm) {
    // The window's static entry point goes through the same form and leaves the same token and
    // record as InitializeToken.
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
    dialogs.Run<CInitializeDlg>(Submit(InitForm())).ExpectMessageBox();
    EXPECT_TRUE(CMainWindow::InitializeDevice(&info, opened.window, sim.slotOf(kFirst)));
    EXPECT_EQ(dialogs.boxes()[0].message, "Device Initialized.");
    EXPECT_EQ(Label(info), "Ops token                       ");
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
    EXPECT_EQ(Login(sim, kFirst, CKU_USER, "userpass2"), CKR_OK);
    EXPECT_EQ(Login(sim, kFirst, CKU_SO, "adminpass2"), CKR_OK);
}

TEST_F(DeviceGuardTest, CancelledInitialisationTouchesNothing) {
    SimDevice sim({Blank(kFirst)});
    qorvtest::OpenedWindow opened;
    CK_TOKEN_INFO info = TokenInfo(sim, kFirst);
    sim.control("calls clear");
    // The form is filled but OK is never pressed, so InitializeToken returns false and the call
    // log shows that nothing reached the device.
    dialogs.Run<CInitializeDlg>([](CInitializeDlg& d) { Fill(d, InitForm()); });
    EXPECT_FALSE(InitializeToken(&info, opened.window, sim.slotOf(kFirst)));
    EXPECT_EQ(sim.control("calls"), "");
}

// The same fixture under another name, to group the tests of the cached user password.
class PasswordCacheTest : public DeviceGuardTest {};

using qorvtest::kTokenRead;

// The first ask prompts and checks the password. The zero counters show that its session and
// module were closed again. The second ask answers from the cache after only reading which token
// is present.
TEST_F(PasswordCacheTest, TheSecondAskForTheSameDeviceOnlyReadsWhichTokenIsThere) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectPassword("userpass1");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    EXPECT_EQ(dialogs.prompts()[0].message, "Please enter the user password");
    EXPECT_EQ(dialogs.prompts()[0].caption, "User password required");
    EXPECT_EQ(sim.counter("initialized"), 0);
    EXPECT_EQ(sim.counter("sessions"), 0);

    sim.control("calls clear");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    EXPECT_EQ(sim.control("calls"), kTokenRead) << "no login, no session";
}

// Cancel returns an empty password and caches nothing, so the next ask prompts again. Going back
// to the first device prompts once more, four prompts in all, which shows the cache holds one
// device's password at a time.
TEST_F(PasswordCacheTest, AnotherDeviceAsksAgainAndNeverGetsTheFirstOnesPassword) {
    DeviceSpec second{kSecond};
    second.userPin = "otherpass";
    SimDevice sim({DeviceSpec{kFirst}, second});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectPassword("userpass1");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");

    opened.Choose(1);
    dialogs.ExpectPassword("", wxID_CANCEL);
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "") << "cancel means no password";
    dialogs.ExpectPassword("otherpass");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "otherpass");

    opened.Choose(0);
    dialogs.ExpectPassword("userpass1");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
    EXPECT_EQ(dialogs.prompts().size(), 4u);
}

// A wrong password yields an Error box and an empty result. Nothing is cached, so the next ask
// prompts again.
TEST_F(PasswordCacheTest, AWrongPasswordIsToldAndNotKept) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectPassword("wrongpass").ExpectMessageBox();
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "");
    EXPECT_EQ(dialogs.boxes()[0].message,
              "Failed to login, incorrect password\nWrong user passwords have been entered: too "
              "many in a row lock the user password.");
    EXPECT_EQ(dialogs.boxes()[0].caption, "Error");
    EXPECT_EQ(sim.counter("sessions"), 0);
    EXPECT_EQ(sim.counter("initialized"), 0);

    dialogs.ExpectPassword("userpass1");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
}

// Each password refusal code drops the cached password. The next ask prompts, and cancelling it
// makes no login. An unrelated code such as CKR_DEVICE_ERROR keeps the cached password.
TEST_F(PasswordCacheTest, APasswordTheTokenRefusesLaterIsForgotten) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    // Changed elsewhere, locked, or expired: a command's login is refused, and the stale
    // password is never offered again.
    for (const CK_RV refusal : {CKR_PIN_INCORRECT, CKR_PIN_LOCKED, CKR_PIN_EXPIRED}) {
        SCOPED_TRACE(refusal);
        dialogs.ExpectPassword("userpass1");
        opened.window->GetUserPassword(opened.window);

        opened.window->ForgetRefusedPassword(refusal);
        sim.control("calls clear");
        dialogs.ExpectPassword("", wxID_CANCEL);
        EXPECT_EQ(opened.window->GetUserPassword(opened.window), "");
        EXPECT_EQ(sim.control("calls"), kTokenRead) << "no login";
    }

    dialogs.ExpectPassword("userpass1");
    opened.window->GetUserPassword(opened.window);
    opened.window->ForgetRefusedPassword(CKR_DEVICE_ERROR);  // not about the password
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass1");
}

// A refresh with no device attached wipes the cache. A later ask shows "No device selected.", and
// after the device is attached again the next ask prompts instead of answering from the cache.
TEST_F(PasswordCacheTest, NoDeviceWipesTheCache) {
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectPassword("userpass1");
    opened.window->GetUserPassword(opened.window);

    sim.control("attach 0");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    dialogs.ExpectMessageBox();
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "");
    EXPECT_EQ(dialogs.boxes()[0].message, "No device selected.");

    sim.control("attach all");
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    dialogs.ExpectPassword("", wxID_CANCEL);
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "");
}

// A token reset elsewhere and initialised again from the guard has new passwords: the one
// known of it before is never offered to it.
TEST_F(PasswordCacheTest, AnInitialisationFromTheGuardForgetsThePasswordKnownBefore) {
    // The token is reset beneath the window, then the refresh makes the guard offer
    // initialisation, which is answered Yes, then the form, then OK. The next ask must prompt for
    // the new password rather than return the cached "userpass1".
    SimDevice sim({DeviceSpec{kFirst}});
    qorvtest::OpenedWindow opened;
    dialogs.ExpectPassword("userpass1");
    opened.window->GetUserPassword(opened.window);

    sim.control("press");
    ASSERT_EQ(g_vendor.u32FactoryReset(sim.slotOf(kFirst)), 0u);
    opened.Command(wxEVT_BUTTON, CMainWindow::ID_REFRESH);
    dialogs.ExpectMessageBox(wxID_YES).Run<CInitializeDlg>(Submit(InitForm())).ExpectMessageBox();
    ASSERT_TRUE(opened.window->CheckDeviceReady());

    dialogs.ExpectPassword("userpass2");
    EXPECT_EQ(opened.window->GetUserPassword(opened.window), "userpass2");
}

}  // namespace
