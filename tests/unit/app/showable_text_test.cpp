#include <gtest/gtest.h>

#include <string>

#include "showabletext.h"

namespace {

// All the bytes of a literal, its NULs too.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

wxString Text(const std::string& utf8) {
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

// Every control character but the line feed and the tab is shown as an escape; nothing is
// cut or dropped but the CR of a CR LF.
TEST(ShowableText, ControlCharactersBecomeEscapes) {
    const struct {
        wxString text;
        const char* shown;  // UTF-8
    } cases[] = {
        {Text(Bytes("\0starts with a NUL")), "\\x00starts with a NUL"},
        {Text(Bytes("a\0b\0")), "a\\x00b\\x00"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F"},
        {"one\r\ntwo\rthree\n\tfour", "one\ntwo\\x0Dthree\n\tfour"},
        {wxString::FromUTF8("next line \xc2\x85 caf\xc3\xa9"), "next line \\x85 caf\xc3\xa9"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const wxString shown = ShowableText(c.text);
        EXPECT_EQ(shown.utf8_string(), c.shown);
        EXPECT_EQ(ShowableText(shown), shown) << "shown again, it stays";
    }
}

TEST(ShowableText, BytesThatAreNotUtf8KeepTheRest) {
    EXPECT_EQ(ShowableUtf8(Bytes("\0bad \xff byte")).utf8_string(),
              "\\x00bad \xef\xbf\xbd byte");
}

}  // namespace
