// The device administration service on the simulated device: what each operation leaves on
// the token and the device, and how it answers when the module, the token or the device
// refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device_admin.h"
#include "recording_log.h"
#include "sim_device.h"
#include "sim_test_support.h"

namespace {

using qorvtest::DeviceSpec;
using qorvtest::SimDevice;

// The admin and user passwords the tests treat as current on an initialised device; they log in
// with them and pass them as the current or the admin password.
const char* const kAdmin = "adminpass1";
const char* const kUser = "userpass1";

// Serials QV00000000000001 ... for `count` devices, each initialised with the default
// passwords unless `blank`.
std::vector<DeviceSpec> Devices(size_t count, bool blank = false) {
    std::vector<DeviceSpec> devices;
    for (size_t i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        // Pads the counter with zeros to 14 digits after the QV prefix, so i = 12 gives
        // QV00000000000012 and every serial is 16 characters long.
        DeviceSpec spec{"QV" + std::string(14 - number.size(), '0') + number};
        // A blank device starts uninitialised, which is what BlankDevice needs so that InitToken
        // meets a fresh token.
        spec.initialised = !blank;
        devices.push_back(spec);
    }
    return devices;
}

// Goes through its own qorvtest::Cryptoki over the simulator's function list, not through
// DeviceAdmin, and returns only the login's code; the session opened here is passed straight to
// the login.
CK_RV LoginOn(const SimDevice& sim, CK_SLOT_ID slot, CK_USER_TYPE who, const std::string& pin) {
    qorvtest::Cryptoki p11(sim.functions());
    return p11.login(p11.openSession(slot), who, pin);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Overlapping matches count too, because each search starts one character past the previous
    // match: Count("aaa", "aa") is 2.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Turns the fixed-width serialNumber field of the token info into a string with qorvtest::field,
// so it can be compared with the QV serials from Devices.
std::string Serial(const CK_TOKEN_INFO& info) {
    return qorvtest::field(info.serialNumber, sizeof info.serialNumber);
}

// Each test gets a fresh simulator built from the device list the constructor is given, plus the
// recording log that every DeviceAdmin in the test writes to.
class DeviceAdminTest : public testing::Test {
protected:
    explicit DeviceAdminTest(std::vector<DeviceSpec> devices = Devices(1)) : sim(devices) {}

    SimDevice sim;
    // Initialised after sim because members are built in declaration order; it is the slot of the
    // first device, whose serial Devices always produces first.
    const CK_SLOT_ID slot = sim.slotOf("QV00000000000001");
    RecordingLog log;
};

// A module that cannot be initialised answers every operation with its code, and nothing
// reaches the token or the device.
TEST_F(DeviceAdminTest, EveryOperationAnswersTheModulesCodeWhenItCannotBeInitialised) {
    // The failure is injected before the DeviceAdmin exists, so its construction is what meets the
    // refused C_Initialize, and result() reports it as CKR_DEVICE_ERROR.
    sim.control("inject C_Initialize 0x30");
    DeviceAdmin device(&log);
    EXPECT_EQ(device.result(), static_cast<CK_RV>(CKR_DEVICE_ERROR));
    // Cleared after construction, so the final check that the call log stays empty covers only the
    // operations below.
    sim.control("calls clear");
    CK_TOKEN_INFO info{};
    TokenConfig config{};
    TokenList list;
    std::string error, image;
    // Each operation is wrapped to return unsigned long, which both the CK_RV and the uint32_t
    // results convert to, so one loop can compare them all with CKR_DEVICE_ERROR.
    const std::function<unsigned long()> operations[] = {
        [&] { return device.ListTokens(list, error); },
        [&] { return device.ReadTokenInfo(slot, info); },
        [&] { return device.Login(slot, CKU_USER, kUser, CKF_SERIAL_SESSION, error); },
        [&] {
            // An all-zero 32-byte label is enough here, because the final check expects no call to
            // reach the module at all.
            const unsigned char label[32] = {};
            return device.InitToken(slot, kAdmin, label);
        },
        [&] { return device.SetUserPassword(slot, kAdmin, "newuser11"); },
        [&] { return device.SetFirstUserPassword(slot, kAdmin, "newuser11", info); },
        [&] { return device.ChangeUserPassword(slot, kUser, "newuser11"); },
        [&] { return device.ChangeAdminPassword(slot, kAdmin, "newadmin1"); },
        [&] { return device.ReadConfig(slot, config); },
        [&] { return device.SetSessionTimeout(slot, 5); },
        [&] { return device.SetLoginFailureLimit(slot, CKU_USER, 5); },
        [&] { return device.SetPasswordLengths(slot, 8, 16); },
        [&] { return device.SetOptions(slot, 0); },
        [&] { return device.Backup(slot, image, error); },
        [&] { return device.Restore(slot, "image"); },
        [&] { return device.FactoryReset(slot, info); },
    };
    for (size_t i = 0; i < std::size(operations); ++i) {
        // The trace gives the index into operations, so a failure points at the lambda in the
        // order listed.
        SCOPED_TRACE("operation " + std::to_string(i));
        EXPECT_EQ(operations[i](), CKR_DEVICE_ERROR);
    }
    // These two answer with a bool rather than a code, so an unusable module has to show as false.
    EXPECT_FALSE(device.ButtonNeededForBackup(slot)) << "nothing waits for the button";
    EXPECT_FALSE(device.ReadLog(slot, image, error));
    EXPECT_EQ(sim.control("calls"), "") << "a call reached the module";
}

class BlankDevice : public DeviceAdminTest {
protected:
    BlankDevice() : DeviceAdminTest(Devices(1, true)) {}
};

// A blank device is initialised and then gets its user password from the admin; both passwords
// must work for later logins.
TEST_F(BlankDevice, InitialisationGivesTheTokenItsLabelAndBothPasswords) {
    unsigned char label[32];
    // Token labels are 32 bytes padded with blanks and not NUL-terminated, so the buffer is filled
    // with spaces and only the five letters of Fresh are copied, without the terminator.
    std::fill(std::begin(label), std::end(label), ' ');
    std::copy_n("Fresh", 5, label);
    CK_TOKEN_INFO info{};
    {
        // The service lives only in this block, so the logins below run after it is gone and check
        // what stayed on the token.
        DeviceAdmin device(&log);
        ASSERT_EQ(device.InitToken(slot, "newadmin1", label), CKR_OK);
        ASSERT_EQ(device.SetUserPassword(slot, "newadmin1", "newuser11"), CKR_OK);
        ASSERT_EQ(device.ReadTokenInfo(slot, info), CKR_OK);
    }
    EXPECT_EQ(qorvtest::field(info.label, sizeof info.label), "Fresh");
    // Masks the two flags and expects both of them set; any other flag in info is ignored.
    EXPECT_EQ(info.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED),
              static_cast<CK_FLAGS>(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED));
    // CKU_SO is the PKCS#11 security officer, the role that InitToken's admin password opens here.
    EXPECT_EQ(LoginOn(sim, slot, CKU_SO, "newadmin1"), CKR_OK);
    EXPECT_EQ(LoginOn(sim, slot, CKU_USER, "newuser11"), CKR_OK);
}

// The functions of the simulator's call log since it was last cleared, in order.
std::vector<std::string> CalledFunctions(const SimDevice& sim) {
    std::vector<std::string> names;
    const std::string log = sim.control("calls");
    // The text before the first space from each line's start is taken as the function name; start
    // then moves past the newline, or to the end on the last line.
    for (size_t start = 0; start < log.size();) {
        const size_t end = log.find('\n', start);
        names.push_back(log.substr(start, log.find(' ', start) - start));
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return names;
}

// Each row: what the device refuses while the first user password is set, and the calls that
// reach it. Whatever happened, every session on the slot is closed and the caller's record of
// the token read afresh.
TEST_F(BlankDevice, TheFirstUserPasswordEndsWithEverySessionClosedAndTheTokenRead) {
    // The full sequence a successful first user password takes, in the order the calls must reach
    // the device.
    const std::vector<std::string> kAll = {"C_OpenSession", "C_Login", "C_InitPIN",
                                           "C_CloseAllSessions", "C_GetTokenInfo"};
    // Each row injects at most one refusal and lists the exact calls expected; C_CloseAllSessions
    // and C_GetTokenInfo end every row, even when C_OpenSession itself failed.
    const struct {
        const char* name;
        const char* inject;
        const char* admin;
        CK_RV answer;
        std::vector<std::string> calls;
        CK_FLAGS flags;
    } cases[] = {
        {"set", nullptr, "newadmin1", CKR_OK, kAll,
         CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED},
        {"no session", "inject C_OpenSession 0x30", "newadmin1", CKR_DEVICE_ERROR,
         {"C_OpenSession", "C_CloseAllSessions", "C_GetTokenInfo"}, CKF_TOKEN_INITIALIZED},
        {"wrong admin password", nullptr, "wrongadmin", CKR_PIN_INCORRECT,
         {"C_OpenSession", "C_Login", "C_CloseAllSessions", "C_GetTokenInfo"},
         CKF_TOKEN_INITIALIZED},
        {"refused user password", "inject C_InitPIN 0x30", "newadmin1", CKR_DEVICE_ERROR, kAll,
         CKF_TOKEN_INITIALIZED},
    };
    unsigned char label[32];
    std::fill(std::begin(label), std::end(label), ' ');
    std::copy_n("Fresh", 5, label);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceAdmin device(&log);
        // Re-initialising at the start of each row also drops the user password an earlier row
        // set, which is why a failing row expects only CKF_TOKEN_INITIALIZED.
        ASSERT_EQ(device.InitToken(slot, "newadmin1", label), CKR_OK);
        // Cleared after InitToken so that CalledFunctions sees only what SetFirstUserPassword
        // sent.
        sim.control("calls clear");
        if (c.inject)
            sim.control(c.inject);
        CK_TOKEN_INFO info{};
        // info starts zeroed, so the Fresh label and the flags checked below can only come from
        // the token read at the end.
        EXPECT_EQ(device.SetFirstUserPassword(slot, c.admin, "newuser11", info), c.answer);
        EXPECT_EQ(CalledFunctions(sim), c.calls);
        // The session count is zero whichever step failed, since every row ends in
        // C_CloseAllSessions.
        EXPECT_EQ(sim.counter("sessions"), 0);
        EXPECT_EQ(qorvtest::field(info.label, sizeof info.label), "Fresh");
        EXPECT_EQ(info.flags & (CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED), c.flags);
        // Clears the injected refusal so it cannot hit the next row's InitToken.
        sim.control("inject clear");
    }
}

class PasswordCommands : public DeviceAdminTest {
protected:
    // Six devices, one per row, so a password changed in one row never alters another row's
    // starting state.
    PasswordCommands() : DeviceAdminTest(Devices(6)) {}
};

// Each command on a device of its own: the token's answer, and who logs in with which
// password afterwards. Every session the command opened is closed again.
TEST_F(PasswordCommands, ChangeWhatTheyNameOrNothing) {
    using Command = CK_RV (DeviceAdmin::*)(CK_SLOT_ID, const std::string&, const std::string&);
    // first is the admin's password for SetUserPassword and the current password for the two
    // Change commands; the refused rows give a wrong one, and works then names the unchanged
    // password.
    const struct {
        Command command;
        const char* first;   // the admin's password, or the current one
        CK_RV answer;
        CK_USER_TYPE who;    // who logs in afterwards
        const char* works;   // with this password
    } cases[] = {
        {&DeviceAdmin::SetUserPassword, kAdmin, CKR_OK, CKU_USER, "newpass22"},
        {&DeviceAdmin::SetUserPassword, "adminpass9", CKR_PIN_INCORRECT, CKU_USER, kUser},
        {&DeviceAdmin::ChangeUserPassword, kUser, CKR_OK, CKU_USER, "newpass22"},
        {&DeviceAdmin::ChangeUserPassword, "userpass9", CKR_PIN_INCORRECT, CKU_USER, kUser},
        {&DeviceAdmin::ChangeAdminPassword, kAdmin, CKR_OK, CKU_SO, "newpass22"},
        {&DeviceAdmin::ChangeAdminPassword, "adminpass9", CKR_PIN_INCORRECT, CKU_SO, kAdmin},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i + 1));
        const auto& c = cases[i];
        // Devices(i + 1).back() is the spec of the (i + 1)th device, so the third row (i = 2) acts
        // on QV00000000000003.
        const CK_SLOT_ID target = sim.slotOf(Devices(i + 1).back().serial);
        {
            DeviceAdmin device(&log);
            // Calls the command through its member pointer; the new password is the same in every
            // row, but only an accepted command makes it usable.
            EXPECT_EQ((device.*c.command)(target, c.first, "newpass22"), c.answer);
            // Checked while the service is still alive, so the zero means the command closed its
            // own session rather than the destructor.
            EXPECT_EQ(sim.counter("sessions"), 0);
        }
        // The login after the service has ended shows which password the token now holds.
        EXPECT_EQ(LoginOn(sim, target, c.who, c.works), CKR_OK);
    }
    // The call log is never cleared in this test, so the count covers all six rows: only the first
    // row's accepted admin reaches C_InitPIN, and the row with the wrong admin password stops
    // before it.
    EXPECT_EQ(Count(sim.control("calls"), "\nC_InitPIN "), 1u) << "a refused admin set nothing";
}

// The session of a login stays open, logged in, for as long as the object lives.
TEST_F(DeviceAdminTest, LoginKeepsItsSessionAndSaysWhichStepFailed) {
    // slot here is the fixture's member, read when the array is built; 0x7777 is no slot of the
    // simulator, so the session cannot even open.
    const struct {
        CK_SLOT_ID slot;
        const char* password;
        CK_RV answer;
        bool session;
        const char* error;
    } cases[] = {
        {slot, kAdmin, CKR_OK, true, ""},
        {slot, "adminpass9", CKR_PIN_INCORRECT, true, "Qorv Login failed."},
        {0x7777, kAdmin, CKR_SLOT_ID_INVALID, false, "Failed to open session."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        {
            DeviceAdmin device(&log);
            std::string error;
            // A login that fails still keeps its session, which is why the wrong-password row
            // expects HasSession true and one open session.
            EXPECT_EQ(device.Login(c.slot, CKU_SO, c.password, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                   error),
                      c.answer);
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(device.HasSession(), c.session);
            EXPECT_EQ(sim.counter("sessions"), c.session ? 1 : 0);
        }
        // Once the block ends, the service's destruction has closed the session it kept.
        EXPECT_EQ(sim.counter("sessions"), 0);
    }
}

// Every session the service opens goes one way: whichever command asked for it, a session
// that the token refuses is logged with its code.
TEST_F(DeviceAdminTest, EveryRefusedSessionIsLogged) {
    // info and error are shared by reference with the lambdas and are never checked; only the code
    // and the log matter here.
    CK_TOKEN_INFO info{};
    std::string error;
    const struct {
        const char* name;
        std::function<CK_RV(DeviceAdmin&)> run;
    } cases[] = {
        {"login",
         [&](DeviceAdmin& d) { return d.Login(slot, CKU_USER, kUser, CKF_SERIAL_SESSION, error); }},
        {"first user password",
         [&](DeviceAdmin& d) { return d.SetFirstUserPassword(slot, kAdmin, "newuser11", info); }},
        {"user password",
         [&](DeviceAdmin& d) { return d.SetUserPassword(slot, kAdmin, "newuser11"); }},
        {"user's own password",
         [&](DeviceAdmin& d) { return d.ChangeUserPassword(slot, kUser, "newuser11"); }},
        {"admin password",
         [&](DeviceAdmin& d) { return d.ChangeAdminPassword(slot, kAdmin, "newadmin1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so the warning found must come from this row's command.
        log.lines.clear();
        // Injected before the service is constructed, so whichever command runs meets the refusal
        // at its first C_OpenSession.
        sim.control("inject C_OpenSession 0x30");
        DeviceAdmin device(&log);
        EXPECT_EQ(c.run(device), CKR_DEVICE_ERROR);
        // The warning carries the token's code in hex, the 0x30 injected above.
        EXPECT_TRUE(log.contains(varkel::ILogTarget::Warning, "OpenSession failed: 0x30"));
    }
}

// Each setter changes what the device reports afterwards, and nothing else.
TEST_F(DeviceAdminTest, SettingsReadBackAsTheyWereSet) {
    DeviceAdmin device(&log);
    TokenConfig before{};
    // The record read before any change is the baseline that every later read is compared against,
    // together with the changes made so far.
    ASSERT_EQ(device.ReadConfig(slot, before), 0u);
    EXPECT_EQ(before.tag, kTokenConfigTag);
    const struct {
        const char* name;
        std::function<uint32_t()> set;
        std::function<void(TokenConfig&)> expect;  // the change on the record read before
    } cases[] = {
        {"session timeout", [&] { return device.SetSessionTimeout(slot, 7); },
         [](TokenConfig& c) { c.sessionTimeout = 7; }},
        {"user limit", [&] { return device.SetLoginFailureLimit(slot, CKU_USER, 9); },
         [](TokenConfig& c) { c.userMaxFailCount = 9; }},
        {"admin limit", [&] { return device.SetLoginFailureLimit(slot, CKU_SO, 0); },
         [](TokenConfig& c) { c.adminMaxFailCount = 0; }},
        {"options", [&] { return device.SetOptions(slot, kOptionButtonForBackup); },
         [](TokenConfig& c) { c.options = kOptionButtonForBackup; }},
    };
    // expected accumulates the rows in order, so the third comparison already includes the timeout
    // of 7 and the user limit of 9 set before it.
    TokenConfig expected = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(), 0u);
        c.expect(expected);
        TokenConfig read{};
        ASSERT_EQ(device.ReadConfig(slot, read), 0u);
        // Compares the two records as raw bytes, so a change to any field besides the expected
        // ones fails the row.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(&read), sizeof read),
                  std::string(reinterpret_cast<char*>(&expected), sizeof expected));
    }
    // The password lengths are checked through the token info rather than through the config
    // record.
    EXPECT_EQ(device.SetPasswordLengths(slot, 6, 20), 0u);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(device.ReadTokenInfo(slot, info), CKR_OK);
    EXPECT_EQ(info.ulMinPinLen, 6u);
    EXPECT_EQ(info.ulMaxPinLen, 20u);

    // The injected status 5 must come back unchanged, not turned into a different code.
    sim.control("inject u32SetSessionTimeout 0x5");
    EXPECT_EQ(device.SetSessionTimeout(slot, 1), 5u) << "the device's refusal, as it is";
}

TEST_F(DeviceAdminTest, TheButtonIsAwaitedWhenTheOptionSaysSoOrTheSettingsCannotBeRead) {
    // The two option values differ only in the lowest bit, and only 0x0007, which has it set,
    // makes the button needed; an unreadable config makes it needed whatever the options are.
    const struct {
        uint16_t options;
        bool unreadable;
        bool needed;
    } cases[] = {
        {0x0006, false, false},
        {0x0007, false, true},
        {0x0006, true, true},
    };
    DeviceAdmin device(&log);
    for (const auto& c : cases) {
        // SCOPED_TRACE prints the sum as a decimal number: 6, 7, and 262 for 0x0006 plus 0x100 in
        // the unreadable row.
        SCOPED_TRACE(c.options + (c.unreadable ? 0x100 : 0));
        // The options are set before the injection, so in the third row 0x0006 really is on the
        // device, and the answer true can only come from the failed read.
        ASSERT_EQ(device.SetOptions(slot, c.options), 0u);
        if (c.unreadable)
            sim.control("inject u32GetTokenConfig 0x5");
        EXPECT_EQ(device.ButtonNeededForBackup(slot), c.needed);
    }
}

TEST_F(DeviceAdminTest, ARestoredBackupBringsTheTokenBack) {
    std::string image, error;
    // A temporary service for each step: the backup and both restores each start from a fresh
    // DeviceAdmin.
    ASSERT_EQ(DeviceAdmin(&log).Backup(slot, image, error), 0u);
    EXPECT_EQ(error, "");
    EXPECT_FALSE(image.empty());
    EXPECT_LE(image.size(), kMaxBackupImageSize);
    // The object is created after the backup and so is not in the image; a restore that really
    // wrote the image back removes it.
    qorvtest::CreateDataObject(sim.functions(), slot, kUser, "after the backup");
    ASSERT_EQ(qorvtest::DataObjectLabels(sim.functions(), slot, kUser).size(), 1u);

    EXPECT_EQ(DeviceAdmin(&log).Restore(slot, image), 0u);
    EXPECT_EQ(qorvtest::DataObjectLabels(sim.functions(), slot, kUser).size(), 0u);
    // Dropping the first byte leaves a damaged image, and Restore must answer 0x22 for it.
    EXPECT_EQ(DeviceAdmin(&log).Restore(slot, image.substr(1)), 0x22u) << "a damaged image";
}

// Stands in for the device's backup and log entry points while it lives, making them report
// `extra` more bytes than they wrote.
class LongerAnswers {
public:
    // Both replacements are captureless lambdas so they convert to the function pointers in
    // g_vendor; that is why the real entry points and the extra length live in static members
    // instead of captures, and why only one LongerAnswers may be alive at a time.
    explicit LongerAnswers(CK_ULONG extra) : m_saved(g_vendor) {
        // Keeps the entry points as they were before the swap, so the wrappers still drive the
        // real simulator.
        s_real = g_vendor;
        s_extra = extra;
        g_vendor.u32BackupStorage = [](CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
            // room is the buffer size the caller offered; the reported length becomes room + extra
            // whatever the device wrote, so with extra 1 an offer of 524288 bytes is answered with
            // 524289.
            const CK_ULONG room = *length;
            const uint32_t status = s_real.u32BackupStorage(slot, buffer, length);
            *length = room + s_extra;
            return status;
        };
        g_vendor.bReadLogEntries = [](CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
            // A length query with a null buffer stays truthful; only a read into a buffer reports
            // the extra bytes.
            const bool read = s_real.bReadLogEntries(slot, buffer, length);
            *length += buffer != nullptr ? s_extra : 0;
            return read;
        };
    }
    // Restores the entry points saved at construction, so later tests see the real device again.
    ~LongerAnswers() { g_vendor = m_saved; }

private:
    static inline VendorExtensions s_real;
    static inline CK_ULONG s_extra = 0;
    VendorExtensions m_saved;
};

TEST_F(DeviceAdminTest, ALengthBeyondTheRoomGivenIsNotBelieved) {
    // Every length the device now reports is one byte beyond the room the service gave it.
    LongerAnswers longer(1);
    DeviceAdmin device(&log);
    std::string image = "old", error;
    // Backup still answers 0, but it empties the image it was given and explains the failure in
    // error; the 524289 in the text is the offered 524288 plus the one extra byte.
    EXPECT_EQ(device.Backup(slot, image, error), 0u);
    EXPECT_EQ(image, "");
    EXPECT_EQ(error, "Backup failed, the device reported 524289 bytes");
    // The same text also goes to the log at level 50.
    EXPECT_TRUE(log.contains(50, error));

    // ReadLog runs logged in as admin, as the successful read in the next test does, so its
    // failure here comes from the overstated length.
    ASSERT_EQ(device.Login(slot, CKU_SO, kAdmin, CKF_SERIAL_SESSION | CKF_RW_SESSION, error),
              CKR_OK);
    std::string data = "old";
    EXPECT_FALSE(device.ReadLog(slot, data, error));
    EXPECT_EQ(data, "");
    // rfind from position 0 can only match at the start, so this checks that error begins with the
    // prefix.
    EXPECT_EQ(error.rfind("Reading the device log failed, ", 0), 0u) << error;
    EXPECT_TRUE(log.contains(50, error));
}

TEST_F(DeviceAdminTest, TheLogHoldsWhatTheDeviceDidUnlessItRefuses) {
    DeviceAdmin device(&log);
    std::string error, data;
    // The log is read while logged in as admin, after a setting change that must appear in it.
    ASSERT_EQ(device.Login(slot, CKU_SO, kAdmin, CKF_SERIAL_SESSION | CKF_RW_SESSION, error),
              CKR_OK);
    ASSERT_EQ(device.SetSessionTimeout(slot, 7), 0u);
    ASSERT_TRUE(device.ReadLog(slot, data, error)) << error;
    EXPECT_NE(data.find("SETTINGS: Session timeout set to 7 minutes"), std::string::npos) << data;

    // Now the device refuses the read outright with status 5.
    sim.control("inject bReadLogEntries 0x5");
    // size starts at 7 so that the check below can tell whether ReadLog wrote to it.
    CK_ULONG size = 7;
    EXPECT_FALSE(device.ReadLog(slot, data, error, &size));
    // data was filled by the successful read above, and the refusal must leave it empty.
    EXPECT_EQ(data, "");
    EXPECT_EQ(error, "Reading the device log failed, its length: 0");
    EXPECT_EQ(size, 7u) << "a refusal tells no length";
}

// After a reset the record describes the blank token, even when the token cannot be read.
TEST_F(DeviceAdminTest, AFactoryResetLeavesABlankTokensRecord) {
    const struct {
        const char* name;
        bool pressed;
        bool unreadable;
        uint32_t status;
        bool initialised;  // the record afterwards
    } cases[] = {
        {"not pressed", false, false, kStatusButtonNotPressed, true},
        {"pressed", true, false, 0, false},
        {"pressed, the token unreadable afterwards", true, true, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CK_TOKEN_INFO info{};
        // The record starts marked as an initialised token with a user password and an RNG; a
        // reset may clear only the first two and must leave CKF_RNG.
        info.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_RNG;
        // The press happens before the reset, so the device finds the button pressed when the
        // reset asks for it.
        if (c.pressed)
            sim.control("press");
        if (c.unreadable)
            sim.control("inject C_GetTokenInfo 0x30");
        // Without the press the reset is refused with kStatusButtonNotPressed and the record keeps
        // its flags; with it the status is 0 and both flags are cleared, even when the token
        // cannot be read afterwards.
        EXPECT_EQ(DeviceAdmin(&log).FactoryReset(slot, info), c.status);
        EXPECT_EQ((info.flags & CKF_TOKEN_INITIALIZED) != 0, c.initialised);
        EXPECT_EQ((info.flags & CKF_USER_PIN_INITIALIZED) != 0, c.initialised);
        EXPECT_TRUE(info.flags & CKF_RNG);
        // Clears the injected C_GetTokenInfo refusal before the next row.
        sim.control("inject clear");
    }
}

class SeveralDevices : public DeviceAdminTest {
protected:
    // Three initialised devices, so the listings have an order to keep and a position to name.
    SeveralDevices() : DeviceAdminTest(Devices(3)) {}
};

TEST_F(SeveralDevices, TheTokenListKeepsSlotOrderAndNamesWhatCouldNotBeRead) {
    // unreadable gives positions, in slot order, of the tokens whose info could not be read, {0}
    // for the first; slots holds only the readable tokens and matches tokens one for one.
    const struct {
        const char* name;
        const char* control;  // before the listing
        CK_RV answer;
        std::vector<std::string> serials;
        std::vector<CK_ULONG> unreadable;
        const char* error;
    } cases[] = {
        {"all", "inject clear", CKR_OK,
         {"QV00000000000001", "QV00000000000002", "QV00000000000003"}, {}, ""},
        {"the first unreadable", "inject C_GetTokenInfo 0x5 1", CKR_OK,
         {"QV00000000000002", "QV00000000000003"}, {0}, ""},
        {"no slot list", "inject C_GetSlotList 0x30", CKR_DEVICE_ERROR, {}, {},
         "Failed to list HSM slots."},
        {"none attached", "attach 0", CKR_TOKEN_NOT_PRESENT, {}, {}, "No device slots found."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one simulator and run in order: the first clears any injection, and the
        // last leaves no device attached.
        sim.control(c.control);
        TokenList list;
        std::string error;
        EXPECT_EQ(DeviceAdmin(&log).ListTokens(list, error), c.answer);
        EXPECT_EQ(error, c.error);
        std::vector<std::string> serials;
        for (const CK_TOKEN_INFO& info : list.tokens)
            serials.push_back(Serial(info));
        EXPECT_EQ(serials, c.serials);
        EXPECT_EQ(list.unreadable, c.unreadable);
        // Asserted before indexing, so a shorter slots vector is never read past its end.
        ASSERT_EQ(list.slots.size(), c.serials.size());
        for (size_t i = 0; i < c.serials.size(); ++i)
            EXPECT_EQ(list.slots[i], sim.slotOf(c.serials[i]));
    }
}

TEST_F(SeveralDevices, TheAttachedDevicesAreListedBySerial) {
    // AttachedDevices is static and takes whether a null list is also handed back; No is enough
    // when only the listing is checked.
    constexpr DeviceAdmin::ReleaseNull kNo = DeviceAdmin::ReleaseNull::No;
    EXPECT_EQ(DeviceAdmin::AttachedDevices(kNo),
              (std::vector<std::string>{"QV00000000000001", "QV00000000000002",
                                        "QV00000000000003"}));
    sim.control("attach 1");
    EXPECT_EQ(DeviceAdmin::AttachedDevices(kNo), std::vector<std::string>{"QV00000000000001"});
    // With this injection the listing comes back empty.
    sim.control("inject pListDevices 1");
    EXPECT_EQ(DeviceAdmin::AttachedDevices(kNo), std::vector<std::string>());
}

// What the module listed goes back to it; a null list only when the caller says so.
TEST_F(SeveralDevices, TheDeviceListIsHandedBackANullOneAsAsked) {
    for (const DeviceAdmin::ReleaseNull releaseNull :
         {DeviceAdmin::ReleaseNull::No, DeviceAdmin::ReleaseNull::Yes}) {
        const bool handsBackNull = releaseNull == DeviceAdmin::ReleaseNull::Yes;
        for (const bool empty : {false, true}) {
            SCOPED_TRACE(testing::Message() << "null " << empty << ", released " << handsBackNull);
            if (empty)
                sim.control("inject pListDevices 1");
            // Cleared after the injection, so the counts cover only the single AttachedDevices
            // call below.
            sim.control("calls clear");
            DeviceAdmin::AttachedDevices(releaseNull);
            const std::string calls = sim.control("calls");
            EXPECT_EQ(Count(calls, "pListDevices "), 1u) << calls;
            // A real list is always handed back once, and a null one only when asked: !empty ||
            // handsBackNull gives 0 only for the null list with ReleaseNull::No.
            EXPECT_EQ(Count(calls, "vFreeDeviceList "), !empty || handsBackNull ? 1u : 0u) << calls;
            // list=null in the call log marks the null hand-back, so it appears only in the empty
            // row with ReleaseNull::Yes.
            EXPECT_EQ(Count(calls, "vFreeDeviceList list=null"), empty && handsBackNull ? 1u : 0u)
                << calls;
        }
    }
}

}  // namespace
