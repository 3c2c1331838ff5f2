// What a message box shows of its text: as much as fits the room the screen gives it, with no
// row wider than the room.
#pragma once

#include <cstddef>
#include <functional>
#include <wx/string.h>

// The room for a box's text: rows of a width in pixels, and how wide each character is.
struct BoxRoom {
    std::function<int(wxUniChar)> width;  // of one character, in pixels
    int rowWidth = 0;
    size_t rows = 0;
};

struct BoxText {
    wxString text;
    bool shortened = false;  // some of the text is not shown
};

// `text` laid out in `room` as a box lays it out: each line ('\n') takes rows, breaking at its
// blanks; a word wider than a row is broken after as many characters as a row takes (a line
// break is put there), and only such a word is changed. A line takes no more rows than leave
// one to each line after it, and at least three (when that many are left); a line cut there
// ends in "…". When the text needs more rows than the room has, the outside values marked in
// it (tneutil::MarkedValue) are cut first, each to a few rows and then to one, ending in "…",
// so that the program's own lines stay; when it still does not fit, it keeps its first lines
// and ends in "…" where it is cut. A shortened text, with `wholeTextInLogFile`, then says on
// a line of its own, after a blank one, that the whole text is in the program's log file. A
// text that fits is returned as it is. The marks are never returned.
BoxText FitBoxText(const wxString& text, const BoxRoom& room, bool wholeTextInLogFile);
