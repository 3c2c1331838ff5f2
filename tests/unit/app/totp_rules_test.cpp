/*
 * Tests the TOTP helpers: the time step and seconds left from a millisecond clock, base32 secret
 * decoding within a size cap, and key IDs turned into UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include "totprules.h"

namespace {

// Seconds left are 30 minus the whole seconds already past in the step: 1000 ms leaves 29, 29999
// ms leaves 1. A negative time counts as step 0, and 20000000000000 ms is step 666666666 with 20 s
// gone, so 10 are left.
TEST(TotpStepAt, CountsStepsAndTheSecondsReallyLeft) {
    const struct {
        int64_t ms;
        uint64_t counter;
        int secondsLeft;
    } cases[] = {
        {0, 0, 30},          {999, 0, 30},        {1000, 0, 29},      {29001, 0, 1},
        {29999, 0, 1},       {30000, 1, 30},      {30500, 1, 30},     {59000, 1, 1},
        {59999, 1, 1},       {60000, 2, 30},      {-5000, 0, 30},
        {20000000000000, 666666666, 10},
    };
    for (const auto& c : cases) {
        const TotpStep step = TotpStepAt(c.ms);
        EXPECT_EQ(step.counter, c.counter) << c.ms;
        EXPECT_EQ(step.secondsLeft, c.secondsLeft) << c.ms;
    }
}

// Blanks, dashes and lower case are accepted, and padding is taken only at the end.
TEST(DecodeTotpSecret, KeepsOnlyWholeKeysThatFit) {
    const std::string longest((kMaxTotpSecretBytes * 8 + 4) / 5, 'A');  // 512 zero bytes
    const struct {
        std::string text;
        TotpSecretText result;
        size_t bytes;
    } cases[] = {
        {"GEZD GNBV-gy3t qojq", TotpSecretText::Decoded, 10},
        {longest, TotpSecretText::Decoded, 512},
        {longest + "AAAAAAAA", TotpSecretText::TooLong, 0},
        {"", TotpSecretText::NotBase32, 0},
        {"MZXW6YTBOI======", TotpSecretText::Decoded, 6},
        {"=GEZD", TotpSecretText::NotBase32, 0},
        {"====", TotpSecretText::NotBase32, 0},
        {"JBSWY3DP=EHPK3PXP", TotpSecretText::NotBase32, 0},
        {"GEZDGNB9", TotpSecretText::NotBase32, 0},
    };
    for (const auto& c : cases) {
        // The vector starts non-empty, so every failure case shows that decoding empties it.
        std::vector<unsigned char> secret{1, 2, 3};
        EXPECT_EQ(DecodeTotpSecret(wxString::FromUTF8(c.text), secret), c.result) << c.text;
        EXPECT_EQ(secret.size(), c.bytes) << c.text;
    }
    std::vector<unsigned char> secret;
    DecodeTotpSecret("GEZDGNBVGY3TQOJQ", secret);
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "1234567890");
}

TEST(KeyIdBytes, IsTheUtf8FormOrNothing) {
    std::string id;
    EXPECT_TRUE(KeyIdBytes(wxString::FromUTF8("jan\xc3\xa9@mail \xf0\x9f\x94\x91"), id));
    EXPECT_EQ(id, "jan\xc3\xa9@mail \xf0\x9f\x94\x91");
    // Surrogates and values past U+10FFFF have no UTF-8 form, so the call fails and leaves the ID
    // empty.
    for (const wxUint32 bad : {0xD800u, 0xDFFFu, 0x110000u}) {
        id = "kept?";
        EXPECT_FALSE(KeyIdBytes(wxString("id") + wxString(wchar_t(bad)), id)) << bad;
        EXPECT_EQ(id, "");
    }
}

}  // namespace
