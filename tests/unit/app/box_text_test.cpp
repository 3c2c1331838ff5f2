#include <gtest/gtest.h>

#include <string>

#include "boxtext.h"
#include "repeated_text.h"

namespace {

using qorvtest::Repeated;

std::string Lines(size_t count) {
    std::string lines;
    for (size_t n = 0; n < count; ++n)
        lines += (n ? "\n" : "") + ("line " + std::to_string(n));
    return lines;
}

// Ten rows ten characters wide.
BoxRoom TenByTen() {
    BoxRoom room;
    room.width = [](wxUniChar) { return 1; };
    room.rowWidth = 10;
    room.rows = 10;
    return room;
}

// What a box shows of a text in ten rows ten characters wide: a text that fits as it is, a
// word wider than a row broken at the row's end, and a text that needs more rows cut with its
// first lines kept, each line leaving a row to each line after it.
TEST(BoxText, KeepsWhatFitsBreaksLongWordsAndCutsTheRest) {
    const BoxRoom room = TenByTen();
    const std::string note = "\n\nThe whole text is in the program's log file.";
    const std::string y10(10, 'y'), z10(10, 'z');
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Fits as it\nis, in rows of ten, " + y10 + "\n\nend\n", ""},
        {Lines(10), ""},
        {"Name: " + std::string(25, 'x'), "Name: xxxxxxxxxx\nxxxxxxxxxx\nxxxxx"},
        {std::string(200, 'z'), Repeated(z10 + "\n", 6) + z10 + "\xe2\x80\xa6" + note},
        {Lines(11), Lines(7) + "\n\xe2\x80\xa6" + note},
        {"head\n" + std::string(100, 'y') + "\ntail one\ntail two",
         "head\n" + Repeated(y10 + "\n", 3) + y10 + "\xe2\x80\xa6\ntail one\ntail two" + note},
        {"first" + Repeated(" " + y10, 10),
         "first" + Repeated(" " + y10, 6) + "\xe2\x80\xa6" + note},
    };
    for (const auto& c : cases) {
        const BoxText fitted = FitBoxText(wxString::FromUTF8(c.text), room, true);
        const std::string shown = c.shown.empty() ? c.text : c.shown;
        EXPECT_EQ(fitted.text.utf8_string(), shown) << c.text;
        EXPECT_EQ(fitted.shortened, shown.find(note) != std::string::npos) << c.text;
    }
}

// A text too long for its box gives up its outside values first, each to three rows, then to
// one, so that the program's own lines after them are shown; only a text that still does not
// fit loses lines. A text that fits keeps its values whole.
TEST(BoxText, OutsideValuesAreCutBeforeTheProgramsOwnLines) {
    const std::string note = "\n\nThe whole text is in the program's log file.";
    const std::string y9(9, 'y'), y10(10, 'y');
    const auto marked = [](const std::string& value) {
        return "\x02" + value + "\x03";
    };
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Name: " + marked("Alice") + "\nSerial: 01", "Name: Alice\nSerial: 01"},
        {"Name: " + marked(std::string(200, 'y')) + "\n" + Lines(4),
         "Name: " + y10 + "\n" + y10 + "\n" + y9 + "\xe2\x80\xa6\n" + Lines(4) + note},
        {"Name: " + marked(std::string(200, 'y')) + "\n" + Lines(6),
         "Name: " + y9 + "\xe2\x80\xa6\n" + Lines(6) + note},
        {"Failed:\n" + marked(Lines(20)) + "\nTry again.",
         "Failed:\nline 0\nline 1\nline 2\xe2\x80\xa6\nTry again." + note},
        {marked("a") + "\n" + Lines(11), "a\n" + Lines(6) + "\n\xe2\x80\xa6" + note},
        // Values of three rows already go to one row each.
        {Repeated(marked(std::string(25, 'w')) + "\n", 4) + "end",
         Repeated(std::string(9, 'w') + "\xe2\x80\xa6\n", 4) + "end" + note},
    };
    for (const auto& c : cases) {
        const BoxText fitted = FitBoxText(wxString::FromUTF8(c.text), TenByTen(), true);
        EXPECT_EQ(fitted.text.utf8_string(), c.shown) << c.text;
        EXPECT_EQ(fitted.shortened, c.shown.find(note) != std::string::npos) << c.text;
    }
}

// Without a log file that holds the whole text, a cut text says nothing of one and keeps the
// rows the note would take.
TEST(BoxText, ACutTextPromisesNoLogFileWithoutOne) {
    const std::string z10(10, 'z');
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {Lines(10), Lines(10)},
        {Lines(11), Lines(9) + "\n\xe2\x80\xa6"},
        {std::string(200, 'z'), Repeated(z10 + "\n", 8) + z10 + "\xe2\x80\xa6"},
    };
    for (const auto& c : cases) {
        const BoxText fitted = FitBoxText(wxString::FromUTF8(c.text), TenByTen(), false);
        EXPECT_EQ(fitted.text.utf8_string(), c.shown) << c.text;
        EXPECT_EQ(fitted.shortened, c.shown != c.text) << c.text;
    }
}

}  // namespace
