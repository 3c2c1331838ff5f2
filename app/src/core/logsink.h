// The run's log file, and the sink that turns every toolkit log record into one line of it.
#pragma once

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/longlong.h>
#include <wx/stream.h>

// Writes each toolkit log record as one line,
//   "%H:%M:%S:" "%lu T:%lu " tag text
// (record time, milliseconds since the previous line, thread id), the text as
// tneutil::SurfaceGuard shows one line (a line break, an ESC or a bidi control in it as an
// escape), and syncs the stream after every line. The outside texts in a record are made
// showable (tneutil::ShowableText, on one line) by whoever logs it, before it is formatted:
// a format's "%s" ends its argument at a NUL. Becomes the active log target when made;
// records are not passed on. When a line cannot be written, the sink says so and writes to
// standard error from then on; what the stream itself logs while writing goes straight to
// standard error.
class LogToStream : public wxLogInterposer {
public:
    // Takes ownership of the stream; null: standard error.
    explicit LogToStream(wxOutputStream* stream);
    ~LogToStream() override;

    // Whether the lines go to the stream it was made with, not to standard error.
    bool WritesToItsStream() const { return !m_toStderr; }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) override;
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override;
    void DoLogText(const wxString& text) override;

private:
    void FallBackToStderr();

    wxOutputStream* m_stream;
    wxLongLong m_lastLine;
    bool m_toStderr;
    bool m_writing = false;  // a line is on its way into the stream
};

// Whether the toolkit's records end in a log file: the active log target is the sink, and it
// writes to its file, not to standard error.
bool LoggingToFile();

// The tag of a toolkit log level: "(E): " ... "(T): ", empty for the levels without one.
wxString LogLevelTag(wxLogLevel level);

// Creates the run's log file in `dir`, "qorv-manager-<date>.log" or, when that name is
// taken, "qorv-manager-<date>-<n>.log" with the first free n, exclusively and owner-only,
// and installs the sink on it; returns its path. When no file can be created the sink
// writes to standard error, says why there, and the path is empty.
wxString InstallLogSink(const wxString& dir, const wxDateTime& day);
