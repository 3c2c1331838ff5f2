// The fifteen vendor entry points of the device module.
#include "backup_image.h"
#include "call_log.h"
#include "device_ops.h"
#include "exports.h"
#include "port.h"
#include "sessions.h"
#include "sim_state.h"
#include "softhsm.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

// The device settings record (8 bytes, little-endian), as the program's loader declares it.
#pragma pack(push, 1)
struct TokenConfig {
    // The caller must set tag to kTokenConfigTag before calling u32GetTokenConfig, which fills in
    // the other fields.
    uint16_t tag;
    uint8_t userMaxFailCount;
    uint8_t adminMaxFailCount;
    uint8_t sessionTimeout;
    // u32GetTokenConfig always writes 0 here.
    uint8_t reserved;
    uint16_t options;
};
#pragma pack(pop)
// The fields add up to 2+1+1+1+1+2 = 8 bytes only because pack(1) leaves no padding between them.
static_assert(sizeof(TokenConfig) == 8, "TokenConfig is the device's 8-byte record");

namespace qorvsim {
namespace {

// Any other tag in the caller's record is refused with kBadArgument.
constexpr uint16_t kTokenConfigTag = 0x0801;
// pOpenPort and pListDevices answer only this vendor and product pair; any other pair gets null.
constexpr uint16_t kUsbVendorId = 0x0483;
constexpr uint16_t kUsbProductId = 0xA2AC;
// When this bit is set, backup and restore wait for a button press; a factory reset always waits
// for one.
constexpr uint16_t kOptionButtonForBackup = 0x0001;

// The pause between attempts in onDevice, cut short at the deadline.
constexpr auto kButtonPoll = std::chrono::milliseconds(50);

// After the application's C_Initialize, this is the directory that call used; otherwise it is
// stateDir().
std::string currentDir() { return appInitialised() ? appDir() : stateDir(); }

// Held by a vendor call for the whole call: the device takes one command at a time, Cryptoki
// and vendor commands alike.
using OneCommand = std::lock_guard<std::recursive_mutex>;

// Runs a vendor call on an attached device under the state lock, with logging and injection.
// A call that finds the button unpressed waits for a press, as the device does, until the
// button time has passed: it lets go of every lock meanwhile (the press comes from another
// thread or process, through the controls, and other calls are answered) and tries again
// from the start every kButtonPoll, with the device as it then stands, detached or busy.
// Bodies therefore change nothing before they take the press.
uint32_t onDevice(const char* name, CK_SLOT_ID slot, const std::string& args,
                  const std::function<uint32_t(const std::string&, DeviceState&)>& body) {
    using Clock = std::chrono::steady_clock;
    // This is a unique_lock rather than a lock_guard because the wait loop releases it and takes
    // it again.
    std::unique_lock<std::recursive_mutex> command(moduleMutex());
    std::string dir = currentDir();
    std::string line = std::string(name) + " slot=" + std::to_string(slot) + args;
    uint32_t status = kNoDevice;
    try {
        // An injected code is returned before the body runs and before any device is looked up,
        // and it is logged with injected=1.
        if (auto code = takeInjection(dir, name)) {
            logCall(dir, line + " status=" + hex(*code) + " injected=1");
            return *code;
        }
        // Each attempt takes a fresh StateLock and reloads the device, and the lock is dropped
        // when the lambda returns, so no state lock is held while the loop sleeps.
        auto attempt = [&]() -> uint32_t {
            StateLock lock(dir);
            std::optional<DeviceState> d = attachedDeviceBySlot(dir, slot);
            return d ? body(dir, *d) : kNoDevice;
        };
        // The deadline is set once. With button-time 30, buttonTimeMs is 30000, which allows about
        // 600 polls of 50 ms.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(loadGlobal(dir).buttonTimeMs);
        status = attempt();
        // Only kButtonNotPressed is retried; any other status ends the call at once. A button time
        // of 0 allows just the first attempt.
        while (status == kButtonNotPressed && Clock::now() < deadline) {
            command.unlock();
            // On the last wait the sleep ends at the deadline: with 20 ms left, it sleeps 20 ms
            // rather than 50.
            std::this_thread::sleep_for(std::min<Clock::duration>(kButtonPoll, deadline - Clock::now()));
            command.lock();
            status = attempt();
        }
    } catch (const std::exception&) {
        // Any std::exception from the injection check, the settings load or the body becomes
        // kDeviceError and is still logged.
        status = kDeviceError;
    }
    logCall(dir, line + " status=" + hex(status));
    return status;
}

// arg("count", 5) gives " count=5", with the leading blank that lets arguments be joined.
std::string arg(const char* key, unsigned long value) { return std::string(" ") + key + "=" + std::to_string(value); }

// The body has already changed d, so this only saves it and logs the change; it always answers
// kOk.
uint32_t changeSettings(const std::string& dir, DeviceState& d, const std::string& what) {
    saveDevice(dir, d);
    appendDeviceLog(dir, d.serial, "SETTINGS", what);
    return kOk;
}

bool buttonNeeded(const DeviceState& d) { return d.settings.options & kOptionButtonForBackup; }

// What this simulator means by a status it refuses a restore with; the device log says it,
// since only the maker's module can tell its codes' meaning.
const char* restoreRefusal(uint32_t status) {
    switch (status) {
    case kImageEmpty: return "the backup image is empty";
    case kImageTooLarge: return "the backup image is too large";
    case kImageCorrupt: return "the backup image is damaged";
    case kImageForeign: return "the backup image was made in another backup domain";
    case kDeviceBusy: return "the device is in use";
    default: return "unknown status";
    }
}

// Returns the status unchanged, so that a body can return the call's result directly.
uint32_t refusedRestore(const std::string& dir, const DeviceState& d, uint32_t status) {
    appendDeviceLog(dir, d.serial, "RESTORE",
                    "Restore refused, status " + hex(status) + ": " + restoreRefusal(status));
    return status;
}

}  // namespace
}  // namespace qorvsim

using namespace qorvsim;

// The tag check sits inside the body, so an unattached slot answers kNoDevice even when config is
// null.
QORV_EXPORT uint32_t u32GetTokenConfig(CK_SLOT_ID slot, TokenConfig* config) {
    return onDevice("u32GetTokenConfig", slot, "", [&](const std::string&, DeviceState& d) -> uint32_t {
        if (!config || config->tag != kTokenConfigTag) return kBadArgument;
        config->userMaxFailCount = d.settings.userMaxFails;
        config->adminMaxFailCount = d.settings.adminMaxFails;
        config->sessionTimeout = d.settings.sessionTimeout;
        config->reserved = 0;
        config->options = d.settings.options;
        return kOk;
    });
}

// user 1 sets the user limit and user 0 the admin limit; count is stored as given.
QORV_EXPORT uint32_t u32SetMaxLoginFailCnt(CK_SLOT_ID slot, int user, uint8_t count) {
    return onDevice("u32SetMaxLoginFailCnt", slot, arg("user", user) + arg("count", count),
                    [&](const std::string& dir, DeviceState& d) -> uint32_t {
                        if (user != 0 && user != 1) return kBadArgument;
                        (user ? d.settings.userMaxFails : d.settings.adminMaxFails) = count;
                        return changeSettings(dir, d, std::string(user ? "User" : "Admin") +
                                                          " login-failure limit set to " + std::to_string(count));
                    });
}

// Any value is stored, 0 included.
QORV_EXPORT uint32_t u32SetSessionTimeout(CK_SLOT_ID slot, uint8_t minutes) {
    return onDevice("u32SetSessionTimeout", slot, arg("minutes", minutes),
                    [&](const std::string& dir, DeviceState& d) {
                        d.settings.sessionTimeout = minutes;
                        return changeSettings(dir, d, "Session timeout set to " + std::to_string(minutes) + " minutes");
                    });
}

// min 4 and max 8 pass if both lie within kPinLenLowest..kPinLenHighest; min 9 with max 8 is
// refused whatever the bounds.
QORV_EXPORT uint32_t u32SetPasswordLengths(CK_SLOT_ID slot, uint8_t minimum, uint8_t maximum) {
    return onDevice("u32SetPasswordLengths", slot, arg("min", minimum) + arg("max", maximum),
                    [&](const std::string& dir, DeviceState& d) -> uint32_t {
                        if (minimum < kPinLenLowest || maximum > kPinLenHighest || minimum > maximum)
                            return kBadArgument;
                        d.settings.minPinLen = minimum;
                        d.settings.maxPinLen = maximum;
                        return changeSettings(dir, d, "Password lengths set to " + std::to_string(minimum) + ".." +
                                                          std::to_string(maximum));
                    });
}

// The whole word is replaced, so clearing the button bit means passing every other bit wanted as
// well.
QORV_EXPORT uint32_t u32SetBitOptions(CK_SLOT_ID slot, uint16_t options) {
    return onDevice("u32SetBitOptions", slot, " options=" + hex(options),
                    [&](const std::string& dir, DeviceState& d) {
                        d.settings.options = options;
                        return changeSettings(dir, d, "Options set to " + hex(options));
                    });
}

QORV_EXPORT uint32_t u32FactoryReset(CK_SLOT_ID slot) {
    return onDevice("u32FactoryReset", slot, "", [&](const std::string& dir, DeviceState& d) -> uint32_t {
        // Checked before the press because kDeviceBusy is not retried, so a busy device is
        // answered at once instead of waiting out the button time.
        if (sessionsOpenOn(d.slot)) return kDeviceBusy;  // refused before it asks for the button
        if (!takeButtonPress(dir)) return kButtonNotPressed;
        return factoryReset(dir, d);
    });
}

QORV_EXPORT uint32_t u32BackupStorage(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
    std::string capacity = length ? arg("capacity", *length) : " capacity=null";
    // The capacity is taken before the body runs, because the body zeroes *length and a retry
    // after kButtonNotPressed would otherwise read 0.
    const CK_ULONG room = length ? *length : 0;
    return onDevice("u32BackupStorage", slot, capacity, [&](const std::string& dir, DeviceState& d) -> uint32_t {
        if (!buffer || !length) return kBadArgument;
        *length = 0;
        if (buttonNeeded(d) && !takeButtonPress(dir)) return kButtonNotPressed;
        std::string image;
        uint32_t status = backupDevice(dir, d, image);
        if (status != kOk) return status;
        // When the image is larger than room, *length stays 0.
        if (image.size() > room) return kBufferTooSmall;
        memcpy(buffer, image.data(), image.size());
        *length = image.size();
        appendDeviceLog(dir, d.serial, "BACKUP", "Storage backed up (" + std::to_string(image.size()) + " bytes)");
        return kOk;
    });
}

QORV_EXPORT uint32_t u32RestoreStorage(CK_SLOT_ID slot, const uint8_t* buffer, CK_ULONG length) {
    return onDevice("u32RestoreStorage", slot, arg("length", length),
                    [&](const std::string& dir, DeviceState& d) -> uint32_t {
                        // The image is checked before the press, so a damaged or foreign image is
                        // refused at once and written to the device log.
                        uint32_t status = checkImage(d, buffer, length);
                        if (status != kOk) return refusedRestore(dir, d, status);
                        if (buttonNeeded(d) && !takeButtonPress(dir)) return kButtonNotPressed;
                        // SoftHSM2 caches the token it has open: restart it around the swap.
                        if (anySessionOpen() || !hsmSuspend()) return refusedRestore(dir, d, kDeviceBusy);
                        status = restoreDevice(dir, d, buffer, length);
                        // If SoftHSM2 does not start again, the call answers kDeviceError even
                        // when the restore itself succeeded.
                        return hsmResume() == CKR_OK ? status : kDeviceError;
                    });
}

// The device status is reduced to true for kOk and false for anything else.
QORV_EXPORT bool bReadLogEntries(CK_SLOT_ID slot, uint8_t* buffer, CK_ULONG* length) {
    std::string capacity = length ? arg("capacity", *length) : " capacity=null";
    return onDevice("bReadLogEntries", slot, capacity, [&](const std::string& dir, DeviceState& d) -> uint32_t {
               if (!length) return kBadArgument;
               std::string log = readDeviceLog(dir, d.serial);
               // room is kept before *length is overwritten with the log's size. With room 100 and
               // a 250-byte log, the call answers false and *length holds 250. A null buffer makes
               // this a size query that answers true.
               CK_ULONG room = *length;
               *length = log.size();
               if (!buffer) return kOk;
               if (room < log.size()) return kBufferTooSmall;
               memcpy(buffer, log.data(), log.size());
               return kOk;
           }) == kOk;
}

// Calls onDevice does not cover, so each one takes the module lock and checks injection itself.
QORV_EXPORT void* pOpenPort(uint16_t vendorId, uint16_t productId, uint32_t timeoutMs, const char* product,
                            const char* serial) {
    OneCommand command(moduleMutex());
    std::string dir = currentDir();
    std::string line = "pOpenPort vid=" + hex(vendorId) + " pid=" + hex(productId) + arg("timeout", timeoutMs) +
                       " product=" + (product ? product : "null") + " serial=" + (serial ? serial : "null");
    if (auto code = takeInjection(dir, "pOpenPort")) {
        logCall(dir, line + " handle=0x0 injected=1");
        return nullptr;
    }
    void* port = nullptr;
    if (vendorId == kUsbVendorId && productId == kUsbProductId) {
        try {
            // Any exception from openPort leaves port null, which is logged and returned like a
            // refusal.
            port = openPort(dir, serial);
        } catch (const std::exception&) {
        }
    }
    logCall(dir, line + " handle=" + hex(reinterpret_cast<uintptr_t>(port)));
    return port;
}

QORV_EXPORT void vClosePort(void* port) {
    OneCommand command(moduleMutex());
    // The handle is logged before it is closed, so the log entry is written even if the close
    // fails.
    logCall(currentDir(), "vClosePort handle=" + hex(reinterpret_cast<uintptr_t>(port)));
    closePort(port);
}

QORV_EXPORT bool bWrite(void* port, const uint8_t* data, uint32_t length) {
    OneCommand command(moduleMutex());
    std::string dir = currentDir();
    std::string line = "bWrite handle=";
    line.reserve(80);
    appendHex(line, reinterpret_cast<uintptr_t>(port));
    line += " length=";
    line += std::to_string(length);
    if (data && length) {
        line += " command=";
        appendHex(line, data[0]);
    }
    // The injection is taken first, and the short circuit means an injected failure never reaches
    // writePort.
    bool ok = !takeInjection(dir, "bWrite") && writePort(port, data, length);
    line += ok ? " ok=1" : " ok=0";
    logCall(dir, line, true);
    return ok;
}

QORV_EXPORT bool bRead(void* port, uint8_t* buffer, uint32_t* length) {
    OneCommand command(moduleMutex());  // never waits: with no reply pending it answers false
    std::string dir = currentDir();
    std::string line = "bRead handle=";
    line.reserve(80);
    appendHex(line, reinterpret_cast<uintptr_t>(port));
    line += length ? " capacity=" + std::to_string(*length) : " capacity=null";
    bool ok = !takeInjection(dir, "bRead") && readPort(port, buffer, length);
    // On failure a supplied length is zeroed, so the caller reads no stale count.
    if (!ok && length) *length = 0;
    line += ok ? " ok=1 length=" + std::to_string(*length) : " ok=0";
    logCall(dir, line, true);
    return ok;
}

QORV_EXPORT char** pListDevices(uint16_t vendorId, uint16_t productId) {
    OneCommand command(moduleMutex());
    std::string dir = currentDir();
    std::string line = "pListDevices vid=" + hex(vendorId) + " pid=" + hex(productId);
    // For an injection or a foreign ID pair the result is null, not an empty list.
    if (takeInjection(dir, "pListDevices") || vendorId != kUsbVendorId || productId != kUsbProductId) {
        logCall(dir, line + " count=0");
        return nullptr;
    }
    std::vector<DeviceState> devices;
    try {
        // A failure to read the devices yields an empty list rather than null.
        devices = attachedDevices(dir);
    } catch (const std::exception&) {
    }
    logCall(dir, line + arg("count", devices.size()));
    // calloc zeroes all size+1 entries, so the last one is the null terminator that
    // vFreeDeviceList stops at; zero devices give a list holding only that terminator. If calloc
    // fails, the loop is skipped and null is returned.
    char** list = static_cast<char**>(calloc(devices.size() + 1, sizeof(char*)));
    for (size_t i = 0; list && i < devices.size(); ++i) list[i] = strdup(devices[i].serial.c_str());
    return list;
}

QORV_EXPORT void vFreeDeviceList(char** list) {
    OneCommand command(moduleMutex());
    logCall(currentDir(), "vFreeDeviceList list=" + (list ? hex(reinterpret_cast<uintptr_t>(list)) : "null"));
    if (!list) return;
    // Walks to the null terminator that pListDevices leaves, freeing each strdup'd serial before
    // the array itself.
    for (char** p = list; *p; ++p) free(*p);
    free(list);
}
