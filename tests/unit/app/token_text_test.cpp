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
        {"Caf\xe9", "Caf\xc3\xa9"},  // not UTF-8: one character per byte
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

}  // namespace
