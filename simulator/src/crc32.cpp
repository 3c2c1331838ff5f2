/*
 * Computes CRC-32 bit by bit without a table; an earlier result passed as `crc` continues it.
 */
#include "crc32.h"

namespace qorvsim {

uint32_t crc32(const uint8_t* data, size_t length, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace qorvsim
