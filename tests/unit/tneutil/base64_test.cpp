/*
 * Checks the tneutil Base64 coder three ways. The RFC 4648 examples are encoded and decoded in
 * both directions. Every length from 0 to 260 bytes is compared with wxWidgets' encoder and then
 * round-tripped. Each text in a table of malformed inputs must make Base64Decode return false. In
 * both parameterised suites, the lambda given to INSTANTIATE_TEST_SUITE_P turns each case's name
 * into the test's suffix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/base64.h>

#include "tneutil/base64.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    // Each char of the text becomes one byte, so a std::string built with an explicit length keeps
    // its embedded NULs.
    return std::vector<uint8_t>(text.begin(), text.end());
}

// RFC 4648's examples, both ways.
struct KnownCase {
    const char* name;
    std::string bytes;
    std::string text;
};

class Base64Known : public testing::TestWithParam<KnownCase> {};

TEST_P(Base64Known, EncodesAndDecodes)
{
    const std::vector<uint8_t> bytes = Bytes(GetParam().bytes);
    EXPECT_EQ(tneutil::Base64Encode(bytes.data(), bytes.size()), GetParam().text);
    // The output starts non-empty, so the check below also proves that Base64Decode replaces its
    // output rather than appending to it; in the Empty case, a leftover {1, 2, 3} would fail.
    std::vector<uint8_t> decoded{1, 2, 3};
    ASSERT_TRUE(tneutil::Base64Decode(GetParam().text.data(), GetParam().text.size(), decoded));
    EXPECT_EQ(decoded, bytes);
}

// In LastCharacters, bytes FB FF 00 split into the 6-bit groups 111110 111111 111100 000000, which
// are 62, 63, 60 and 0, giving '+', '/', '8' and 'A'.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Known,
                         testing::Values(KnownCase{"Empty", "", ""}, KnownCase{"OneByte", "f", "Zg=="},
                                         KnownCase{"TwoBytes", "fo", "Zm8="}, KnownCase{"ThreeBytes", "foo", "Zm9v"},
                                         KnownCase{"FourBytes", "foob", "Zm9vYg=="},
                                         KnownCase{"FiveBytes", "fooba", "Zm9vYmE="},
                                         KnownCase{"SixBytes", "foobar", "Zm9vYmFy"},
                                         KnownCase{"LastCharacters", std::string("\xfb\xff\x00", 3), "+/8A"}),
                         [](const testing::TestParamInfo<KnownCase>& info) { return info.param.name; });

// Every byte value at every position and length agrees with wxWidgets' coder.
TEST(Base64, AgreesWithWxWidgets)
{
    // Lengths 0 to 260 meet every remainder modulo 3, and so every padding form. Byte i is
    // i*7+length cut to 8 bits, so length 10 gives 10, 17, 24 and so on.
    for (size_t length = 0; length <= 260; ++length) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + length);
        const std::string text = tneutil::Base64Encode(bytes.data(), bytes.size());
        ASSERT_EQ(text, wxBase64Encode(bytes.data(), bytes.size()).ToStdString()) << length;
        std::vector<uint8_t> decoded;
        // ASSERT stops at the first failing length, which the streamed value names, so later
        // lengths add no noise.
        ASSERT_TRUE(tneutil::Base64Decode(text.data(), text.size(), decoded)) << length;
        EXPECT_EQ(decoded, bytes) << length;
    }
}

struct RejectedCase {
    const char* name;  // what is wrong with the text
    std::string text;
};

class Base64Rejected : public testing::TestWithParam<RejectedCase> {};

TEST_P(Base64Rejected, IsNotDecoded)
{
    std::vector<uint8_t> decoded;
    EXPECT_FALSE(tneutil::Base64Decode(GetParam().text.data(), GetParam().text.size(), decoded));
}

// Each text breaks one rule. Its length is not a multiple of 4 (Zg, Zm9, Zm9vY); or it holds a
// character outside the standard alphabet (blank, line feed, the '-' and '_' of the URL-safe
// alphabet, NUL, bytes above 0x7F); or it has '=' anywhere but the last one or two places of the
// final group of four.
INSTANTIATE_TEST_SUITE_P(Table, Base64Rejected,
                         testing::Values(RejectedCase{"TwoUnpadded", "Zg"}, RejectedCase{"ThreeUnpadded", "Zm9"},
                                         RejectedCase{"FiveUnpadded", "Zm9vY"}, RejectedCase{"Blank", "Zm 9v"},
                                         RejectedCase{"LineFeed", "Zm9v\n"}, RejectedCase{"Dash", "Zm-v"},
                                         RejectedCase{"Underscore", "Zm9_"}, RejectedCase{"PaddingOnly", "===="},
                                         RejectedCase{"ThreePaddings", "Z==="},
                                         RejectedCase{"TextAfterPadding", "Zg==Zm9v"},
                                         RejectedCase{"PaddingSecond", "Z=9v"}, RejectedCase{"PaddingThird", "Zm=v"},
                                         RejectedCase{"Nul", std::string("Zm\0v", 4)},
                                         RejectedCase{"BeyondAscii", "Zm9v\xc3\xa9=="}),
                         [](const testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

}  // namespace
