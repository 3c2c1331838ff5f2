// The device's raw port: a request/reply protocol of its own (see ../port-protocol.md).
#pragma once

#include <cstdint>
#include <string>

namespace qorvsim {

// Opens the port of the attached device with this serial (null: the first one); null
// when there is none.
void* openPort(const std::string& dir, const char* serial);
void closePort(void* port);                                   // unknown handles are ignored
bool writePort(void* port, const uint8_t* data, uint32_t length);
bool readPort(void* port, uint8_t* buffer, uint32_t* length);
// Drops the firmware update in progress of one device, or of every device of the state
// directory (a reset).
void forgetFirmwareUpdate(const std::string& dir, const std::string& serial);
void forgetFirmwareUpdates(const std::string& dir);

}  // namespace qorvsim
