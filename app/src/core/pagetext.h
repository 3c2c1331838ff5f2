// The information page's text laid out for the page's width: an HTML page breaks its rows only
// at blanks, so a word wider than the page would run off it.
#pragma once

#include <functional>
#include <wx/string.h>

// `html` (the program's own markup around text that EscapeHtml made) with a line break
// ("<br>") put into each word wider than `width` pixels, after as many characters as the row
// takes; `characterWidth` tells how wide a character is. A word ends at a blank or a tag, and
// an entity counts as the character it stands for. Words no wider than `width` stay as they
// are.
wxString BreakWideWords(const wxString& html, const std::function<int(wxUniChar)>& characterWidth,
                        int width);
