// The device's vendor entry points: settings, the button and factory reset, backup and
// restore, and its event log.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <qorv.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>
#include <sstream>
#include <thread>

namespace qorvtest {
namespace {

// Serials of the two simulated devices, which the tokens also report as serialNumber.
const std::string kSerial1 = "QV00000000000001";
const std::string kSerial2 = "QV00000000000002";

// The tag has to be set before the call, since any other tag is refused; the other fields start at
// zero.
TokenConfig readConfig(CK_SLOT_ID slot) {
    TokenConfig config{};
    config.tag = kTokenConfigTag;
    EXPECT_EQ(0u, g_vendor.u32GetTokenConfig(slot, &config));
    return config;
}

// Backs up into a buffer of the largest image size. If status is given, the caller judges the
// result; otherwise anything but 0 fails the test. A failed backup returns an empty vector.
std::vector<uint8_t> backup(CK_SLOT_ID slot, uint32_t* status = nullptr) {
    std::vector<uint8_t> image(kMaxBackupImageSize);
    CK_ULONG length = image.size();
    uint32_t rv = g_vendor.u32BackupStorage(slot, image.data(), &length);
    if (status)
        *status = rv;
    else
        EXPECT_EQ(0u, rv);
    image.resize(rv == 0 ? length : 0);
    return image;
}

// Logs in as user and creates one token data object. An ASSERT here ends only this helper, so the
// caller goes on after a failure.
void createDataObject(Cryptoki& ck, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE s = ck.openSession(slot);
    ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE object;
    ASSERT_EQ(CKR_OK, ck->C_CreateObject(s, tmpl, 2, &object));
    ck->C_CloseSession(s);
}

// An empty template matches every object. At most 16 handles are fetched, so any larger count
// reads as 16.
CK_ULONG countObjects(Cryptoki& ck, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE s = ck.openSession(slot);
    EXPECT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, ck->C_FindObjectsInit(s, nullptr, 0));
    EXPECT_EQ(CKR_OK, ck->C_FindObjects(s, found, 16, &count));
    ck->C_FindObjectsFinal(s);
    ck->C_CloseSession(s);
    return count;
}

// The first call, with a null buffer, gives the length. The second fills the text and reports its
// length, which the string is cut to.
std::string readLog(CK_SLOT_ID slot) {
    CK_ULONG length = 0;
    EXPECT_TRUE(g_vendor.bReadLogEntries(slot, nullptr, &length));
    std::string text(length, '\0');
    EXPECT_TRUE(g_vendor.bReadLogEntries(slot, reinterpret_cast<uint8_t*>(text.data()), &length));
    text.resize(length);
    return text;
}

TEST(SimulatorSettings, TokenConfigNeedsItsTag) {
    SimDevice sim;
    TokenConfig config{};
    config.tag = 0x0802;
    // A wrong tag, a null config and an unknown slot each make the call fail.
    EXPECT_NE(0u, g_vendor.u32GetTokenConfig(sim.slotOf(kSerial1), &config));
    EXPECT_NE(0u, g_vendor.u32GetTokenConfig(sim.slotOf(kSerial1), nullptr));
    config.tag = kTokenConfigTag;
    EXPECT_NE(0u, g_vendor.u32GetTokenConfig(99, &config));
}

TEST(SimulatorSettings, SettersPersistAcrossLoads) {
    CK_SLOT_ID slot;
    {
        SimDevice sim;
        slot = sim.slotOf(kSerial1);
        // The second argument picks the counter: 1 sets userMaxFailCount, 0 sets
        // adminMaxFailCount, and 2 is refused.
        EXPECT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(slot, 1, 7));
        EXPECT_EQ(0u, g_vendor.u32SetMaxLoginFailCnt(slot, 0, 9));
        EXPECT_NE(0u, g_vendor.u32SetMaxLoginFailCnt(slot, 2, 9));
        EXPECT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 15));
        EXPECT_EQ(0u, g_vendor.u32SetBitOptions(slot, 0x8005));
        EXPECT_EQ(0u, g_vendor.u32SetPasswordLengths(slot, 10, 20));
        std::string dir = sim.stateDir();
        wxDynamicLibrary::Unload(g_hLibrary);  // a fresh load of the module reads the same device
        g_hLibrary = nullptr;
        ASSERT_EQ(0, LoadQorvLibrary(&g_hLibrary));
        // Read back after the reload, so the values come from the device's stored state and not
        // from the earlier load.
        TokenConfig config = readConfig(slot);
        EXPECT_EQ(kTokenConfigTag, config.tag);
        EXPECT_EQ(7, config.userMaxFailCount);
        EXPECT_EQ(9, config.adminMaxFailCount);
        EXPECT_EQ(15, config.sessionTimeout);
        EXPECT_EQ(0x8005, config.options);
        Cryptoki ck(sim.functions());
        // The password lengths appear as the PKCS#11 minimum and maximum PIN length.
        EXPECT_EQ(10u, ck.tokenInfo(slot).ulMinPinLen);
        EXPECT_EQ(20u, ck.tokenInfo(slot).ulMaxPinLen);
    }
}

TEST(SimulatorButton, FactoryResetNeedsAPressAndAPressIsUsedOnce) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    EXPECT_EQ(kStatusButtonNotPressed, g_vendor.u32FactoryReset(slot));
    // A press is used up by one reset, while a hold lets every reset through until release.
    sim.control("press");
    EXPECT_EQ(0u, g_vendor.u32FactoryReset(slot));
    EXPECT_EQ(kStatusButtonNotPressed, g_vendor.u32FactoryReset(slot));
    sim.control("hold");
    EXPECT_EQ(0u, g_vendor.u32FactoryReset(slot));
    EXPECT_EQ(0u, g_vendor.u32FactoryReset(slot));
    sim.control("release");
    EXPECT_EQ(kStatusButtonNotPressed, g_vendor.u32FactoryReset(slot));
}

TEST(SimulatorButton, AResetRefusedForOpenSessionsKeepsThePress) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    sim.control("press");
    {
        Cryptoki ck(sim.functions());
        ck.openSession(slot);
        // An open session makes the reset fail with a status other than not-pressed, and that
        // failure leaves the press unused.
        uint32_t busy = g_vendor.u32FactoryReset(slot);
        EXPECT_NE(0u, busy);
        EXPECT_NE(kStatusButtonNotPressed, busy);
    }
    // The Cryptoki scope has ended with C_Finalize, so no session is open and the press that was
    // kept lets the reset go through.
    EXPECT_EQ(0u, g_vendor.u32FactoryReset(slot));
}

TEST(SimulatorButton, BackupAndRestoreNeedItOnlyWithOptionBitZero) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    std::vector<uint8_t> image = backup(slot);
    EXPECT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
    // Before this, backup and restore needed no press. With kOptionButtonForBackup set, each one
    // needs a press of its own.
    ASSERT_EQ(0u, g_vendor.u32SetBitOptions(slot, kOptionButtonForBackup));
    uint32_t status = 0;
    backup(slot, &status);
    EXPECT_EQ(kStatusButtonNotPressed, status);
    EXPECT_EQ(kStatusButtonNotPressed, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
    sim.control("press");
    image = backup(slot);
    // The earlier press was used by the backup, so the restore needs a new one.
    sim.control("press");
    EXPECT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
}

// A device given a button time waits for its button as a real one does: a press made while
// it waits, in this process or by `qorv-sim` in another, lets the operation go on.
struct ButtonWaitCase {
    std::string name;
    // Runs the operation under test on the slot; restore also takes a good image. Captureless
    // lambdas convert to this plain function pointer.
    uint32_t (*operation)(CK_SLOT_ID slot, const std::vector<uint8_t>& image);
    std::string press;  // the control command that presses
    bool byTool;        // run as another process
};

void PrintTo(const ButtonWaitCase& c, std::ostream* os) { *os << c.name; }

class SimulatorButtonWait : public ::testing::TestWithParam<ButtonWaitCase> {};

TEST_P(SimulatorButtonWait, TakesAPressMadeWhileItWaits) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    // The image is taken before the option is set, while backup needs no press.
    const std::vector<uint8_t> image = backup(slot);
    ASSERT_EQ(0u, g_vendor.u32SetBitOptions(slot, kOptionButtonForBackup));
    sim.control("button-time 30");
    // answered is atomic because the main thread reads it while the worker runs. status is read
    // only after join, which orders it after the worker's write.
    std::atomic<bool> answered{false};
    uint32_t status = kStatusButtonNotPressed;
    std::thread device([&] {
        status = GetParam().operation(slot, image);
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to reach the wait
    // Fails if the operation answered before any press, that is, without waiting.
    EXPECT_FALSE(answered) << "answered without a press";
    if (GetParam().byTool)
        EXPECT_EQ(0, std::system((std::string(QORV_SIM_TOOL) + " " + GetParam().press).c_str()));
    else
        sim.control(GetParam().press);
    device.join();
    EXPECT_EQ(0u, status);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, SimulatorButtonWait,
    ::testing::Values(
        ButtonWaitCase{"FactoryResetPressedInThisProcess",
                       [](CK_SLOT_ID slot, const auto&) { return g_vendor.u32FactoryReset(slot); }, "press", false},
        ButtonWaitCase{"BackupPressedByTheTool",
                       [](CK_SLOT_ID slot, const auto&) {
                           uint32_t status = 0;
                           backup(slot, &status);
                           return status;
                       },
                       "press", true},
        ButtonWaitCase{"RestoreHeldByTheTool",
                       [](CK_SLOT_ID slot, const std::vector<uint8_t>& image) {
                           return g_vendor.u32RestoreStorage(slot, image.data(), image.size());
                       },
                       "hold", true}),
    [](const ::testing::TestParamInfo<ButtonWaitCase>& info) { return info.param.name; });

TEST(SimulatorButton, WithoutAPressTheWaitEndsInButtonNotPressed) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    // A negative value, 3601, a value with a unit and nan are each refused with a runtime_error.
    for (const char* refused : {"-1", "3601", "1s", "nan"})
        EXPECT_THROW(sim.control(std::string("button-time ") + refused), std::runtime_error) << refused;
    // A fractional time is accepted. With no press the wait ends and the reset answers not
    // pressed.
    sim.control("button-time 0.3");
    EXPECT_EQ(kStatusButtonNotPressed, g_vendor.u32FactoryReset(slot));
    // The device is still listed as initialised, so the timed-out reset changed nothing.
    EXPECT_NE(std::string::npos, sim.control("devices").find(kSerial1 + " initialised"));
}

TEST(SimulatorButton, ADeviceUnpluggedWhileItWaitsAnswersAsGone) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    sim.control("button-time 30");
    uint32_t status = 0;
    std::thread device([&] { status = g_vendor.u32FactoryReset(slot); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time to reach the wait
    // Unplugs the device while the reset waits in the other thread.
    sim.control("attach 0");
    device.join();
    EXPECT_NE(0u, status);
    // The answer is an error other than not-pressed, which tells a gone device apart from a
    // missing press.
    EXPECT_NE(kStatusButtonNotPressed, status);
    sim.control("attach all");
    // Once reattached, the device is still initialised, so the reset did not run.
    EXPECT_NE(std::string::npos, sim.control("devices").find(kSerial1 + " initialised"));
}

TEST(SimulatorFactoryReset, LeavesABlankTokenWithDefaultSettingsInTheSameSlot) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    CK_SLOT_ID slot = sim.slotOf(kSerial2);
    // Settings and an object are put on the second device so that the reset has something to
    // clear.
    ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 30));
    ASSERT_EQ(0u, g_vendor.u32SetPasswordLengths(slot, 10, 12));
    {
        Cryptoki ck(sim.functions());
        createDataObject(ck, slot);
    }
    sim.control("press");
    ASSERT_EQ(0u, g_vendor.u32FactoryReset(slot));
    TokenConfig config = readConfig(slot);
    // The session timeout is back to 0 after the reset.
    EXPECT_EQ(0, config.sessionTimeout);
    Cryptoki ck(sim.functions());
    // The slot list keeps its order, and the reset device keeps its slot ID.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{sim.slotOf(kSerial1), slot}), ck.slots());
    CK_TOKEN_INFO info = ck.tokenInfo(slot);
    EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
    // After the reset the PIN lengths are the defaults, 8 and 16.
    EXPECT_EQ(8u, info.ulMinPinLen);
    EXPECT_EQ(16u, info.ulMaxPinLen);
    EXPECT_EQ(kSerial2, field(info.serialNumber, 16));
    // The label is 32 spaces, a blank padded label.
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    std::string so = "adminpass1";
    // The blank token has to get an SO PIN and a user PIN before countObjects can log in as user.
    ASSERT_EQ(CKR_OK, ck->C_InitToken(slot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label));
    CK_SESSION_HANDLE s = ck.openSession(slot);
    ASSERT_EQ(CKR_OK, ck.login(s, CKU_SO, so));
    std::string user = "userpass1";
    ASSERT_EQ(CKR_OK, ck->C_InitPIN(s, (CK_UTF8CHAR_PTR)user.data(), user.size()));
    ck->C_Logout(s);
    ck->C_CloseSession(s);
    EXPECT_EQ(0u, countObjects(ck, slot));
}

TEST(SimulatorBackup, RestoreBringsBackTheWholeDeviceByteForByte) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    {
        Cryptoki ck(sim.functions());
        createDataObject(ck, slot);
    }
    // The backup holds timeout 5 and one object. A second object and timeout 9 are added
    // afterwards, and the restore must undo both.
    ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 5));
    std::vector<uint8_t> image = backup(slot);
    ASSERT_FALSE(image.empty());
    EXPECT_LE(image.size(), kMaxBackupImageSize);
    {
        Cryptoki ck(sim.functions());  // restore while the module is initialised, too
        createDataObject(ck, slot);
        ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 9));
        EXPECT_EQ(2u, countObjects(ck, slot));
        ASSERT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
        // A fresh backup equals the restored image byte for byte.
        EXPECT_EQ(image, backup(slot));
        EXPECT_EQ(1u, countObjects(ck, slot));
        EXPECT_EQ(std::vector<CK_SLOT_ID>{slot}, ck.slots());
    }
    // Read after the module is finalised, and it still shows the restored timeout.
    EXPECT_EQ(5, readConfig(slot).sessionTimeout);

    sim.control("press");
    ASSERT_EQ(0u, g_vendor.u32FactoryReset(slot));  // backup, reset, restore: the usual rescue
    // Restoring after a factory reset brings back the initialised token and its object.
    ASSERT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
    Cryptoki ck(sim.functions());
    EXPECT_TRUE(ck.tokenInfo(slot).flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(1u, countObjects(ck, slot));
}

// The store is replaced as a whole: leftovers in it (here a directory where a file's
// temporary copy would go) neither stop a restore nor survive it.
TEST(SimulatorBackup, RestoreReplacesTheStoreAsAWhole) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    std::vector<uint8_t> image = backup(slot);
    {
        Cryptoki ck(sim.functions());
        createDataObject(ck, slot);
    }
    std::filesystem::path store;
    // The loop keeps the last entry of the tokens directory as the store to tamper with.
    for (const auto& entry : std::filesystem::directory_iterator(sim.stateDir() + "/tokens")) store = entry.path();
    ASSERT_FALSE(store.empty());
    // Creates a directory named like a temporary copy of the object file, using this process's
    // pid.
    std::filesystem::create_directory(store / ("token.object.tmp" + std::to_string(getpid())));
    ASSERT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
    EXPECT_FALSE(std::filesystem::exists(store / ("token.object.tmp" + std::to_string(getpid()))));
    EXPECT_EQ(image, backup(slot));
    Cryptoki ck(sim.functions());
    // The object made after the backup is gone, because the image had none.
    EXPECT_EQ(0u, countObjects(ck, slot));
}

TEST(SimulatorBackup, AStoreLargerThanAnImageMayBeIsRefused) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    {
        Cryptoki ck(sim.functions());
        CK_SESSION_HANDLE s = ck.openSession(slot);
        ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
        // Nine data objects with 64 KiB values each, 576 KiB of values in all, which the test
        // expects to push the store past kMaxBackupImageSize.
        std::vector<CK_BYTE> value(64 * 1024, 0x5A);
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_TOKEN, &yes, sizeof yes},
                               {CKA_VALUE, value.data(), value.size()}};
        for (int i = 0; i < 9; ++i) {
            CK_OBJECT_HANDLE object;
            ASSERT_EQ(CKR_OK, ck->C_CreateObject(s, tmpl, 3, &object));
        }
    }
    uint32_t status = 0;
    EXPECT_TRUE(backup(slot, &status).empty());
    EXPECT_NE(0u, status);
    // The refusal has its own status, not the button's.
    EXPECT_NE(kStatusButtonNotPressed, status);
}

TEST(SimulatorBackup, ATooSmallBufferIsAnErrorAndNeverOverrun) {
    SimDevice sim;
    std::vector<uint8_t> buffer(300, 0xAB);
    // A capacity of 100 inside a 300-byte buffer: the call must fail, set length to 0 and leave
    // every byte at 0xAB, including the first 100.
    CK_ULONG length = 100;
    EXPECT_NE(0u, g_vendor.u32BackupStorage(sim.slotOf(kSerial1), buffer.data(), &length));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(std::vector<uint8_t>(300, 0xAB), buffer);
}

struct BadImageCase {
    std::string name;
    // Builds a bad image from a good backup of this device and from the other device's backup.
    std::vector<uint8_t> (*make)(const std::vector<uint8_t>& good, const std::vector<uint8_t>& foreign);
};

void PrintTo(const BadImageCase& c, std::ostream* os) { *os << c.name; }

class SimulatorRestoreRefusal : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(SimulatorRestoreRefusal, RefusesTheImageAndLeavesTheDeviceAlone) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    std::vector<uint8_t> good = backup(slot), foreign = backup(sim.slotOf(kSerial2));
    std::vector<uint8_t> bad = GetParam().make(good, foreign);
    // An empty image is passed as a null pointer with size 0.
    uint32_t status = g_vendor.u32RestoreStorage(slot, bad.empty() ? nullptr : bad.data(), bad.size());
    EXPECT_NE(0u, status);
    // A fresh backup still equals the good one, so the refused restore changed nothing.
    EXPECT_EQ(good, backup(slot));
}

// Flips bit 0x40 of one byte in a copy of the image.
std::vector<uint8_t> flipped(std::vector<uint8_t> image, size_t at) {
    image[at] ^= 0x40;
    return image;
}

// The cases flip the first, middle or last byte, cut the image to half its size, grow it one byte
// past the largest size, or use the other device's image.
INSTANTIATE_TEST_SUITE_P(
    Images, SimulatorRestoreRefusal,
    ::testing::Values(
        BadImageCase{"Empty", [](const auto&, const auto&) { return std::vector<uint8_t>(); }},
        BadImageCase{"Oversized",
                     [](const auto& good, const auto&) {
                         std::vector<uint8_t> big(good);
                         big.resize(kMaxBackupImageSize + 1);
                         return big;
                     }},
        BadImageCase{"CorruptMagic", [](const auto& good, const auto&) { return flipped(good, 0); }},
        BadImageCase{"CorruptBody", [](const auto& good, const auto&) { return flipped(good, good.size() / 2); }},
        BadImageCase{"CorruptChecksum", [](const auto& good, const auto&) { return flipped(good, good.size() - 1); }},
        BadImageCase{"CorruptTruncated",
                     [](const auto& good, const auto&) {
                         return std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2);
                     }},
        BadImageCase{"Foreign", [](const auto&, const auto& foreign) { return foreign; }}),
    [](const ::testing::TestParamInfo<BadImageCase>& info) { return info.param.name; });

TEST(SimulatorRestoreRefusal, StatusesDifferByKind) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    std::vector<uint8_t> good = backup(slot), foreign = backup(sim.slotOf(kSerial2));
    std::vector<uint8_t> big(kMaxBackupImageSize + 1);
    // Restores an empty image, an oversized one, one corrupted at byte 3 and a foreign one.
    std::set<uint32_t> statuses = {g_vendor.u32RestoreStorage(slot, nullptr, 0),
                                   g_vendor.u32RestoreStorage(slot, big.data(), big.size()),
                                   g_vendor.u32RestoreStorage(slot, flipped(good, 3).data(), good.size()),
                                   g_vendor.u32RestoreStorage(slot, foreign.data(), foreign.size())};
    // Four distinct statuses, none of them 0, so each kind of refusal has its own code.
    EXPECT_EQ(4u, statuses.size());
    EXPECT_EQ(0u, statuses.count(0));
}

TEST(SimulatorLog, RecordsTheDevicesEventsInStampedLines) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    {
        Cryptoki ck(sim.functions());
        CK_SESSION_HANDLE s = ck.openSession(slot);
        // A wrong PIN makes a failed login appear in the log.
        EXPECT_EQ(CKR_PIN_INCORRECT, ck.login(s, CKU_USER, "wrongpass"));
    }
    ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 3));
    std::vector<uint8_t> image = backup(slot);
    ASSERT_EQ(0u, g_vendor.u32RestoreStorage(slot, image.data(), image.size()));
    sim.control("press");
    ASSERT_EQ(0u, g_vendor.u32FactoryReset(slot));
    std::string log = readLog(slot);
    std::istringstream lines(log);
    std::vector<std::string> tags;
    for (std::string line; std::getline(lines, line);) {
        // Each line is a 14-digit stamp, a space, a tag and ": ", so it is longer than 15
        // characters.
        ASSERT_GT(line.size(), 15u);
        EXPECT_EQ(14u, line.find_first_not_of("0123456789")) << line;
        EXPECT_EQ(' ', line[14]) << line;
        size_t colon = line.find(": ");
        ASSERT_NE(std::string::npos, colon) << line;
        // The tag runs from index 15 up to the colon.
        tags.push_back(line.substr(15, colon - 15));
    }
    // Events appear in the order they happened; DEVICE and INIT come before any call this test
    // makes.
    EXPECT_EQ((std::vector<std::string>{"DEVICE", "INIT", "LOGIN", "SETTINGS", "BACKUP", "RESTORE", "RESET"}), tags);
}

TEST(SimulatorLog, ReportsTheLengthForANullBufferAndRefusesASmallOne) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    CK_ULONG length = 0;
    ASSERT_TRUE(g_vendor.bReadLogEntries(slot, nullptr, &length));
    ASSERT_GT(length, 20u);
    // A buffer one byte short of the needed length: the call must fail and write nothing into it.
    std::vector<uint8_t> small(length - 1, 0xAB);
    CK_ULONG capacity = small.size();
    EXPECT_FALSE(g_vendor.bReadLogEntries(slot, small.data(), &capacity));
    EXPECT_EQ(std::vector<uint8_t>(length - 1, 0xAB), small);
    // An unknown slot makes the call fail.
    EXPECT_FALSE(g_vendor.bReadLogEntries(99, nullptr, &length));
}

TEST(SimulatorLog, ATestCanGiveTheDeviceAnyLog) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    // Mixed line endings, markup characters, a line with no colon and invalid UTF-8 bytes: the log
    // is handed back byte for byte, unparsed.
    const std::string odd("20200301140509 INFO:a<b>&c\r\n\r\nno colon\rbad \xff\xfe bytes\n\n");
    const std::string file = sim.stateDir() + "/given.log";
    std::ofstream(file, std::ios::binary) << odd;
    sim.control("log " + kSerial1 + " " + file);
    EXPECT_EQ(odd, readLog(slot));

    ASSERT_EQ(0u, g_vendor.u32SetSessionTimeout(slot, 3));  // the device goes on writing
    std::string log = readLog(slot);
    // New entries are appended after the given text.
    EXPECT_EQ(odd, log.substr(0, odd.size()));
    EXPECT_NE(std::string::npos, log.find("SETTINGS: ", odd.size()));

    // Truncating the file gives the device an empty log.
    std::ofstream(file, std::ios::trunc);
    sim.control("log " + kSerial1 + " " + file);
    CK_ULONG length = 99;
    EXPECT_TRUE(g_vendor.bReadLogEntries(slot, nullptr, &length));
    // Length is set to 0 even though it went in as 99.
    EXPECT_EQ(0u, length);
    // An unknown serial or a missing file makes the control command throw.
    EXPECT_THROW(sim.control("log QV00000000000009 " + file), std::runtime_error);
    EXPECT_THROW(sim.control("log " + kSerial1 + " " + file + ".missing"), std::runtime_error);
}

}  // namespace
}  // namespace qorvtest
