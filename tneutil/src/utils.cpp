/*
 * Thin wrappers over POSIX and wxWidgets: a pause, the local clock and UTC offset, printf-style
 * formatting into a std::string, and a file copy. They share no state and need no order of calls;
 * a formatting failure throws tneutil::Exception, while copy problems are only logged.
 */
#include "tneutil/utils.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include <wx/datetime.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/time.h>

#include "tneutil/exception.h"
#include "tneutil/utf8.h"

namespace tneutil {

void SleepMicroseconds(unsigned int microseconds) {
    timespec pause{};
    // tv_nsec must stay below one second, so the value is split: 2,500,000 µs gives 2 s and
    // 500,000,000 ns.
    pause.tv_sec = microseconds / 1000000;
    pause.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    nanosleep(&pause, nullptr);
}

wxLongLong GetLocalMillis() {
    return wxGetLocalTimeMillis();
}

int GetGMTOffset() {
    const wxDateTime now(*wxDateTime::GetTmNow());
    wxDateTime utc(now);
    utc.MakeTimezone(wxDateTime::GMT0, false);
    return static_cast<int>(now.GetTicks() - utc.GetTicks());
}

std::string FormatString(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length the text needs, even when it does not fit.
    const int needed = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0)
        throw Exception("string cannot be formatted", -1);
    // A length of 255 fits with its NUL in 256 bytes; 256 or more takes the second pass.
    if (static_cast<size_t>(needed) < sizeof small)
        return std::string(small);

    std::vector<char> large(static_cast<size_t>(needed) + 1);
    // The list is started again because the first vsnprintf used it up.
    va_start(args, format);
    const int written = vsnprintf(large.data(), large.size(), format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= large.size())
        throw Exception("string cannot be formatted", -1);
    return std::string(large.data());
}

void CopyFileIfNewer(const wchar_t* source, const wchar_t* destination) {
    // A null pointer becomes an empty path, which then fails the existence check.
    const wxString from(source ? source : L"");
    const wxString to(destination ? destination : L"");
    if (!wxFileName::FileExists(from)) {
        // The file name is outside text, so it is escaped onto one log line.
        wxLogMessage("File %s does not exist", ShowableText(from, LineBreaks::Escaped));
        return;
    }
    if (wxFileName::FileExists(to)) {
        wxDateTime sourceTime, destinationTime;
        const bool sourceKnown = wxFileName(from).GetTimes(nullptr, &sourceTime, nullptr);
        const bool destinationKnown = wxFileName(to).GetTimes(nullptr, &destinationTime, nullptr);
        // A time that cannot be read counts as earlier than any valid time.
        const bool destinationEarlier =
            !destinationKnown ? sourceKnown : sourceKnown && destinationTime < sourceTime;
        // Equal times also skip the copy.
        if (!destinationEarlier)
            return;
    }
    if (!wxCopyFile(from, to, true))
        wxLogMessage("Failed to copy file");
}

}  // namespace tneutil
