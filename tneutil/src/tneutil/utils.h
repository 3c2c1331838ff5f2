// Small free functions: sleeping, clocks, formatting and file copying.
#pragma once

#include <string>

#include <wx/longlong.h>

namespace tneutil {

void SleepMicroseconds(unsigned int microseconds);
wxLongLong GetLocalMillis();
// Seconds by which local time is ahead of UTC now, daylight saving included.
int GetGMTOffset();
// printf-style formatting; throws tneutil::Exception when the text cannot be formatted.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Copies `source` over `destination` unless the destination is at least as new.
void CopyFileIfNewer(const wchar_t* source, const wchar_t* destination);

}  // namespace tneutil
