// Loading and checking the device's PKCS#11 module and its vendor extension entry points.
#include "qorv.h"

#include <cstring>
#include <type_traits>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "cryptoki_bracket.h"
#include "tneutil/utf8.h"

CK_FUNCTION_LIST* g_pFunctionList = nullptr;
wxDllType g_hLibrary = nullptr;
unsigned char g_hasVendorExtensions = 0;
VendorExtensions g_vendor;

namespace {

const char kBrandWord[] = "Varkelon";
const char kDefaultLibraryDir[] = "/usr/lib/x86_64-linux-gnu";
constexpr int kAllExtensions = 15;

// The module's shared-library handle while a load is under way: unloads it unless the load
// succeeds and hands it out.
class ModuleHandle {
public:
    explicit ModuleHandle(wxDllType handle) : m_handle(handle) {}
    ~ModuleHandle() {
        if (m_handle)
            wxDynamicLibrary::Unload(m_handle);
    }
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;

    void* Symbol(const char* name) const {
        // RawGetSymbol: a missing name is an expected answer here, not an error to log.
        return wxDynamicLibrary::RawGetSymbol(m_handle, name);
    }
    wxDllType Release() {
        wxDllType handle = m_handle;
        m_handle = nullptr;
        return handle;
    }

private:
    wxDllType m_handle;
};

wxDllType OpenModule(const char* path) {
    wxDynamicLibrary library;
    // Verbatim: the file named, never one with ".so" appended to its name.
    if (!library.Load(wxString(path, wxConvLibc), wxDL_LAZY | wxDL_VERBATIM))
        return nullptr;
    return library.Detach();
}

CK_FUNCTION_LIST* GetFunctionList(const ModuleHandle& module) {
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(module.Symbol("C_GetFunctionList"));
    if (!getList)
        return nullptr;
    CK_FUNCTION_LIST* list = nullptr;
    CK_RV rv = getList(&list);
    if (rv != CKR_OK && !list)
        wxLogError("C_GetFunctionList failed...error no = 0x%lx", rv);
    return list;
}

bool IsMakersModule(const CK_INFO& info) {
    return std::memcmp(info.manufacturerID, kBrandWord, std::strlen(kBrandWord)) == 0;
}

bool IsTooOld(const CK_VERSION& version) {
    return version.major == 0 || (version.major == 1 && version.minor <= 5);
}

// Reads the module's information with the module initialised only for that, or, given
// `kept`, kept initialised there as the first bracket. Returns 0, or the load result for a
// failure. A module that another thread of this process already holds initialised is read as
// it is and left initialised; no bracket starts or ends meanwhile, so none can take this brief
// initialisation for its own and lose it to the finalise here.
int ReadModuleInfo(CK_FUNCTION_LIST* list, CK_INFO& info, std::unique_ptr<CryptokiBracket>* kept) {
    CK_RV initRv = CKR_OK, infoRv = CKR_OK;
    {
        CryptokiBracketLock noBracketMeanwhile;
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        initRv = list->C_Initialize(&args);
        if (initRv == CKR_OK || initRv == CKR_CRYPTOKI_ALREADY_INITIALIZED)
            infoRv = list->C_GetInfo(&info);
        if (initRv == CKR_OK && kept && infoRv == CKR_OK)
            *kept = CryptokiBracket::TakeOver(list, noBracketMeanwhile);
        if (initRv == CKR_OK && !(kept && *kept))
            list->C_Finalize(nullptr);
    }
    if (initRv != CKR_OK && initRv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
        wxLogError("C_Initialize failed %lx", initRv);
        return 2;
    }
    if (infoRv != CKR_OK) {
        wxLogError("Library load failed %lx", infoRv);
        return 2;
    }
    return 0;
}

// Looks the fifteen names up in the module's own order; a missing name stays null.
VendorExtensions LookUpExtensions(const ModuleHandle& module) {
    VendorExtensions ext;
    auto look = [&module](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module.Symbol(name));
    };
    look(ext.u32GetTokenConfig, "u32GetTokenConfig");
    look(ext.u32SetMaxLoginFailCnt, "u32SetMaxLoginFailCnt");
    look(ext.u32SetSessionTimeout, "u32SetSessionTimeout");
    look(ext.u32SetPasswordLengths, "u32SetPasswordLengths");
    look(ext.u32SetBitOptions, "u32SetBitOptions");
    look(ext.bReadLogEntries, "bReadLogEntries");
    look(ext.u32FactoryReset, "u32FactoryReset");
    look(ext.u32BackupStorage, "u32BackupStorage");
    look(ext.u32RestoreStorage, "u32RestoreStorage");
    look(ext.pOpenPort, "pOpenPort");
    look(ext.vClosePort, "vClosePort");
    look(ext.bWrite, "bWrite");
    look(ext.bRead, "bRead");
    look(ext.pListDevices, "pListDevices");
    look(ext.vFreeDeviceList, "vFreeDeviceList");
    return ext;
}

// The table position of the first missing entry point, or -1 when all fifteen are there.
int FirstMissingExtension(const VendorExtensions& ext) {
    const void* slots[kAllExtensions] = {
        reinterpret_cast<const void*>(ext.u32GetTokenConfig),
        reinterpret_cast<const void*>(ext.u32SetMaxLoginFailCnt),
        reinterpret_cast<const void*>(ext.u32SetSessionTimeout),
        reinterpret_cast<const void*>(ext.u32SetPasswordLengths),
        reinterpret_cast<const void*>(ext.u32SetBitOptions),
        reinterpret_cast<const void*>(ext.u32FactoryReset),
        reinterpret_cast<const void*>(ext.u32BackupStorage),
        reinterpret_cast<const void*>(ext.u32RestoreStorage),
        reinterpret_cast<const void*>(ext.bReadLogEntries),
        reinterpret_cast<const void*>(ext.pOpenPort),
        reinterpret_cast<const void*>(ext.vClosePort),
        reinterpret_cast<const void*>(ext.bWrite),
        reinterpret_cast<const void*>(ext.bRead),
        reinterpret_cast<const void*>(ext.pListDevices),
        reinterpret_cast<const void*>(ext.vFreeDeviceList),
    };
    for (int pos = 0; pos < kAllExtensions; ++pos)
        if (!slots[pos])
            return pos;
    return -1;
}

}  // namespace

int iLoadLib(wxDllType* handleOut, CK_FUNCTION_LIST** listOut, const char* path, LoadMode mode,
             std::unique_ptr<CryptokiBracket>* keepInitialised) {
    wxLogMessage("Loading module at %s", tneutil::ShowableUtf8(path, tneutil::LineBreaks::Escaped));
    wxDllType raw = OpenModule(path);
    if (!raw)
        return 1;
    ModuleHandle module(raw);

    CK_FUNCTION_LIST* list = GetFunctionList(module);
    if (!list)
        return 1;
    if (list->version.major != 2) {
        wxLogError("PKCS#11 version is not supported.");
        return 2;
    }
    if (list->version.minor < 40)
        wxLogWarning("PKCS#11 version is old: %d", list->version.minor);

    CK_INFO info{};
    // Ends before `module` on a failed load: the module is finalised before it is unloaded.
    std::unique_ptr<CryptokiBracket> initialised;
    if (int result = ReadModuleInfo(list, info, keepInitialised ? &initialised : nullptr))
        return result;

    const bool makers = IsMakersModule(info);
    if (makers && IsTooOld(info.libraryVersion)) {
        wxLogError("Qorv library version too old.");
        wxLogError("Library load failed %lx", static_cast<unsigned long>(CKR_VENDOR_DEFINED));
        return 2;
    }
    if (!makers) {
        const std::string manufacturer(reinterpret_cast<const char*>(info.manufacturerID),
                                       sizeof info.manufacturerID);
        wxLogMessage("Library manufacturer: %s",
                     tneutil::ShowableUtf8(manufacturer, tneutil::LineBreaks::Escaped));
    }

    VendorExtensions ext = LookUpExtensions(module);
    if (makers) {
        int missing = FirstMissingExtension(ext);
        if (missing >= 0) {
            wxLogError("Function not found: %d", missing);
            return 3;
        }
    }

    if (mode == LoadMode::MakeCurrent) {
        // Another maker's module gets no table: its exports of these names are not the
        // maker's entry points.
        g_vendor = makers ? ext : VendorExtensions{};
        g_hasVendorExtensions = makers ? kAllExtensions : 0;
    }
    *listOut = list;
    *handleOut = module.Release();
    if (keepInitialised)
        *keepInitialised = std::move(initialised);
    return 0;
}

int LoadQorvLibrary(wxDllType* handleOut, std::unique_ptr<CryptokiBracket>* keepInitialised) {
    const wxString moduleName = wxDynamicLibrary::CanonicalizeName("qorv");
    wxString path = wxString(kDefaultLibraryDir) + wxFileName::GetPathSeparator() + moduleName;
    wxString fromEnvironment;
    if (wxGetEnv("QORV_LIBRARY", &fromEnvironment) && !fromEnvironment.empty())
        path = fromEnvironment;

    int result = iLoadLib(handleOut, &g_pFunctionList, path.utf8_str(), LoadMode::MakeCurrent,
                          keepInitialised);
    if (result == 0)
        return 0;

    // The module link among the program's own resources, never a file that happens to lie in
    // the working directory.
    path = wxStandardPaths::Get().GetResourcesDir() + wxFileName::GetPathSeparator() + moduleName;
    return iLoadLib(handleOut, &g_pFunctionList, path.utf8_str(), LoadMode::MakeCurrent,
                    keepInitialised);
}
