/*
 * Builds command blocks for the device's raw-port protocol and reads its replies, all carried as
 * Base64 text. EncodeCommand lays out the command byte, a u16 little-endian length and the
 * payload, then encodes them. DecodeReply decodes and checks the mirror layout, and DecodeInfo
 * splits a GET_INFO payload.
 */
#include "device_commands.h"

#include <algorithm>
#include <array>

namespace qorvsim {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
    // Maps each alphabet character to its index and every other byte to -1, so the decoder can
    // reject foreign characters.
    static const std::array<int8_t, 256> values = [] {
        std::array<int8_t, 256> v{};
        v.fill(-1);
        for (int i = 0; i < 64; ++i)
            v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        return v;
    }();
    return values[static_cast<unsigned char>(c)];
}

}  // namespace

std::string Base64Encode(const std::string& bytes)
{
    std::string text;
    // Every started group of 3 bytes becomes 4 characters, e.g. 4 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
        for (size_t k = 0; k < 4; ++k)
            text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    return text;
}

std::optional<std::string> Base64Decode(const std::string& text)
{
    if (text.size() % 4)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        size_t padding = 0;
        // Padding is honoured only in the last group; an '=' elsewhere fails through Sextet.
        if (i + 4 == text.size() && text[i + 3] == '=')
            padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const int value = k < 4 - padding ? Sextet(text[i + k]) : 0;
            if (value < 0)
                return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        for (size_t k = 0; k < 3 - padding; ++k)
            bytes += static_cast<char>((group >> (16 - 8 * k)) & 0xff);
    }
    return bytes;
}

std::string Le16(uint16_t value)
{
    // Low byte first: 0x1234 becomes the bytes 0x34, 0x12.
    return std::string{static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value)
{
    return Le16(static_cast<uint16_t>(value & 0xffff)) + Le16(static_cast<uint16_t>(value >> 16));
}

std::string EncodeCommand(uint8_t code, const std::string& payload)
{
    return Base64Encode(std::string(1, static_cast<char>(code)) +
                        Le16(static_cast<uint16_t>(payload.size())) + payload);
}

std::optional<DeviceReply> DecodeReply(const std::string& base64)
{
    const auto bytes = Base64Decode(base64);
    if (!bytes || bytes->size() < 3)
        return std::nullopt;
    // Reply layout: status, then a u16 little-endian payload length; bytes 00 02 00 'a' 'b' give
    // status 0 and payload "ab".
    const size_t length = static_cast<uint8_t>((*bytes)[1]) | static_cast<uint8_t>((*bytes)[2]) << 8;
    // Extra or missing bytes after the stated length reject the reply.
    if (bytes->size() != 3 + length)
        return std::nullopt;
    return DeviceReply{static_cast<uint8_t>((*bytes)[0]), bytes->substr(3)};
}

std::optional<DeviceInfo> DecodeInfo(const std::string& payload)
{
    // 16 bytes of serial, then major and minor; bytes 18 and 19 are not read.
    if (payload.size() != 20)
        return std::nullopt;
    DeviceInfo info;
    info.serial = payload.substr(0, 16);
    info.firmwareMajor = static_cast<uint8_t>(payload[16]);
    info.firmwareMinor = static_cast<uint8_t>(payload[17]);
    return info;
}

}  // namespace qorvsim
