// The device module: loading the maker's PKCS#11 module, its Cryptoki function list and
// the fifteen vendor extension entry points it exports beside it.
#pragma once

#include <cstdint>
#include <memory>
#include <p11-kit/pkcs11.h>
#include <wx/dynlib.h>

class CryptokiBracket;

// The device settings record filled by u32GetTokenConfig (8 bytes, little-endian).
#pragma pack(push, 1)
struct TokenConfig {
    uint16_t tag;               // the caller stores kTokenConfigTag before the call
    uint8_t userMaxFailCount;   // user login-failure limit, 0 = off
    uint8_t adminMaxFailCount;  // admin login-failure limit, 0 = off
    uint8_t sessionTimeout;     // session inactivity time-out in minutes, 0 = off
    uint8_t reserved;
    uint16_t options;  // kOption* bits
};
#pragma pack(pop)
static_assert(sizeof(TokenConfig) == 8, "TokenConfig is the device's 8-byte record");

constexpr uint16_t kTokenConfigTag = 0x0801;
constexpr uint16_t kOptionButtonForBackup = 0x0001;  // button press required for backup and restore
constexpr uint16_t kOptionFido2Interface = 0x0002;
constexpr uint16_t kOptionFidoFeatures = 0x0004;

constexpr uint32_t kStatusButtonNotPressed = 0x1b;  // device button was not pressed
constexpr uint16_t kQorvUsbVendorId = 0x0483;
constexpr uint16_t kQorvUsbProductId = 0xA2AC;
constexpr CK_ULONG kMaxBackupImageSize = 524288;  // 512 KiB

extern "C" {
typedef uint32_t (*u32GetTokenConfig_t)(CK_SLOT_ID slot, TokenConfig* config);
typedef uint32_t (*u32SetMaxLoginFailCnt_t)(CK_SLOT_ID slot, int user, uint8_t count);
typedef uint32_t (*u32SetSessionTimeout_t)(CK_SLOT_ID slot, uint8_t minutes);
typedef uint32_t (*u32SetPasswordLengths_t)(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum);
typedef uint32_t (*u32SetBitOptions_t)(CK_SLOT_ID slot, uint16_t options);
typedef uint32_t (*u32FactoryReset_t)(CK_SLOT_ID slot);
typedef uint32_t (*u32BackupStorage_t)(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length);
typedef uint32_t (*u32RestoreStorage_t)(CK_SLOT_ID slot, const uint8_t* buffer, CK_ULONG length);
typedef bool (*bReadLogEntries_t)(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length);
typedef void* (*pOpenPort_t)(uint16_t vendorId, uint16_t productId, uint32_t timeoutMs,
                             const char* product, const char* serial);
typedef void (*vClosePort_t)(void* port);
typedef bool (*bWrite_t)(void* port, const uint8_t* data, uint32_t length);
typedef bool (*bRead_t)(void* port, uint8_t* buffer, uint32_t* length);
typedef char** (*pListDevices_t)(uint16_t vendorId, uint16_t productId);
typedef void (*vFreeDeviceList_t)(char** list);
}

// The vendor extension table, in its own order (the position is what
// "Function not found: %d" reports).
struct VendorExtensions {
    u32GetTokenConfig_t u32GetTokenConfig = nullptr;          // 0
    u32SetMaxLoginFailCnt_t u32SetMaxLoginFailCnt = nullptr;  // 1
    u32SetSessionTimeout_t u32SetSessionTimeout = nullptr;    // 2
    u32SetPasswordLengths_t u32SetPasswordLengths = nullptr;  // 3
    u32SetBitOptions_t u32SetBitOptions = nullptr;            // 4
    u32FactoryReset_t u32FactoryReset = nullptr;              // 5
    u32BackupStorage_t u32BackupStorage = nullptr;            // 6
    u32RestoreStorage_t u32RestoreStorage = nullptr;          // 7
    bReadLogEntries_t bReadLogEntries = nullptr;              // 8
    pOpenPort_t pOpenPort = nullptr;                          // 9
    vClosePort_t vClosePort = nullptr;                        // 10
    bWrite_t bWrite = nullptr;                                // 11
    bRead_t bRead = nullptr;                                  // 12
    pListDevices_t pListDevices = nullptr;                    // 13
    vFreeDeviceList_t vFreeDeviceList = nullptr;              // 14
};

// Process-wide state of the module in use, written only by a successful load of the
// module that becomes current, on the GUI thread. The program loads, asks about and releases
// it through DeviceModule (device_module.h); the calls into the module read it here.
extern CK_FUNCTION_LIST* g_pFunctionList;
extern wxDllType g_hLibrary;
// 15 for the maker's module, 0 for any other: every vendor call path tests it first.
extern unsigned char g_hasVendorExtensions;
extern VendorExtensions g_vendor;  // all null unless the module in use is the maker's

enum class LoadMode {
    MakeCurrent,  // a successful load publishes the vendor table and flag
    TestOnly,     // never touches the table or flag of the module in use
};

// Loads and checks the PKCS#11 module at `path` (locale multibyte encoding), taken as it is
// (no extension is added). Results:
// 0 loaded (left loaded, not initialised), 1 the file or its C_GetFunctionList is
// unusable, 2 wrong Cryptoki version, failed C_Initialize/C_GetInfo or a maker's module
// older than 1.6, 3 a maker's module without all fifteen extension entry points.
// The outputs are written only on success, so a failed reload leaves the module in use.
// With `keepInitialised`, a successful load leaves the module initialised as it was for
// reading its information, held by the bracket put there (for the program's start, whose
// first device list follows at once; no bracket is put there when one already holds a
// module).
int iLoadLib(wxDllType* handleOut, CK_FUNCTION_LIST** listOut, const char* path,
             LoadMode mode = LoadMode::MakeCurrent,
             std::unique_ptr<CryptokiBracket>* keepInitialised = nullptr);

// Loads the device module named by QORV_LIBRARY (when set and not empty), else the one in the
// default location; when that fails, retries "libqorv.so" in the program's resources
// directory. Fills *handleOut and g_pFunctionList; `keepInitialised` as for iLoadLib.
int LoadQorvLibrary(wxDllType* handleOut,
                    std::unique_ptr<CryptokiBracket>* keepInitialised = nullptr);
