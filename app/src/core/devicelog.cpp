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

// Calls `visit` with the line of each entry of `data`, the newest first. An entry's line is a
// run of bytes other than CR and LF: any of LF, CR LF and CR ends a line, and an empty line
// has no entry.
template <class Visit>
void VisitEntryLinesNewestFirst(const std::string& data, Visit visit) {
    const auto lineEnd = [&data](size_t i) { return data[i] == '\r' || data[i] == '\n'; };
    size_t end = data.size();
    for (;;) {
        while (end > 0 && lineEnd(end - 1))
            --end;
        if (end == 0)
            return;
        size_t start = end;
        while (start > 0 && !lineEnd(start - 1))
            --start;
        visit(std::string_view(data).substr(start, end - start));
        end = start;
    }
}

}  // namespace

wxString DeviceLogPage(const std::string& data) {
    std::vector<wxString> shown;  // the newest first
    size_t characters = 0;
    size_t entries = 0;
    bool full = false;  // no earlier entry is shown
    VisitEntryLinesNewestFirst(data, [&](std::string_view line) {
        ++entries;
        if (full)
            return;
        wxString entry = EntryText(tneutil::DecodeUtf8(std::string(line)));
        if (!shown.empty() && characters + entry.length() > kLogPageCharacters) {
            full = true;
            return;
        }
        if (entry.length() > kLogPageCharacters)
            entry = entry.Left(kLogPageCharacters) + wxUniChar(0x2026);
        characters += entry.length();
        shown.push_back(std::move(entry));
        full = shown.size() >= kLogPageEntries;
    });

    wxString page;
    const size_t hidden = entries - shown.size();
    if (hidden > 0) {
        page += "<i>" +
                wxString::Format(wxPLURAL("%lu earlier entry of the device log is not shown.",
                                          "%lu earlier entries of the device log are not shown.",
                                          hidden),
                                 static_cast<unsigned long>(hidden)) +
                "</i><br>";
    }
    for (auto entry = shown.rbegin(); entry != shown.rend(); ++entry)
        page += EscapeHtml(*entry) + "<br>";
    return page;
}
