#include <gtest/gtest.h>

#include <string>

#include "tneutil/utf8.h"

namespace {

struct Utf8Case {
    std::string bytes;
    std::wstring text;
};

class DecodeUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(DecodeUtf8, ReplacesOnlyWhatIsNotUtf8)
{
    EXPECT_EQ(tneutil::DecodeUtf8(GetParam().bytes).ToStdWstring(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    testing::Values(Utf8Case{"", L""}, Utf8Case{"plain", L"plain"},
                    Utf8Case{"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", L"Gr\u00FC\u00DFe \u20AC \U0001F600"},
                    Utf8Case{std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
                    Utf8Case{"Gr\xFC\xDF" "e", L"Gr\uFFFD\uFFFDe"},                 // Latin-1
                    Utf8Case{"x\xE2\x82", L"x\uFFFD"},                              // cut short at the end
                    Utf8Case{"\xE2\x82" "A", L"\uFFFDA"},                           // cut short inside
                    Utf8Case{"\xC0\xAF", L"\uFFFD\uFFFD"},                          // overlong
                    Utf8Case{"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},                // a surrogate
                    Utf8Case{"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},      // past U+10FFFF
                    Utf8Case{"\x80\xBF", L"\uFFFD\uFFFD"}));                        // no lead byte

}  // namespace
