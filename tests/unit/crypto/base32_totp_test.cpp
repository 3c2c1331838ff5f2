// Base32 decoding of enrolled secrets and the TOTP truncation, with a fake module's HMAC.
#include <gtest/gtest.h>

#include <cstring>

#include "cryptoutils.h"
#include "fake_module.h"

namespace {

struct Base32Case {
    const char* name;  // what the case shows
    const char* text;
    size_t capacity;
    int result;
    std::vector<unsigned char> bytes;  // the expected output, terminator included when written
};

void PrintTo(const Base32Case& c, std::ostream* os) {
    *os << '"' << c.text << "\" capacity " << c.capacity;
}

class Base32 : public testing::TestWithParam<Base32Case> {};

TEST_P(Base32, Decodes) {
    const Base32Case& c = GetParam();
    std::vector<unsigned char> out(c.capacity + 4, 0xEE);  // 0xEE marks bytes left unwritten
    EXPECT_EQ(Base32Decode(reinterpret_cast<const unsigned char*>(c.text), out.data(), c.capacity),
              c.result);
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.bytes.size()), c.bytes);
    EXPECT_EQ(out[c.bytes.size()], 0xEE) << "wrote past the expected bytes";
}

// "GEZDGNBVGY3TQOJQ" is "1234567890"; "MZXW6YTBOI" is "foobar" (RFC 4648); "JBSWY3DPEHPK3PXP"
// is the key oathtool's examples use.
const std::vector<unsigned char> k1234567890 = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
const std::vector<unsigned char> kHello = {'H', 'e', 'l', 'l', 'o'};
std::vector<unsigned char> Terminated(std::vector<unsigned char> v) {
    v.push_back(0);
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base32,
    testing::Values(
        Base32Case{"UpperCase", "GEZDGNBVGY3TQOJQ", 16, 10, Terminated(k1234567890)},
        Base32Case{"LowerCase", "gezdgnbvgy3tqojq", 16, 10, Terminated(k1234567890)},
        Base32Case{"BlanksAndDashesIgnored", "GEZD GNBV-GY3T\tQOJQ\r\n", 16, 10, Terminated(k1234567890)},
        Base32Case{"BytesBeyondAscii", "JBSWY3DPEHPK3PXP", 16, 10,
                   {'H', 'e', 'l', 'l', 'o', '!', 0xDE, 0xAD, 0xBE, 0xEF, 0}},
        // '=' pads the end of the text, with blanks and more padding after it at most.
        Base32Case{"FullPadding", "MZXW6YTBOI======", 8, 6, {'f', 'o', 'o', 'b', 'a', 'r', 0}},
        Base32Case{"ShortPadding", "MZXW6===", 8, 3, {'f', 'o', 'o', 0}},
        Base32Case{"BlanksAfterPadding", "mzxw 6yq= \r\n", 8, 4, {'f', 'o', 'o', 'b', 0}},
        Base32Case{"PaddingAmongBlanks", "MZXW6YTBOI== -==\t=", 8, 6, {'f', 'o', 'o', 'b', 'a', 'r', 0}},
        Base32Case{"TextAfterPadding", "JBSWY3DP=EHPK3PXP", 16, -1, kHello},
        Base32Case{"TextAfterPaddingAndBlank", "JBSWY3DP= EHPK", 16, -1, kHello},
        Base32Case{"BadCharacterAfterPadding", "JBSWY3DP==!", 16, -1, kHello},
        Base32Case{"PaddingInside", "MZXW=YTB", 8, -1, {'f', 'o'}},
        Base32Case{"PaddingFirst", "=ABC", 4, -1, {}},
        Base32Case{"PaddingAlone", "=", 4, 0, {0}},
        Base32Case{"PaddingWithBlanks", "== ==", 4, 0, {0}},
        // Look-alike digits read as letters: 0 as O, 1 as L, 8 as B.
        Base32Case{"ZeroReadAsO", "0000", 4, 2, {0x73, 0x9C, 0}},
        Base32Case{"OneReadAsL", "1111", 4, 2, {0x5A, 0xD6, 0}},
        Base32Case{"EightReadAsB", "8888", 4, 2, {0x08, 0x42, 0}},
        Base32Case{"BadDigit", "GEZDGNBVGY3TQOJ9", 16, -1, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}},
        Base32Case{"BadCharacter", "GE!DGNBV", 16, -1, {'1'}},
        // A full buffer ends the decoding: what follows is not read.
        Base32Case{"FullBufferStops", "GEZDGNBVGY3TQOJQ", 3, 3, {'1', '2', '3'}},
        Base32Case{"BufferWithoutRoomForTheZero", "GEZDGNBVGY3TQOJQ", 10, 10, k1234567890},
        Base32Case{"FullBufferBeforePadding", "JBSWY3DP=EHPK3PXP", 5, 5, kHello},
        Base32Case{"NoBuffer", "GEZDGNBV", 0, 0, {}},
        Base32Case{"EmptyText", "", 4, 0, {0}}),
    [](const testing::TestParamInfo<Base32Case>& info) { return info.param.name; });

// The RFC 4226 example HMAC-SHA-1: its last byte gives offset 10 and the value 0x50ef7f19.
const std::vector<unsigned char> kRfc4226Mac = {
    0x1f, 0x86, 0x98, 0x69, 0x0e, 0x02, 0xca, 0x16, 0x61, 0x85,
    0x50, 0xef, 0x7f, 0x19, 0xda, 0x8e, 0x94, 0x5b, 0x55, 0x5a};

// A MAC whose truncated value is `value` (offset 0).
std::vector<unsigned char> MacOf(uint32_t value) {
    std::vector<unsigned char> mac(20, 0);
    mac[0] = static_cast<unsigned char>(value >> 24);
    mac[1] = static_cast<unsigned char>(value >> 16);
    mac[2] = static_cast<unsigned char>(value >> 8);
    mac[3] = static_cast<unsigned char>(value);
    return mac;
}

struct TotpCase {
    const char* name;  // what the case shows
    std::vector<unsigned char> mac;
    unsigned digits;
    CK_RV rv;
    const char* code;
};

void PrintTo(const TotpCase& c, std::ostream* os) {
    *os << c.mac.size() << "-byte MAC, " << c.digits << " digits";
}

class Totp : public testing::TestWithParam<TotpCase> {};

TEST_P(Totp, Truncates) {
    const TotpCase& c = GetParam();
    fake::Module module;
    module.state().sign = [&](const fake::Bytes&) { return c.mac; };
    CryptoUtils crypto;
    CK_SESSION_HANDLE session = 1;
    std::string code = "unchanged";
    EXPECT_EQ(crypto.CalculateTOTP(&session, CKM_SHA_1_HMAC, 7, c.digits, 0x0102030405060708ULL,
                                   code),
              c.rv);
    EXPECT_EQ(code, c.code);
    // The counter goes to the token as 8 bytes, most significant first.
    EXPECT_EQ(module.state().signInput, (fake::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Totp,
    testing::Values(TotpCase{"SixDigits", kRfc4226Mac, 6, CKR_OK, "872921"},
                    TotpCase{"EightDigits", kRfc4226Mac, 8, CKR_OK, "57872921"},
                    TotpCase{"OneDigit", kRfc4226Mac, 1, CKR_OK, "1"},
                    TotpCase{"LeadingZeros", MacOf(1234), 6, CKR_OK, "001234"},
                    TotpCase{"TopBitMasked", MacOf(0x80000000u | 5), 8, CKR_OK, "00000005"},  // top bit masked
                    TotpCase{"NoDigits", kRfc4226Mac, 0, CKR_ARGUMENTS_BAD, "unchanged"},
                    TotpCase{"NineDigits", kRfc4226Mac, 9, CKR_ARGUMENTS_BAD, "unchanged"},
                    // Too short for the offset its last byte names, or empty: no reading
                    // past the MAC.
                    TotpCase{"MacShorterThanItsOffset", {0x00, 0x01, 0x02, 0x0F}, 6, CKR_FUNCTION_FAILED, "unchanged"},
                    TotpCase{"EmptyMac", {}, 6, CKR_FUNCTION_FAILED, "unchanged"},
                    TotpCase{"LowestOffset", {0x10, 0x20, 0x30, 0x40}, 6, CKR_OK, "544960"}),
    [](const testing::TestParamInfo<TotpCase>& info) { return info.param.name; });

TEST(TotpFailure, TokenErrorsPassThrough) {
    for (const char* failing : {"SignInit", "SignUpdate", "SignFinal"}) {
        fake::Module module;
        module.state().results[failing] = CKR_KEY_SIZE_RANGE;
        module.state().sign = [](const fake::Bytes&) { return kRfc4226Mac; };
        CryptoUtils crypto;
        CK_SESSION_HANDLE session = 1;
        std::string code;
        EXPECT_EQ(crypto.CalculateTOTP(&session, CKM_SHA_1_HMAC, 7, 6, 1, code), CKR_KEY_SIZE_RANGE)
            << failing;
        EXPECT_EQ(code, "") << failing;
    }
}

}  // namespace
