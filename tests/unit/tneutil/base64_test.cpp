#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/base64.h>

#include "tneutil/base64.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// RFC 4648's examples, both ways.
struct KnownCase {
    std::string bytes;
    std::string text;
};

class Base64Known : public testing::TestWithParam<KnownCase> {};

TEST_P(Base64Known, EncodesAndDecodes)
{
    const std::vector<uint8_t> bytes = Bytes(GetParam().bytes);
    EXPECT_EQ(tneutil::Base64Encode(bytes.data(), bytes.size()), GetParam().text);
    std::vector<uint8_t> decoded{1, 2, 3};
    ASSERT_TRUE(tneutil::Base64Decode(GetParam().text.data(), GetParam().text.size(), decoded));
    EXPECT_EQ(decoded, bytes);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Known,
                         testing::Values(KnownCase{"", ""}, KnownCase{"f", "Zg=="}, KnownCase{"fo", "Zm8="},
                                         KnownCase{"foo", "Zm9v"}, KnownCase{"foob", "Zm9vYg=="},
                                         KnownCase{"fooba", "Zm9vYmE="}, KnownCase{"foobar", "Zm9vYmFy"},
                                         KnownCase{std::string("\xfb\xff\x00", 3), "+/8A"}));

// Every byte value at every position and length agrees with wxWidgets' coder.
TEST(Base64, AgreesWithWxWidgets)
{
    for (size_t length = 0; length <= 260; ++length) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + length);
        const std::string text = tneutil::Base64Encode(bytes.data(), bytes.size());
        ASSERT_EQ(text, wxBase64Encode(bytes.data(), bytes.size()).ToStdString()) << length;
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(tneutil::Base64Decode(text.data(), text.size(), decoded)) << length;
        EXPECT_EQ(decoded, bytes) << length;
    }
}

class Base64Rejected : public testing::TestWithParam<std::string> {};

TEST_P(Base64Rejected, IsNotDecoded)
{
    std::vector<uint8_t> decoded;
    EXPECT_FALSE(tneutil::Base64Decode(GetParam().data(), GetParam().size(), decoded));
}

INSTANTIATE_TEST_SUITE_P(Table, Base64Rejected,
                         testing::Values("Zg", "Zm9", "Zm9vY", "Zm 9v", "Zm9v\n", "Zm-v", "Zm9_", "====", "Z===",
                                         "Zg==Zm9v", "Z=9v", "Zm=v", std::string("Zm\0v", 4), "Zm9v\xc3\xa9=="));

}  // namespace
