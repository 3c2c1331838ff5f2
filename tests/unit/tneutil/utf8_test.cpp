/*
 * Checks tneutil::DecodeUtf8 and tneutil::IsUtf8 against one table of byte strings. Each row gives
 * the wide text the bytes must decode to and whether they are well-formed UTF-8. Every row goes to
 * both functions, so the decoder and the validator must agree: valid input, multi-byte sequences
 * included, decodes unchanged, and every ill-formed part decodes to U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "tneutil/utf8.h"

namespace {

// One row of the table: name becomes the test's suffix, bytes are the input, and wellFormed is
// what IsUtf8 must answer.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::wstring text;
    bool wellFormed;
};

class DecodeUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8, ReplacesOnlyWhatIsNotUtf8)
{
    EXPECT_EQ(tneutil::DecodeUtf8(GetParam().bytes).ToStdWstring(), GetParam().text);
    EXPECT_EQ(tneutil::IsUtf8(GetParam().bytes), GetParam().wellFormed);
}

// Bad input is replaced at different grains: a truncated sequence collapses to one U+FFFD, while
// overlong, surrogate and out-of-range sequences give one per byte, e.g. the surrogate row's three
// bytes give three. The Nul row is built with explicit lengths so the embedded zero stays in both
// strings.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    testing::Values(Utf8Case{"Empty", "", L"", true}, Utf8Case{"Ascii", "plain", L"plain", true},
                    Utf8Case{"BeyondAscii", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", L"Gr\u00FC\u00DFe \u20AC \U0001F600", true},
                    Utf8Case{"Nul", std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
                    Utf8Case{"ReplacementCharacter", "\xEF\xBF\xBD", L"\uFFFD", true},                        // a replacement character
                    Utf8Case{"Latin1", "Gr\xFC\xDF" "e", L"Gr\uFFFD\uFFFDe", false},          // Latin-1
                    Utf8Case{"ValidBesideInvalid", "caf\xC3\xA9 \xFF", L"caf\u00E9 \uFFFD", false},         // valid beside invalid
                    Utf8Case{"CutShortAtTheEnd", "x\xE2\x82", L"x\uFFFD", false},                       // cut short at the end
                    Utf8Case{"CutShortInside", "\xE2\x82" "A", L"\uFFFDA", false},                    // cut short inside
                    Utf8Case{"Overlong", "\xC0\xAF", L"\uFFFD\uFFFD", false},                   // overlong
                    Utf8Case{"OverlongThreeBytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD", false},         // overlong, three bytes
                    Utf8Case{"Surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", false},         // a surrogate
                    Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
                    Utf8Case{"NoLeadByte", "\x80\xBF", L"\uFFFD\uFFFD", false}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

}  // namespace
