// Operations on a whole simulated device, shared by the PKCS#11 calls, the vendor entry
// points and the test controls. Callers hold the state directory's lock.
#pragma once

#include "sim_state.h"

#include <p11-kit/pkcs11.h>
#include <string>

namespace qorvsim {

// Vendor statuses (0 = success).
enum Status : uint32_t {
    kOk = 0,
    kNoDevice = 0x01,          // unknown slot, or the device is not attached
    kBadArgument = 0x02,       // null pointer, wrong tag, value out of range
    kBufferTooSmall = 0x03,    // the caller's buffer cannot hold the result
    kDeviceError = 0x05,       // the token store failed
    kButtonNotPressed = 0x1b,  // the device button was not pressed
    kImageEmpty = 0x20,
    kImageTooLarge = 0x21,
    kImageCorrupt = 0x22,      // bad magic, version, checksum or structure
    kImageForeign = 0x23,      // made in another backup domain
    kDeviceBusy = 0x24,        // sessions are open on the device
};

// Adds a device: a SoftHSM2 token of its own, initialised with label and PINs, or blank.
void createDevice(const std::string& dir, const std::string& serial, const std::string& label,
                  const std::string& soPin, const std::string& userPin, bool blank);

// Wipes the device's token and initialises it with a new SO PIN and label (SoftHSM2 must be
// running). The settings stay.
CK_RV initialiseToken(const std::string& dir, DeviceState& d, const std::string& soPin,
                      const std::string& label);

// Wipes the device back to a blank token with default settings.
uint32_t factoryReset(const std::string& dir, DeviceState& d);

// What the device does when wrong admin passwords reach its limit: it clears the token's
// data, ending every session on it, and leaves a blank token; the settings stay (SoftHSM2
// must be running). `closed` receives how many of this module's sessions ended.
CK_RV clearTokenData(const std::string& dir, DeviceState& d, unsigned& closed);

// Takes one use of the device button: true when it is pressed or held.
bool takeButtonPress(const std::string& dir);

}  // namespace qorvsim
