// Captures the toolkit's log records of a test.
#pragma once

#include <string>
#include <vector>
#include <wx/log.h>

// Has equality so that records compare in EXPECT_EQ and in vector comparisons.
struct LogLine {
    wxLogLevel level;
    std::string text;
    bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};

class LogCapture : public wxLog {
public:
    // Makes itself the active log target and restores the previous target when destroyed. Nested
    // captures must therefore end in reverse order.
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    const std::vector<LogLine>& records() const { return m_records; }
    bool contains(wxLogLevel level, const std::string& text) const {
        for (const auto& r : m_records)
            if (r.level == level && r.text == text)
                return true;
        return false;
    }
    std::vector<LogLine> atLevel(wxLogLevel level) const {
        std::vector<LogLine> out;
        for (const auto& r : m_records)
            if (r.level == level)
                out.push_back(r);
        return out;
    }

protected:
    // Stores only the level and the UTF-8 text. Records are not passed on to the previous target.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        m_records.push_back({level, msg.utf8_string()});
    }

private:
    wxLog* m_previous;
    std::vector<LogLine> m_records;
};
