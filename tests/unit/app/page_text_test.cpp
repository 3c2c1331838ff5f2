#include <gtest/gtest.h>

#include <string>

#include "pagetext.h"
#include "repeated_text.h"

namespace {

using qorvtest::Repeated;

TEST(PageText, HtmlSpecialCharactersAreEscaped) {
    EXPECT_EQ(EscapeHtml("<img src=\"x\"> & 'y'").utf8_string(),
              "&lt;img src=&quot;x&quot;&gt; &amp; &#39;y&#39;");
    EXPECT_EQ(EscapeHtml(wxString::FromUTF8("plain \xc3\xa9")).utf8_string(), "plain \xc3\xa9");
}

// A page breaks its rows only at blanks: a word wider than the page is broken where a row
// ends, and nothing else changes.
TEST(PageText, OnlyWordsWiderThanThePageAreBroken) {
    const auto width = [](wxUniChar c) { return c == 'W' ? 2 : 1; };
    const std::string x10(10, 'x');
    const struct {
        std::string html;
        std::string page;  // empty: as it is
    } cases[] = {
        {Repeated("many short words ", 30), ""},
        {"<i>" + x10 + "</i><br>" + x10 + "\n" + x10, ""},
        {"<table><tr><td>" + x10 + "</td><td>" + x10 + "</td></tr></table>", ""},
        {std::string(25, 'x'), x10 + "<br>" + x10 + "<br>xxxxx"},
        {"2020-03-01 " + std::string(15, 'x') + " end", "2020-03-01 " + x10 + "<br>xxxxx end"},
        {"WWWWWW", "WWWWW<br>W"},
        {Repeated("&lt;", 12), Repeated("&lt;", 10) + "<br>&lt;&lt;"},
        {Repeated("&#39;&quot;", 6), Repeated("&#39;&quot;", 5) + "<br>&#39;&quot;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BreakWideWords(c.html, width, 10).utf8_string(), c.page.empty() ? c.html : c.page)
            << c.html;
}

}  // namespace
