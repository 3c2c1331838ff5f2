// The password length rules (in UTF-8 bytes) and the token label field.
#include <gtest/gtest.h>

#include <cstring>

#include "passwordrules.h"

namespace {

// Both bounds count UTF-8 bytes and both are inclusive. At a 4 to 16 limit, 16 ASCII bytes fit, 17
// are too long, and two two-byte letters reach the minimum of 4 bytes.
TEST(PasswordRules, LengthsCountUtf8Bytes) {
    const struct {
        const char* utf8;
        unsigned min, max;
        PasswordLength expected;
    } cases[] = {
        {"abc", 4, 16, PasswordLength::TooShort},
        {"abcd", 4, 16, PasswordLength::Fits},
        {"0123456789abcdef", 4, 16, PasswordLength::Fits},
        {"0123456789abcdefg", 4, 16, PasswordLength::TooLong},
        {"\xc3\xa9\xc3\xa9", 4, 16, PasswordLength::Fits},             // 2 letters, 4 bytes
        {"\xc3\xa9", 4, 16, PasswordLength::TooShort},                  // 1 letter, 2 bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 4, 16,
         PasswordLength::TooLong},                                      // 9 letters, 18 bytes
        {"", 0, 16, PasswordLength::Fits},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckPasswordLength(wxString::FromUTF8(c.utf8), c.min, c.max), c.expected)
            << c.utf8;
}

// The extra line is added only when the text has more bytes than characters. "plain" gets just the
// formatted limit, while the three-letter text with two two-byte letters also gets the note.
TEST(PasswordRules, TheMessageExplainsBytesOnlyWhenTheyDiffer) {
    const wxString format = "The new password is too long - the maximum length is %d";
    EXPECT_EQ(PasswordLengthMessage(format, 16, "plain"),
              "The new password is too long - the maximum length is 16");
    EXPECT_EQ(PasswordLengthMessage(format, 16, wxString::FromUTF8("\xc3\xa9t\xc3\xa9")),
              "The new password is too long - the maximum length is 16\n"
              "Each character outside ASCII counts as two to four.");
}

// The first argument is the token's value and the second is the one used instead. Zero is returned
// as it is. CK_UNAVAILABLE_INFORMATION, and a value as large as 1 << 40, both give the second
// argument.
TEST(PasswordRules, TokenPinLimitsThatTheTokenDoesNotGiveAreUnknown) {
    EXPECT_EQ(TokenPinLimit(16, 0), 16u);
    EXPECT_EQ(TokenPinLimit(0, 99), 0u);
    EXPECT_EQ(TokenPinLimit(CK_UNAVAILABLE_INFORMATION, 99), 99u);
    EXPECT_EQ(TokenPinLimit(CK_ULONG(1) << 40, 99), 99u);
}

// A password shorter than the token's minimum, or empty, cannot be the token's: it is never
// sent, as the token would count it as a wrong try.
TEST(PasswordRules, APasswordShorterThanTheTokenTakesCannotBeIts) {
    // A password is accepted only when its byte count reaches ulMinPinLen. A minimum of 0 or
    // CK_UNAVAILABLE_INFORMATION still turns down the empty password.
    const struct {
        const char* utf8;
        CK_ULONG minPinLen;
        bool may;
    } cases[] = {
        {"", 8, false},
        {"userpas", 8, false},
        {"userpass", 8, true},
        {"a much longer password than any token takes", 8, true},
        {"\xc3\xa9\xc3\xa9\xc3\xa9", 8, false},        // 6 bytes
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 8, true},  // 8 bytes
        {"", 0, false},                                // never empty
        {"x", 0, true},
        {"", CK_UNAVAILABLE_INFORMATION, false},
        {"x", CK_UNAVAILABLE_INFORMATION, true},
    };
    for (const auto& c : cases) {
        CK_TOKEN_INFO token{};
        token.ulMinPinLen = c.minPinLen;
        EXPECT_EQ(MayBeTokenPassword(c.utf8, token), c.may) << c.utf8 << " " << c.minPinLen;
    }
    // A zero minimum is raised to 1, which matches the rule that a password is never empty.
    CK_TOKEN_INFO token{};
    token.ulMinPinLen = 8;
    EXPECT_EQ(TokenPasswordMinimum(token), 8u);
    token.ulMinPinLen = 0;
    EXPECT_EQ(TokenPasswordMinimum(token), 1u);
}

// The field is always 32 bytes and padded with spaces. A letter of several bytes that would cross
// the 32nd byte is dropped whole, and spaces fill its place.
TEST(PasswordRules, TokenLabelsArePaddedAndCutAtACharacterBoundary) {
    const struct {
        const char* label;
        const char* field;  // the 32 bytes
    } cases[] = {
        {"", "                                "},
        {"HSM1", "HSM1                            "},
        {"My token", "My token                        "},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        // 31 ASCII bytes and a two-byte letter: the letter does not fit and is dropped whole.
        {"0123456789abcdef0123456789abcde\xc3\xa9", "0123456789abcdef0123456789abcde "},
        // 30 bytes and a three-byte sign: the same.
        {"0123456789abcdef0123456789abcd\xe2\x82\xac", "0123456789abcdef0123456789abcd  "},
        {"\xe2\x82\xac uro", "\xe2\x82\xac uro                         "},
    };
    for (const auto& c : cases) {
        // The buffer starts uninitialised, so comparing all 32 bytes also checks that
        // MakeTokenLabel writes every one of them.
        unsigned char field[32];
        MakeTokenLabel(wxString::FromUTF8(c.label), field);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 32), std::string(c.field, 32))
            << c.label;
    }
}

}  // namespace
