/*
 * Carries out whole-device operations by driving the SoftHSM2 token behind each device, then
 * recording the outcome in the saved DeviceState and the device's event log. Each operation does
 * its token step first and saves state only after that step succeeds, so a refused token leaves
 * the stored device as it was. createDevice also draws the device's slot from the global counter,
 * and takeButtonPress uses up a press recorded in the global state.
 */
#include "device_ops.h"

#include "call_log.h"
#include "port.h"
#include "sessions.h"
#include "softhsm.h"

#include <algorithm>
#include <stdexcept>

namespace qorvsim {

namespace {
constexpr size_t kLabelBytes = 32;
}  // namespace

void createDevice(const std::string& dir, const std::string& serial, const std::string& label,
                  const std::string& soPin, const std::string& userPin, bool blank) {
    if (serial.size() != 16 || serial.find_first_not_of(
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos)
        throw std::runtime_error("a serial is 16 letters or digits: " + serial);
    if (label.size() > kLabelBytes)  // a token label field holds 32 bytes; a cut could split a character
        throw std::runtime_error("a label holds at most 32 bytes, \"" + label + "\" has " +
                                 std::to_string(label.size()));
    if (loadDevice(dir, serial)) throw std::runtime_error("device exists: " + serial);
    DeviceState d;
    d.serial = serial;
    d.initialised = !blank;
    // A blank device still gets a random SO PIN, which later wipes go through as d.soPin.
    d.soPin = blank ? randomHex(8) : soPin;
    d.domainId = randomHex(16);
    d.domainKey = randomHex(32);
    // Lengths are checked against the default settings before SoftHSM2 is touched.
    if (!blank && (soPin.size() < d.settings.minPinLen || soPin.size() > d.settings.maxPinLen ||
                   userPin.size() < d.settings.minPinLen || userPin.size() > d.settings.maxPinLen))
        throw std::runtime_error("PIN lengths must lie within " + std::to_string(d.settings.minPinLen) +
                                 ".." + std::to_string(d.settings.maxPinLen));
    HsmUse use(dir);
    if (use.rv() != CKR_OK) throw std::runtime_error("SoftHSM2 does not start: " + hex(use.rv()));
    // A blank token gets an empty label and no user PIN.
    CK_RV rv = hsmCreateToken(d.soPin, blank ? "" : label, d.hsmSerial);
    CK_SLOT_ID slot = 0;
    if (rv == CKR_OK && !blank) rv = hsmSlotOf(d.hsmSerial, slot);
    if (rv == CKR_OK && !blank) rv = hsmInitUserPin(slot, soPin, userPin);
    if (rv != CKR_OK) throw std::runtime_error("SoftHSM2 refused the new token: " + hex(rv));
    GlobalState g = loadGlobal(dir);
    // Example: a counter at 2 with devices in slots 0 to 4 gives the new device slot 5 and leaves
    // the counter at 6.
    for (const DeviceState& other : loadDevices(dir))  // a lost or reset counter never reuses a slot
        g.nextSlot = std::max(g.nextSlot, other.slot + 1);
    d.slot = g.nextSlot++;
    saveGlobal(dir, g);
    saveDevice(dir, d);
    appendDeviceLog(dir, serial, "DEVICE", "Device manufactured");
    if (!blank) appendDeviceLog(dir, serial, "INIT", "Token initialised, label \"" + label + "\"");
}

CK_RV initialiseToken(const std::string& dir, DeviceState& d, const std::string& soPin,
                      const std::string& label) {
    CK_SLOT_ID slot;
    CK_RV rv = hsmSlotOf(d.hsmSerial, slot);
    if (rv == CKR_OK) rv = hsmWipeToken(slot, d.soPin, soPin, label);
    if (rv == CKR_PIN_INCORRECT) rv = CKR_DEVICE_ERROR;  // the stored SO PIN no longer opens it
    if (rv != CKR_OK) return rv;
    d.initialised = true;
    d.soPin = soPin;
    // A new token starts with no counted login failures.
    d.userFails = d.soFails = 0;
    saveDevice(dir, d);
    appendDeviceLog(dir, d.serial, "INIT", "Token initialised, label \"" + label + "\"");
    return CKR_OK;
}

uint32_t factoryReset(const std::string& dir, DeviceState& d) {
    HsmUse use(dir);
    CK_SLOT_ID slot;
    CK_RV rv = use.rv();
    if (rv == CKR_OK) rv = hsmSlotOf(d.hsmSerial, slot);
    if (rv == CKR_OK) rv = hsmWipeToken(slot, d.soPin, d.soPin, "");
    // Open sessions make the wipe refuse, and that is reported as a busy device.
    if (rv == CKR_SESSION_EXISTS) return kDeviceBusy;
    if (rv != CKR_OK) return kDeviceError;
    d.initialised = false;
    // Unlike initialiseToken and clearTokenData, a factory reset also restores the default
    // settings.
    d.settings = Settings{};
    d.userFails = d.soFails = 0;
    saveDevice(dir, d);
    forgetFirmwareUpdate(dir, d.serial);
    appendDeviceLog(dir, d.serial, "RESET", "Factory reset");
    return kOk;
}

CK_RV clearTokenData(const std::string& dir, DeviceState& d, unsigned& closed) {
    closed = 0;
    CK_SLOT_ID slot;
    CK_RV rv = hsmSlotOf(d.hsmSerial, slot);
    // Sessions are closed first, because a wipe with open sessions is refused. The count comes
    // from the module's own slot number, not SoftHSM2's.
    if (rv == CKR_OK) rv = hsm()->C_CloseAllSessions(slot);
    if (rv != CKR_OK) return rv;
    closed = sessionsClosedOnSlot(d.slot);
    rv = hsmWipeToken(slot, d.soPin, d.soPin, "");
    if (rv != CKR_OK) return rv;
    d.initialised = false;
    d.userFails = d.soFails = 0;
    saveDevice(dir, d);
    appendDeviceLog(dir, d.serial, "CLEAR",
                    "Admin login-failure limit reached, token data cleared");
    return CKR_OK;
}

bool takeButtonPress(const std::string& dir) {
    GlobalState g = loadGlobal(dir);
    if (g.button == Button::Released) return false;
    // A press is used up once, while a hold stays and is not saved again.
    if (g.button == Button::Pressed) {
        g.button = Button::Released;
        saveGlobal(dir, g);
    }
    return true;
}

}  // namespace qorvsim
