#include "tneutil/utf8.h"

#include <cstdint>

#include "tneutil/combiningmarks.h"

namespace tneutil {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The length of the sequence that `lead` begins and the range its second byte must lie in
// (which excludes overlong forms, surrogates and code points past U+10FFFF); 0 for a byte
// that cannot begin one.
int SequenceLength(unsigned char lead, unsigned char& low, unsigned char& high) {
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

// Decodes the sequence at `text[i]` into `codePoint` and moves `i` past it. False for an
// ill-formed one, which `i` then moves past as a whole: a sequence cut short ends at the byte
// that broke it.
bool NextCodePoint(const std::string& text, size_t& i, uint32_t& codePoint) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char lead = bytes[i];
    if (lead < 0x80) {
        codePoint = lead;
        ++i;
        return true;
    }
    unsigned char low = 0, high = 0;
    const int length = SequenceLength(lead, low, high);
    codePoint = lead & (0x7F >> length);
    int taken = 1;
    for (; length && taken < length && i + taken < text.size(); ++taken) {
        const unsigned char next = bytes[i + taken];
        if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
            break;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    i += taken;
    return taken == length;
}

struct Range {
    uint32_t first, last;
};

// Characters that show nothing or change the direction of the text around them, the line
// and paragraph separators, and the surrogates, which are no characters on their own. The
// variation selectors are not among them: they only choose a glyph.
constexpr Range kHidden[] = {
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x061C, 0x061C},    // Arabic letter mark
    {0x115F, 0x1160},    // Hangul fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180E, 0x180E},    // Mongolian vowel separator
    {0x200B, 0x200F},    // zero-width space, non-joiner and joiner; direction marks
    {0x2028, 0x202E},    // line and paragraph separators; embeddings, overrides and their end
    {0x2060, 0x206F},    // word joiner, invisible operators, isolates, old format characters
    {0x3164, 0x3164},    // Hangul filler
    {0xD800, 0xDFFF},    // surrogates
    {0xFEFF, 0xFEFF},    // zero-width no-break space (byte order mark)
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFB},    // reserved ignorables, interlinear annotation
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical format characters
    {0xE0000, 0xE007F},  // tags
};

bool IsControl(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool IsHidden(uint32_t c) {
    for (const Range& range : kHidden) {
        if (c < range.first)
            return false;
        if (c <= range.last)
            return true;
    }
    return false;
}

wxString Escape(uint32_t c) {
    if (c <= 0x9F)
        return wxString::Format("\\x%02X", static_cast<unsigned>(c));
    if (c <= 0xFFFF)
        return wxString::Format("\\u%04X", static_cast<unsigned>(c));
    return wxString::Format("\\U%08X", static_cast<unsigned>(c));
}

// How far the values of a field shown under its caption are indented.
const char* const kValueIndent = "    ";

// A combining mark that shows: the hidden ones among the marks (the grapheme joiner, the
// Khmer inherent vowels) are escaped like every hidden character.
bool IsShownMark(uint32_t c) {
    return IsCombiningMark(c) && !IsHidden(c);
}

// The end of the run of shown combining marks that starts at `c`, and whether it is longer
// than kMaxCombiningRun.
wxString::const_iterator MarkRunEnd(wxString::const_iterator c, wxString::const_iterator end,
                                    bool& tooLong) {
    size_t length = 0;
    for (; c != end && IsShownMark((*c).GetValue()); ++c)
        ++length;
    tooLong = length > kMaxCombiningRun;
    return c;
}

// What the rule (with `backslash`) or the guard (without) makes of `text`.
wxString Shown(const wxString& text, LineBreaks breaks, bool backslash) {
    const bool keepLines = breaks == LineBreaks::Kept;
    wxString out;
    out.reserve(text.length());
    for (auto c = text.begin(); c != text.end(); ++c) {
        const uint32_t here = (*c).GetValue();
        if (here == '\\') {
            out += backslash ? "\\\\" : "\\";
            continue;
        }
        if (IsShownMark(here)) {
            bool tooLong = false;
            const auto runEnd = MarkRunEnd(c, text.end(), tooLong);
            for (; c != runEnd; ++c)
                out += tooLong ? Escape((*c).GetValue()) : wxString(*c);
            --c;
            continue;
        }
        const bool lineCharacter = here == '\n' || here == '\t';
        if ((keepLines && lineCharacter) || (!IsControl(here) && !IsHidden(here))) {
            out += *c;
            continue;
        }
        const auto next = c + 1;
        if (keepLines && here == '\r' && next != text.end() && *next == '\n')
            continue;
        out += Escape(here);
    }
    return out;
}

// ShowableValues, each value as `show` makes it of its showable text.
wxString Values(const wxString& caption, const std::vector<std::string>& values,
                const wxString& none, wxString (*show)(const wxString&)) {
    if (values.empty())
        return caption + none;
    if (values.size() == 1)
        return caption + show(ShowableUtf8(values.front(), LineBreaks::Escaped));
    wxString shown = wxString(caption).Trim();
    for (const std::string& value : values)
        shown += "\n" + wxString(kValueIndent) + show(ShowableUtf8(value, LineBreaks::Escaped));
    return shown;
}

wxString AsItIs(const wxString& shown) {
    return shown;
}

}  // namespace

wxString DecodeUtf8(const std::string& text) {
    std::wstring decoded;
    decoded.reserve(text.size());
    size_t i = 0;
    uint32_t codePoint = 0;
    while (i < text.size())
        decoded +=
            NextCodePoint(text, i, codePoint) ? static_cast<wchar_t>(codePoint) : kReplacement;
    return wxString(decoded);
}

bool IsUtf8(const std::string& text) {
    size_t i = 0;
    uint32_t codePoint = 0;
    while (i < text.size()) {
        if (!NextCodePoint(text, i, codePoint))
            return false;
    }
    return true;
}

wxString ShowableText(const wxString& text, LineBreaks breaks) {
    return Shown(text, breaks, true);
}

wxString ShowableUtf8(const std::string& bytes, LineBreaks breaks) {
    return ShowableText(DecodeUtf8(bytes), breaks);
}

std::string ShowableLine(const std::string& bytes) {
    return ShowableUtf8(bytes, LineBreaks::Escaped).utf8_string();
}

wxString ShowableValues(const wxString& caption, const std::vector<std::string>& values,
                        const wxString& none) {
    return Values(caption, values, none, AsItIs);
}

wxString MarkedValues(const wxString& caption, const std::vector<std::string>& values,
                      const wxString& none) {
    return Values(caption, values, none, MarkedValue);
}

wxString SurfaceGuard(const wxString& text, LineBreaks breaks) {
    // The program's marks around outside values go first: runs of combining marks on either
    // side of one are one run on the surface.
    return Shown(Unmarked(text), breaks, false);
}

wxString MarkedValue(const wxString& shown) {
    return shown.empty() ? shown : wxUniChar(kValueStart) + shown + wxUniChar(kValueEnd);
}

wxString Unmarked(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (const wxUniChar c : text)
        if (c != kValueStart && c != kValueEnd)
            out += c;
    return out;
}

}  // namespace tneutil
