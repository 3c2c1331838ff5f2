// Base32 decoding of enrolled TOTP secrets: each input is one byte giving the output's
// capacity, then the text. The output buffer is exactly that large, so that the sanitizer
// sees any write past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cryptoutils.h"
#include "fuzz_support.h"

namespace {

int Decode(const std::string& text, size_t capacity, std::vector<unsigned char>& out)
{
    out.assign(capacity, 0xAA);
    return Base32Decode(reinterpret_cast<const unsigned char*>(text.c_str()), out.data(), capacity);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t capacity = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);  // ends at a NUL
    std::vector<unsigned char> out;
    const int written = Decode(text, capacity, out);
    fuzz::Require(written >= -1 && written <= static_cast<int>(capacity),
                  "Base32 decoding reports more bytes than its buffer holds");
    if (written >= 0 && static_cast<size_t>(written) < capacity)
        fuzz::Require(out[static_cast<size_t>(written)] == 0, "decoded Base32 is not terminated");

    // Letters decode alike in either case, and blanks and dashes change nothing.
    std::string folded;
    for (const char c : text) {
        if (c == '\0')
            break;
        if (c != ' ' && c != '-' && c != '\t' && c != '\r' && c != '\n')
            folded += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    // Padding only ends a key: text decoded short of the buffer's end has nothing but more
    // padding after its first '='.
    const size_t padding = folded.find('=');
    if (written >= 0 && static_cast<size_t>(written) < capacity && padding != std::string::npos)
        fuzz::Require(folded.find_first_not_of('=', padding) == std::string::npos,
                      "Base32 decoding accepts text after its padding");

    std::vector<unsigned char> again;
    const int rewritten = Decode(folded, capacity, again);
    if (written > 0)
        fuzz::Require(rewritten == written && std::equal(out.begin(), out.begin() + written, again.begin()),
                      "Base32 decoding depends on case or blanks");
    return 0;
}
