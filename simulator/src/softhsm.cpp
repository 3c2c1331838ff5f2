#include "softhsm.h"

#include "sim_state.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <vector>

namespace qorvsim {

namespace {

struct Runtime {
    bool suspended = false;
    bool appInit = false;  // between the application's C_Initialize and C_Finalize
    bool owned = false;    // SoftHSM2 was started here (another copy of this module may have)
    int users = 0;         // the application plus running internal operations
    std::string dir;
    // SoftHSM2 slot per token serial. It outlives a C_Finalize: SoftHSM2 derives an
    // initialised token's slot from its serial when it starts. A token initialised while
    // it runs keeps the spare slot it was made in until then, so its entry is good only
    // until the next start.
    std::map<std::string, CK_SLOT_ID> slots;
    bool tokensMade = false;  // tokens initialised since SoftHSM2 last started
};

Runtime& rt() {
    static Runtime r;
    return r;
}

// A module left initialised leaves SoftHSM2 as it found it, when it is unloaded and when the
// process exits without C_Finalize (as openssl does through the pkcs11 engine). Registered
// after SoftHSM2's first C_Initialize, so that at exit it runs before the clean-up of
// SoftHSM2 and of OpenSSL, which were registered earlier; a library destructor would run
// after them. Registered from this module, it also runs when the module is unloaded.
void finaliseOnExit() {
    Runtime& r = rt();
    if (r.users > 0 && r.owned) hsm()->C_Finalize(nullptr);
    r.owned = false;
    r.users = 0;
}

void registerExitFinaliser() {
    static const bool registered = std::atexit(finaliseOnExit) == 0;
    (void)registered;
}

CK_RV start(const std::string& dir) {
    Runtime& r = rt();
    if (r.users++ > 0) return CKR_OK;
    CK_FUNCTION_LIST* f = hsm();
    if (!f) {
        r.users = 0;
        return CKR_GENERAL_ERROR;
    }
    std::string conf = softhsmConfPath(dir);
    const char* current = std::getenv("SOFTHSM2_CONF");
    if (!current || conf != current) setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    CK_RV rv = f->C_Initialize(&args);
    r.owned = rv == CKR_OK;
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) rv = CKR_OK;  // another copy of this module
    if (rv != CKR_OK) {
        r.users = 0;
        return rv;
    }
    r.dir = dir;
    if (r.tokensMade) {  // new tokens now have their own slots (this copy may not have restarted it)
        r.slots.clear();
        r.tokensMade = false;
    }
    registerExitFinaliser();
    return CKR_OK;
}

void stop() {
    Runtime& r = rt();
    if (r.users == 0 || --r.users > 0) return;
    if (r.owned) hsm()->C_Finalize(nullptr);
    r.owned = false;
}

CK_RV rebuildSlotMap() {
    Runtime& r = rt();
    r.slots.clear();
    CK_ULONG count = 0;
    CK_RV rv = hsm()->C_GetSlotList(CK_TRUE, nullptr, &count);
    if (rv != CKR_OK) return rv;
    std::vector<CK_SLOT_ID> ids(count);
    rv = hsm()->C_GetSlotList(CK_TRUE, ids.data(), &count);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info;
        if (hsm()->C_GetTokenInfo(ids[i], &info) != CKR_OK) continue;
        if (info.flags & CKF_TOKEN_INITIALIZED)
            r.slots[trimField(info.serialNumber, sizeof info.serialNumber)] = ids[i];
        else
            r.slots[""] = ids[i];  // the spare slot
    }
    return CKR_OK;
}

// Opens an RW session on `slot` logged in as SO.
CK_RV soSession(CK_SLOT_ID slot, const std::string& soPin, CK_SESSION_HANDLE& session) {
    CK_RV rv = hsm()->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return rv;
    rv = hsm()->C_Login(session, CKU_SO, (CK_UTF8CHAR_PTR)soPin.data(), soPin.size());
    if (rv != CKR_OK) hsm()->C_CloseSession(session);
    return rv;
}

}  // namespace

CK_FUNCTION_LIST* hsm() {
    static CK_FUNCTION_LIST* list = [] {
        // Kept loaded for the life of the process: SoftHSM2 and OpenSSL do not unload cleanly.
        void* handle = dlopen(QORV_SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return static_cast<CK_FUNCTION_LIST*>(nullptr);
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        CK_FUNCTION_LIST* l = nullptr;
        if (!get || get(&l) != CKR_OK) return static_cast<CK_FUNCTION_LIST*>(nullptr);
        return l;
    }();
    return list;
}

CK_RV hsmStartForApp(const std::string& dir) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    if (rt().appInit) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    CK_RV rv = start(dir);
    if (rv == CKR_OK) rt().appInit = true;
    return rv;
}

void hsmStopForApp() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    if (!rt().appInit) return;
    rt().appInit = false;
    stop();
}

bool appInitialised() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    return rt().appInit;
}

std::string appDir() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    return rt().dir;
}

HsmUse::HsmUse(const std::string& dir) : m_lock(moduleMutex()) {
    m_rv = start(dir);
    m_started = m_rv == CKR_OK;
}

HsmUse::~HsmUse() {
    if (m_started) stop();
}

bool hsmSuspend() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    Runtime& r = rt();
    if (r.users == 0) return true;
    if (!r.owned) return false;
    hsm()->C_Finalize(nullptr);
    r.suspended = true;
    r.slots.clear();
    r.tokensMade = false;
    return true;
}

CK_RV hsmResume() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    Runtime& r = rt();
    if (!r.suspended) return CKR_OK;
    r.suspended = false;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    return hsm()->C_Initialize(&args);
}

CK_RV hsmSlotOf(const std::string& hsmSerial, CK_SLOT_ID& out) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    Runtime& r = rt();
    if (r.users == 0) return CKR_CRYPTOKI_NOT_INITIALIZED;
    auto it = r.slots.find(hsmSerial);
    if (it == r.slots.end()) {
        CK_RV rv = rebuildSlotMap();
        if (rv != CKR_OK) return rv;
        it = r.slots.find(hsmSerial);
        if (it == r.slots.end()) return CKR_DEVICE_ERROR;
    }
    out = it->second;
    return CKR_OK;
}

std::string hsmSerialOf(CK_SLOT_ID hsmSlot) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& [serial, slot] : rt().slots)
            if (slot == hsmSlot && !serial.empty()) return serial;
        if (pass == 0 && rebuildSlotMap() != CKR_OK) break;
    }
    return "";
}

void forgetSlotMap() {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    rt().slots.clear();
}

CK_RV hsmCreateToken(const std::string& soPin, const std::string& label, std::string& serialOut) {
    std::lock_guard<std::recursive_mutex> lock(moduleMutex());
    CK_RV rv = rebuildSlotMap();  // the spare slot moves as tokens come and go
    CK_SLOT_ID spare;
    if (rv == CKR_OK) rv = hsmSlotOf("", spare);
    if (rv != CKR_OK) return rv;
    CK_UTF8CHAR field[32];
    padField(field, sizeof field, label);
    rv = hsm()->C_InitToken(spare, (CK_UTF8CHAR_PTR)soPin.data(), soPin.size(), field);
    if (rv != CKR_OK) return rv;
    CK_TOKEN_INFO info;
    rv = hsm()->C_GetTokenInfo(spare, &info);
    if (rv != CKR_OK) return rv;
    serialOut = trimField(info.serialNumber, sizeof info.serialNumber);
    forgetSlotMap();
    rt().tokensMade = true;
    return CKR_OK;
}

CK_RV hsmWipeToken(CK_SLOT_ID slot, const std::string& currentSoPin, const std::string& newSoPin,
                   const std::string& label) {
    CK_UTF8CHAR field[32];
    padField(field, sizeof field, label);
    CK_RV rv = hsm()->C_InitToken(slot, (CK_UTF8CHAR_PTR)currentSoPin.data(), currentSoPin.size(), field);
    if (rv != CKR_OK || newSoPin == currentSoPin) return rv;
    CK_SESSION_HANDLE session;
    rv = soSession(slot, currentSoPin, session);
    if (rv != CKR_OK) return rv;
    rv = hsm()->C_SetPIN(session, (CK_UTF8CHAR_PTR)currentSoPin.data(), currentSoPin.size(),
                         (CK_UTF8CHAR_PTR)newSoPin.data(), newSoPin.size());
    hsm()->C_Logout(session);
    hsm()->C_CloseSession(session);
    return rv;
}

CK_RV hsmInitUserPin(CK_SLOT_ID slot, const std::string& soPin, const std::string& userPin) {
    CK_SESSION_HANDLE session;
    CK_RV rv = soSession(slot, soPin, session);
    if (rv != CKR_OK) return rv;
    rv = hsm()->C_InitPIN(session, (CK_UTF8CHAR_PTR)userPin.data(), userPin.size());
    hsm()->C_Logout(session);
    hsm()->C_CloseSession(session);
    return rv;
}

void padField(CK_UTF8CHAR* field, size_t size, const std::string& text) {
    memset(field, ' ', size);
    memcpy(field, text.data(), std::min(size, text.size()));
}

std::string trimField(const CK_UTF8CHAR* field, size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

}  // namespace qorvsim
