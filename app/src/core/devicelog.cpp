#include "devicelog.h"

#include <string_view>
#include <vector>
#include <wx/datetime.h>
#include <wx/translation.h>

#include "tneutil/utf8.h"
#include "tokentext.h"

namespace {

constexpr size_t kStampLength = 14;

// The number of `width` digits at `text[from]`.
int Digits(const wxString& text, size_t from, size_t width) {
    int value = 0;
    for (size_t i = from; i < from + width; ++i)
        value = value * 10 + static_cast<int>(text[i].GetValue() - '0');
    return value;
}

// "YYYY-MM-DDTHH:MM:SS" for a line that starts with a valid stamp, else empty.
wxString StampText(const wxString& line) {
    if (line.length() < kStampLength)
        return wxEmptyString;
    for (size_t i = 0; i < kStampLength; ++i)
        if (line[i] < '0' || line[i] > '9')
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

// The entry of one log line, as text.
wxString EntryText(const wxString& line) {
    wxString when = StampText(line);
    if (when.empty())
        when = "(invalid time " + line.Left(kStampLength) + ")";
    const int colon = line.Find(':');
    return when + " " + (colon == wxNOT_FOUND ? wxString() : line.Mid(colon + 1));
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
        count += static_cast<size_t>(IsLineEnd(data[i - 1]) & !IsLineEnd(data[i]));
    return count;
}

}  // namespace

wxString DeviceLogPage(const std::string& data) {
    std::vector<wxString> shown;  // the newest first
    size_t characters = 0;
    const size_t unvisited = VisitEntryLinesNewestFirst(data, [&](std::string_view line) {
        if (shown.size() >= kLogPageEntries)
            return false;
        wxString entry = EntryText(tneutil::DecodeUtf8(std::string(line)));
        if (!shown.empty() && characters + entry.length() > kLogPageCharacters)
            return false;
        if (entry.length() > kLogPageCharacters)
            entry = entry.Left(kLogPageCharacters) + wxUniChar(0x2026);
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
