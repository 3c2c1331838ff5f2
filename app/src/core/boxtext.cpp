#include "boxtext.h"

#include <algorithm>
#include <vector>
#include <wx/tokenzr.h>
#include <wx/translation.h>

#include "tneutil/utf8.h"

namespace {

constexpr size_t kLeastLineRows = 3;
// The rows an outside value keeps when the box's text does not fit.
constexpr size_t kValueRows = 3;
// A shortened text's last rows: "…" when whole lines are left out, then, when the whole text is
// in the log file, a blank one and the note that says so.
constexpr size_t kCutRows = 1;
constexpr size_t kNoteRows = 2;
const wxUniChar kEllipsis(0x2026);

// One line of a box laid out in rows.
struct LaidLine {
    wxString text;
    size_t rows = 1;
    bool cut = false;
};

bool IsBlank(wxUniChar c) {
    return c == ' ';
}

// The width of the characters from `from` to `to` in `room`.
int Width(const BoxRoom& room, wxString::const_iterator from, wxString::const_iterator to) {
    int width = 0;
    for (; from != to; ++from)
        width += room.width(*from);
    return width;
}

// Starts the next row of `laid`; false, with the line cut short, when it has `maxRows` already.
bool StartRow(LaidLine& laid, size_t maxRows) {
    if (laid.rows == maxRows) {
        laid.text += kEllipsis;
        laid.cut = true;
        return false;
    }
    ++laid.rows;
    return true;
}

// `line` in at most `maxRows` rows of `room`: the rows break at blanks, and within a word only
// where it is wider than a row. Past the last row the line is cut and ends in "…".
LaidLine LayOut(const wxString& line, const BoxRoom& room, size_t maxRows) {
    LaidLine laid;
    int x = 0;
    for (auto c = line.begin(); c != line.end();) {
        const auto wordStart = std::find_if_not(c, line.end(), IsBlank);
        const auto wordEnd = std::find_if(wordStart, line.end(), IsBlank);
        const int blanks = Width(room, c, wordStart);
        if (x > 0 && x + blanks + Width(room, wordStart, wordEnd) > room.rowWidth) {
            if (!StartRow(laid, maxRows))  // the word starts the next row
                return laid;
            x = 0;
        } else {
            x += blanks;
        }
        laid.text.append(wxString(c, wordStart));
        for (auto w = wordStart; w != wordEnd; ++w) {
            const int width = room.width(*w);
            if (x > 0 && x + width > room.rowWidth) {  // a word wider than a row
                if (!StartRow(laid, maxRows))
                    return laid;
                laid.text += '\n';
                x = 0;
            }
            laid.text += *w;
            x += width;
        }
        c = wordEnd;
    }
    return laid;
}

// `lines` in `rows` rows of `room`; `linesLeftOut` tells whether whole lines did not fit.
BoxText LayOut(const std::vector<wxString>& lines, const BoxRoom& room, size_t rows,
               bool& linesLeftOut) {
    BoxText fitted;
    size_t used = 0;
    linesLeftOut = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t left = rows - used, following = lines.size() - i - 1;
        if (left == 0) {
            fitted.shortened = linesLeftOut = true;
            break;
        }
        const size_t maxRows =
            std::max(std::min(kLeastLineRows, left), left > following ? left - following : 0);
        const LaidLine laid = LayOut(lines[i], room, maxRows);
        fitted.text += (i > 0 ? "\n" : "") + laid.text;
        fitted.shortened = fitted.shortened || laid.cut;
        used += laid.rows;
    }
    return fitted;
}

std::vector<wxString> Lines(const wxString& text) {
    const wxArrayString split = wxStringTokenize(text, "\n", wxTOKEN_RET_EMPTY_ALL);
    return std::vector<wxString>(split.begin(), split.end());
}

// `value` cut to what `rows` rows of `room` hold, ending in "…" when it is cut: a line break
// in it ends its row.
wxString CutValue(const wxString& value, const BoxRoom& room, size_t rows, bool& cut) {
    const long budget = static_cast<long>(rows) * room.rowWidth - room.width(kEllipsis);
    long used = 0;
    wxString kept;
    for (const wxUniChar c : value) {
        const long width = c == '\n' ? room.rowWidth - used % room.rowWidth : room.width(c);
        if (used + width > budget) {
            cut = true;
            return kept + kEllipsis;
        }
        used += width;
        kept += c;
    }
    return value;
}

// `text` with each marked outside value cut to `rows` rows (CutValue), the marks dropped;
// `cut` tells whether any was.
wxString CutValues(const wxString& text, const BoxRoom& room, size_t rows, bool& cut) {
    wxString out;
    cut = false;
    for (size_t at = 0; at < text.length();) {
        const size_t start = text.find(tneutil::kValueStart, at);
        const size_t end =
            start == wxString::npos ? wxString::npos : text.find(tneutil::kValueEnd, start);
        if (end == wxString::npos) {
            out += text.substr(at);
            break;
        }
        out += text.substr(at, start - at);
        out += CutValue(text.substr(start + 1, end - start - 1), room, rows, cut);
        at = end + 1;
    }
    return tneutil::Unmarked(out);
}

}  // namespace

BoxText FitBoxText(const wxString& text, const BoxRoom& room, bool wholeTextInLogFile) {
    bool linesLeftOut = false;
    std::vector<wxString> lines = Lines(tneutil::Unmarked(text));
    BoxText fitted = LayOut(lines, room, room.rows, linesLeftOut);
    if (!fitted.shortened)
        return fitted;
    const size_t noteRows = wholeTextInLogFile ? kNoteRows : 0;
    const size_t endRows = kCutRows + noteRows;
    // The outside values give way first, each to a few rows, then to one, so that the
    // program's own lines are shown; only then are lines cut.
    for (const size_t valueRows : {kValueRows, size_t{1}}) {
        bool cut = false;
        const std::vector<wxString> shorter = Lines(CutValues(text, room, valueRows, cut));
        if (!cut)
            continue;  // no value is that long: try the next, shorter, length
        lines = shorter;
        fitted = LayOut(lines, room, std::max(room.rows, noteRows + 1) - noteRows, linesLeftOut);
        if (!fitted.shortened)
            break;
    }
    if (fitted.shortened) {
        fitted = LayOut(lines, room, std::max(room.rows, endRows + 1) - endRows, linesLeftOut);
        if (linesLeftOut)
            fitted.text += "\n" + wxString(kEllipsis);
    }
    fitted.shortened = true;
    if (wholeTextInLogFile)
        fitted.text += "\n\n" + wxString(_("The whole text is in the program's log file."));
    return fitted;
}
