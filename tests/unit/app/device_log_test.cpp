#include <gtest/gtest.h>

#include "devicelog.h"

namespace {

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

// A NUL or another control character from the device is shown and hides nothing after it.
TEST(DeviceLog, ControlCharactersAreShownAndHideNothing) {
    const char line[] = "20200301140509 T:before\0after\x1b[0m";
    EXPECT_EQ(DeviceLogPage(std::string(line, sizeof line - 1)).utf8_string(),
              "2020-03-01T14:05:09 before\\x00after\\x1B[0m<br>");
}

// A character that would turn the line around or hide part of it is shown as an escape.
TEST(DeviceLog, DirectionAndInvisibleCharactersAreShown) {
    const std::string line =
        "20200301140509 T:invoice_\xe2\x80\xaegpj.exe \xe2\x81\xa6x\xe2\x80\x8b";
    EXPECT_EQ(DeviceLogPage(line).utf8_string(),
              "2020-03-01T14:05:09 invoice_\\u202Egpj.exe \\u2066x\\u200B<br>");
}

// A log beyond the page's limits shows its newest entries within them, under a line that
// counts the earlier ones; a log within them shows whole.
TEST(DeviceLog, ALongLogShowsItsNewestEntriesAndCountsTheOthers) {
    const std::string log = "20200301140501 T:one\n20200301140502 T:two\r\n\n"
                            "20200301140503 T:three\r20200301140504 T:four";
    const std::string one = "2020-03-01T14:05:01 one<br>", two = "2020-03-01T14:05:02 two<br>";
    const std::string three = "2020-03-01T14:05:03 three<br>";
    const std::string four = "2020-03-01T14:05:04 four<br>";
    // The entries' lengths: 23, 23, 25 and 24 characters, 95 in all.
    const struct {
        size_t entries, characters;
        std::string page;
    } cases[] = {
        {4, 95, one + two + three + four},
        {3, 1000,
         "<i>1 earlier entry of the device log is not shown.</i><br>" + two + three + four},
        {1, 1000, "<i>3 earlier entries of the device log are not shown.</i><br>" + four},
        {4, 94, "<i>1 earlier entry of the device log is not shown.</i><br>" + two + three + four},
        {4, 71, "<i>2 earlier entries of the device log are not shown.</i><br>" + three + four},
        // The newest entry alone is longer than the characters the page takes.
        {4, 10,
         "<i>3 earlier entries of the device log are not shown.</i><br>2020-03-01"
         "\xe2\x80\xa6<br>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceLogPage(log, {c.entries, c.characters}).utf8_string(), c.page)
            << c.entries << " entries, " << c.characters << " characters";
}

}  // namespace
