// The Cryptoki face of the simulated device: every call goes to SoftHSM2, with the
// device's own slots, identity, PIN policy and HMAC key padding laid over it.
#include "call_log.h"
#include "device_ops.h"
#include "exports.h"
#include "sessions.h"
#include "sim_state.h"
#include "softhsm.h"

#include <cstring>
#include <vector>

namespace qorvsim {
namespace {

// The PIN state flags that GetTokenInfo takes from the device's own failure counts, replacing
// whatever SoftHSM2 reported for them.
constexpr CK_FLAGS kPinStateFlags = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                                    CKF_USER_PIN_TO_BE_CHANGED | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY |
                                    CKF_SO_PIN_LOCKED | CKF_SO_PIN_TO_BE_CHANGED;
// CreateObject pads shorter generic secret values up to this length.
constexpr CK_ULONG kHmacKeyMinimum = 20;  // SoftHSM2 refuses shorter HMAC keys

// Until C_Initialize has set up the app directory, logging and injection lookups use the plain
// state directory.
std::string currentDir() { return appInitialised() ? appDir() : stateDir(); }

// Logs the call line with its result in hex and passes the result through, so each entry point can
// log and return in one expression.
CK_RV finish(const std::string& dir, const std::string& call, CK_RV rv) {
    logCall(dir, call + " rv=" + hex(rv));
    return rv;
}

// The injected result of this call of `name`, if any, already logged.
std::optional<CK_RV> injected(const std::string& dir, const char* name, const std::string& call) {
    // The lookup is by call name and happens before any argument or initialisation check in the
    // callers, so an injected result wins even when the module is not initialised.
    std::optional<uint32_t> code = takeInjection(dir, name);
    if (code) logCall(dir, call + " rv=" + hex(*code) + " injected=1");
    return code;
}

// A resolved device: its stored state plus the SoftHSM2 slot that holds its token.
struct Target {
    DeviceState device;
    CK_SLOT_ID hsmSlot = 0;
};

// Maps a slot number the caller sees to an attached device. An unknown or detached slot gives
// CKR_SLOT_ID_INVALID; otherwise t.device is filled and the result is whatever hsmSlotOf gives for
// the device's token serial.
CK_RV resolveSlot(const std::string& dir, CK_SLOT_ID slot, Target& t) {
    std::optional<DeviceState> d = attachedDeviceBySlot(dir, slot);
    if (!d) return CKR_SLOT_ID_INVALID;
    t.device = *d;
    return hsmSlotOf(d->hsmSerial, t.hsmSlot);
}

// The device that a session belongs to.
CK_RV resolveSession(const std::string& dir, CK_SESSION_HANDLE session, Target& t) {
    // Sessions opened through this module are in its own table, keyed to the device slot.
    std::optional<CK_SLOT_ID> slot = slotOfSession(session);
    if (slot) return resolveSlot(dir, *slot, t);
    CK_SESSION_INFO info;  // opened through another copy of the module
    CK_RV rv = hsm()->C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) return rv;
    // The fallback asks SoftHSM2 which of its slots the session is on, then matches that slot's
    // token serial against the stored devices; no match gives CKR_SESSION_HANDLE_INVALID.
    std::string serial = hsmSerialOf(info.slotID);
    for (const DeviceState& d : loadDevices(dir))
        if (d.hsmSerial == serial) {
            t.device = d;
            t.hsmSlot = info.slotID;
            return CKR_OK;
        }
    return CKR_SESSION_HANDLE_INVALID;
}

// Both bounds are inclusive: with minPinLen 4 and maxPinLen 8, lengths 4 to 8 pass, while 3 or 9
// make the callers return CKR_PIN_LEN_RANGE.
bool pinLengthOk(const DeviceState& d, CK_ULONG length) {
    return length >= d.settings.minPinLen && length <= d.settings.maxPinLen;
}

bool isSo(CK_USER_TYPE user) { return user == CKU_SO; }

// Only the user password locks: when wrong admin passwords reach their limit, the device
// clears the token instead.
bool pinLocked(const DeviceState& d, bool so) {
    // A limit of zero means no limit; with userMaxFails 3 the user PIN is locked from the third
    // wrong try on.
    return !so && d.settings.userMaxFails != 0 && d.userFails >= d.settings.userMaxFails;
}

// Counts a wrong PIN (or clears the count after a good one) in the device's state; the wrong
// admin PIN that reaches the admin limit clears the token. Returns what the call's log line
// gains: that the token was cleared, and the sessions that ended with it.
std::string recordPinResult(const std::string& dir, const std::string& serial, bool so, CK_RV rv) {
    // Other failures, such as a bad session, are not password tries and leave the counts alone.
    if (rv != CKR_OK && rv != CKR_PIN_INCORRECT) return "";
    // The lock spans load, change and save, so another process cannot slip its own count update in
    // between.
    StateLock lock(dir);
    std::optional<DeviceState> d = loadDevice(dir, serial);
    if (!d) return "";
    unsigned& fails = so ? d->soFails : d->userFails;
    if (rv == CKR_OK) {
        // A good PIN with no recorded failures writes nothing.
        if (fails == 0) return "";
        fails = 0;
        saveDevice(dir, *d);
        return "";
    }
    ++fails;
    unsigned limit = so ? d->settings.adminMaxFails : d->settings.userMaxFails;
    // The log line reads, for example, "Wrong user password (2 of 3)", and has no " of n" part
    // when the limit is zero.
    appendDeviceLog(dir, serial, "LOGIN",
                    std::string(so ? "Wrong admin password" : "Wrong user password") + " (" +
                        std::to_string(fails) + (limit ? " of " + std::to_string(limit) : "") + ")");
    // Example: with adminMaxFails 5, the fifth wrong admin PIN clears the token, and the log line
    // gains " cleared=1 closed=N" with the number of sessions that ended.
    if (so && limit != 0 && fails >= limit) {
        unsigned closed = 0;
        CK_RV cleared = clearTokenData(dir, *d, closed);
        std::string note = " closed=" + std::to_string(closed);
        if (cleared == CKR_OK) return " cleared=1" + note;
        saveDevice(dir, *d);  // the count stands: the next wrong password tries again
        return note;
    }
    // The lock is not stored separately: pinLocked derives it from the saved count, so later calls
    // refuse the user PIN until something resets the count, such as InitPIN.
    if (pinLocked(*d, so)) appendDeviceLog(dir, serial, "LOCK", "User password locked");
    saveDevice(dir, *d);
    return "";
}

// Example with userMaxFails 3: one failure gives COUNT_LOW, two give COUNT_LOW and FINAL_TRY, and
// three give LOCKED alone.
CK_FLAGS pinStateFlags(const DeviceState& d) {
    CK_FLAGS flags = 0;
    if (d.userFails != 0) {
        unsigned limit = d.settings.userMaxFails;
        if (pinLocked(d, false))
            flags |= CKF_USER_PIN_LOCKED;
        else
            flags |= CKF_USER_PIN_COUNT_LOW | (limit != 0 && d.userFails + 1 == limit ? CKF_USER_PIN_FINAL_TRY : 0);
    }
    if (d.soFails != 0) {  // a count at or above a lowered limit: the next wrong try clears
        unsigned limit = d.settings.adminMaxFails;
        // With adminMaxFails 5, a count of 4 or more sets FINAL_TRY; the admin PIN never gets a
        // LOCKED flag.
        flags |= CKF_SO_PIN_COUNT_LOW | (limit != 0 && d.soFails + 1 >= limit ? CKF_SO_PIN_FINAL_TRY : 0);
    }
    return flags;
}

// An entry point that answers one call at a time within the process, as the device takes
// one command at a time (SoftHSM2 itself is not safe against an object search beside an
// object creation), and never lets an exception reach its C caller: a state file that
// cannot be read or written makes the call fail with CKR_DEVICE_ERROR.
template <auto Fn>
struct Guarded;

// The partial specialisation unpacks the entry point's parameter types, so call has exactly the C
// signature that the function list slot expects.
template <typename... A, CK_RV (*Fn)(A...)>
struct Guarded<Fn> {
    static CK_RV call(A... args) {
        // The mutex is recursive, so a thread that already holds it can enter again without
        // deadlock.
        std::lock_guard<std::recursive_mutex> oneAtATime(moduleMutex());
        try {
            return Fn(args...);
        } catch (const std::exception&) {
            return CKR_DEVICE_ERROR;
        }
    }
};

// Session functions without a device-specific rule: forwarded, logged, injectable.
template <typename F>
struct SessionCall;

// Matches any list member whose first parameter is the session handle; the remaining parameters
// pass through untouched.
template <typename... A>
struct SessionCall<CK_RV (*)(CK_SESSION_HANDLE, A...)> {
    // Member selects the SoftHSM2 function-list entry of the same name; Name is used both for the
    // log line and for the injection lookup.
    template <auto Member, const char* Name>
    static CK_RV forward(CK_SESSION_HANDLE session, A... args) {
        std::string dir = currentDir();
        std::string line = std::string(Name) + " session=" + std::to_string(session);
        if (auto rv = injected(dir, Name, line)) return *rv;
        if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
        return finish(dir, line, (hsm()->*Member)(session, args...));
    }
};

CK_RV Initialize(CK_VOID_PTR pInitArgs) {
    std::string dir = stateDir();
    if (auto rv = injected(dir, "C_Initialize", "C_Initialize")) return *rv;
    if (pInitArgs) {
        auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
        // Each mutex callback counts as 1 when set. Cryptoki allows all four or none, so 1 to 3
        // set, or a non-null pReserved, gives CKR_ARGUMENTS_BAD.
        int callbacks = !!args->CreateMutex + !!args->DestroyMutex + !!args->LockMutex + !!args->UnlockMutex;
        if (args->pReserved || (callbacks != 0 && callbacks != 4)) return CKR_ARGUMENTS_BAD;
    }
    try {
        // If the state directory cannot be created, CKR_GENERAL_ERROR is returned without a log
        // line.
        dir = ensureStateDir();
    } catch (const std::exception&) {
        return CKR_GENERAL_ERROR;
    }
    // SoftHSM2 always runs with OS locking: the port and vendor calls use it from any thread.
    return finish(dir, "C_Initialize", hsmStartForApp(dir));
}

CK_RV Finalize(CK_VOID_PTR pReserved) {
    std::string dir = currentDir();
    if (auto rv = injected(dir, "C_Finalize", "C_Finalize")) return *rv;
    if (pReserved) return CKR_ARGUMENTS_BAD;
    if (!appInitialised()) return finish(dir, "C_Finalize", CKR_CRYPTOKI_NOT_INITIALIZED);
    // Sessions are forgotten before SoftHSM2 stops, and their count goes into the log line.
    unsigned closed = allSessionsClosed();
    hsmStopForApp();
    return finish(dir, "C_Finalize closed=" + std::to_string(closed), CKR_OK);
}

CK_RV GetInfo(CK_INFO_PTR info) {
    std::string dir = currentDir();
    if (auto rv = injected(dir, "C_GetInfo", "C_GetInfo")) return *rv;
    if (!appInitialised()) return finish(dir, "C_GetInfo", CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info) return finish(dir, "C_GetInfo", CKR_ARGUMENTS_BAD);
    // The library identity is fixed text that padField blank-pads to the Cryptoki field sizes;
    // none of it comes from SoftHSM2.
    info->cryptokiVersion = {2, 40};
    padField(info->manufacturerID, sizeof info->manufacturerID, "Varkelon");
    info->flags = 0;
    padField(info->libraryDescription, sizeof info->libraryDescription, "Qorv HSM PKCS#11 module");
    info->libraryVersion = {2, 0};
    return finish(dir, "C_GetInfo", CKR_OK);
}

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list);

CK_RV GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    std::string dir = currentDir();
    std::string line = "C_GetSlotList present=" + std::to_string(tokenPresent);
    if (auto rv = injected(dir, "C_GetSlotList", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!count) return finish(dir, line, CKR_ARGUMENTS_BAD);
    std::vector<DeviceState> devices = attachedDevices(dir);
    // The caller's capacity is read before *count is overwritten with the number of attached
    // devices, which the caller gets back both when querying the size and when filling the list.
    CK_ULONG capacity = *count;
    *count = devices.size();
    line += " count=" + std::to_string(devices.size());
    // A null list is a size query. Example: three attached devices and a capacity of 2 set *count
    // to 3 and return CKR_BUFFER_TOO_SMALL without writing the list.
    if (!list) return finish(dir, line, CKR_OK);
    if (capacity < devices.size()) return finish(dir, line, CKR_BUFFER_TOO_SMALL);
    // The slot numbers are the devices' own, not SoftHSM2's.
    for (size_t i = 0; i < devices.size(); ++i) list[i] = devices[i].slot;
    return finish(dir, line, CKR_OK);
}

CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    std::string dir = currentDir();
    std::string line = "C_GetSlotInfo slot=" + std::to_string(slot);
    if (auto rv = injected(dir, "C_GetSlotInfo", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info) return finish(dir, line, CKR_ARGUMENTS_BAD);
    // The answer comes entirely from the device state, so a detached device's slot is invalid
    // whatever SoftHSM2 still holds.
    std::optional<DeviceState> d = attachedDeviceBySlot(dir, slot);
    if (!d) return finish(dir, line, CKR_SLOT_ID_INVALID);
    padField(info->slotDescription, sizeof info->slotDescription, "Qorv USB HSM " + d->serial);
    padField(info->manufacturerID, sizeof info->manufacturerID, "Varkelon");
    info->flags = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    info->hardwareVersion = {d->hardware.major, d->hardware.minor};
    info->firmwareVersion = {d->firmware.major, d->firmware.minor};
    return finish(dir, line, CKR_OK);
}

CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    std::string dir = currentDir();
    std::string line = "C_GetTokenInfo slot=" + std::to_string(slot);
    if (auto rv = injected(dir, "C_GetTokenInfo", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info) return finish(dir, line, CKR_ARGUMENTS_BAD);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    if (rv == CKR_OK) rv = hsm()->C_GetTokenInfo(t.hsmSlot, info);
    // SoftHSM2 can renumber its slots, so the token's serial is checked against the one the slot
    // map pointed to. On a mismatch the map is rebuilt and the query repeated once.
    if (rv == CKR_OK && trimField(info->serialNumber, sizeof info->serialNumber) != t.device.hsmSerial) {
        forgetSlotMap();  // SoftHSM2 moved the token
        rv = resolveSlot(dir, slot, t);
        if (rv == CKR_OK) rv = hsm()->C_GetTokenInfo(t.hsmSlot, info);
    }
    if (rv != CKR_OK) return finish(dir, line, rv);
    const DeviceState& d = t.device;
    // Once SoftHSM2 has filled the structure, identity, versions and PIN length bounds are
    // replaced by the device's values, and SoftHSM2's other fields are kept.
    padField(info->manufacturerID, sizeof info->manufacturerID, "Varkelon");
    padField(info->model, sizeof info->model, "Qorv HSM");
    padField(info->serialNumber, sizeof info->serialNumber, d.serial);
    info->hardwareVersion = {d.hardware.major, d.hardware.minor};
    info->firmwareVersion = {d.firmware.major, d.firmware.minor};
    info->ulMinPinLen = d.settings.minPinLen;
    info->ulMaxPinLen = d.settings.maxPinLen;
    // SoftHSM2's own PIN counter flags are discarded in favour of the flags derived from the
    // device's counts.
    info->flags = (info->flags & ~kPinStateFlags) | pinStateFlags(d);
    // A device not yet initialised reports an uninitialised, unlabelled token, whatever SoftHSM2's
    // token holds.
    if (!d.initialised) {
        info->flags &= ~(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED);
        padField(info->label, sizeof info->label, "");
    }
    return finish(dir, line, CKR_OK);
}

CK_RV GetMechanismList(CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    std::string dir = currentDir();
    std::string line = "C_GetMechanismList slot=" + std::to_string(slot);
    if (auto rv = injected(dir, "C_GetMechanismList", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    // Only the slot is translated; buffer sizing and pointer checks are left to SoftHSM2.
    return finish(dir, line, rv != CKR_OK ? rv : hsm()->C_GetMechanismList(t.hsmSlot, list, count));
}

CK_RV GetMechanismInfo(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    std::string dir = currentDir();
    std::string line = "C_GetMechanismInfo slot=" + std::to_string(slot) + " mechanism=" + hex(type);
    if (auto rv = injected(dir, "C_GetMechanismInfo", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    return finish(dir, line, rv != CKR_OK ? rv : hsm()->C_GetMechanismInfo(t.hsmSlot, type, info));
}

CK_RV InitToken(CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen, CK_UTF8CHAR_PTR label) {
    std::string dir = currentDir();
    std::string line = "C_InitToken slot=" + std::to_string(slot) + " pinLen=" + std::to_string(pinLen);
    if (auto rv = injected(dir, "C_InitToken", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!pin || !label) return finish(dir, line, CKR_ARGUMENTS_BAD);
    // A Cryptoki label is a 32-byte blank-padded field; trimField turns it into text for the log
    // line and for initialiseToken.
    std::string labelText = trimField(label, 32);
    line += " label=\"" + labelText + "\"";
    // The lock is held through the checks and initialiseToken, so the device state cannot change
    // between check and use.
    StateLock lock(dir);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    if (rv != CKR_OK) return finish(dir, line, rv);
    if (!pinLengthOk(t.device, pinLen)) return finish(dir, line, CKR_PIN_LEN_RANGE);
    // The token cannot be initialised while this module's session table has any session on the
    // device slot.
    if (sessionsOpenOn(slot)) return finish(dir, line, CKR_SESSION_EXISTS);
    return finish(dir, line,
                  initialiseToken(dir, t.device, std::string(reinterpret_cast<char*>(pin), pinLen), labelText));
}

CK_RV InitPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    std::string dir = currentDir();
    std::string line = "C_InitPIN session=" + std::to_string(session) + " pinLen=" + std::to_string(pinLen);
    if (auto rv = injected(dir, "C_InitPIN", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSession(dir, session, t);
    if (rv != CKR_OK) return finish(dir, line, rv);
    line += " slot=" + std::to_string(t.device.slot);
    // The length is checked against the device's bounds before SoftHSM2 sees the PIN.
    if (!pinLengthOk(t.device, pinLen)) return finish(dir, line, CKR_PIN_LEN_RANGE);
    rv = hsm()->C_InitPIN(session, pin, pinLen);
    if (rv == CKR_OK) {
        // Setting the user PIN clears the user failure count, and that is what lifts a user PIN
        // lock.
        recordPinResult(dir, t.device.serial, false, CKR_OK);
        appendDeviceLog(dir, t.device.serial, "PIN", "User password set");
    }
    return finish(dir, line, rv);
}

CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLen) {
    std::string dir = currentDir();
    std::string line = "C_SetPIN session=" + std::to_string(session) + " oldLen=" + std::to_string(oldLen) +
                       " newLen=" + std::to_string(newLen);
    if (auto rv = injected(dir, "C_SetPIN", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSession(dir, session, t);
    CK_SESSION_INFO info;
    if (rv == CKR_OK) rv = hsm()->C_GetSessionInfo(session, &info);
    if (rv != CKR_OK) return finish(dir, line, rv);
    // The PIN that changes follows who is logged in: an admin read-write session changes the admin
    // PIN, and every other session state changes the user PIN.
    bool so = info.state == CKS_RW_SO_FUNCTIONS;
    line += " slot=" + std::to_string(t.device.slot) + " user=" + (so ? "so" : "user");
    // A locked user PIN cannot be changed either; for the admin PIN this check never refuses.
    if (pinLocked(t.device, so)) return finish(dir, line, CKR_PIN_LOCKED);
    if (!pinLengthOk(t.device, newLen)) return finish(dir, line, CKR_PIN_LEN_RANGE);
    rv = hsm()->C_SetPIN(session, oldPin, oldLen, newPin, newLen);
    // A wrong old PIN counts as a failed try just as in Login, and can clear the token when it
    // reaches the admin limit.
    line += recordPinResult(dir, t.device.serial, so, rv);
    if (rv == CKR_OK) {
        if (so) {
            // The device is reloaded under a fresh lock because recordPinResult may have just
            // saved it; the new admin PIN is then kept in the device state.
            StateLock lock(dir);
            if (std::optional<DeviceState> d = loadDevice(dir, t.device.serial)) {
                d->soPin.assign(reinterpret_cast<char*>(newPin), newLen);
                saveDevice(dir, *d);
            }
        }
        appendDeviceLog(dir, t.device.serial, "PIN", so ? "Admin password changed" : "User password changed");
    }
    return finish(dir, line, rv);
}

CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR app, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session) {
    std::string dir = currentDir();
    std::string line = "C_OpenSession slot=" + std::to_string(slot) + " flags=" + hex(flags);
    if (auto rv = injected(dir, "C_OpenSession", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    if (rv != CKR_OK) return finish(dir, line, rv);
    // Sessions on an uninitialised device are refused with CKR_TOKEN_NOT_RECOGNIZED before
    // SoftHSM2 is asked.
    if (!t.device.initialised) return finish(dir, line, CKR_TOKEN_NOT_RECOGNIZED);
    rv = hsm()->C_OpenSession(t.hsmSlot, flags, app, notify, session);
    if (rv != CKR_OK) return finish(dir, line, rv);
    // Recording the handle against the device slot is how resolveSession later finds the device
    // for this session.
    sessionOpened(*session, slot);
    return finish(dir, line + " session=" + std::to_string(*session) + " opened=1", rv);
}

CK_RV CloseSession(CK_SESSION_HANDLE session) {
    std::string dir = currentDir();
    std::string line = "C_CloseSession session=" + std::to_string(session);
    if (auto rv = injected(dir, "C_CloseSession", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_RV rv = hsm()->C_CloseSession(session);
    // closed=1 is logged only for sessions in this module's table. A session opened through
    // another copy is closed in SoftHSM2 but not marked.
    if (rv == CKR_OK && sessionClosed(session)) line += " closed=1";
    return finish(dir, line, rv);
}

CK_RV CloseAllSessions(CK_SLOT_ID slot) {
    std::string dir = currentDir();
    std::string line = "C_CloseAllSessions slot=" + std::to_string(slot);
    if (auto rv = injected(dir, "C_CloseAllSessions", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    Target t;
    CK_RV rv = resolveSlot(dir, slot, t);
    if (rv == CKR_OK) rv = hsm()->C_CloseAllSessions(t.hsmSlot);
    // The count is of this module's sessions on the slot that were dropped from its table.
    if (rv == CKR_OK) line += " closed=" + std::to_string(sessionsClosedOnSlot(slot));
    return finish(dir, line, rv);
}

CK_RV GetSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    std::string dir = currentDir();
    std::string line = "C_GetSessionInfo session=" + std::to_string(session);
    if (auto rv = injected(dir, "C_GetSessionInfo", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info) return finish(dir, line, CKR_ARGUMENTS_BAD);
    Target t;
    CK_RV rv = resolveSession(dir, session, t);
    if (rv == CKR_OK) rv = hsm()->C_GetSessionInfo(session, info);
    // The caller sees the device slot number, not SoftHSM2's.
    if (rv == CKR_OK) info->slotID = t.device.slot;
    return finish(dir, line, rv);
}

CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pinLen) {
    std::string dir = currentDir();
    std::string line = "C_Login session=" + std::to_string(session);
    Target t;
    // The session is resolved before the injection check so that even an injected result's log
    // line names the device slot.
    bool known = appInitialised() && resolveSession(dir, session, t) == CKR_OK;
    if (known) line += " slot=" + std::to_string(t.device.slot);
    line += " user=" + std::to_string(user) + " pinLen=" + std::to_string(pinLen);
    if (auto rv = injected(dir, "C_Login", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!known) return finish(dir, line, CKR_SESSION_HANDLE_INVALID);
    bool so = isSo(user);
    // A locked user PIN is refused before SoftHSM2 is called, so the attempt neither reaches the
    // token nor adds to the count.
    if (pinLocked(t.device, so)) return finish(dir, line, CKR_PIN_LOCKED);
    CK_RV rv = hsm()->C_Login(session, user, pin, pinLen);
    line += recordPinResult(dir, t.device.serial, so, rv);
    return finish(dir, line, rv);
}

// HMAC keys shorter than SoftHSM2's minimum are zero-padded: HMAC pads the key with zeros
// to its block size anyway, so the MAC is the same.
CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count, CK_OBJECT_HANDLE_PTR object) {
    std::string dir = currentDir();
    std::string line = "C_CreateObject session=" + std::to_string(session) + " attributes=" + std::to_string(count);
    if (auto rv = injected(dir, "C_CreateObject", line)) return *rv;
    if (!appInitialised()) return finish(dir, line, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!tmpl && count) return finish(dir, line, CKR_ARGUMENTS_BAD);
    bool generic = false;
    // The last well-formed CKA_KEY_TYPE decides; a template without one is never padded.
    for (CK_ULONG i = 0; i < count; ++i)
        if (tmpl[i].type == CKA_KEY_TYPE && tmpl[i].pValue && tmpl[i].ulValueLen == sizeof(CK_KEY_TYPE))
            generic = *static_cast<CK_KEY_TYPE*>(tmpl[i].pValue) == CKK_GENERIC_SECRET;
    // A copy of the template is sent to SoftHSM2, which leaves the caller's array and value
    // buffers untouched.
    std::vector<CK_ATTRIBUTE> padded(tmpl, tmpl + count);
    std::vector<CK_BYTE> value;
    CK_ULONG valueLen = kHmacKeyMinimum;
    for (CK_ATTRIBUTE& a : padded) {
        if (!generic) break;
        // Example: a 16-byte generic secret becomes 20 bytes, the original 16 followed by 4 zero
        // bytes. Empty values and values of 20 bytes or more pass unchanged.
        if (a.type == CKA_VALUE && a.pValue && a.ulValueLen > 0 && a.ulValueLen < kHmacKeyMinimum) {
            value.assign(static_cast<CK_BYTE*>(a.pValue), static_cast<CK_BYTE*>(a.pValue) + a.ulValueLen);
            value.resize(kHmacKeyMinimum, 0);
            a.pValue = value.data();
            a.ulValueLen = value.size();
            line += " padded=1";
        }
    }
    // When a value was padded, any CKA_VALUE_LEN of the right size is pointed at valueLen (20), so
    // it agrees with the new value length.
    for (CK_ATTRIBUTE& a : padded)
        if (!value.empty() && a.type == CKA_VALUE_LEN && a.ulValueLen == sizeof valueLen) a.pValue = &valueLen;
    return finish(dir, line, hsm()->C_CreateObject(session, padded.data(), count, object));
}

// This entry point is not guarded or logged; slot events are not simulated.
CK_RV WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

// Declares a name array for the call and fills the list entry with the guarded forwarder to the
// SoftHSM2 entry of the same name.
#define SESSION_CALL(name)                                                                       \
    static constexpr char k_##name[] = #name;                                                    \
    l.name = Guarded<                                                                            \
        SessionCall<decltype(CK_FUNCTION_LIST::name)>::forward<&CK_FUNCTION_LIST::name, k_##name>>::call;

CK_FUNCTION_LIST makeList() {
    // Value-initialised, so any entry not set below stays null.
    CK_FUNCTION_LIST l{};
    l.version = {2, 40};
    // Every entry except C_GetFunctionList and C_WaitForSlotEvent goes through Guarded, which runs
    // calls one at a time and turns exceptions into CKR_DEVICE_ERROR.
    l.C_Initialize = Guarded<Initialize>::call;
    l.C_Finalize = Guarded<Finalize>::call;
    l.C_GetInfo = Guarded<GetInfo>::call;
    l.C_GetFunctionList = GetFunctionList;
    l.C_GetSlotList = Guarded<GetSlotList>::call;
    l.C_GetSlotInfo = Guarded<GetSlotInfo>::call;
    l.C_GetTokenInfo = Guarded<GetTokenInfo>::call;
    l.C_GetMechanismList = Guarded<GetMechanismList>::call;
    l.C_GetMechanismInfo = Guarded<GetMechanismInfo>::call;
    l.C_InitToken = Guarded<InitToken>::call;
    l.C_InitPIN = Guarded<InitPIN>::call;
    l.C_SetPIN = Guarded<SetPIN>::call;
    l.C_OpenSession = Guarded<OpenSession>::call;
    l.C_CloseSession = Guarded<CloseSession>::call;
    l.C_CloseAllSessions = Guarded<CloseAllSessions>::call;
    l.C_GetSessionInfo = Guarded<GetSessionInfo>::call;
    l.C_Login = Guarded<Login>::call;
    l.C_CreateObject = Guarded<CreateObject>::call;
    l.C_WaitForSlotEvent = WaitForSlotEvent;
    SESSION_CALL(C_GetOperationState)
    SESSION_CALL(C_SetOperationState)
    SESSION_CALL(C_Logout)
    SESSION_CALL(C_CopyObject)
    SESSION_CALL(C_DestroyObject)
    SESSION_CALL(C_GetObjectSize)
    SESSION_CALL(C_GetAttributeValue)
    SESSION_CALL(C_SetAttributeValue)
    SESSION_CALL(C_FindObjectsInit)
    SESSION_CALL(C_FindObjects)
    SESSION_CALL(C_FindObjectsFinal)
    SESSION_CALL(C_EncryptInit)
    SESSION_CALL(C_Encrypt)
    SESSION_CALL(C_EncryptUpdate)
    SESSION_CALL(C_EncryptFinal)
    SESSION_CALL(C_DecryptInit)
    SESSION_CALL(C_Decrypt)
    SESSION_CALL(C_DecryptUpdate)
    SESSION_CALL(C_DecryptFinal)
    SESSION_CALL(C_DigestInit)
    SESSION_CALL(C_Digest)
    SESSION_CALL(C_DigestUpdate)
    SESSION_CALL(C_DigestKey)
    SESSION_CALL(C_DigestFinal)
    SESSION_CALL(C_SignInit)
    SESSION_CALL(C_Sign)
    SESSION_CALL(C_SignUpdate)
    SESSION_CALL(C_SignFinal)
    SESSION_CALL(C_SignRecoverInit)
    SESSION_CALL(C_SignRecover)
    SESSION_CALL(C_VerifyInit)
    SESSION_CALL(C_Verify)
    SESSION_CALL(C_VerifyUpdate)
    SESSION_CALL(C_VerifyFinal)
    SESSION_CALL(C_VerifyRecoverInit)
    SESSION_CALL(C_VerifyRecover)
    SESSION_CALL(C_DigestEncryptUpdate)
    SESSION_CALL(C_DecryptDigestUpdate)
    SESSION_CALL(C_SignEncryptUpdate)
    SESSION_CALL(C_DecryptVerifyUpdate)
    SESSION_CALL(C_GenerateKey)
    SESSION_CALL(C_GenerateKeyPair)
    SESSION_CALL(C_WrapKey)
    SESSION_CALL(C_UnwrapKey)
    SESSION_CALL(C_DeriveKey)
    SESSION_CALL(C_SeedRandom)
    SESSION_CALL(C_GenerateRandom)
    SESSION_CALL(C_GetFunctionStatus)
    SESSION_CALL(C_CancelFunction)
    return l;
}

// Built once during static initialisation, before any caller can ask for the list.
CK_FUNCTION_LIST g_list = makeList();

CK_RV GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &g_list;
    return CKR_OK;
}

}  // namespace
}  // namespace qorvsim

// The only symbol exported by this file; callers reach every other entry point through the list it
// returns.
QORV_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) { return qorvsim::GetFunctionList(list); }
