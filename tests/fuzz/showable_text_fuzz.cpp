// The showable-text rule over any bytes from outside, in both line modes: what it shows holds
// no character that could cut, hide or reorder the text, no run of combining marks that would
// stack over the lines around it, and none of the marks the program puts around outside
// values; the surfaces' guard leaves it as it is, marked or not; and no two texts show alike
// on one line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "tneutil/combiningmarks.h"
#include "tneutil/utf8.h"

namespace {

using tneutil::LineBreaks;

bool Showable(const wxString& shown, LineBreaks breaks) {
    size_t run = 0;
    for (const wxUniChar c : shown) {
        const uint32_t v = c.GetValue();
        const bool lineCharacter = v == '\n' || v == '\t';
        if ((v < 0x20 && !(breaks == LineBreaks::Kept && lineCharacter)) ||
            (v >= 0x7F && v <= 0x9F) || (v >= 0x2028 && v <= 0x202E) ||
            (v >= 0x2066 && v <= 0x2069) || v == 0xFEFF || (v >= 0xD800 && v <= 0xDFFF))
            return false;
        run = tneutil::IsCombiningMark(v) ? run + 1 : 0;
        if (run > tneutil::kMaxCombiningRun)
            return false;
    }
    return true;
}

void Check(const std::string& bytes, LineBreaks breaks) {
    const wxString shown = tneutil::ShowableUtf8(bytes, breaks);
    fuzz::Require(Showable(shown, breaks), "shown text holds a character that is not showable");
    fuzz::Require(tneutil::SurfaceGuard(shown, breaks) == shown,
                  "the guard changes text built with the rule");
    fuzz::Require(tneutil::SurfaceGuard("a: " + tneutil::MarkedValue(shown), breaks) ==
                      "a: " + shown,
                  "the marks around a value show");
    fuzz::Require(tneutil::Unmarked(shown) == shown, "outside text brought a mark");
    const wxString guarded = tneutil::SurfaceGuard(tneutil::DecodeUtf8(bytes), breaks);
    fuzz::Require(Showable(guarded, breaks), "guarded text holds a character that is not showable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::QuietToolkit();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    Check(bytes, LineBreaks::Kept);
    Check(bytes, LineBreaks::Escaped);
    // No two texts show alike on one line: the input split at its first byte into two.
    const size_t split = size > 0 ? data[0] % (size + 1) : 0;
    const std::string first = bytes.substr(0, split), second = bytes.substr(split);
    if (first != second && tneutil::IsUtf8(first) && tneutil::IsUtf8(second))
        fuzz::Require(tneutil::ShowableUtf8(first, LineBreaks::Escaped) !=
                          tneutil::ShowableUtf8(second, LineBreaks::Escaped),
                      "two texts show alike");
    return 0;
}
