/*
 * Turns text into HTML for the information page and puts breaks into words too wide for it.
 * BreakWideWords walks the markup one unit at a time: a character, a whole tag or a whole entity.
 * It adds up the pixel widths of the current word and inserts "<br>" before the character that
 * would overflow the row.
 */
#include "pagetext.h"

#include <cwchar>
#include <string>

#include "tneutil/utf8.h"

namespace {

bool IsBlank(wchar_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The character that the entity `name` (what stands between '&' and ';') stands for.
wchar_t EntityCharacter(const std::wstring& name) {
    if (name == L"amp")
        return '&';
    if (name == L"lt")
        return '<';
    if (name == L"gt")
        return '>';
    if (name == L"quot")
        return '"';
    // A "#x" prefix selects base 16 from the third character on; a bare "#" selects base 10 from
    // the second.
    const bool hex = name.size() > 2 && name[1] == 'x';
    if (name.size() > 1 && name[0] == '#')
        return static_cast<wchar_t>(
            std::wcstoul(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10));
    // Any other named entity is measured as if it were "&".
    return '&';
}

}  // namespace

wxString EscapeHtml(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    // The guarded text is escaped here, so whatever SurfaceGuard puts in is shown as text and
    // never read as markup.
    for (wxUniChar c : tneutil::SurfaceGuard(text)) {
        switch (c.GetValue()) {
        case '\n': out += "<br/>"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

wxString BreakWideWords(const wxString& html, const std::function<int(wxUniChar)>& characterWidth,
                        int width) {
    const std::wstring text = html.ToStdWstring();
    std::wstring page;
    page.reserve(text.size());
    int word = 0;  // the width of the word so far
    for (size_t at = 0; at < text.size();) {
        size_t end = at + 1;  // of the character, the tag or the entity at `at`
        wchar_t shown = text[at];
        const bool tag = shown == '<', entity = shown == '&';
        // A "<" or "&" with no closing character finds nothing and is measured as one ordinary
        // character.
        const size_t close = tag || entity ? text.find(tag ? '>' : ';', at) : std::wstring::npos;
        if (close != std::wstring::npos)
            end = close + 1;
        if (entity && close != std::wstring::npos)
            shown = EntityCharacter(text.substr(at + 1, close - at - 1));
        // Tags and blanks end the current word and add nothing to its width.
        if ((tag && close != std::wstring::npos) || IsBlank(shown)) {
            word = 0;
        } else {
            const int characterShown = characterWidth(shown);
            // The word > 0 test keeps a break from coming before the first character, so a single
            // character wider than the row still stands alone. Example: width 100, word 90, next
            // character 20 gives a break, and word becomes 20.
            if (word > 0 && word + characterShown > width) {
                page += L"<br>";
                word = 0;
            }
            word += characterShown;
        }
        // The source is copied unchanged, so tags and entities survive; the inserted breaks are
        // the only change.
        page.append(text, at, end - at);
        at = end;
    }
    return wxString(page);
}
