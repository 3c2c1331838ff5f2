// The simulated device's raw-port protocol (see ../port-protocol.md), shared by the device
// and the stand-in server that drives it. Little-endian throughout.
//   request: u8 command | u16 payload length | payload
//   reply:   u8 status (0 = ok) | u16 payload length | payload
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qorvsim {

enum PortCommand : uint8_t {
    kGetInfo = 0x01,
    kFirmwareBegin = 0x10,
    kFirmwareBlock = 0x11,
    kFirmwareEnd = 0x12,
    kDomainCreate = 0x20,
    kDomainExport = 0x21,
    kDomainImport = 0x22,
};

enum PortStatus : uint8_t {
    kPortOk = 0,
    kUnknownCommand = 0x01,
    kBadLength = 0x02,
    kOutOfSequence = 0x03,  // no FW_BEGIN, a block out of order or outside the image, missing blocks
    kBadChecksum = 0x04,
    kBadDomainBlob = 0x05,
    kDeviceGone = 0x06,
};

constexpr size_t kMaxFirmwareBlock = 480;
constexpr size_t kDomainIdSize = 16;
constexpr size_t kDomainBlobSize = 48;  // id and domain key

// CRC-32 (IEEE 802.3) as zlib computes it; `crc` continues an earlier part.
inline uint32_t crc32(const void* data, size_t length, uint32_t crc = 0)
{
    static constexpr std::array<uint32_t, 256> kTable = [] {
        std::array<uint32_t, 256> table{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            table[i] = c;
        }
        return table;
    }();
    const auto* bytes = static_cast<const uint8_t*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = kTable[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

}  // namespace qorvsim
