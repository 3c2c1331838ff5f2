/*
 * Wraps the loader of qorv.cpp: its numeric results become LoadOutcome values, and the answers
 * come from the process-wide module globals. Load goes through the loader in MakeCurrent mode,
 * while TryLoad loads into locals in TestOnly mode and unloads again.
 */
#include "device_module.h"

#include "cryptoki_bracket.h"
#include "module_file.h"
#include "qorv.h"

namespace DeviceModule {

namespace {

// Values 0 to 2 map one to one; 3, and any other value, becomes VendorEntryMissing.
LoadOutcome OutcomeOf(int result) {
    switch (result) {
    case 0: return LoadOutcome::Loaded;
    case 1: return LoadOutcome::NotLoadable;
    case 2: return LoadOutcome::Unusable;
    default: return LoadOutcome::VendorEntryMissing;
    }
}

}  // namespace

LoadOutcome Load(const std::string& path, std::unique_ptr<CryptokiBracket>* keepInitialised) {
    if (path.empty())
        return OutcomeOf(LoadQorvLibrary(&g_hLibrary, keepInitialised));
    return OutcomeOf(iLoadLib(&g_hLibrary, &g_pFunctionList, path.c_str(), LoadMode::MakeCurrent,
                              keepInitialised));
}

LoadOutcome TryLoad(const std::string& path) {
    wxDllType handle = nullptr;
    CK_FUNCTION_LIST* functions = nullptr;
    const int result = iLoadLib(&handle, &functions, path.c_str(), LoadMode::TestOnly);
    // On a failed load the loader has already unloaded the file, so only a success needs this.
    if (result == 0)
        wxDynamicLibrary::Unload(handle);
    return OutcomeOf(result);
}

bool Loaded() {
    return g_pFunctionList != nullptr;
}

bool InUse() {
    return CryptokiBracket::holders() > 0;
}

bool IsMakers() {
    return g_hasVendorExtensions != 0 && g_pFunctionList != nullptr;
}

std::string FilePath() {
    return ModuleFilePath(g_hLibrary);
}

void Unload() {
    if (g_hLibrary != nullptr)
        wxDynamicLibrary::Unload(g_hLibrary);
    g_hLibrary = nullptr;
    g_pFunctionList = nullptr;
    // Clearing the table and flag makes IsMakers false until the next load.
    g_vendor = VendorExtensions{};
    g_hasVendorExtensions = 0;
}

}  // namespace DeviceModule
