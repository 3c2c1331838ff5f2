// The simulated devices' persistent state: everything lives in files under the state
// directory, so that it survives C_Finalize, unloading, a second copy of the module and
// other processes (pkcs11-tool, the libp11 engine's host) that load the same module.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qorvsim {

// Device settings, as u32GetTokenConfig reports them.
struct Settings {
    uint8_t minPinLen = 8;
    uint8_t maxPinLen = 16;
    uint8_t userMaxFails = 5;   // 0 = off
    uint8_t adminMaxFails = 5;  // 0 = off
    uint8_t sessionTimeout = 0;
    uint16_t options = 0x0006;  // FIDO2 interface and FIDO features on, no button for backup
};

constexpr uint8_t kPinLenLowest = 4;   // what the device accepts as a password-length setting
constexpr uint8_t kPinLenHighest = 32;

struct Version {
    uint8_t major = 0;
    uint8_t minor = 0;
};

struct DeviceState {
    std::string serial;          // 16 characters: the token serial and the USB serial
    unsigned long slot = 0;      // the slot id the device keeps for its life
    std::string hsmSerial;       // serial of the SoftHSM2 token that stores its objects
    bool initialised = false;    // false: blank (new or factory reset)
    std::string soPin;           // the SoftHSM2 token's SO PIN, kept to wipe it in place
    Version firmware{1, 16};
    Version hardware{1, 0};
    Settings settings;
    unsigned userFails = 0;      // consecutive wrong logins per user type
    unsigned soFails = 0;
    std::string domainId;        // backup domain, hex (16 bytes)
    std::string domainKey;       // hex (32 bytes)
};

enum class Button { Released, Pressed, Held };

struct GlobalState {
    Button button = Button::Released;
    unsigned buttonTimeMs = 0;     // how long a device waits for a press; 0 = it answers at once
    int attached = -1;             // how many devices are plugged in; -1 = all
    unsigned long nextSlot = 1;
};

// The state directory: QORV_SIM_DIR, else $XDG_STATE_HOME/qorv-sim, else
// ~/.local/state/qorv-sim. Created 0700 with its layout when missing.
std::string stateDir();
std::string ensureStateDir();  // creates the layout, writes softhsm2.conf; returns the dir
std::string softhsmConfPath(const std::string& dir);
std::string tokenDir(const std::string& dir);

// The module's one lock: every Cryptoki and vendor entry point holds it for its whole call,
// so that the device answers one command at a time, but for a vendor call waiting for the
// button press; state changes and internal SoftHSM2 work hold it too.
std::recursive_mutex& moduleMutex();

// The module lock plus an exclusive lock on the state directory (flock), for
// read-modify-write of its files across threads and processes. Nests in one thread.
class StateLock {
public:
    explicit StateLock(const std::string& dir);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> m_guard;
    int m_fd = -1;
};

GlobalState loadGlobal(const std::string& dir);
void saveGlobal(const std::string& dir, const GlobalState& g);

std::vector<DeviceState> loadDevices(const std::string& dir);  // ordered by slot
std::optional<DeviceState> loadDevice(const std::string& dir, const std::string& serial);
void saveDevice(const std::string& dir, const DeviceState& d);
// The devices plugged in: the first `attached` ones.
std::vector<DeviceState> attachedDevices(const std::string& dir);
std::optional<DeviceState> attachedDeviceBySlot(const std::string& dir, unsigned long slot);

// Device log: lines "%Y%m%d%H%M%S <TAG>: <text>".
void appendDeviceLog(const std::string& dir, const std::string& serial, const std::string& tag,
                     const std::string& text);
std::string readDeviceLog(const std::string& dir, const std::string& serial);
// Replaces the device log with `data` as it stands (any bytes; empty clears it).
void replaceDeviceLog(const std::string& dir, const std::string& serial, const std::string& data);

// Files: whole-file read, atomic replace (temp file + rename).
bool readFile(const std::string& path, std::string& out);
void writeFileAtomic(const std::string& path, const std::string& data);
void removeTree(const std::string& path);

std::string randomHex(size_t bytes);
std::string toHex(const std::string& bytes);
std::string fromHex(const std::string& hex);  // throws std::invalid_argument on a bad digit

}  // namespace qorvsim
