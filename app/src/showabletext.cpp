/*
 * Makes one pass over the text: printable characters, LF and TAB are copied, a CR just before a LF
 * is skipped, and every other control character is written as a hex escape.
 */
#include "showabletext.h"

#include "tneutil/utf8.h"

namespace {

bool IsControl(wxUniChar c) {
    const wxUniChar::value_type v = c.GetValue();
    return v < 0x20 || (v >= 0x7F && v <= 0x9F);
}

}  // namespace

wxString ShowableText(const wxString& text) {
    wxString out;
    out.reserve(text.length());
    for (auto c = text.begin(); c != text.end(); ++c) {
        const wxUniChar here = *c;
        if (!IsControl(here) || here == '\n' || here == '\t') {
            out += here;
            continue;
        }
        const auto next = c + 1;
        if (here == '\r' && next != text.end() && *next == '\n')
            continue;
        // For example, ESC (0x1B) becomes the four characters \x1B, none of which is a control
        // character, so a second pass keeps them as they are.
        out += wxString::Format("\\x%02X", static_cast<unsigned>(here.GetValue()));
    }
    return out;
}

wxString ShowableUtf8(const std::string& bytes) {
    return ShowableText(tneutil::DecodeUtf8(bytes));
}
