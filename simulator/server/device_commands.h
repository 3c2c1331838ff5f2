// The server's side of the simulated device's raw-port protocol: building Base64
// command blocks and reading the device's replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "qorv_port_protocol.h"

namespace qorvsim {

std::string Base64Encode(const std::string& bytes);
std::optional<std::string> Base64Decode(const std::string& text);
std::string Le16(uint16_t value);
std::string Le32(uint32_t value);

// A command block as the relay carries it (Base64).
std::string EncodeCommand(uint8_t code, const std::string& payload = std::string());

struct DeviceReply {
    uint8_t status = 0;
    std::string payload;
};
std::optional<DeviceReply> DecodeReply(const std::string& base64);

struct DeviceInfo {
    std::string serial;
    uint8_t firmwareMajor = 0, firmwareMinor = 0;
};
std::optional<DeviceInfo> DecodeInfo(const std::string& payload);

}  // namespace qorvsim
