/*
 * Measures a font's characters on the screen, caching each width, and uses those widths to break a
 * page's wide words at the page's usable width.
 */
#include "textlayout.h"

#include <functional>
#include <wx/html/htmlwin.h>
#include <wx/settings.h>

#include "pagetext.h"

namespace {

constexpr int kPageMargin = 10;  // on each side, as wxHtmlWindow keeps it

}  // namespace

CharacterWidths::CharacterWidths(const wxFont& font) {
    m_dc.SetFont(font);
}

int CharacterWidths::operator()(wxUniChar c) {
    // try_emplace adds a zero only for an unseen character, which is then measured once; later
    // calls return the cached width.
    const auto [known, added] = m_widths.try_emplace(c.GetValue(), 0);
    if (added)
        known->second = m_dc.GetTextExtent(wxString(c)).GetWidth();
    return known->second;
}

wxString FitPageWidth(const wxString& html, const wxHtmlWindow& page) {
    CharacterWidths widths(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // For example, a 500-pixel client with a 16-pixel scroll bar leaves 500 - 20 - 16 = 464
    // pixels.
    const int width = page.GetClientSize().GetWidth() - 2 * kPageMargin -
                      wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, &page);
    return BreakWideWords(html, std::ref(widths), width);
}
