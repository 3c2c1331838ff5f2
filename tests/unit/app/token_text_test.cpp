#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "cryptoutils.h"
#include "token_fields.h"
#include "tokentext.h"

namespace {

// Serial number fields as devices may fill them, and the bytes that name the token.
struct SerialCase {
    const char* name;
    std::string field;  // up to 16 bytes, the rest of the field blanks
    std::string serial;
};
const SerialCase kSerials[] = {
    {"blank-padded", "QV7", "QV7"},
    {"NUL-padded", std::string("QV7\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), "QV7"},
    {"blanks, then NULs", std::string("QV7  \0\0\0", 8), "QV7"},
    {"an inner NUL", std::string("QV7\0X", 5), "QV7"},
    {"an inner blank", "QV 7", "QV 7"},
    {"all blanks", "", ""},
    {"the whole field", "QV00000000000001", "QV00000000000001"},
    {"UTF-8", "Caf\xc3\xa9", "Caf\xc3\xa9"},
};

CK_TOKEN_INFO TokenWithSerial(const std::string& field) {
    CK_TOKEN_INFO token{};
    std::memset(token.serialNumber, ' ', sizeof token.serialNumber);
    std::memcpy(token.serialNumber, field.data(), field.size());
    return token;
}

// The bytes of a percent-encoded URI component.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    return out;
}

TEST(TokenSerial, IsTheFieldUpToItsFirstNulWithoutItsPadding) {
    for (const SerialCase& c : kSerials)
        EXPECT_EQ(TokenSerial(TokenWithSerial(c.field)), c.serial) << c.name;
}

// The page shows the serial that a signing asks the engine for: the same bytes.
TEST(TokenSerial, TheSigningsTokenUriNamesTheSerialThePageShows) {
    const unsigned char id[] = {'k', '1'};
    for (const SerialCase& c : kSerials) {
        SCOPED_TRACE(c.name);
        const CK_TOKEN_INFO token = TokenWithSerial(c.field);
        const std::string uri = TokenObjectUri(token, id, sizeof id, "cert");
        const std::string prefix = "pkcs11:serial=";
        ASSERT_EQ(uri.compare(0, prefix.size(), prefix), 0) << uri;
        const std::string serial = uri.substr(prefix.size(), uri.find(';') - prefix.size());
        EXPECT_EQ(PercentDecoded(serial), TokenSerialText(token).utf8_string()) << uri;
        EXPECT_EQ(PercentDecoded(serial), c.serial) << uri;
    }
}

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
