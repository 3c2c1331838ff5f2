/* A tiny PKCS#11 module for loader tests. Compile-time switches shape it:
 *   STUB_FL_MAJOR/STUB_FL_MINOR      function-list version (default 2.40)
 *   STUB_MANUFACTURER                C_GetInfo manufacturerID (default "Varkelon Test")
 *   STUB_LIB_MAJOR/STUB_LIB_MINOR    library version (default 1.6)
 *   STUB_FAIL_INITIALIZE, STUB_FAIL_GETINFO   that call fails
 *   STUB_NO_GETFUNCTIONLIST          C_GetFunctionList is not exported
 *   STUB_NULL_LIST                   C_GetFunctionList fails and gives no list
 *   STUB_NO_LOG_ENTRIES              bReadLogEntries is not exported
 *   STUB_ID                          what u32GetTokenConfig writes into the option bits
 * Every variant also exports stub_set_get_info_hook (a function C_GetInfo calls first) and
 * stub_initialized (whether the module is between C_Initialize and C_Finalize).
 */
#include <p11-kit/pkcs11.h>
#include <stdbool.h>
#include <stdint.h>
#include <string.h>

#ifndef STUB_FL_MAJOR
#define STUB_FL_MAJOR 2
#endif
#ifndef STUB_FL_MINOR
#define STUB_FL_MINOR 40
#endif
#ifndef STUB_MANUFACTURER
#define STUB_MANUFACTURER "Varkelon Test"
#endif
#ifndef STUB_LIB_MAJOR
#define STUB_LIB_MAJOR 1
#endif
#ifndef STUB_LIB_MINOR
#define STUB_LIB_MINOR 6
#endif
#ifndef STUB_ID
#define STUB_ID 1
#endif

/* Set by C_Initialize and cleared by C_Finalize. stub_initialized exposes it, so a test can see
   whether the module was left initialized. */
static int initialized;
static void (*get_info_hook)(void);

/* Default visibility keeps these symbols exported even when the module is compiled with hidden
   visibility. */
#define EXPORT __attribute__((visibility("default")))

EXPORT void stub_set_get_info_hook(void (*hook)(void)) { get_info_hook = hook; }
EXPORT int stub_initialized(void) { return initialized; }

static CK_RV stub_initialize(void* args) {
    (void)args;
#ifdef STUB_FAIL_INITIALIZE
    return CKR_DEVICE_ERROR;
#else
    /* A second C_Initialize before C_Finalize is refused, and so is C_Finalize without a prior
       initialize, so the calls must alternate. */
    if (initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    initialized = 1;
    return CKR_OK;
#endif
}

static CK_RV stub_finalize(void* reserved) {
    (void)reserved;
    if (!initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    initialized = 0;
    return CKR_OK;
}

static CK_RV stub_get_info(CK_INFO* info) {
    /* The hook runs before anything else, in the failing variant too, so a test can act at the
       moment C_GetInfo is entered. */
    if (get_info_hook)
        get_info_hook();
#ifdef STUB_FAIL_GETINFO
    (void)info;
    return CKR_FUNCTION_FAILED;
#else
    memset(info, 0, sizeof *info);
    /* The Cryptoki version is fixed at 2.40 whatever STUB_FL_MAJOR and STUB_FL_MINOR say; only the
       function list's own version follows them. */
    info->cryptokiVersion.major = 2;
    info->cryptokiVersion.minor = 40;
    /* CK_INFO text fields are blank-padded, not NUL-terminated. The copy below has no bound, so
       STUB_MANUFACTURER must fit in manufacturerID, and libraryDescription stays all blanks. */
    memset(info->manufacturerID, ' ', sizeof info->manufacturerID);
    memcpy(info->manufacturerID, STUB_MANUFACTURER, strlen(STUB_MANUFACTURER));
    memset(info->libraryDescription, ' ', sizeof info->libraryDescription);
    info->libraryVersion.major = STUB_LIB_MAJOR;
    info->libraryVersion.minor = STUB_LIB_MINOR;
    return CKR_OK;
#endif
}

/* Only three entries are set; designated initialization leaves every other function pointer null. */
static CK_FUNCTION_LIST functions = {
    .version = {STUB_FL_MAJOR, STUB_FL_MINOR},
    .C_Initialize = stub_initialize,
    .C_Finalize = stub_finalize,
    .C_GetInfo = stub_get_info,
};

#ifndef STUB_NO_GETFUNCTIONLIST
EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
#ifdef STUB_NULL_LIST
    (void)list;
    return CKR_GENERAL_ERROR;
#else
    *list = &functions;
    return CKR_OK;
#endif
}
#endif

#pragma pack(push, 1)
/* With pack(1) there is no padding, so the struct is 8 bytes with options at byte offset 6. */
typedef struct {
    uint16_t tag;
    uint8_t limits[4];
    uint16_t options;
} StubConfig;
#pragma pack(pop)

EXPORT uint32_t u32GetTokenConfig(CK_SLOT_ID slot, StubConfig* config) {
    (void)slot;
    /* Only options is written; tag and limits keep whatever the caller put there. */
    config->options = STUB_ID;
    return 0;
}
/* The remaining vendor entry points do nothing and return 0. Those that hand back data set *l to
   0, which gives an empty result. */
EXPORT uint32_t u32SetMaxLoginFailCnt(CK_SLOT_ID s, int u, uint8_t c) { (void)s; (void)u; (void)c; return 0; }
EXPORT uint32_t u32SetSessionTimeout(CK_SLOT_ID s, uint8_t m) { (void)s; (void)m; return 0; }
EXPORT uint32_t u32SetPasswordLengths(CK_SLOT_ID s, uint8_t a, uint8_t b) { (void)s; (void)a; (void)b; return 0; }
EXPORT uint32_t u32SetBitOptions(CK_SLOT_ID s, uint16_t o) { (void)s; (void)o; return 0; }
EXPORT uint32_t u32FactoryReset(CK_SLOT_ID s) { (void)s; return 0; }
EXPORT uint32_t u32BackupStorage(CK_SLOT_ID s, uint8_t* b, CK_ULONG* l) { (void)s; (void)b; *l = 0; return 0; }
EXPORT uint32_t u32RestoreStorage(CK_SLOT_ID s, const uint8_t* b, CK_ULONG l) { (void)s; (void)b; (void)l; return 0; }
#ifndef STUB_NO_LOG_ENTRIES
EXPORT bool bReadLogEntries(CK_SLOT_ID s, uint8_t* b, CK_ULONG* l) { (void)s; (void)b; *l = 0; return true; }
#endif
/* No port ever opens, and bWrite and bRead always fail, so all port traffic through this module
   fails. */
EXPORT void* pOpenPort(uint16_t v, uint16_t p, uint32_t t, const char* pr, const char* sn) {
    (void)v; (void)p; (void)t; (void)pr; (void)sn;
    return 0;
}
EXPORT void vClosePort(void* port) { (void)port; }
EXPORT bool bWrite(void* port, const uint8_t* d, uint32_t l) { (void)port; (void)d; (void)l; return false; }
EXPORT bool bRead(void* port, uint8_t* b, uint32_t* l) { (void)port; (void)b; *l = 0; return false; }
EXPORT char** pListDevices(uint16_t v, uint16_t p) { (void)v; (void)p; return 0; }
EXPORT void vFreeDeviceList(char** list) { (void)list; }
