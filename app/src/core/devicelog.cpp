#include "devicelog.h"

#include <algorithm>
#include <string_view>
#include <vector>
#include <wx/datetime.h>
#include <wx/translation.h>

#include "pagetext.h"
#include "tneutil/utf8.h"

namespace {

constexpr size_t kStampLength = 14;
constexpr size_t kLongestUtf8Character = 4;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of `width` digits at `text[from]`.
int Digits(std::string_view text, size_t from, size_t width) {
    int value = 0;
    for (size_t i = from; i < from + width; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" for a line that starts with a valid stamp, else empty.
wxString StampText(std::string_view line) {
    if (line.size() < kStampLength ||
        !std::all_of(line.begin(), line.begin() + kStampLength, IsDigit))
        return wxEmptyString;
    const int year = Digits(line, 0, 4), month = Digits(line, 4, 2), day = Digits(line, 6, 2);
    const int hour = Digits(line, 8, 2), minute = Digits(line, 10, 2);
    const int second = Digits(line, 12, 2);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59 ||
        day > wxDateTime::GetNumberOfDays(static_cast<wxDateTime::Month>(month - 1), year))
        return wxEmptyString;
    return wxString::Format("%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute,
                            second);
}

wxString Decoded(std::string_view bytes) {
    return tneutil::DecodeUtf8(std::string(bytes));
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the part of `line` that its entry shows: all of it, or, for a line longer
// than the page's characters, that many bytes less a character that the cut would split
// (whose continuation bytes follow the cut).
size_t ShownLength(std::string_view line) {
    if (line.size() <= kLogPageCharacters)
        return line.size();
    size_t end = kLogPageCharacters;
    while (end > kLogPageCharacters + 1 - kLongestUtf8Character && IsContinuationByte(line[end]))
        --end;
    return end;
}

// What ends an entry whose line is cut `bytes` short.
wxString CutNote(unsigned long bytes) {
    return wxString(wxUniChar(0x2026)) + " " +
           wxString::Format(wxPLURAL("(%lu more byte of this entry is not shown)",
                                     "(%lu more bytes of this entry are not shown)", bytes),
                            bytes);
}

// The entry of one log line, as text.
wxString EntryText(std::string_view line) {
    const size_t shownLength = ShownLength(line);
    const std::string_view shown = line.substr(0, shownLength);
    wxString when = StampText(shown);
    if (when.empty()) {
        when = "(invalid time " +
               Decoded(shown.substr(0, kStampLength * kLongestUtf8Character)).Left(kStampLength) +
               ")";
    }
    const size_t colon = shown.find(':');
    const wxString entry =
        when + " " +
        (colon == std::string_view::npos ? wxString() : Decoded(shown.substr(colon + 1)));
    return shownLength < line.size() ? entry + CutNote(line.size() - shownLength) : entry;
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Calls `visit` with the line of each entry of `data`, the newest first, for as long as it
// returns true. An entry's line is a run of bytes other than CR and LF: any of LF, CR LF and
// CR ends a line, and an empty line has no entry. Returns the length of the part of `data`
// whose entries `visit` did not take: the line it refused and all before it.
template <class Visit>
size_t VisitEntryLinesNewestFirst(std::string_view data, Visit visit) {
    size_t end = data.size();
    for (;;) {
        while (end > 0 && IsLineEnd(data[end - 1]))
            --end;
        if (end == 0)
            return 0;
        size_t start = end;
        while (start > 0 && !IsLineEnd(data[start - 1]))
            --start;
        if (!visit(data.substr(start, end - start)))
            return end;
        end = start;
    }
}

// The number of entries in `data`: the places where a line starts. Counted without branches,
// so that counting the earlier entries of a long log takes a few milliseconds.
size_t CountEntries(std::string_view data) {
    if (data.empty())
        return 0;
    size_t count = IsLineEnd(data[0]) ? 0 : 1;
    for (size_t i = 1; i < data.size(); ++i)
        count +=
            static_cast<size_t>(IsLineEnd(data[i - 1])) & static_cast<size_t>(!IsLineEnd(data[i]));
    return count;
}

}  // namespace

wxString DeviceLogPage(const std::string& data) {
    std::vector<wxString> shown;  // the newest first
    size_t characters = 0;
    const size_t unvisited = VisitEntryLinesNewestFirst(data, [&](std::string_view line) {
        if (shown.size() >= kLogPageEntries)
            return false;
        wxString entry = EntryText(line);
        if (!shown.empty() && characters + entry.length() > kLogPageCharacters)
            return false;
        characters += entry.length();
        shown.push_back(std::move(entry));
        return true;
    });

    wxString page;
    const size_t hidden = CountEntries(std::string_view(data).substr(0, unvisited));
    if (hidden > 0) {
        page += "<i>" +
                wxString::Format(wxPLURAL("%lu earlier entry of the device log is not shown.",
                                          "%lu earlier entries of the device log are not shown.",
                                          hidden),
                                 static_cast<unsigned long>(hidden)) +
                "</i><br>";
    }
    for (auto entry = shown.rbegin(); entry != shown.rend(); ++entry)
        page += EscapeHtml(tneutil::ShowableText(*entry, tneutil::LineBreaks::Escaped)) + "<br>";
    return page;
}

bool HasLogEntries(const std::string& data) {
    return std::any_of(data.begin(), data.end(), [](char c) { return !IsLineEnd(c); });
}
