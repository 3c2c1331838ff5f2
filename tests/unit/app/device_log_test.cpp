#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "devicelog.h"
#include "repeated_text.h"

namespace {

using qorvtest::Repeated;

TEST(DeviceLog, EachLineBecomesOneStampedEscapedEntry) {
    const struct {
        const char* data;
        const char* page;
    } cases[] = {
        {"20200301140509 INFO:login ok\n", "2020-03-01T14:05:09 login ok<br>"},
        {"20200301140509 X: two words", "2020-03-01T14:05:09  two words<br>"},
        {"20200301140509 plain, no colon\n", "2020-03-01T14:05:09 <br>"},
        {"20200301140509 T:a:b: c\n", "2020-03-01T14:05:09 a:b: c<br>"},
        {"20200301140509 T:<b>bold</b> & \"q\"",
         "2020-03-01T14:05:09 &lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot;<br>"},
        {"20200301140509 A:1\r\n\r\n20200301140510 B:2\r20200301140511 C:3\n\n",
         "2020-03-01T14:05:09 1<br>2020-03-01T14:05:10 2<br>2020-03-01T14:05:11 3<br>"},
        // A bad stamp is shown as such, never with the time of the line before it.
        {"20200301140509 A:ok\n2020AB01140509 B:x\n",
         "2020-03-01T14:05:09 ok<br>(invalid time 2020AB01140509) x<br>"},
        {"20201301000000 T:m", "(invalid time 20201301000000) m<br>"},
        {"20210229000000 T:m", "(invalid time 20210229000000) m<br>"},
        {"20200229235959 T:m", "2020-02-29T23:59:59 m<br>"},
        {"20200301240000 T:m", "(invalid time 20200301240000) m<br>"},
        {"oops", "(invalid time oops) <br>"},
        {"<i>20200301 T:x", "(invalid time &lt;i&gt;20200301 T:) x<br>"},
        {"20200301140509 T:caf\xc3\xa9", "2020-03-01T14:05:09 caf\xc3\xa9<br>"},
        // What is not UTF-8 is replaced, what is stays: never Latin-1, never a surrogate.
        {"20200301140509 T:caf\xe9", "2020-03-01T14:05:09 caf\xef\xbf\xbd<br>"},
        {"20200301140509 T:caf\xc3\xa9 \xff",
         "2020-03-01T14:05:09 caf\xc3\xa9 \xef\xbf\xbd<br>"},
        {"20200301140509 T:\xed\xa0\x80",
         "2020-03-01T14:05:09 \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd<br>"},
        {"", ""},
        {"\n\r\n\r", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceLogPage(c.data).utf8_string(), c.page) << c.data;
}

// A NUL or another control character from the device is shown and hides nothing after it; a
// tab is no blank space. A backslash the device wrote shows as an escape too, so that its
// text "\x00" never reads as a NUL.
TEST(DeviceLog, ControlCharactersAreShownAndHideNothing) {
    const char line[] = "20200301140509 T:before\0after\x1b[0m";
    EXPECT_EQ(DeviceLogPage(std::string(line, sizeof line - 1)).utf8_string(),
              "2020-03-01T14:05:09 before\\x00after\\x1B[0m<br>");
    EXPECT_EQ(DeviceLogPage("20200301140509 T:a\\x00\tb").utf8_string(),
              "2020-03-01T14:05:09 a\\\\x00\\x09b<br>");
}

// A character that would turn the line around or hide part of it is shown as an escape.
TEST(DeviceLog, DirectionAndInvisibleCharactersAreShown) {
    const std::string line =
        "20200301140509 T:invoice_\xe2\x80\xaegpj.exe \xe2\x81\xa6x\xe2\x80\x8b";
    EXPECT_EQ(DeviceLogPage(line).utf8_string(),
              "2020-03-01T14:05:09 invoice_\\u202Egpj.exe \\u2066x\\u200B<br>");
}

// A log of `count` entries, the nth with the text `text(n)`, each stamped 2020-03-01T14:05:01.
std::string LogOf(size_t count, const std::function<std::string(size_t)>& text) {
    std::string log;
    for (size_t n = 0; n < count; ++n)
        log += "20200301140501 T:" + text(n) + "\n";
    return log;
}

std::string Numbered(size_t n) {
    return wxString::Format("entry %05zu", n).utf8_string();
}

// A log beyond the page's limits shows its newest entries within them, under a line that
// counts the earlier ones; a log within them shows whole.
TEST(DeviceLog, ALongLogShowsItsNewestEntriesAndCountsTheOthers) {
    const std::string stamp = "2020-03-01T14:05:01 ";
    // Entries of 128 characters: the page takes kLogPageCharacters / 128 of them.
    const auto wide = [](size_t n) { return Numbered(n) + std::string(128 - 20 - 11, '.'); };
    const size_t wideFit = kLogPageCharacters / 128;
    static_assert(kLogPageCharacters % 128 == 0 && kLogPageCharacters / 128 < kLogPageEntries);
    const struct {
        size_t entries;
        std::function<std::string(size_t)> text;
        size_t hidden;  // the earliest entries not shown
    } cases[] = {
        {kLogPageEntries, Numbered, 0},
        {kLogPageEntries + 1, Numbered, 1},
        {kLogPageEntries + 7, Numbered, 7},
        {wideFit, wide, 0},
        {wideFit + 1, wide, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries);
        std::string expected;
        if (c.hidden == 1)
            expected = "<i>1 earlier entry of the device log is not shown.</i><br>";
        else if (c.hidden > 1)
            expected = "<i>" + std::to_string(c.hidden) +
                       " earlier entries of the device log are not shown.</i><br>";
        for (size_t n = c.hidden; n < c.entries; ++n)
            expected += stamp + c.text(n) + "<br>";
        EXPECT_EQ(DeviceLogPage(LogOf(c.entries, c.text)).utf8_string(), expected);
    }
}

// The earlier entries are counted by the same rule as the shown ones: LF, CR LF and CR end
// a line, and an empty line is no entry.
TEST(DeviceLog, EarlierEntriesAreCountedWhateverEndsTheirLines) {
    const std::string earlier = "\r\n\n20200301140501 a\r\n\r\n20200301140501 b\r20200301140501 c"
                                "\n\r\r20200301140501 d\n";
    const std::string page = DeviceLogPage(earlier + LogOf(kLogPageEntries, Numbered)).utf8_string();
    EXPECT_EQ(page.substr(0, page.find("<br>")),
              "<i>4 earlier entries of the device log are not shown.</i>");
}

// A line longer than the page's characters is cut before it is decoded, after that many bytes
// less a character the cut would split, and its entry says how many bytes are not shown.
TEST(DeviceLog, ALongLineIsCutBeforeItIsDecodedAndSaysSo) {
    const std::string head = "20200301140501 T:";
    // Two- and four-byte characters from the first byte after the head: the cut falls after
    // the first byte of a two-byte character and after the third of a four-byte one.
    static_assert((kLogPageCharacters - 17) % 2 == 1 && (kLogPageCharacters - 17) % 4 == 3);
    const size_t twoByte = (kLogPageCharacters - head.size()) / 2;
    const size_t fourByte = (kLogPageCharacters - head.size()) / 4;
    const struct {
        const char* name;
        std::string message;  // of the line, after its head
        std::string shown;    // of the message
        size_t notShown;      // bytes of the line
    } cases[] = {
        {"a long line", std::string(kLogPageCharacters, 'x'),
         std::string(kLogPageCharacters - head.size(), 'x'), head.size()},
        {"two-byte characters cut mid-character", Repeated("\xc3\xa9", twoByte + 100),
         Repeated("\xc3\xa9", twoByte), 2 * 100},
        {"four-byte characters cut mid-character", Repeated("\xf0\x9f\x98\x80", fourByte + 1),
         Repeated("\xf0\x9f\x98\x80", fourByte), 4},
        {"a line as long as the page takes", std::string(kLogPageCharacters - head.size(), 'y'),
         std::string(kLogPageCharacters - head.size(), 'y'), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = DeviceLogPage(head + c.message + "\n").utf8_string();
        const std::string cut = c.notShown ? "\xe2\x80\xa6 (" + std::to_string(c.notShown) +
                                                 " more bytes of this entry are not shown)"
                                           : "";
        EXPECT_TRUE(page == "2020-03-01T14:05:01 " + c.shown + cut + "<br>")
            << "... " << page.substr(page.size() - std::min<size_t>(page.size(), 200));
    }
}

}  // namespace
