// The device's event log as the information page shows it.
#pragma once

#include <cstddef>
#include <string>
#include <wx/string.h>

// How much of a log the page shows. The page lays out every word of its text, measuring each
// one, at about a tenth of a millisecond an entry: the newest entries within these limits
// appear in a fraction of a second, however long the log is.
constexpr size_t kLogPageEntries = 2000;
constexpr size_t kLogPageCharacters = 128 * 1024;  // of the shown entries' text, before markup

// The page for the log `data` as the device returned it (UTF-8 lines, each starting with a
// 14-digit local-time stamp "%Y%m%d%H%M%S"). One entry per non-empty line (a line ends at
// LF, CR LF or CR), in the order of the data: the stamp as "YYYY-MM-DDTHH:MM:SS", a blank,
// the line's text after its first ':' (none when it has no ':'), then "<br>". A line whose
// stamp is not a valid date and time shows "(invalid time ...)" with the line's first 14
// characters instead. Each line is decoded by tneutil::DecodeUtf8, and its entry shown on its
// line as tneutil::ShowableText makes it, in HTML as EscapeHtml makes that (the page that shows
// it breaks its long words: FitPageWidth).
// A log beyond those limits shows its newest entries within them, under a line that tells how
// many earlier entries are not shown. A line longer than kLogPageCharacters bytes is cut
// before it is decoded, after that many bytes less a character the cut would split; its entry
// ends in "…" and tells how many bytes of it are not shown.
wxString DeviceLogPage(const std::string& data);

// Whether the log `data` holds an entry, a line that is not empty.
bool HasLogEntries(const std::string& data);
