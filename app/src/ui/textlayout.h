// Text laid out for the window that shows it: how wide a font's characters are on the screen,
// and a page's words fitted to the page's width.
#pragma once

#include <unordered_map>
#include <wx/dcscreen.h>
#include <wx/font.h>

class wxHtmlWindow;

class CharacterWidths {
public:
    explicit CharacterWidths(const wxFont& font);

    // The width of `c` in pixels, measured once.
    int operator()(wxUniChar c);
    // The font's average character width and its line height, in pixels.
    int AverageWidth() const { return m_dc.GetCharWidth(); }
    int LineHeight() const { return m_dc.GetCharHeight(); }

private:
    wxScreenDC m_dc;
    std::unordered_map<wxUniChar::value_type, int> m_widths;
};

// `html` for `page` as BreakWideWords makes it for the page's width, less its margins and a
// scroll bar that a long page brings, in the default font.
wxString FitPageWidth(const wxString& html, const wxHtmlWindow& page);
