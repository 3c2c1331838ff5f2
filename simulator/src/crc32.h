// CRC-32 (IEEE 802.3), as zlib computes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvsim {

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc = 0);

}  // namespace qorvsim
