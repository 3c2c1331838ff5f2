// The device's backup image: everything the device stores (its token with keys and
// certificates, its password settings and limits), bound to its backup domain.
//
//   "QORVBKUP" | u16 version (1) | u16 0 | domain id (16 bytes) |
//   u32 length | settings (JSON) | u32 file count | { u16 name length | name | u32 length | data } |
//   u32 CRC-32 of everything before it                                    (little-endian)
#pragma once

#include "sim_state.h"

#include <cstdint>
#include <string>

namespace qorvsim {

// Writes the image of the device; a status (kOk, kImageTooLarge, kDeviceError).
uint32_t backupDevice(const std::string& dir, const DeviceState& d, std::string& image);

// Checks the image for the device: kOk, kImageEmpty, kImageTooLarge, kImageCorrupt or
// kImageForeign. Nothing is changed.
uint32_t checkImage(const DeviceState& d, const uint8_t* data, size_t length);

// Replaces the device's store and settings with a checked image (SoftHSM2 must not hold
// the token open).
uint32_t restoreDevice(const std::string& dir, DeviceState& d, const uint8_t* data, size_t length);

}  // namespace qorvsim
