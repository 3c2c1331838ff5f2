// Other programs and other copies of the module see the same devices, and the test
// controls report how the module was used.
#include "sim_device.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <qorv.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace qorvtest {
namespace {

// kSerial1 is a device of a default-constructed SimDevice: tests built with no DeviceSpec still
// look up its slot with slotOf.
const std::string kSerial1 = "QV00000000000001";
const std::string kSerial2 = "QV00000000000002";

// The command's output; its wait status in *status when asked for.
std::string runTool(const std::string& command, int* status = nullptr) {
    std::string out;
    // Appending 2>&1 puts the tool's error messages into the returned text, which is where the
    // tests look for refusals.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    // If popen fails, the result is empty and *status is left alone, so callers start status at -1
    // and exitedCleanly then reports failure.
    if (!p) return out;
    char buffer[4096];
    // Reads in 4096-byte chunks until fread returns 0 at end of output.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    // pclose waits for the child and returns its wait status, which callers decode with WIFEXITED
    // and WEXITSTATUS.
    const int result = pclose(p);
    if (status) *status = result;
    return out;
}

// True only for a normal exit with code 0; a process killed by a signal, such as a crash during
// exit, counts as a failure.
bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(SimulatorInterop, Pkcs11ToolListsTheDevices) {
    // Two devices: the first carries the label "Interop" and the second the default label, so the
    // listing must show both serials.
    SimDevice sim({DeviceSpec{kSerial1, "Interop"}, DeviceSpec{kSerial2}});
    // The vendor call returns 0 on success. The change is made in this process before pkcs11-tool
    // starts, so the tool can only see 9/12 through the shared device state.
    ASSERT_EQ(0u, g_vendor.u32SetPasswordLengths(sim.slotOf(kSerial1), 9, 12));
    // pkcs11-tool runs as its own process and loads the module from the path given.
    std::string out = runTool(std::string(PKCS11_TOOL) + " --module " + SimDevice::modulePath() + " -L");
    // The padding after "serial num" matches pkcs11-tool's aligned column output, so the search
    // must keep it exactly.
    EXPECT_NE(std::string::npos, out.find("serial num         : " + kSerial1)) << out;
    EXPECT_NE(std::string::npos, out.find("serial num         : " + kSerial2)) << out;
    EXPECT_NE(std::string::npos, out.find("Interop")) << out;
    // 9/12 are the lengths set on kSerial1 above.
    EXPECT_NE(std::string::npos, out.find("pin min/max        : 9/12")) << out;
    EXPECT_NE(std::string::npos, out.find("Varkelon")) << out;
}

// openssl through libp11's engine ends without C_Finalize: the module must let it exit cleanly.
TEST(SimulatorInterop, OpensslThroughTheEngineExitsCleanly) {
    SimDevice sim;
    const std::string dir = sim.stateDir();
    const std::string module = SimDevice::modulePath();
    int status = -1;
    // Makes the EC key that the openssl steps use, through a separate pkcs11-tool run. It is an
    // ASSERT because every later step needs the key labelled exit.
    std::string out = runTool(std::string(PKCS11_TOOL) + " --module " + module +
                                  " --login --pin userpass1 --keypairgen --key-type EC:prime256v1 --label exit --id 01",
                              &status);
    ASSERT_TRUE(exitedCleanly(status)) << out;

    // PKCS11_MODULE_PATH tells the pkcs11 engine which module to load. Each engine step is a
    // separate openssl process that loads this module.
    const std::string engine = "PKCS11_MODULE_PATH=" + module + " openssl ";
    // A PKCS#11 URI that names the key and carries the user password. It is double-quoted because
    // ';' would otherwise end the shell command.
    const std::string key = " \"pkcs11:object=exit;type=private;pin-value=userpass1\" -keyform engine";
    // The steps run in order, each using the previous one's output: a self-signed certificate from
    // the token key, then a CMS signature over that certificate, then a check of the signature
    // with plain openssl that does not load the module.
    const std::string steps[] = {
        engine + "req -new -x509 -engine pkcs11 -key" + key + " -subj /CN=Exit -out " + dir + "/cert.pem",
        engine + "cms -sign -binary -engine pkcs11 -inkey" + key + " -signer " + dir + "/cert.pem -in " + dir +
            "/cert.pem -outform DER -out " + dir + "/cert.p7s",
        "openssl cms -verify -binary -noverify -inform DER -in " + dir + "/cert.p7s -content " + dir +
            "/cert.pem -out /dev/null",
    };
    // EXPECT rather than ASSERT, so every step runs and reports its own wait status; a signal at
    // exit shows up there instead of as exit code 0.
    for (const std::string& step : steps) {
        out = runTool(step, &status);
        EXPECT_TRUE(exitedCleanly(status)) << step << "\nwait status " << status << "\n" << out;
    }
}

TEST(SimulatorInterop, ASecondCopyOfTheModuleWorksBesideTheFirst) {
    SimDevice sim;
    // The copy needs a different path, so that dlopen loads a second, separate instance of the
    // module instead of returning the already loaded one.
    std::string copy = sim.stateDir() + "/copy-libqorv.so";
    std::filesystem::copy_file(SimDevice::modulePath(), copy);
    // RTLD_LOCAL keeps the copy's symbols out of the global namespace, so the two instances'
    // exports do not clash.
    void* handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle);
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    CK_FUNCTION_LIST* second = nullptr;
    ASSERT_EQ(CKR_OK, getList(&second));
    // A distinct function list shows that the copy really is a second instance.
    ASSERT_NE(sim.functions(), second);
    {
        // The Cryptoki objects live in an inner block so that both are gone before dlclose unloads
        // the copy whose functions `other` calls.
        Cryptoki first(sim.functions());
        Cryptoki other(second);
        CK_SLOT_ID slot = sim.slotOf(kSerial1);
        // Both instances must list the same slots, because they read the same device state.
        EXPECT_EQ(first.slots(), other.slots());
        CK_SESSION_HANDLE s = other.openSession(slot);
        // A login through the second instance must work while the first is also loaded.
        EXPECT_EQ(CKR_OK, other.login(s, CKU_USER, "userpass1"));
        // field reads the fixed 16-byte serialNumber as text to compare with the serial.
        EXPECT_EQ(kSerial1, field(first.tokenInfo(slot).serialNumber, 16));
    }
    dlclose(handle);
}

TEST(SimulatorControls, CountSessionsLoginsAndInitialisation) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    // Clears the call log so that only the calls below are checked at the end.
    sim.control("calls clear");
    CK_SLOT_ID slot = sim.slotOf(kSerial2);
    {
        Cryptoki ck(sim.functions());
        CK_SESSION_HANDLE s = ck.openSession(slot);
        // A second session whose handle is not kept; it is there only to raise the session count
        // to 2.
        ck.openSession(slot);
        EXPECT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
        // The counter is 1 while this Cryptoki is alive.
        EXPECT_EQ(1, sim.counter("initialized"));
        EXPECT_EQ(2, sim.counter("sessions"));
        // Logins are counted per slot under the key "logins <slot>", so the other device's count
        // stays 0.
        EXPECT_EQ(1, sim.counter("logins " + std::to_string(slot)));
        EXPECT_EQ(0, sim.counter("logins " + std::to_string(sim.slotOf(kSerial1))));
        // The Cryptoki wrapper also exposes the raw function list through ->.
        EXPECT_EQ(CKR_OK, ck->C_CloseSession(s));
        EXPECT_EQ(1, sim.counter("sessions"));
    }
    // After the block, the test expects the module to be finalised and the remaining open session
    // dropped, so both counters read 0.
    EXPECT_EQ(0, sim.counter("initialized"));
    EXPECT_EQ(0, sim.counter("sessions"));
    std::string calls = sim.control("calls");
    EXPECT_NE(std::string::npos, calls.find("C_Login session=")) << calls;
    // pinLen=9 is the length of "userpass1", and user=1 is the numeric value of CKU_USER; rv=0x0
    // is CKR_OK.
    EXPECT_NE(std::string::npos, calls.find("slot=" + std::to_string(slot) + " user=1 pinLen=9 rv=0x0")) << calls;
}

struct InjectionCase {
    std::string name;
    std::string command;
    // Makes the call under test and returns true when it sees the injected failure.
    bool (*fails)(SimDevice&);
};

// gtest prints the case's name, not its raw bytes, in failure messages.
void PrintTo(const InjectionCase& c, std::ostream* os) { *os << c.name; }

class SimulatorInjection : public ::testing::TestWithParam<InjectionCase> {};

TEST_P(SimulatorInjection, ANamedFunctionFailsForTheGivenCount) {
    SimDevice sim;
    sim.control(GetParam().command);
    // Each command is "inject <function> <code> 2". The first two calls must fail and the third
    // must succeed, so the injection must stop after its count.
    EXPECT_TRUE(GetParam().fails(sim));
    EXPECT_TRUE(GetParam().fails(sim));
    EXPECT_FALSE(GetParam().fails(sim));
}

INSTANTIATE_TEST_SUITE_P(
    Functions, SimulatorInjection,
    ::testing::Values(
        InjectionCase{"OpenSession", "inject C_OpenSession 0x3 2",
                      [](SimDevice& sim) {
                          // Each call builds its own Cryptoki, so every attempt goes through a
                          // fresh initialisation.
                          Cryptoki ck(sim.functions());
                          CK_SESSION_HANDLE s;
                          // True only when the open returns the code that was injected.
                          return ck->C_OpenSession(sim.slotOf(kSerial1), CKF_SERIAL_SESSION, nullptr, nullptr, &s) ==
                                 CKR_SLOT_ID_INVALID;
                      }},
        InjectionCase{"TokenConfig", "inject u32GetTokenConfig 5 2",
                      [](SimDevice& sim) {
                          // The tag is filled in before the call; the other fields start at zero.
                          TokenConfig config{kTokenConfigTag, 0, 0, 0, 0, 0};
                          // 5 is the code given in this case's inject command.
                          return g_vendor.u32GetTokenConfig(sim.slotOf(kSerial1), &config) == 5;
                      }},
        InjectionCase{"ReadLog", "inject bReadLogEntries 1 2",
                      [](SimDevice& sim) {
                          CK_ULONG length = 0;
                          // A null buffer asks only for the length. The function reports failure
                          // by returning false, which this case maps to true.
                          return !g_vendor.bReadLogEntries(sim.slotOf(kSerial1), nullptr, &length);
                      }},
        InjectionCase{"OpenPort", "inject pOpenPort 1 2",
                      [](SimDevice&) {
                          void* port = g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, nullptr);
                          // The port is closed before its value is checked, so a successful third
                          // open does not leave it open.
                          g_vendor.vClosePort(port);
                          return port == nullptr;
                      }}),
    [](const ::testing::TestParamInfo<InjectionCase>& info) { return info.param.name; });

TEST(SimulatorControls, ResetRemovesEveryDevice) {
    SimDevice sim({DeviceSpec{kSerial1}, DeviceSpec{kSerial2}});
    // Removes every device from the state. The `devices` query then returns an empty string, and a
    // new Cryptoki sees no slots.
    sim.control("reset");
    EXPECT_EQ("", sim.control("devices"));
    Cryptoki ck(sim.functions());
    EXPECT_TRUE(ck.slots().empty());
    // control throws std::runtime_error for a command it does not know.
    EXPECT_THROW(sim.control("bogus"), std::runtime_error);
    // "short" stands where the serial goes in "add SERIAL", and the test expects it to be refused
    // with a throw.
    EXPECT_THROW(sim.control("add short"), std::runtime_error);
}

}  // namespace
}  // namespace qorvtest

namespace qorvtest {
namespace {

TEST(SimulatorInterop, ChangesMadeByAnotherProcessShowAtOnce) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    Cryptoki ck(sim.functions());
    // 16 is the firmware minor version a default device starts with.
    EXPECT_EQ(16, ck.tokenInfo(slot).firmwareVersion.minor);
    // The tool runs in its own process and must print nothing on success.
    std::string out = runTool(std::string(QORV_SIM_TOOL) + " firmware " + kSerial1 + " 2.5");
    EXPECT_EQ("", out);
    // The same Cryptoki, with no re-initialisation, must show 2.5, so the module re-reads the
    // state on each token query.
    CK_TOKEN_INFO info = ck.tokenInfo(slot);
    EXPECT_EQ(2, info.firmwareVersion.major);
    EXPECT_EQ(5, info.firmwareVersion.minor);
}

// The module's own write leaves its text in the state cache; a write of the same size by
// another process at once after it must still show.
TEST(SimulatorInterop, ChangeByAnotherProcessRightAfterOurOwnShows) {
    SimDevice sim;
    CK_SLOT_ID slot = sim.slotOf(kSerial1);
    Cryptoki ck(sim.functions());
    // The write is made in this process first, so the module holds its own text in its cache
    // before the tool writes.
    sim.control(std::string("firmware ") + kSerial1 + " 2.4");
    EXPECT_EQ(4, ck.tokenInfo(slot).firmwareVersion.minor);
    EXPECT_EQ("", runTool(std::string(QORV_SIM_TOOL) + " firmware " + kSerial1 + " 2.5"));
    EXPECT_EQ(5, ck.tokenInfo(slot).firmwareVersion.minor);
}

// How a label reaches the tool's command line, and the token label it gives ("" when refused).
struct LabelCase {
    std::string name;
    std::string word;  // shell text
    std::string label;
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class SimulatorToolLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(SimulatorToolLabel, KeepsTheWholeLabelOrRefusesIt) {
    // The device list starts empty, so the tool's add creates the only device.
    SimDevice sim(std::vector<DeviceSpec>{});
    int status = -1;
    std::string out = runTool(std::string(QORV_SIM_TOOL) + " add " + kSerial1 + " " + GetParam().word, &status);
    // An empty expected label marks a refused case: a nonzero status, the size message, and no
    // device left behind.
    if (GetParam().label.empty()) {
        EXPECT_NE(0, status);
        EXPECT_NE(std::string::npos, out.find("a label holds at most 32 bytes")) << out;
        EXPECT_EQ("", sim.control("devices"));
        return;
    }
    ASSERT_TRUE(exitedCleanly(status)) << out;
    Cryptoki ck(sim.functions());
    // Exactly one slot must exist, the one the tool added.
    ASSERT_EQ(1u, ck.slots().size());
    // The token label is a fixed 32-byte field, read here as text.
    EXPECT_EQ(GetParam().label, field(ck.tokenInfo(ck.slots()[0]).label, 32));
}

// Sixteen copies of one two-byte sequence make 32 bytes, exactly the width of the label field.
const std::string kUmlauts16 = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                               "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4";

// In QuotedByTheShell the shell removes the quotes and the tool gets one word. In
// QuotesReachTheTool single quotes keep the double quotes, so the tool must remove them itself.
// "a" followed by the 32 bytes makes 33, which is refused rather than cut.
INSTANTIATE_TEST_SUITE_P(
    Words, SimulatorToolLabel,
    ::testing::Values(LabelCase{"QuotedByTheShell", "label=\"My token\"", "My token"},
                      LabelCase{"QuotesReachTheTool", "'label=\"My token\"'", "My token"},
                      LabelCase{"ThirtyTwoBytes", "label=" + kUmlauts16, kUmlauts16},
                      LabelCase{"ThirtyThreeBytes", "label=" + std::string(33, 'x'), ""},
                      LabelCase{"CutWouldSplitACharacter", "label=a" + kUmlauts16, ""}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return info.param.name; });

TEST(SimulatorTool, EveryWayToAskForHelpGivesTheWholeHelp) {
    SimDevice sim(std::vector<DeviceSpec>{});
    // The empty string means running the tool with no arguments at all.
    for (const char* ask : {"", " help", " --help", " -h"}) {
        int status = -1;
        std::string out = runTool(std::string(QORV_SIM_TOOL) + ask, &status);
        EXPECT_TRUE(exitedCleanly(status)) << ask;
        // A find result of 0 means the output starts with the usage line.
        EXPECT_EQ(0u, out.find("Usage: qorv-sim")) << ask;
        EXPECT_NE(std::string::npos, out.find("  demo ")) << ask;
        EXPECT_NE(std::string::npos, out.find("  add SERIAL")) << ask;
        // ASSERT guards the next line, because back() on an empty string is undefined.
        ASSERT_FALSE(out.empty());
        EXPECT_EQ('\n', out.back()) << ask;
    }
}

// A device command sent to a state directory without devices (a QORV_SIM_DIR other than the
// manager's) is refused, naming the directory, and leaves nothing there: a missing directory
// stays missing, an empty one empty.
TEST(SimulatorTool, DeviceCommandsRefuseAStateDirectoryWithoutDevices) {
    char pattern[] = "/tmp/qorv-sim-tool-XXXXXX";
    // mkdtemp rewrites the XXXXXX in pattern itself, so pattern then holds the new directory's
    // path.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path root = pattern;
    // Only empty is created; missing must still not exist after every command.
    const std::filesystem::path empty = root / "empty", missing = root / "missing";
    std::filesystem::create_directory(empty);
    for (const char* command : {"press", "hold", "release", "attach 1", "button-time 5", "firmware QV00000000000001 2.5"}) {
        for (const std::filesystem::path& dir : {empty, missing}) {
            SCOPED_TRACE(std::string(command) + " in " + dir.string());
            int status = -1;
            const std::string out =
                runTool("QORV_SIM_DIR='" + dir.string() + "' " + QORV_SIM_TOOL + " " + command, &status);
            // The tool must exit normally with a nonzero code; a crash does not pass.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << out;
            EXPECT_NE(std::string::npos, out.find("refused: the state directory " + dir.string() + " holds no"))
                << out;
        }
        // Checked after each command, so any command that leaves a file or directory behind is
        // caught.
        EXPECT_TRUE(std::filesystem::is_empty(empty));
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    std::filesystem::remove_all(root);
}

TEST(SimulatorTool, DemoSetsUpAKeyedTokenAndABlankOne) {
    SimDevice sim(std::vector<DeviceSpec>{});
    std::string out = runTool(std::string(QORV_SIM_TOOL) + " demo");
    // demo must print nothing when it succeeds.
    ASSERT_EQ("", out);
    Cryptoki ck(sim.functions());
    std::vector<CK_SLOT_ID> slots = ck.slots();
    ASSERT_EQ(2u, slots.size());
    EXPECT_EQ("Qorv Demo", field(ck.tokenInfo(slots[0]).label, 32));
    // The second device is left blank, with no initialised token.
    EXPECT_FALSE(ck.tokenInfo(slots[1]).flags & CKF_TOKEN_INITIALIZED);
    CK_SESSION_HANDLE s = ck.openSession(slots[0]);
    ASSERT_EQ(CKR_OK, ck.login(s, CKU_USER, "userpass1"));
    CK_OBJECT_CLASS classes[] = {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY, CKO_SECRET_KEY, CKO_CERTIFICATE};
    // The expected counts pair with classes by index: 2 private keys, 2 public keys, 1 secret key
    // and 1 certificate.
    CK_ULONG expected[] = {2, 2, 1, 1};
    for (size_t i = 0; i < 4; ++i) {
        CK_ATTRIBUTE tmpl{CKA_CLASS, &classes[i], sizeof classes[i]};
        // Room for 8 handles, so extra objects of a class would show in count instead of being cut
        // off at the expected number.
        CK_OBJECT_HANDLE found[8];
        CK_ULONG count = 0;
        ASSERT_EQ(CKR_OK, ck->C_FindObjectsInit(s, &tmpl, 1));
        ASSERT_EQ(CKR_OK, ck->C_FindObjects(s, found, 8, &count));
        // Only one search may run on a session at a time, so each search is finished before the
        // next starts.
        ck->C_FindObjectsFinal(s);
        EXPECT_EQ(expected[i], count) << classes[i];
    }

    // The keys look like a user's: made by the manager's own key generation and import.
    struct Expected {
        const char* label;
        CK_OBJECT_CLASS cls;
        CK_ATTRIBUTE_TYPE type;
        CK_BBOOL value;
    };
    const Expected attributes[] = {
        {"demo-ec", CKO_PRIVATE_KEY, CKA_SENSITIVE, CK_TRUE},  {"demo-ec", CKO_PRIVATE_KEY, CKA_EXTRACTABLE, CK_FALSE},
        {"demo-ec", CKO_PRIVATE_KEY, CKA_DECRYPT, CK_FALSE},   {"demo-ec", CKO_PRIVATE_KEY, CKA_UNWRAP, CK_FALSE},
        {"demo-aes", CKO_SECRET_KEY, CKA_SENSITIVE, CK_TRUE},  {"demo-aes", CKO_SECRET_KEY, CKA_EXTRACTABLE, CK_FALSE},
        {"demo-rsa", CKO_PRIVATE_KEY, CKA_SENSITIVE, CK_TRUE}, {"demo-rsa", CKO_PRIVATE_KEY, CKA_EXTRACTABLE, CK_FALSE},
    };
    for (const Expected& e : attributes) {
        const std::string label = e.label;
        CK_OBJECT_CLASS cls = e.cls;
        // Searches by both class and label. const_cast is needed because CK_ATTRIBUTE's value
        // pointer is not const.
        CK_ATTRIBUTE find[] = {{CKA_CLASS, &cls, sizeof cls},
                               {CKA_LABEL, const_cast<char*>(label.data()), label.size()}};
        CK_OBJECT_HANDLE object = 0;
        CK_ULONG count = 0;
        ASSERT_EQ(CKR_OK, ck->C_FindObjectsInit(s, find, 2));
        ASSERT_EQ(CKR_OK, ck->C_FindObjects(s, &object, 1, &count));
        ck->C_FindObjectsFinal(s);
        ASSERT_EQ(1u, count) << label;
        // 2 is neither CK_TRUE nor CK_FALSE, so a value the call never wrote fails the check.
        CK_BBOOL value = 2;
        CK_ATTRIBUTE read{e.type, &value, sizeof value};
        ASSERT_EQ(CKR_OK, ck->C_GetAttributeValue(s, object, &read, 1)) << label;
        EXPECT_EQ(e.value, value) << label << " attribute 0x" << std::hex << e.type;
    }
}

}  // namespace
}  // namespace qorvtest

namespace qorvtest {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A call that has to store the device's state while its state file cannot be replaced.
struct StoreFailureCase {
    std::string name;
    bool (*fails)(SimDevice&);  // true when the call reports a failure
};

void PrintTo(const StoreFailureCase& c, std::ostream* os) { *os << c.name; }

class SimulatorStoreFailure : public ::testing::TestWithParam<StoreFailureCase> {};

TEST_P(SimulatorStoreFailure, FailsTheCallAndLeavesTheStateFileAlone) {
    SimDevice sim;
    // Each device's state is kept in devices/<serial>.json under the state directory.
    std::string file = sim.stateDir() + "/devices/" + kSerial1 + ".json";
    std::string before = readText(file);
    // A non-empty original is needed for the later comparison to mean anything.
    ASSERT_FALSE(before.empty());
    // The file is replaced through a temporary beside it; a directory in its place blocks that.
    std::filesystem::create_directory(file + ".tmp" + std::to_string(getpid()));
    EXPECT_TRUE(GetParam().fails(sim));
    EXPECT_EQ(before, readText(file));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SimulatorStoreFailure,
    ::testing::Values(
        StoreFailureCase{"WrongLogin",
                         [](SimDevice& sim) {
                             Cryptoki ck(sim.functions());
                             CK_SESSION_HANDLE s = ck.openSession(sim.slotOf(kSerial1));
                             // A wrong login must store the failure count. When that store fails,
                             // the result is CKR_DEVICE_ERROR instead of CKR_PIN_INCORRECT.
                             return ck.login(s, CKU_USER, "wrongpass") == CKR_DEVICE_ERROR;
                         }},
        StoreFailureCase{"PortDomainCreate",
                         [](SimDevice&) {
                             void* port =
                                 g_vendor.pOpenPort(kQorvUsbVendorId, kQorvUsbProductId, 6000, nullptr, nullptr);
                             // Command bytes written to the port; this case needs the write to
                             // store device state.
                             const uint8_t create[] = {0x20, 0, 0};
                             bool written = g_vendor.bWrite(port, create, sizeof create);
                             g_vendor.vClosePort(port);
                             // The port must have opened, so the failure counted is the write's
                             // and not the open's.
                             return port && !written;
                         }},
        StoreFailureCase{"SessionTimeout",
                         [](SimDevice& sim) { return g_vendor.u32SetSessionTimeout(sim.slotOf(kSerial1), 7) != 0; }}),
    [](const ::testing::TestParamInfo<StoreFailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace qorvtest
