// The information page's HTML text: outside text made into HTML, and the page laid out for its
// width.
#pragma once

#include <functional>
#include <wx/string.h>

// `text` for the information page: its outside texts already made showable by the caller
// (tneutil::ShowableText, once), guarded as tneutil::SurfaceGuard does, with & < > " and '
// replaced by their HTML entities and each line break by <br/>, which the page would
// otherwise show as a blank.
wxString EscapeHtml(const wxString& text);

// An HTML page breaks its rows only at blanks, so a word wider than the page would run off it:
// `html` (the program's own markup around text that EscapeHtml made) with a line break
// ("<br>") put into each word wider than `width` pixels, after as many characters as the row
// takes; `characterWidth` tells how wide a character is. A word ends at a blank or a tag, and
// an entity counts as the character it stands for. Words no wider than `width` stay as they
// are.
wxString BreakWideWords(const wxString& html, const std::function<int(wxUniChar)>& characterWidth,
                        int width);
