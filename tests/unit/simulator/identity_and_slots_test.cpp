// The simulated device's identity, slots and token information, as the program sees them.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <qorv.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace qorvtest {
namespace {

const std::string kSerial1 = "QV00000000000001";
const std::string kSerial2 = "QV00000000000002";

// Loading the module fills all 15 vendor extension entries. Both the function list and C_GetInfo
// report Cryptoki 2.40.
TEST(SimulatorIdentity, LoadsAsTheMakersModuleWithAllFifteenEntryPoints) {
    SimDevice sim;
    EXPECT_EQ(15, g_hasVendorExtensions);
    EXPECT_EQ(2, sim.functions()->version.major);
    EXPECT_EQ(40, sim.functions()->version.minor);
    Cryptoki ck(sim.functions());
    CK_INFO info{};
    ASSERT_EQ(CKR_OK, ck->C_GetInfo(&info));
    // manufacturerID is a fixed 32-byte field with no NUL in it. Copying the whole field must
    // start with Varkelon and contain no NUL.
    std::string maker(reinterpret_cast<char*>(info.manufacturerID), sizeof info.manufacturerID);
    EXPECT_EQ(0u, maker.find("Varkelon"));
    EXPECT_EQ(std::string::npos, maker.find('\0'));
    EXPECT_EQ(32u, maker.size());
    // The library version is compared as major * 100 + minor, so 1.6 gives 106, the lowest value
    // accepted.
    EXPECT_GE(info.libraryVersion.major * 100 + info.libraryVersion.minor, 106);
    EXPECT_EQ(2, info.cryptokiVersion.major);
    EXPECT_EQ(40, info.cryptokiVersion.minor);
}

TEST(SimulatorIdentity, TokenInfoShowsTheDevice) {
    SimDevice sim({DeviceSpec{kSerial1, "My token"}});
    // The control command sets the device's firmware to 1.5, which the token info must then
    // report.
    sim.control("firmware " + kSerial1 + " 1.5");
    Cryptoki ck(sim.functions());
    ASSERT_EQ(std::vector<CK_SLOT_ID>{sim.slotOf(kSerial1)}, ck.slots());
    CK_TOKEN_INFO info = ck.tokenInfo(sim.slotOf(kSerial1));
    EXPECT_EQ(kSerial1, field(info.serialNumber, sizeof info.serialNumber));
    EXPECT_EQ("My token", field(info.label, sizeof info.label));
    EXPECT_EQ(0u, field(info.manufacturerID, sizeof info.manufacturerID).find("Varkelon"));
    EXPECT_EQ("Qorv HSM", field(info.model, sizeof info.model));
    EXPECT_EQ(1, info.firmwareVersion.major);
    EXPECT_EQ(5, info.firmwareVersion.minor);
    // The PIN length range the token advertises is 8 to 16.
    EXPECT_EQ(8u, info.ulMinPinLen);
    EXPECT_EQ(16u, info.ulMaxPinLen);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_TRUE(info.flags & CKF_USER_PIN_INITIALIZED);
}

}  // namespace
}  // namespace qorvtest

namespace qorvtest {
namespace {

// Creates a token data object labelled "note". The length 4 leaves out the array's NUL.
CK_OBJECT_HANDLE createDataObject(Cryptoki& ck, CK_SESSION_HANDLE session) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "note";
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_TOKEN, &yes, sizeof yes}, {CKA_LABEL, label, 4}};
    CK_OBJECT_HANDLE object = 0;
    EXPECT_EQ(CKR_OK, ck->C_CreateObject(session, tmpl, 3, &object));
    return object;
}

// An empty template finds every object the session may see; only the first 16 are counted.
CK_ULONG countObjects(Cryptoki& ck, CK_SESSION_HANDLE session) {
    CK_OBJECT_HANDLE found[16];
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, ck->C_FindObjectsInit(session, nullptr, 0));
    EXPECT_EQ(CKR_OK, ck->C_FindObjects(session, found, 16, &count));
    EXPECT_EQ(CKR_OK, ck->C_FindObjectsFinal(session));
    return count;
}

// One row: the devices the simulator holds, which of them to attach, and how many slots should
// then show.
struct SlotSetCase {
    std::string name;
    std::vector<DeviceSpec> devices;
    std::string attach;
    size_t expectedSlots;
};

void PrintTo(const SlotSetCase& c, std::ostream* os) { *os << c.name; }

class SimulatorSlotSet : public ::testing::TestWithParam<SlotSetCase> {};

// For each attached device in order, the slot list, slotOf, the vendor device list and the token's
// initialised flag must all agree.
TEST_P(SimulatorSlotSet, ListsExactlyTheAttachedDevicesWithTheirSerials) {
    SimDevice sim(GetParam().devices);
    // "all", "1" and "0" choose how many of the held devices are attached.
    sim.control("attach " + GetParam().attach);
    Cryptoki ck(sim.functions());
    std::vector<CK_SLOT_ID> slots = ck.slots();
    ASSERT_EQ(GetParam().expectedSlots, slots.size());
    char** list = g_vendor.pListDevices(kQorvUsbVendorId, kQorvUsbProductId);
    ASSERT_NE(nullptr, list);
    for (size_t i = 0; i < slots.size(); ++i) {
        CK_TOKEN_INFO info = ck.tokenInfo(slots[i]);
        EXPECT_EQ(GetParam().devices[i].serial, field(info.serialNumber, sizeof info.serialNumber));
        EXPECT_EQ(sim.slotOf(GetParam().devices[i].serial), slots[i]);
        ASSERT_NE(nullptr, list[i]);
        EXPECT_EQ(GetParam().devices[i].serial, list[i]);
        EXPECT_EQ(GetParam().devices[i].initialised, (info.flags & CKF_TOKEN_INITIALIZED) != 0);
    }
    // The vendor list ends with a null entry right after the last attached serial.
    EXPECT_EQ(nullptr, list[slots.size()]);
    g_vendor.vFreeDeviceList(list);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, SimulatorSlotSet,
    ::testing::Values(SlotSetCase{"None", {}, "all", 0}, SlotSetCase{"One", {DeviceSpec{kSerial1}}, "all", 1},
                      SlotSetCase{"Two", {DeviceSpec{kSerial1}, DeviceSpec{kSerial2}}, "all", 2},
                      SlotSetCase{"TwoWithOneAttached", {DeviceSpec{kSerial1}, DeviceSpec{kSerial2}}, "1", 1},
                      SlotSetCase{"TwoWithNoneAttached", {DeviceSpec{kSerial1}, DeviceSpec{kSerial2}}, "0", 0},
                      SlotSetCase{"OneAndABlankOne", {DeviceSpec{kSerial1}, DeviceSpec{kSerial2, "", "", "", false}},
                                  "all", 2}),
    [](const ::testing::TestParamInfo<SlotSetCase>& info) { return info.param.name; });

// Any other vendor or product id gets no list, and freeing a null list must be accepted.
TEST(SimulatorDeviceList, OtherUsbIdsGetNoListAndNullIsFreed) {
    SimDevice sim;
    EXPECT_EQ(nullptr, g_vendor.pListDevices(0x1234, kQorvUsbProductId));
    EXPECT_EQ(nullptr, g_vendor.pListDevices(kQorvUsbVendorId, 0x1234));
    g_vendor.vFreeDeviceList(nullptr);
}

TEST(SimulatorSlots, ReinitialisingWipesTheTokenTakesTheNewSoPinAndKeepsTheSlot) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    {
        Cryptoki ck(sim.functions());
        CK_SESSION_HANDLE s = ck.openSession(slot);
        ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
        createDataObject(ck, s);
        ASSERT_EQ(CKR_OK, ck->C_CloseSession(s));
        CK_UTF8CHAR label[32];
        memset(label, ' ', sizeof label);
        memcpy(label, "Second", 6);
        std::string so = "newadmin1";
        // Reinitialising sets the new label and clears the user PIN. Afterwards the old SO PIN is
        // refused and only the new one logs in.
        ASSERT_EQ(CKR_OK, ck->C_InitToken(slot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label));
        EXPECT_EQ("Second", field(ck.tokenInfo(slot).label, 32));
        EXPECT_FALSE(ck.tokenInfo(slot).flags & CKF_USER_PIN_INITIALIZED);
        s = ck.openSession(slot);
        EXPECT_EQ(CKR_PIN_INCORRECT, ck.login(s, CKU_SO, "adminpass1"));
        ASSERT_EQ(CKR_OK, ck.login(s, CKU_SO, so));
        std::string user = "newuser12";
        ASSERT_EQ(CKR_OK, ck->C_InitPIN(s, (CK_UTF8CHAR_PTR)user.data(), user.size()));
        ASSERT_EQ(CKR_OK, ck->C_Logout(s));
        ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, user));
        // The data object made before reinitialising is gone.
        EXPECT_EQ(0u, countObjects(ck, s));
    }
    Cryptoki again(sim.functions());  // a new C_Initialize keeps the slot too
    EXPECT_EQ(std::vector<CK_SLOT_ID>{slot}, again.slots());
    EXPECT_EQ("Second", field(again.tokenInfo(slot).label, 32));
}

TEST(SimulatorSlots, InitialisingRefusesADeviceWithOpenSessions) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    Cryptoki ck(sim.functions());
    ck.openSession(slot);
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    std::string so = "newadmin1";
    // C_InitToken is refused while any session on the slot is open.
    EXPECT_EQ(CKR_SESSION_EXISTS, ck->C_InitToken(slot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label));
}

TEST(SimulatorSlots, ABlankDeviceIsInitialisedInItsOwnSlot) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2, "", "", "", false}});
    CK_SLOT_ID slot = sim.slotOf(kSerial2);
    Cryptoki ck(sim.functions());
    EXPECT_EQ(2u, ck.slots().size());
    CK_TOKEN_INFO info = ck.tokenInfo(slot);
    EXPECT_FALSE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ("", field(info.label, 32));
    EXPECT_EQ(kSerial2, field(info.serialNumber, 16));
    CK_SESSION_HANDLE s;
    // A blank device refuses sessions until it is initialised.
    EXPECT_EQ(CKR_TOKEN_NOT_RECOGNIZED, ck->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &s));
    CK_UTF8CHAR label[32];
    memset(label, ' ', sizeof label);
    memcpy(label, "Fresh", 5);
    std::string so = "adminpass2";
    ASSERT_EQ(CKR_OK, ck->C_InitToken(slot, (CK_UTF8CHAR_PTR)so.data(), so.size(), label));
    info = ck.tokenInfo(slot);
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    EXPECT_EQ("Fresh", field(info.label, 32));
    // Initialising the blank device keeps the slot count at 2, so no new slot appears.
    EXPECT_EQ(2u, ck.slots().size());
    s = ck.openSession(slot);
    EXPECT_EQ(CKR_OK, ck.login(s, CKU_SO, so));
}

TEST(SimulatorSlots, ANewDeviceNeverTakesASlotInUse) {
    SimDevice sim;
    std::remove((sim.stateDir() + "/sim.json").c_str());  // the slot counter is lost
    sim.control("add " + kSerial2);
    // With the saved slot counter gone, the added device must still get a slot different from the
    // one in use.
    EXPECT_NE(sim.slotOf(kSerial1), sim.slotOf(kSerial2));
}

TEST(SimulatorSlots, SessionInfoNamesTheDevicesSlot) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    Cryptoki ck(sim.functions());
    CK_SESSION_HANDLE s = ck.openSession(sim.slotOf(kSerial2));
    CK_SESSION_INFO info{};
    ASSERT_EQ(CKR_OK, ck->C_GetSessionInfo(s, &info));
    // A session's info names the slot of the device it was opened on.
    EXPECT_EQ(sim.slotOf(kSerial2), info.slotID);
}

}  // namespace
}  // namespace qorvtest

namespace qorvtest {
namespace {

// A device is usable through a fresh C_Initialize: its token answers and opens a user session.
void expectUsable(CK_FUNCTION_LIST* functions, CK_SLOT_ID slot, const std::string& serial) {
    // Each call builds its own Cryptoki, so each check runs through a fresh initialisation of the
    // module.
    Cryptoki ck(functions);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(CKR_OK, ck->C_GetTokenInfo(slot, &info)) << serial;
    EXPECT_EQ(serial, field(info.serialNumber, sizeof info.serialNumber));
    EXPECT_EQ(CKR_OK, ck.login(ck.openSession(slot), CKU_USER, "userpass1")) << serial;
}

// A device plugged in while the program runs is found by its next refresh, whether the
// module was in use when it came or only loaded.
TEST(SimulatorSlots, ADeviceAddedWhileTheModuleIsLoadedIsUsable) {
    SimDevice sim;
    expectUsable(sim.functions(), sim.slotOf(kSerial1), kSerial1);
    sim.control("add " + kSerial2);
    expectUsable(sim.functions(), sim.slotOf(kSerial2), kSerial2);
    {
        Cryptoki running(sim.functions());
        // The device is added while a Cryptoki instance is open, and that running instance must
        // log in on it without reinitialising.
        sim.control("add QV00000000000003");
        EXPECT_EQ(CKR_OK, running.login(running.openSession(sim.slotOf("QV00000000000003")), CKU_USER,
                                        "userpass1"));
    }
    for (const std::string& serial : {kSerial1, kSerial2, std::string("QV00000000000003")})
        expectUsable(sim.functions(), sim.slotOf(serial), serial);
}

// The module stays loaded from one fixture to the next (as in a test program that runs all
// its tests in one process): the second fixture's devices are usable.
TEST(SimulatorSlots, ASecondFixtureInTheSameProcessHasUsableDevices) {
    // An extra dlopen reference keeps the module loaded across both fixtures, as in one test
    // process; dlclose releases it at the end.
    void* kept = dlopen(SimDevice::modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, kept);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
        for (const std::string& serial : {kSerial1, kSerial2})
            expectUsable(sim.functions(), sim.slotOf(serial), serial);
        sim.control("reset");  // and re-created in the same state directory
        sim.control("add " + kSerial1);
        // After a reset and re-adding kSn1 in the same state directory, the device must still be
        // usable.
        expectUsable(sim.functions(), sim.slotOf(kSerial1), kSerial1);
    }
    dlclose(kept);
}

}  // namespace
}  // namespace qorvtest
