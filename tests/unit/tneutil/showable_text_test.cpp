#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tneutil/utf8.h"

namespace {

using tneutil::LineBreaks;
using tneutil::ShowableText;
using tneutil::ShowableUtf8;
using tneutil::SurfaceGuard;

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

// Every control character but the line feed and the tab is shown as an escape, and on one
// line those two as well; nothing is cut or dropped but the CR of a CR LF where lines are
// kept. The backslash that begins every escape is shown as one itself.
TEST(ShowableText, ControlCharactersAndBackslashesBecomeEscapes)
{
    const ShownCase cases[] = {
        {Text(Bytes("\0starts with a NUL")), "\\x00starts with a NUL", "\\x00starts with a NUL"},
        {Text(Bytes("a\0b\0")), "a\\x00b\\x00", "a\\x00b\\x00"},
        {"\x1b[31mred\x7f", "\\x1B[31mred\\x7F", "\\x1B[31mred\\x7F"},
        {"one\r\ntwo\rthree\n\tfour", "one\ntwo\\x0Dthree\n\tfour",
         "one\\x0D\\x0Atwo\\x0Dthree\\x0A\\x09four"},
        {"RSA:k\t:k9", "RSA:k\t:k9", "RSA:k\\x09:k9"},
        {Text("next line \xc2\x85 caf\xc3\xa9"), "next line \\x85 caf\xc3\xa9",
         "next line \\x85 caf\xc3\xa9"},
        {"back\\slash \\x41", "back\\\\slash \\\\x41", "back\\\\slash \\\\x41"},
        {"\\", "\\\\", "\\\\"},
        {"plain", "plain", "plain"},
        {"", "", ""},
    };
    for (const ShownCase& c : cases) {
        for (const auto& [breaks, expected] : {std::make_pair(LineBreaks::Kept, c.kept),
                                               std::make_pair(LineBreaks::Escaped, c.oneLine)}) {
            EXPECT_EQ(ShowableText(c.text, breaks).utf8_string(), expected);
        }
    }
}

// No two different texts show alike: the four characters `\x00` and a NUL, an escape's text
// and the character it stands for, one backslash more or less.
TEST(ShowableText, DifferentTextsShowDifferently)
{
    const wxString texts[] = {
        Text(Bytes("\0")), "\\x00", "\\\\x00", Text(Bytes("\\\0")), "\t", "\\x09",
        L"\u202E", "\\u202E", "\\", "\\\\", "\n", "\\x0A", "",
    };
    for (LineBreaks breaks : {LineBreaks::Kept, LineBreaks::Escaped}) {
        for (const wxString& a : texts) {
            for (const wxString& b : texts) {
                if (a == b)
                    continue;
                EXPECT_NE(ShowableText(a, breaks), ShowableText(b, breaks))
                    << a.utf8_string() << " and " << b.utf8_string();
            }
        }
    }
}

// The rule is applied once: a second time it doubles every backslash.
TEST(ShowableText, AppliedTwiceItShowsTheEscapesAgain)
{
    const wxString once = ShowableText(Text(Bytes("a\0b")));
    EXPECT_EQ(once.utf8_string(), "a\\x00b");
    EXPECT_EQ(ShowableText(once).utf8_string(), "a\\\\x00b");
}

// The surfaces' guard changes nothing in a text built with the rule, and in a text that
// reached it without the rule escapes all the rule does but the backslash.
TEST(SurfaceGuard, LeavesShownTextAloneAndEscapesWhatSlippedThrough)
{
    const wxString outside[] = {
        Text(Bytes("a\0b\\x00")), "one\r\ntwo\tthree\x1b", L"invoice_\u202Egpj.exe", "C:\\keys",
        Text("caf\xc3\xa9 \xc2\x85"), L"A\u0301\u0301\u0301\u0301\u0301\u0301 e\u0301",
    };
    for (LineBreaks breaks : {LineBreaks::Kept, LineBreaks::Escaped}) {
        for (const wxString& text : outside) {
            const wxString shown = ShowableText(text, breaks);
            EXPECT_EQ(SurfaceGuard(shown, breaks), shown) << shown.utf8_string();
            EXPECT_EQ(SurfaceGuard(shown, LineBreaks::Kept), shown) << shown.utf8_string();
        }
    }
    const struct {
        wxString text;
        const char* kept;
        const char* oneLine;
    } slipped[] = {
        {Text(Bytes("a\0b\\x00")), "a\\x00b\\x00", "a\\x00b\\x00"},
        {"one\r\ntwo\tthree", "one\ntwo\tthree", "one\\x0D\\x0Atwo\\x09three"},
        {L"C:\\keys\u202E", "C:\\keys\\u202E", "C:\\keys\\u202E"},
        {L"A\u20DD\u20DD\u20DD\u20DD\u20DD", "A\\u20DD\\u20DD\\u20DD\\u20DD\\u20DD",
         "A\\u20DD\\u20DD\\u20DD\\u20DD\\u20DD"},
        {wxString("\x02value\x03"), "value", "value"},
    };
    for (const auto& c : slipped) {
        EXPECT_EQ(SurfaceGuard(c.text, LineBreaks::Kept).utf8_string(), c.kept);
        EXPECT_EQ(SurfaceGuard(c.text, LineBreaks::Escaped).utf8_string(), c.oneLine);
    }
}

// Several values of one field cannot be taken for one, nor one for several.
TEST(ShowableValues, OneValueOnTheCaptionsLineSeveralEachOnItsOwn)
{
    using tneutil::ShowableValues;
    using V = std::vector<std::string>;
    const struct {
        V values;
        const char* shown;
    } cases[] = {
        {{}, "CN: [none]"},
        {{"Qorv Demo"}, "CN: Qorv Demo"},
        {{"Qorv Demo", "Evil Corp"}, "CN:\n    Qorv Demo\n    Evil Corp"},
        {{"Qorv Demo\n    Evil Corp"}, "CN: Qorv Demo\\x0A    Evil Corp"},
        {{"a\\", "b"}, "CN:\n    a\\\\\n    b"},
        {{""}, "CN: "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShowableValues("CN: ", c.values, "[none]").utf8_string(), c.shown);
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
            EXPECT_EQ(ShowableText(c.text, breaks).utf8_string(), c.shown);
        }
    }
}

// A run of combining marks longer than four would stack over the lines around it: each of
// its marks is shown as an escape. Shorter runs, as the scripts write them, stay.
TEST(ShowableText, LongRunsOfCombiningMarksBecomeEscapes)
{
    const wxString acutes5(wxUniChar(0x0301), 5);
    const struct {
        wxString text;
        const char* shown;  // UTF-8, either way of line breaks
    } cases[] = {
        {L"e\u0301 A\u0301\u0308\u0323\u0330", "e\xCC\x81 A\xCC\x81\xCC\x88\xCC\xA3\xCC\xB0"},
        {L"A" + acutes5, "A\\u0301\\u0301\\u0301\\u0301\\u0301"},
        {L"A\u0301\u0308\u0323\u0330\u20DD.", "A\\u0301\\u0308\\u0323\\u0330\\u20DD."},
        {L"a\u0301\u0301\u0301b\u0301\u0301\u0301",
         "a\xCC\x81\xCC\x81\xCC\x81" "b\xCC\x81\xCC\x81\xCC\x81"},
        {L"\u05E9\u05C1\u05BC", "\xD7\xA9\xD7\x81\xD6\xBC"},
        {L"A\u034F\u0301 \u17B4", "A\\u034F\xCC\x81 \\u17B4"},  // hidden marks stay escaped
    };
    for (const auto& c : cases) {
        for (LineBreaks breaks : {LineBreaks::Kept, LineBreaks::Escaped})
            EXPECT_EQ(ShowableText(c.text, breaks).utf8_string(), c.shown);
    }
    wxString escaped = "A";
    for (int n = 0; n < 3000; ++n)
        escaped += "\\u0301";
    EXPECT_EQ(ShowableText("A" + wxString(wxUniChar(0x0301), 3000)), escaped);
}

// The marks around an outside value are the program's own: the rule escapes them where an
// outside text holds them, so only the program marks a value, and the surfaces drop them.
TEST(MarkedValue, OnlyTheProgramMarksAValueAndNoSurfaceShowsTheMarks)
{
    const wxString outside("a\x02" "b\x03");
    EXPECT_EQ(ShowableText(outside).utf8_string(), "a\\x02b\\x03");
    const wxString marked = tneutil::MarkedValue(ShowableText(outside));
    EXPECT_EQ(marked.utf8_string(), "\x02" "a\\x02b\\x03\x03");
    EXPECT_EQ(tneutil::Unmarked(marked).utf8_string(), "a\\x02b\\x03");
    EXPECT_EQ(tneutil::MarkedValue(""), "") << "an empty value is no text";
    EXPECT_EQ(SurfaceGuard("Name: " + marked, LineBreaks::Escaped).utf8_string(),
              "Name: a\\x02b\\x03");
    // Two runs of three marks that a mark keeps apart are one run of six where it shows.
    const wxString acutes3(wxUniChar(0x0301), 3);
    EXPECT_EQ(SurfaceGuard("A" + tneutil::MarkedValue(acutes3) + acutes3).utf8_string(),
              "A\\u0301\\u0301\\u0301\\u0301\\u0301\\u0301");
    const std::vector<std::string> two{"x", "y\n"};
    EXPECT_EQ(tneutil::MarkedValues("CN: ", two).utf8_string(),
              "CN:\n    \x02x\x03\n    \x02y\\x0A\x03");
    EXPECT_EQ(tneutil::Unmarked(tneutil::MarkedValues("CN: ", two)),
              tneutil::ShowableValues("CN: ", two));
}

TEST(ShowableText, BytesThatAreNotUtf8KeepTheRest)
{
    EXPECT_EQ(ShowableUtf8(Bytes("\0bad \xff byte")).utf8_string(),
              "\\x00bad \xef\xbf\xbd byte");
    EXPECT_EQ(ShowableUtf8("a\xED\xA0\x80 \xE2\x80\xAE\nb", LineBreaks::Escaped).utf8_string(),
              "a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd \\u202E\\x0Ab");
}

}  // namespace
