#include "tneutil/base64.h"

#include <array>

namespace tneutil {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// The value of each character of the alphabet; kInvalid for every other one.
const std::array<uint8_t, 256>& DecodeTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> t{};
        t.fill(kInvalid);
        for (uint8_t i = 0; i < 64; ++i)
            t[static_cast<unsigned char>(kAlphabet[i])] = i;
        return t;
    }();
    return table;
}

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t length) {
    std::string text((length + 2) / 3 * 4, '=');
    char* out = text.data();
    size_t i = 0;
    for (; i + 3 <= length; i += 3, out += 4) {
        const uint32_t group = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = kAlphabet[(group >> 6) & 63];
        out[3] = kAlphabet[group & 63];
    }
    if (i < length) {
        const uint32_t group =
            uint32_t(data[i]) << 16 | (i + 1 < length ? uint32_t(data[i + 1]) << 8 : 0);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        if (i + 1 < length)
            out[2] = kAlphabet[(group >> 6) & 63];
    }
    return text;
}

bool Base64Decode(const char* text, size_t length, std::vector<uint8_t>& out) {
    out.clear();
    if (length % 4 != 0)
        return false;
    if (length == 0)
        return true;
    const size_t padding = text[length - 1] != '=' ? 0 : text[length - 2] == '=' ? 2 : 1;
    out.resize(length / 4 * 3 - padding);
    const std::array<uint8_t, 256>& table = DecodeTable();
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    uint8_t* bytes = out.data();
    // Every group but the last: four characters of the alphabet, three bytes. The values
    // are below 64, kInvalid has the top bit set: one test for the lot.
    uint8_t seen = 0;
    for (size_t i = 0; i + 4 < length; i += 4, bytes += 3) {
        const uint8_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]],
                      d = table[in[i + 3]];
        seen |= a | b | c | d;
        const uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
        bytes[0] = static_cast<uint8_t>(group >> 16);
        bytes[1] = static_cast<uint8_t>(group >> 8);
        bytes[2] = static_cast<uint8_t>(group);
    }
    if (seen & 0x80)
        return false;
    // The last group: its padding stands only at the end, and its zero bits are not stored.
    uint8_t v[4];
    for (size_t k = 0; k < 4; ++k) {
        v[k] = k >= 4 - padding ? 0 : table[in[length - 4 + k]];
        if (v[k] == kInvalid)
            return false;
    }
    const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | v[3];
    for (size_t k = 0; k < 3 - padding; ++k)
        *bytes++ = static_cast<uint8_t>(group >> (16 - 8 * k));
    return true;
}

}  // namespace tneutil
