/*
 * Writes wxWidgets log records as lines to an owned output stream. The stream is a per-day file,
 * or standard error when that file cannot be opened. Each line carries the time of day, the
 * milliseconds since the previous line, the thread id, a level tag and the text, and the stream is
 * synced after every line. InstallLogSink opens the stream and creates the LogToStream that owns
 * it.
 */
#include "logsink.h"

#include <cstdio>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/txtstrm.h>
#include <wx/wfstream.h>

namespace {

// Standard error as a stream; leaves the descriptor open when the stream goes.
class StderrStream : public wxFFileOutputStream {
public:
    StderrStream() : wxFFileOutputStream(stderr) {}
    // Detaching keeps the file object from closing stderr when the stream is destroyed.
    ~StderrStream() override { m_file->Detach(); }
    // Only flushes, so the Close in ~LogToStream leaves stderr open; the comma expression returns
    // true.
    bool Close() override { return Sync(), true; }
};

}  // namespace

LogToStream::LogToStream(wxOutputStream* stream)
    : m_stream(stream), m_lastLine(wxGetLocalTimeMillis()) {}

LogToStream::~LogToStream() {
    m_stream->Sync();
    m_stream->Close();
    delete m_stream;
}

wxString LogLevelTag(wxLogLevel level) {
    switch (level) {
    case wxLOG_Error: return "(E): ";
    case wxLOG_Warning: return "(W): ";
    case wxLOG_Message: return "(M): ";
    case wxLOG_Info: return "(I): ";
    case wxLOG_Debug: return "(D): ";
    case wxLOG_Trace: return "(T): ";
    default: return wxString();
    }
}

void LogToStream::DoLogRecord(wxLogLevel level, const wxString& text,
                              const wxLogRecordInfo& info) {
    const wxDateTime stamp(wxLongLong(info.timestampMS));
    // Only the low 32 bits are compared, and unsigned subtraction wraps, so the interval stays
    // right across a wrap: last 4294967290, now 5 gives 11.
    const uint32_t interval = static_cast<uint32_t>(wxGetLocalTimeMillis().GetLo()) -
                              static_cast<uint32_t>(m_lastLine.GetLo());
    wxString line = stamp.Format("%H:%M:%S:");
    line += wxString::Format("%lu T:%lu ", static_cast<unsigned long>(interval),
                             static_cast<unsigned long>(info.threadId));
    line += LogLevelTag(level);
    line += text;
    DoLogTextAtLevel(level, line);
    // Taken after the write, so the next interval counts from the end of this line.
    m_lastLine = wxGetLocalTimeMillis();
}

void LogToStream::DoLogTextAtLevel(wxLogLevel, const wxString& text) {
    DoLogText(text);
}

void LogToStream::DoLogText(const wxString& text) {
    wxTextOutputStream out(*m_stream);
    out << text << '\n';
    m_stream->Sync();
}

wxString ChooseLogFileName(const wxString& dir, const wxDateTime& day) {
    const wxString date = day.Format("%Y-%m-%d");
    const wxString sep(wxFileName::GetPathSeparators()[0]);
    wxString path = dir + sep + wxString::Format("qorv-manager-%s.log", date);
    // The first free name wins: if the plain name and its "-1" form both exist, the result ends in
    // "-2.log".
    for (int n = 1; wxFileName::FileExists(path); ++n)
        path = dir + sep + wxString::Format("qorv-manager-%s-%d.log", date, n);
    return path;
}

void InstallLogSink(const wxString& path) {
    wxOutputStream* stream = nullptr;
    {
        wxLogNull quiet;  // the failure is reported below, through the sink
        auto* file = new wxFileOutputStream(path);
        if (file->IsOk())
            stream = file;
        else
            delete file;
    }
    // The fallback keeps logging alive when the file cannot be opened.
    new LogToStream(stream ? stream : new StderrStream);
    if (stream == nullptr)
        wxLogError("Cannot open the log file \"%s\"; logging to standard error.", path);
}
