// The module loader against stub modules, SoftHSM2's module and missing files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <unistd.h>
#include <wx/init.h>
#include <wx/stdpaths.h>

#include "cryptoki_bracket.h"
#include "device_module.h"
#include "log_capture.h"
#include "qorv.h"

namespace fs = std::filesystem;

namespace {

// Builds the path of a test stub module under STUB_DIR, e.g. Stub("maker") gives STUB_DIR +
// "/stub_maker.so".
std::string Stub(const std::string& name) {
    return std::string(STUB_DIR) + "/stub_" + name + ".so";
}

// Pads text with spaces to a fixed width, default 32, the width of a PKCS#11 blank-padded
// manufacturer field; e.g. "SoftHSM" (7 characters) gets 25 spaces, so the expected log line
// matches the field exactly.
std::string Padded(const std::string& text, size_t width = 32) {
    return text + std::string(width - text.size(), ' ');
}

// Which module's vendor table a pointer leads to: the stubs report their id in the options.
int TableOwner() {
    // The config starts zeroed with only its tag set, and is read through the vendor table.
    // Callers must have a maker's module published, since the call goes through
    // g_vendor.u32GetTokenConfig. In these tests "maker" yields 1 and "second" yields 2.
    TokenConfig config{};
    config.tag = kTokenConfigTag;
    g_vendor.u32GetTokenConfig(0, &config);
    return config.options;
}

// Fixture that clears the global module state before and after each test, so that no test sees a
// library or vendor table left by another.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ResetModuleState(); }
    void TearDown() override { ResetModuleState(); }

    // Only the library in g_hLibrary is unloaded here; handles that tests load into locals are
    // unloaded by those tests themselves.
    static void ResetModuleState() {
        if (g_hLibrary)
            wxDynamicLibrary::Unload(g_hLibrary);
        g_hLibrary = nullptr;
        g_pFunctionList = nullptr;
        g_vendor = VendorExtensions{};
        g_hasVendorExtensions = 0;
    }

    // Loads through iLoadLib's default mode into the globals; the tests below rely on this
    // publishing the module's handle, function list and vendor table when the load succeeds.
    int LoadCurrent(const std::string& path) {
        return iLoadLib(&g_hLibrary, &g_pFunctionList, path.c_str());
    }

    // Constructed with the fixture, before SetUp, so it records every log line of the test.
    LogCapture log;
};

// One stub's expected outcome: the result code, the vendor flag on success, and the log lines that
// must appear.
struct LoadCase {
    const char* stub;
    int result;
    unsigned char flag;  // g_hasVendorExtensions after a successful load
    std::vector<LogLine> expected;
};

// Lets gtest print a case by its stub name in failure messages.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.stub;
}

class LoadVariants : public LoaderTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadVariants, ResultFlagAndLogLines) {
    const LoadCase& c = GetParam();
    const std::string path = Stub(c.stub);
    // Both outputs start as the sentinel 0x1, so the failure branch can tell whether a failed load
    // wrote to them.
    wxDllType handle = reinterpret_cast<wxDllType>(0x1);
    CK_FUNCTION_LIST* list = reinterpret_cast<CK_FUNCTION_LIST*>(0x1);

    EXPECT_EQ(iLoadLib(&handle, &list, path.c_str()), c.result);

    // The "Loading module at" message must come before any other record.
    ASSERT_FALSE(log.records().empty());
    EXPECT_EQ(log.records().front(), (LogLine{wxLOG_Message, "Loading module at " + path}));
    for (const LogLine& line : c.expected)
        EXPECT_TRUE(log.contains(line.level, line.text)) << line.text;
    // The number of errors logged must equal the number of error lines expected, so any extra
    // error fails the case.
    EXPECT_EQ(log.atLevel(wxLOG_Error).size(),
              std::count_if(c.expected.begin(), c.expected.end(),
                            [](const LogLine& r) { return r.level == wxLOG_Error; }));

    if (c.result == 0) {
        // A C_Finalize reply of CKR_CRYPTOKI_NOT_INITIALIZED shows that the load finalised
        // whatever initialisation it did itself.
        EXPECT_EQ(g_hasVendorExtensions, c.flag);
        // Left loaded but not initialised.
        EXPECT_EQ(list->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
        // The fixture unloads only g_hLibrary, so this local handle is unloaded here.
        wxDynamicLibrary::Unload(handle);
    } else {
        EXPECT_EQ(handle, reinterpret_cast<wxDllType>(0x1)) << "a failed load writes no handle";
        EXPECT_EQ(list, reinterpret_cast<CK_FUNCTION_LIST*>(0x1)) << "a failed load writes no list";
        EXPECT_EQ(g_hasVendorExtensions, 0);
        EXPECT_EQ(g_vendor.u32GetTokenConfig, nullptr);
    }
}

// Kept at namespace scope so that the case list below can use it.
const std::string kOtherMaker = "Library manufacturer: " + Padded("Other Maker Inc");

// Per these cases, result 0 is a load, 1 a missing list, 2 a refused version, initialisation or
// information call, and 3 a missing vendor entry. A warning alone (fl220) still loads. A non-maker
// manufacturer is logged as its padded field, with flag 0.
INSTANTIATE_TEST_SUITE_P(
    Stubs, LoadVariants,
    ::testing::Values(
        LoadCase{"maker", 0, 15, {}},
        LoadCase{"lib20", 0, 15, {}},
        LoadCase{"fl220", 0, 15, {{wxLOG_Warning, "PKCS#11 version is old: 20"}}},
        LoadCase{"fl300", 2, 0, {{wxLOG_Error, "PKCS#11 version is not supported."}}},
        LoadCase{"other", 0, 0, {{wxLOG_Message, kOtherMaker}}},
        LoadCase{"lowercase", 0, 0,
                 {{wxLOG_Message, "Library manufacturer: " + Padded("varkelon Test")}}},
        LoadCase{"lib15", 2, 0,
                 {{wxLOG_Error, "Qorv library version too old."},
                  {wxLOG_Error, "Library load failed 80000000"}}},
        LoadCase{"nologs", 3, 0, {{wxLOG_Error, "Function not found: 8"}}},
        LoadCase{"nolist", 1, 0, {}},
        LoadCase{"nulllist", 1, 0, {{wxLOG_Error, "C_GetFunctionList failed...error no = 0x5"}}},
        LoadCase{"failinit", 2, 0, {{wxLOG_Error, "C_Initialize failed 30"}}},
        LoadCase{"failinfo", 2, 0, {{wxLOG_Error, "Library load failed 6"}}}),
    [](const auto& info) { return std::string(info.param.stub); });

// A path that cannot be opened gives 1 and leaves both outputs untouched.
TEST_F(LoaderTest, MissingFileIsResultOne) {
    wxDllType handle = nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(iLoadLib(&handle, &list, "/nonexistent/libqorv.so"), 1);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(list, nullptr);
}

TEST_F(LoaderTest, AnotherMakersModuleExposesNoVendorTable) {
    // Loading the maker's stub first fills the vendor table, so the checks below show that the
    // second load clears it.
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    // Kept because the next load replaces g_hLibrary, and only the newest handle is unloaded by
    // the fixture.
    wxDllType makers = g_hLibrary;
    // The stub exports all fifteen names, as another maker's module may.
    ASSERT_EQ(LoadCurrent(Stub("other")), 0);
    EXPECT_EQ(g_hasVendorExtensions, 0);
    EXPECT_NE(g_pFunctionList, nullptr);
    EXPECT_EQ(g_vendor.u32GetTokenConfig, nullptr);
    EXPECT_EQ(g_vendor.u32FactoryReset, nullptr);
    EXPECT_EQ(g_vendor.pOpenPort, nullptr);
    EXPECT_EQ(g_vendor.vFreeDeviceList, nullptr);
    wxDynamicLibrary::Unload(makers);
}

// Each TestOnly load, whether it succeeds, fails with 3 or finds another maker, must leave the
// flag and the vendor table of the module in use as they were.
TEST_F(LoaderTest, TestLoadsNeverTouchTheTableInUse) {
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    ASSERT_EQ(TableOwner(), 1);

    for (const char* tested : {"second", "nologs", "other"}) {
        wxDllType handle = nullptr;
        CK_FUNCTION_LIST* list = nullptr;
        int result = iLoadLib(&handle, &list, Stub(tested).c_str(), LoadMode::TestOnly);
        // Only a successful load writes a handle, so only then is there one to unload.
        if (result == 0)
            wxDynamicLibrary::Unload(handle);
        EXPECT_EQ(g_hasVendorExtensions, 15) << tested;
        EXPECT_EQ(TableOwner(), 1) << "the table still leads into the module in use after " << tested;
    }
}

// The settings dialog may test the very file in use while a worker has it initialised.
TEST_F(LoaderTest, TestLoadOfTheModuleInUseLeavesItInitialised) {
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    ASSERT_EQ(g_pFunctionList->C_Initialize(nullptr), CKR_OK);

    wxDllType handle = nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(iLoadLib(&handle, &list, Stub("maker").c_str(), LoadMode::TestOnly), 0);
    if (handle)
        wxDynamicLibrary::Unload(handle);

    // CKR_OK here, and not CKR_CRYPTOKI_NOT_INITIALIZED, shows that the earlier C_Initialize is
    // still in effect.
    EXPECT_EQ(g_pFunctionList->C_Finalize(nullptr), CKR_OK) << "still initialised for the worker";
}

// Reloads that fail with 3 and 2 must leave the handle, list, flag and table of the first module
// published.
TEST_F(LoaderTest, FailedReloadKeepsTheModuleInUse) {
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    CK_FUNCTION_LIST* inUse = g_pFunctionList;
    wxDllType handleInUse = g_hLibrary;

    EXPECT_EQ(LoadCurrent(Stub("nologs")), 3);
    EXPECT_EQ(LoadCurrent(Stub("lib15")), 2);

    EXPECT_EQ(g_pFunctionList, inUse);
    EXPECT_EQ(g_hLibrary, handleInUse);
    EXPECT_EQ(g_hasVendorExtensions, 15);
    EXPECT_EQ(TableOwner(), 1);
}

// A successful reload switches the table to the new module, owner 2. The first handle is then no
// longer in g_hLibrary, so the test unloads it.
TEST_F(LoaderTest, SuccessfulReloadPublishesTheNewTable) {
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    wxDllType first = g_hLibrary;
    ASSERT_EQ(LoadCurrent(Stub("second")), 0);
    EXPECT_EQ(TableOwner(), 2);
    wxDynamicLibrary::Unload(first);
}

TEST_F(LoaderTest, SoftHsmIsAnotherMakersModule) {
    // The pid in the name keeps concurrent runs apart. SOFTHSM2_CONF makes SoftHSM read this
    // config, whose token directory lies inside the temporary directory.
    fs::path dir = fs::temp_directory_path() / ("loader-softhsm-" + std::to_string(getpid()));
    fs::create_directories(dir / "tokens");
    std::ofstream(dir / "softhsm2.conf") << "directories.tokendir = " << (dir / "tokens").string()
                                          << "\nobjectstore.backend = file\n";
    setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);

    // SoftHSM loads as another maker's module, so the flag stays 0 and no error is logged.
    EXPECT_EQ(LoadCurrent(SOFTHSM2_MODULE), 0);
    EXPECT_EQ(g_hasVendorExtensions, 0);
    EXPECT_TRUE(log.contains(wxLOG_Message, "Library manufacturer: " + Padded("SoftHSM")));
    EXPECT_TRUE(log.atLevel(wxLOG_Error).empty()) << "missing vendor names are not errors";
    fs::remove_all(dir);
}

// The start's load keeps the module initialised for the first device list.
using StubInitialised = int (*)();

// Passing &kept in MakeCurrent mode hands the load's initialisation to a bracket instead of
// finalising it.
TEST_F(LoaderTest, AKeptInitialisationIsTheFirstBracket) {
    std::unique_ptr<CryptokiBracket> kept;
    ASSERT_EQ(iLoadLib(&g_hLibrary, &g_pFunctionList, Stub("maker").c_str(), LoadMode::MakeCurrent, &kept), 0);
    auto initialised =
        reinterpret_cast<StubInitialised>(wxDynamicLibrary::RawGetSymbol(g_hLibrary, "stub_initialized"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(initialised(), 1);
    EXPECT_EQ(CryptokiBracket::holders(), 1u);
    {
        // A second bracket joins the kept one without initialising again; its end leaves the
        // module initialised, because the kept bracket still holds it.
        CryptokiBracket firstUse;
        EXPECT_TRUE(firstUse.ok());
        EXPECT_EQ(CryptokiBracket::holders(), 2u);
    }
    EXPECT_EQ(initialised(), 1) << "still held by the load";
    // Dropping the last holder brings the count to 0 and finalises the module, as stub_initialized
    // shows.
    kept.reset();
    EXPECT_EQ(CryptokiBracket::holders(), 0u);
    EXPECT_EQ(initialised(), 0) << "the last holder finalises";
}

// Nothing is kept when the load fails after the module was initialised, or when a bracket
// already holds a module: the load finalises its own initialisation as it always does.
TEST_F(LoaderTest, NothingIsKeptByAFailedLoadOrBesideABracket) {
    // For each case, kept must stay null, the tested stub must end finalised, and the holder count
    // must be 1 only where the test holds a bracket itself.
    const struct {
        const char* stub;
        int result;
        bool bracketHeld;
    } cases[] = {{"lib15", 2, false}, {"nologs", 3, false}, {"second", 0, true}};
    ASSERT_EQ(LoadCurrent(Stub("maker")), 0);
    for (const auto& c : cases) {
        // wxDL_VERBATIM stops the toolkit from altering the name. The extra reference keeps the
        // stub mapped after iLoadLib unloads it, so stub_initialized can still be read.
        wxDynamicLibrary own(Stub(c.stub), wxDL_NOW | wxDL_VERBATIM);  // keeps the stub loaded to ask it
        auto initialised = reinterpret_cast<StubInitialised>(own.GetSymbol("stub_initialized"));
        ASSERT_NE(initialised, nullptr) << c.stub;
        std::unique_ptr<CryptokiBracket> held = c.bracketHeld ? std::make_unique<CryptokiBracket>() : nullptr;
        std::unique_ptr<CryptokiBracket> kept;
        wxDllType handle = nullptr;
        CK_FUNCTION_LIST* list = nullptr;
        // Silences the errors that the failing stubs log.
        wxLogNull quiet;

        EXPECT_EQ(iLoadLib(&handle, &list, Stub(c.stub).c_str(), LoadMode::TestOnly, &kept), c.result) << c.stub;
        EXPECT_EQ(kept, nullptr) << c.stub;
        EXPECT_EQ(initialised(), 0) << c.stub;
        EXPECT_EQ(CryptokiBracket::holders(), c.bracketHeld ? 1u : 0u) << c.stub;
        if (handle)
            wxDynamicLibrary::Unload(handle);
    }
}

// LoadQorvLibrary: QORV_LIBRARY (when not empty) or the default path, then libqorv.so in the
// program's resources directory; never a libqorv.so that lies in the working directory.
enum class Tried { Environment, Default, Resources };

// tried lists, in order, the paths whose "Loading module at" lines the search must log.
struct EnvironmentCase {
    const char* name;
    const char* environment;  // nullptr: unset
    bool moduleInResources;   // a module (owner 2) there
    int result;
    std::vector<Tried> tried;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

// Fixture that moves the working directory and the install prefix into a per-process temporary
// directory, so the resources directory lies under that prefix.
class DefaultSearch : public LoaderTest, public ::testing::WithParamInterface<EnvironmentCase> {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        // The old directory and prefix are saved so that TearDown can restore them.
        m_previousCwd = fs::current_path();
        m_previousPrefix = wxStandardPaths::Get().GetInstallPrefix();
        m_dir = fs::temp_directory_path() / ("loader-search-" + std::to_string(getpid()));
        fs::create_directories(m_dir / "cwd");
        fs::current_path(m_dir / "cwd");
        wxStandardPaths::Get().SetInstallPrefix((m_dir / "prefix").string());
        // Read only after the prefix is set, so that the resources directory is derived from the
        // temporary prefix.
        m_resources = wxStandardPaths::Get().GetResourcesDir().utf8_string();
        fs::create_directories(m_resources);
        // A planted module in the working directory: it must never load.
        fs::create_symlink(Stub("second"), m_dir / "cwd" / "libqorv.so");
    }
    void TearDown() override {
        // The working directory is restored before the temporary tree, which contains it, is
        // removed.
        fs::current_path(m_previousCwd);
        wxStandardPaths::Get().SetInstallPrefix(m_previousPrefix);
        fs::remove_all(m_dir);
        // Cleared so that later tests do not inherit QORV_LIBRARY.
        unsetenv("QORV_LIBRARY");
        LoaderTest::TearDown();
    }
    fs::path m_dir, m_previousCwd;
    wxString m_previousPrefix;
    std::string m_resources;
};

TEST_P(DefaultSearch, EnvironmentOrDefaultThenResources) {
    const EnvironmentCase& c = GetParam();
    if (c.environment)
        setenv("QORV_LIBRARY", c.environment, 1);
    else
        unsetenv("QORV_LIBRARY");
    // The resources module links to "second", so a win there reads owner 2.
    if (c.moduleInResources)
        fs::create_symlink(Stub("second"), fs::path(m_resources) / "libqorv.so");
    // Becomes the active log target until the test ends, and so takes the records of this search.
    LogCapture capture;

    EXPECT_EQ(LoadQorvLibrary(&g_hLibrary), c.result);

    std::vector<std::string> expected;
    for (Tried t : c.tried) {
        // The default is a fixed multiarch path; a Resources entry is the resources directory plus
        // "/libqorv.so".
        expected.push_back("Loading module at " +
                           (t == Tried::Environment ? std::string(c.environment)
                            : t == Tried::Default   ? std::string("/usr/lib/x86_64-linux-gnu/libqorv.so")
                                                    : m_resources + "/libqorv.so"));
    }
    std::vector<std::string> loads;
    // rfind with position 0 tests only whether the text starts with the prefix.
    for (const LogLine& line : capture.atLevel(wxLOG_Message))
        if (line.text.rfind("Loading module at ", 0) == 0)
            loads.push_back(line.text);
    EXPECT_EQ(loads, expected);
    if (c.result == 0) {
        ASSERT_NE(g_pFunctionList, nullptr);
        // Owner 2 means the resources link won, and 1 means the maker's stub given through the
        // environment did.
        EXPECT_EQ(TableOwner(), c.tried.back() == Tried::Resources ? 2 : 1);
    }
}

// Kept at namespace scope so that the c_str() pointers in the case list stay valid.
const std::string kMaker = Stub("maker");
const std::string kRefused = Stub("nologs");
const std::string kFailsInitialize = Stub("failinit");

// A missing file (result 1) and a refused module (result 3) both fall through to resources. An
// empty value is treated as unset. Without a resources module the result is 1, and the link in the
// working directory is never tried.
INSTANTIATE_TEST_SUITE_P(
    Loader, DefaultSearch,
    ::testing::Values(
        EnvironmentCase{"environment_module", kMaker.c_str(), true, 0, {Tried::Environment}},
        EnvironmentCase{"missing_file_retries_resources", "/nonexistent/libqorv.so", true, 0,
                        {Tried::Environment, Tried::Resources}},
        EnvironmentCase{"refused_module_retries_resources", kRefused.c_str(), true, 0,
                        {Tried::Environment, Tried::Resources}},
        EnvironmentCase{"empty_value_counts_as_unset", "", true, 0, {Tried::Default, Tried::Resources}},
        EnvironmentCase{"unset_tries_the_default", nullptr, true, 0, {Tried::Default, Tried::Resources}},
        EnvironmentCase{"nothing_loads_from_the_working_directory", "/nonexistent/libqorv.so", false, 1,
                        {Tried::Environment, Tried::Resources}},
        EnvironmentCase{"failed_initialise_never_reaches_the_working_directory", kFailsInitialize.c_str(), false,
                        1, {Tried::Environment, Tried::Resources}}),
    [](const auto& info) { return std::string(info.param.name); });

// A module path is loaded as it is: nothing is appended to a name without an extension.
TEST_F(LoaderTest, PathsAreLoadedVerbatim) {
    // A stub copied as "module" and as "named.so" checks that the name is taken as it stands.
    const fs::path dir = fs::temp_directory_path() / ("loader-verbatim-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(Stub("maker"), dir / "module");
    fs::copy_file(Stub("maker"), dir / "named.so");
    const struct {
        fs::path path;
        int result;
    } cases[] = {
        {dir / "module", 0},  // a module file without an extension
        {dir / "named", 1},   // only "named.so" exists
        {"/etc/passwd", 1},
    };
    for (const auto& c : cases) {
        wxDllType handle = nullptr;
        CK_FUNCTION_LIST* list = nullptr;
        wxLogNull quiet;
        EXPECT_EQ(iLoadLib(&handle, &list, c.path.c_str(), LoadMode::TestOnly), c.result) << c.path;
        if (handle)
            wxDynamicLibrary::Unload(handle);
    }
    fs::remove_all(dir);
}

// A bracket that another thread starts while a load reads the module's information: the
// load must not finalise the module under it.
std::function<void()> g_duringGetInfo;
// Has C linkage and no captures, so that the stub's hook can take it as a plain function pointer;
// it forwards to whatever g_duringGetInfo holds.
extern "C" void CallDuringGetInfo() {
    if (g_duringGetInfo)
        g_duringGetInfo();
}

// The hook runs inside the stub's information call during the load. It starts a worker that opens
// a bracket, which has to wait for the load to end.
TEST_F(LoaderTest, ALoadNeverFinalisesUnderABracketOfAnotherThread) {
    const std::string path = Stub("maker");
    ASSERT_EQ(LoadCurrent(path), 0);
    auto setHook = reinterpret_cast<void (*)(void (*)())>(
        wxDynamicLibrary::RawGetSymbol(g_hLibrary, "stub_set_get_info_hook"));
    auto initialised = reinterpret_cast<int (*)()>(wxDynamicLibrary::RawGetSymbol(g_hLibrary, "stub_initialized"));
    ASSERT_TRUE(setHook && initialised);

    std::promise<void> bracketOpen, release;
    std::shared_future<void> opened = bracketOpen.get_future().share();
    std::thread worker;
    // Captures by reference; the worker thread is created inside the hook and joined at the end of
    // the test.
    g_duringGetInfo = [&] {
        worker = std::thread([&] {
            CryptokiBracket bracket;
            EXPECT_TRUE(bracket.ok());
            bracketOpen.set_value();
            release.get_future().wait();
        });
        // Gives the bracket the chance to start inside the load; it must wait for the load
        // instead (the outcome below does not depend on how long this is).
        opened.wait_for(std::chrono::milliseconds(300));
    };
    // Set only after LoadCurrent, so only the TestOnly load below calls the hook.
    setHook(&CallDuringGetInfo);

    wxDllType handle = nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(iLoadLib(&handle, &list, path.c_str(), LoadMode::TestOnly), 0);
    // Cleared before the state goes out of scope, so that no later call reaches the lambda.
    setHook(nullptr);
    g_duringGetInfo = nullptr;
    // Ensures the worker's bracket has opened before its effect is checked.
    opened.wait();
    EXPECT_EQ(initialised(), 1) << "the module is initialised while the bracket holds it";
    release.set_value();
    worker.join();
    EXPECT_EQ(initialised(), 0) << "the bracket's end finalises what it initialised";
    if (handle)
        wxDynamicLibrary::Unload(handle);
}

// The program's one face on the module in use.
using DeviceModule::LoadOutcome;

// Whether the file at `path` is mapped into the process now.
bool Mapped(const std::string& path) {
    // RTLD_NOLOAD returns a handle only if the file is already mapped, and never maps it. dlclose
    // undoes the extra reference that this adds.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Each load follows the maker's module in use: a failed one leaves that module as it was.
TEST_F(LoaderTest, ALoadTellsItsOutcomeAndWhatIsInUse) {
    // Points the default module at "second", so the empty path below loads it.
    setenv("QORV_LIBRARY", Stub("second").c_str(), 1);
    const std::string kMissing = "/nonexistent/libqorv.so";
    const struct {
        std::string path;
        LoadOutcome outcome;
        bool makers;  // after a successful load
        std::string file;
    } cases[] = {
        {Stub("maker"), LoadOutcome::Loaded, true, Stub("maker")},
        {"", LoadOutcome::Loaded, true, Stub("second")},  // the default module
        {Stub("other"), LoadOutcome::Loaded, false, Stub("other")},
        {kMissing, LoadOutcome::NotLoadable, true, Stub("maker")},
        {Stub("nolist"), LoadOutcome::NotLoadable, true, Stub("maker")},
        {Stub("fl300"), LoadOutcome::Unusable, true, Stub("maker")},
        {Stub("failinit"), LoadOutcome::Unusable, true, Stub("maker")},
        {Stub("lib15"), LoadOutcome::Unusable, true, Stub("maker")},
        {Stub("nologs"), LoadOutcome::VendorEntryMissing, true, Stub("maker")},
    };
    wxLogNull quiet;
    for (const auto& c : cases) {
        // Each case starts from the maker's module alone.
        ResetModuleState();
        ASSERT_EQ(DeviceModule::Load(Stub("maker")), LoadOutcome::Loaded);
        // Compared with the result codes above: 1 maps to NotLoadable, 2 to Unusable and 3 to
        // VendorEntryMissing. Every failing case leaves the maker's module in use.
        EXPECT_EQ(DeviceModule::Load(c.path), c.outcome) << c.path;
        EXPECT_TRUE(DeviceModule::Loaded()) << c.path;
        EXPECT_EQ(DeviceModule::IsMakers(), c.makers) << c.path;
        EXPECT_EQ(DeviceModule::FilePath(), c.file) << c.path;
    }
    // Cleared so that later tests do not inherit QORV_LIBRARY.
    unsetenv("QORV_LIBRARY");
}

TEST_F(LoaderTest, ATestLoadChangesNothingAndLeavesNothingLoaded) {
    const fs::path dir = fs::temp_directory_path() / ("loader-try-" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(DeviceModule::Load(Stub("maker")), LoadOutcome::Loaded);
    const CK_FUNCTION_LIST* inUse = g_pFunctionList;
    const struct {
        const char* stub;
        LoadOutcome outcome;
    } cases[] = {{"second", LoadOutcome::Loaded},
                 {"other", LoadOutcome::Loaded},
                 {"lib15", LoadOutcome::Unusable},
                 {"nologs", LoadOutcome::VendorEntryMissing}};
    wxLogNull quiet;
    for (const auto& c : cases) {
        // A copy of its own, so that nothing else of the process holds the file.
        const std::string tested = (dir / c.stub).string();
        fs::copy_file(Stub(c.stub), tested);
        EXPECT_EQ(DeviceModule::TryLoad(tested), c.outcome) << c.stub;
        // Shows that TryLoad released the file whatever the outcome.
        EXPECT_FALSE(Mapped(tested)) << c.stub;
        EXPECT_EQ(g_pFunctionList, inUse) << c.stub;
        EXPECT_TRUE(DeviceModule::IsMakers()) << c.stub;
        EXPECT_EQ(TableOwner(), 1) << c.stub;
        EXPECT_EQ(DeviceModule::FilePath(), Stub("maker")) << c.stub;
    }
    // A missing file gives NotLoadable.
    EXPECT_EQ(DeviceModule::TryLoad((dir / "missing.so").string()), LoadOutcome::NotLoadable);
    fs::remove_all(dir);
}

TEST_F(LoaderTest, UnloadLeavesNoModuleInUse) {
    const fs::path dir = fs::temp_directory_path() / ("loader-unload-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "module.so").string();
    fs::copy_file(Stub("maker"), path);
    std::unique_ptr<CryptokiBracket> kept;
    ASSERT_EQ(DeviceModule::Load(path, &kept), LoadOutcome::Loaded);
    EXPECT_NE(kept, nullptr) << "initialised for its first use";
    // The bracket ends while the module it holds is still loaded, before Unload releases it.
    kept.reset();

    DeviceModule::Unload();
    // Unload leaves no module in use, so the file is no longer mapped.
    EXPECT_FALSE(Mapped(path));
    EXPECT_FALSE(DeviceModule::Loaded());
    EXPECT_FALSE(DeviceModule::IsMakers());
    EXPECT_EQ(DeviceModule::FilePath(), "");
    EXPECT_EQ(g_vendor.u32GetTokenConfig, nullptr);
    DeviceModule::Unload();  // nothing left to release
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialises the toolkit for the whole run, before any test uses its logging, paths or
    // dynamic libraries.
    wxInitializer toolkit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
