/*
 * Formats each toolkit log record into one timed line and writes it to a stream the sink owns,
 * switching to standard error once a write fails. InstallLogSink creates the dated, owner-only log
 * file and makes the sink on it. The sink becomes the active target when it is made. m_writing
 * marks a write, close or swap in progress, so any record logged meanwhile goes straight to
 * standard error instead of back into the stream.
 */
#include "logsink.h"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <wx/filename.h>
#include <wx/thread.h>
#include <wx/wfstream.h>

#include "atomic_file.h"
#include "tneutil/utf8.h"

namespace {

// Standard error as a stream; leaves the descriptor open when the stream goes.
class StderrStream : public wxFFileOutputStream {
public:
    StderrStream() : wxFFileOutputStream(stderr) {}
    // Detaches the FILE so that the base destructor does not close the process's standard error.
    ~StderrStream() override { m_file->Detach(); }
    // Close only flushes, so standard error stays usable after the sink drops or replaces this
    // stream.
    bool Close() override { return Sync(), true; }
};

}  // namespace

// A null stream means standard error from the start, and m_toStderr then rules out any fallback in
// DoLogText.
LogToStream::LogToStream(wxOutputStream* stream)
    : m_stream(stream ? stream : new StderrStream),
      m_lastLine(wxGetLocalTimeMillis()),
      m_toStderr(stream == nullptr) {}

LogToStream::~LogToStream() {
    m_writing = true;  // what closing the stream logs goes to standard error
    m_stream->Sync();
    m_stream->Close();
    delete m_stream;
}

bool LoggingToFile() {
    // Null when the active target is some other logger, so only this sink writing to its own
    // stream counts.
    const auto* sink = dynamic_cast<const LogToStream*>(wxLog::GetActiveTarget());
    return sink != nullptr && sink->WritesToItsStream();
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

void LogToStream::DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo& info) {
    const wxDateTime stamp(wxLongLong(info.timestampMS));
    // Both times are cut to their low 32 bits and subtracted unsigned, so a wrap of the low word
    // still gives the right gap. For example, last 0xFFFFFFF0 and now 0x10 gives 32 ms.
    const uint32_t interval = static_cast<uint32_t>(wxGetLocalTimeMillis().GetLo()) -
                              static_cast<uint32_t>(m_lastLine.GetLo());
    wxString line = stamp.Format("%H:%M:%S:");
    line += wxString::Format("%lu T:%lu ", static_cast<unsigned long>(interval),
                             static_cast<unsigned long>(info.threadId));
    line += LogLevelTag(level);
    line += tneutil::SurfaceGuard(text, tneutil::LineBreaks::Escaped);
    DoLogTextAtLevel(level, line);
    // Taken after the write, so the time spent writing is not counted into the next line's
    // interval.
    m_lastLine = wxGetLocalTimeMillis();
}

void LogToStream::DoLogTextAtLevel(wxLogLevel, const wxString& text) {
    // The level tag is already in the line, so every level takes the same path.
    DoLogText(text);
}

void LogToStream::DoLogText(const wxString& text) {
    const std::string line = (text + '\n').utf8_string();
    if (m_writing) {
        // The stream reports its own failure: through the stream it would never end.
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    m_writing = true;
    bool written = m_stream->WriteAll(line.data(), line.size());
    m_stream->Sync();
    // Sync can fail after WriteAll succeeded, so the stream's state after syncing decides as well.
    written = written && m_stream->IsOk();
    m_writing = false;
    // Falls back only once. When the sink already writes to standard error, a failed line is
    // dropped and not retried.
    if (!written && !m_toStderr) {
        FallBackToStderr();
        // The retry now goes to standard error with m_toStderr set, so this recursion stops after
        // one level.
        DoLogText(text);
    }
}

void LogToStream::FallBackToStderr() {
    // Set so that anything Close logs reaches standard error, not the stream being deleted.
    m_writing = true;
    m_stream->Close();
    delete m_stream;
    m_stream = new StderrStream;
    m_toStderr = true;
    m_writing = false;
    // Logged after the switch, so this notice passes through DoLogRecord and lands on standard
    // error.
    wxLogError("Writing the log file failed; logging to standard error.");
}

wxString InstallLogSink(const wxString& dir, const wxDateTime& day) {
    const wxString date = day.Format("%Y-%m-%d");
    const wxString folder = dir + wxFileName::GetPathSeparator();
    // Maps a try number to a candidate path: 0 gives the plain dated name, and n gives the "-n"
    // suffix.
    const FileNames names = [&](unsigned n) {
        const wxString name =
            n == 0 ? wxString::Format("qorv-manager-%s.log", date)
                   : wxString::Format("qorv-manager-%s-%d.log", date, static_cast<int>(n));
        // Converted with the file-name encoding, the same conversion the return uses to turn the
        // path back.
        return std::string((folder + name).fn_str());
    };
    std::string path;
    wxString failure;
    wxOutputStream* stream = nullptr;
    try {
        stream = new wxFileOutputStream(CreateNewFile(names, 0600, path));
    } catch (const std::runtime_error& e) {
        failure = tneutil::ShowableUtf8(e.what(), tneutil::LineBreaks::Escaped);  // names the file
    }
    // Made even when no file opened, so records still reach standard error. The sink becomes the
    // active target and is not deleted here.
    new LogToStream(stream);
    if (stream == nullptr) {
        // Logged through the new sink, so the reason appears on standard error.
        wxLogError("Cannot open the log file %s; logging to standard error.", failure);
        return wxString();
    }
    return wxString(path.c_str(), *wxConvFileName);
}
