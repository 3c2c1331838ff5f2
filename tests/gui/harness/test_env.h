// The private surroundings of one GUI test: its own HOME (and so its own per-user data
// directory and home-directory seam), with the program's seams put back to their real
// behaviour when it ends.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

#include "file_text.h"
#include "seams.h"
#include "uiseams.h"

namespace qorvtest {

class TestEnv {
public:
    // A fresh temporary HOME, with the program's data directory made in it as start-up
    // makes it, unless `withDataDir` is false.
    explicit TestEnv(bool withDataDir = true);
    ~TestEnv();  // removes it and restores the seams

    TestEnv(const TestEnv&) = delete;
    TestEnv& operator=(const TestEnv&) = delete;

    const std::string& home() const { return m_home; }
    // The program's per-user data directory under this HOME (not created here).
    wxString dataDir() const;
    std::string settingsPath() const;
    // The log files in the data directory, sorted by name.
    std::vector<std::string> logFiles() const;

    // Fixes the clock seam at `when`.
    void SetClock(const wxDateTime& when);
    // Routes the browser launcher into `opened` (each URL appended).
    void RecordBrowser(std::vector<wxString>* opened);
    // Answers the file prompt with `path` (empty: cancelled), recording each prompt.
    void AnswerFilePrompts(const wxString& path, std::vector<seams::FilePrompt>* asked = nullptr);
    // Makes the FIDO device source report `devices`.
    void SetFidoDevices(std::vector<seams::FidoDevice> devices);

private:
    std::string m_home;
    std::string m_oldHome;
    decltype(seams::now) m_now;
    decltype(seams::listFidoDevices) m_listFido;
    decltype(seams::homeDir) m_homeDir;
    decltype(seams::launchBrowser) m_browser;
    decltype(seams::promptForFile) m_prompt;
};

}  // namespace qorvtest
