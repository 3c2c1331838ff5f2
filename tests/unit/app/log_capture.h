// Collects the toolkit log records of a test (level and text) instead of showing them.
#pragma once

#include <string>
#include <utility>
#include <vector>
#include <wx/log.h>

class LogCapture : public wxLog {
public:
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }

    std::vector<std::pair<wxLogLevel, std::string>> records;

    bool Contains(wxLogLevel level, const std::string& text) const {
        for (const auto& r : records)
            if (r.first == level && r.second == text)
                return true;
        return false;
    }

protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        records.emplace_back(level, text.utf8_string());
    }

private:
    wxLog* m_previous;
};
