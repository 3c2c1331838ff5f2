#include "tneutil/utf8.h"

#include <cstdint>

namespace tneutil {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The length of the sequence that `lead` begins and the range its second byte must lie in
// (which excludes overlong forms, surrogates and code points past U+10FFFF); 0 for a byte
// that cannot begin one.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high)
{
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
        return 4;
    }
    return 0;
}

}  // namespace

wxString DecodeUtf8(const std::string& text)
{
    std::wstring decoded;
    decoded.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            decoded += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        unsigned char low = 0, high = 0;
        const int length = SequenceLength(lead, low, high);
        uint32_t codePoint = lead & (0x7F >> length);
        int taken = 1;
        // A sequence cut short is replaced as a whole, and decoding resumes at the byte
        // that broke it.
        for (; length && taken < length && i + taken < text.size(); ++taken) {
            const unsigned char next = bytes[i + taken];
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        decoded += taken == length ? static_cast<wchar_t>(codePoint) : kReplacement;
        i += taken;
    }
    return wxString(decoded);
}

}  // namespace tneutil
