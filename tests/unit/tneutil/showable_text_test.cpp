#include <gtest/gtest.h>

#include <string>

#include "tneutil/utf8.h"

namespace {

using tneutil::LineBreaks;
using tneutil::ShowableText;
using tneutil::ShowableUtf8;

// All the bytes of a literal, its NULs too.
template <size_t N>
std::string Bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

wxString Text(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

struct ShownCase {
    wxString text;
    const char* kept;     // UTF-8, line breaks kept
    const char* oneLine;  // UTF-8, line breaks escaped
};

// Every control character but the line feed and the tab is shown as an escape; nothing is
// cut or dropped but the CR of a CR LF where lines are kept. Applied again, the rule changes
// nothing.
TEST(ShowableText, ControlCharactersBecomeEscapes)
{
    const ShownCase cases[] = {
        {Text(Bytes("\0starts with a NUL")), "\\x00starts with a NUL", "\\x00starts with a NUL"},
        {Text(Bytes("a\0b\0")), "a\\x00b\\x00", "a\\x00b\\x00"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F", "\\x1B[31mred\\x7F"},
        {"one\r\ntwo\rthree\n\tfour", "one\ntwo\\x0Dthree\n\tfour",
         "one\\x0D\\x0Atwo\\x0Dthree\\x0A\tfour"},
        {Text("next line \xc2\x85 caf\xc3\xa9"), "next line \\x85 caf\xc3\xa9",
         "next line \\x85 caf\xc3\xa9"},
        {"back\\slash \\x41", "back\\slash \\x41", "back\\slash \\x41"},
        {"plain", "plain", "plain"},
        {"", "", ""},
    };
    for (const ShownCase& c : cases) {
        for (const auto& [breaks, expected] : {std::make_pair(LineBreaks::Kept, c.kept),
                                               std::make_pair(LineBreaks::Escaped, c.oneLine)}) {
            const wxString shown = ShowableText(c.text, breaks);
            EXPECT_EQ(shown.utf8_string(), expected);
            EXPECT_EQ(ShowableText(shown, breaks), shown) << "shown again, it stays";
        }
    }
}

// A character that hides text or turns it around is shown as an escape wherever it is: a
// file "invoice_<U+202E>gpj.exe" must not read "invoice_exe.jpg".
TEST(ShowableText, InvisibleAndDirectionCharactersBecomeEscapes)
{
    const struct {
        wxString text;
        const char* shown;  // UTF-8, either way of line breaks
    } cases[] = {
        {L"invoice_\u202Egpj.exe", "invoice_\\u202Egpj.exe"},
        {L"\u202A\u202B\u202C\u202D", "\\u202A\\u202B\\u202C\\u202D"},
        {L"\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        {L"\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
        {L"pay\u200Bpal \u200C\u200D \u2060 \uFEFF",
         "pay\\u200Bpal \\u200C\\u200D \\u2060 \\uFEFF"},
        {L"soft\u00ADhyphen \u3164 \u180E", "soft\\u00ADhyphen \\u3164 \\u180E"},
        {L"line\u2028para\u2029", "line\\u2028para\\u2029"},
        {L"tag\U000E0041\U000E007F", "tag\\U000E0041\\U000E007F"},
        {wxString(L"lone ") + wxUniChar(0xD800), "lone \\uD800"},
        // Letters of every script, right-to-left ones too, and what only picks a glyph stay.
        {L"\u05D0\u05D1 \u0627\u0644 caf\u00E9 \u20AC \U0001F600 \u2764\uFE0F \u00A0",
         "\xD7\x90\xD7\x91 \xD8\xA7\xD9\x84 caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 "
         "\xE2\x9D\xA4\xEF\xB8\x8F \xC2\xA0"},
    };
    for (const auto& c : cases) {
        for (LineBreaks breaks : {LineBreaks::Kept, LineBreaks::Escaped}) {
            const wxString shown = ShowableText(c.text, breaks);
            EXPECT_EQ(shown.utf8_string(), c.shown);
            EXPECT_EQ(ShowableText(shown, breaks), shown) << "shown again, it stays";
        }
    }
}

TEST(ShowableText, BytesThatAreNotUtf8KeepTheRest)
{
    EXPECT_EQ(ShowableUtf8(Bytes("\0bad \xff byte")).utf8_string(),
              "\\x00bad \xef\xbf\xbd byte");
    EXPECT_EQ(ShowableUtf8("a\xED\xA0\x80 \xE2\x80\xAE\nb", LineBreaks::Escaped).utf8_string(),
              "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \\u202E\\x0Ab");
}

}  // namespace
