#include <cstring>
#include <gtest/gtest.h>

#include "tokentext.h"

namespace {

TEST(TokenText, PaddedFieldsLoseOnlyTheirTrailingBlanks) {
    struct Case {
        const char* field;  // padded with blanks to 16 bytes
        const char* text;   // UTF-8
    };
    const Case cases[] = {
        {"My Token", "My Token"},
        {"QV00000000000001", "QV00000000000001"},
        {"ABC", "ABC"},
        {"", ""},
        {" lead", " lead"},
        {"AB\0junk", "AB"},
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        // What is not UTF-8 is replaced, what is stays: never Latin-1, never a surrogate.
        {"Caf\xe9", "Caf\xef\xbf\xbd"},
        {"Caf\xc3\xa9 \xff", "Caf\xc3\xa9 \xef\xbf\xbd"},
        {"A\xed\xa0\x80", "A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const Case& c : cases) {
        unsigned char field[16];
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, c.field, std::min(sizeof field, std::strlen(c.field)));
        if (std::strcmp(c.text, "AB") == 0)
            std::memcpy(field, "AB\0junk", 7);
        EXPECT_EQ(PaddedFieldToString(field, sizeof field).utf8_string(), c.text) << c.field;
    }
}

TEST(TokenText, HtmlSpecialCharactersAreEscaped) {
    EXPECT_EQ(EscapeHtml("<img src=\"x\"> & 'y'").utf8_string(),
              "&lt;img src=&quot;x&quot;&gt; &amp; &#39;y&#39;");
    EXPECT_EQ(EscapeHtml(wxString::FromUTF8("plain \xc3\xa9")).utf8_string(), "plain \xc3\xa9");
}

TEST(TokenText, DeviceLinesNameTheSerialAndTheLabelWhenThereIsOne) {
    CK_TOKEN_INFO token{};
    std::memset(token.serialNumber, ' ', sizeof token.serialNumber);
    std::memcpy(token.serialNumber, "QV00000000000001", 16);
    std::memset(token.label, ' ', sizeof token.label);
    EXPECT_EQ(DeviceLine(token).utf8_string(), "Device: QV00000000000001");
    std::memcpy(token.label, "K\xc3\xbchl", 5);
    EXPECT_EQ(DeviceLine(token).utf8_string(), "Device: QV00000000000001, label \"K\xc3\xbchl\"");
}

// The device's texts stay on the line that names it, each character as it is or as an
// escape: a label cannot turn the line around, end it, or add lines of its own to the question.
TEST(TokenText, DeviceLinesShowTheDeviceTextsOnOneLine) {
    EXPECT_EQ(DeviceLine(L"QV\u202E1", L"a\u2066b\r\nAll data is safe.\x1b").utf8_string(),
              "Device: QV\\u202E1, label \"a\\u2066b\\x0D\\x0AAll data is safe.\\x1B\"");
    CK_TOKEN_INFO token{};
    std::memset(token.serialNumber, ' ', sizeof token.serialNumber);
    std::memcpy(token.serialNumber, "QV00000000000001", 16);
    std::memset(token.label, ' ', sizeof token.label);
    std::memcpy(token.label, "A\xed\xa0\x80\xe2\x80\x8b", 7);
    EXPECT_EQ(DeviceLine(token).utf8_string(),
              "Device: QV00000000000001, label \"A\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\\u200B\"");
}

}  // namespace
