// The device's event log as the information page shows it.
#pragma once

#include <string>
#include <wx/string.h>

// The page for the log `data` as the device returned it (UTF-8 lines, each starting with a
// 14-digit local-time stamp "%Y%m%d%H%M%S"). One entry per non-empty line (a line ends at
// LF, CR LF or CR): the stamp as "YYYY-MM-DDTHH:MM:SS", a blank, the line's text after its
// first ':' (none when it has no ':'), then "<br>". A line whose stamp is not a valid date
// and time shows "(invalid time ...)" with the line's first 14 characters instead. Each
// line is decoded by tneutil::DecodeUtf8, and every text from it shown as EscapeHtml makes
// it.
wxString DeviceLogPage(const std::string& data);
