// The server's side of the simulated device's raw-port protocol: building Base64
// command blocks and reading the device's replies. Little-endian throughout.
//   request: u8 command | u16 payload length | payload
//   reply:   u8 status (0 = ok) | u16 payload length | payload
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qorvsim {

enum DeviceCommandCode : uint8_t {
    kGetInfo = 0x01,
    kFirmwareBegin = 0x10,
    kFirmwareBlock = 0x11,
    kFirmwareEnd = 0x12,
    kDomainCreate = 0x20,
    kDomainExport = 0x21,
    kDomainImport = 0x22,
};

constexpr size_t kMaxFirmwareBlock = 480;

std::string Base64Encode(const std::string& bytes);
std::optional<std::string> Base64Decode(const std::string& text);
uint32_t Crc32(const std::string& bytes);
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
