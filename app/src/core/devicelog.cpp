#include "devicelog.h"

#include <wx/datetime.h>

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

wxString Entry(const wxString& line) {
    wxString when = StampText(line);
    if (when.empty())
        when = "(invalid time " + EscapeHtml(line.Left(kStampLength)) + ")";
    const int colon = line.Find(':');
    const wxString message = colon == wxNOT_FOUND ? wxString() : line.Mid(colon + 1);
    return when + " " + EscapeHtml(message) + "<br>";
}

}  // namespace

wxString DeviceLogPage(const std::string& data) {
    wxString page;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = data.size();
        const std::string line = data.substr(start, end - start);
        start = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        if (!line.empty())
            page += Entry(tneutil::DecodeUtf8(line));
    }
    return page;
}
