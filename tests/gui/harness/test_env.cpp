/*
 * Gives one test its own surroundings: a fresh temporary directory becomes $HOME, and the
 * program's function-object seams are swapped for fixed answers, then put back. The constructor
 * copies every seam it replaces before changing any, and the destructor assigns those copies back,
 * whatever the test set in between. The setters below only change a seam's target. The
 * data-directory paths come from the toolkit's standard paths, which resolve under the new HOME,
 * as the harness test checks.
 */
#include "test_env.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <wx/stdpaths.h>

namespace fs = std::filesystem;

namespace qorvtest {

// The real seams are copied here, before the body replaces them, so that the destructor can assign
// these copies back.
TestEnv::TestEnv(bool withDataDir)
    : m_now(seams::now),
      m_listFido(seams::listFidoDevices),
      m_homeDir(seams::homeDir),
      m_browser(seams::launchBrowser),
      m_prompt(seams::promptForFile) {
    const char* old = std::getenv("HOME");
    // An unset HOME is saved as an empty string, so the destructor then sets HOME to empty rather
    // than unsetting it.
    m_oldHome = old ? old : "";
    std::string pattern = (fs::temp_directory_path() / "qorv-gui-XXXXXX").string();
    // mkdtemp replaces the six X's in place with a unique suffix and creates the directory;
    // pattern.data() is writable since C++17.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary HOME");
    m_home = pattern;
    // HOME is set before any path is asked for, so the per-user data directory resolves inside the
    // temporary home.
    setenv("HOME", m_home.c_str(), 1);
    // The program prefers the password database's home, the machine's real one, to $HOME.
    seams::homeDir = [home = m_home] { return home + "/"; };
    // Nothing may reach a real browser or file chooser unless a test asks for it.
    seams::launchBrowser = [](const wxString&) { return false; };
    seams::promptForFile = [](const seams::FilePrompt&) { return wxString(); };
    seams::listFidoDevices = [] { return std::vector<seams::FidoDevice>(); };
    // Only the one level under the existing home is made, so create_directory is enough.
    if (withDataDir)
        fs::create_directory(dataDir().utf8_string());
}

TestEnv::~TestEnv() {
    seams::now = m_now;
    seams::listFidoDevices = m_listFido;
    seams::homeDir = m_homeDir;
    seams::launchBrowser = m_browser;
    seams::promptForFile = m_prompt;
    setenv("HOME", m_oldHome.c_str(), 1);
    std::error_code ignored;
    // Errors are ignored so the destructor never throws; the data directory and anything the test
    // wrote go with the home.
    fs::remove_all(m_home, ignored);
}

wxString TestEnv::dataDir() const {
    return wxStandardPaths::Get().GetUserDataDir();
}

std::string TestEnv::settingsPath() const {
    return dataDir().utf8_string() + "/qorv_manager.json";
}

std::vector<std::string> TestEnv::logFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With ec, a missing data directory gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(dataDir().utf8_string(), ec)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 checks only the prefix.
        if (name.rfind("qorv-manager-", 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void TestEnv::SetClock(const wxDateTime& when) {
    // Every call returns the same moment until the seam is set again or restored.
    seams::now = [when] { return when; };
}

void TestEnv::RecordBrowser(std::vector<wxString>* opened) {
    // The vector must outlive the seam; returning true reports the launch as done.
    seams::launchBrowser = [opened](const wxString& url) {
        opened->push_back(url);
        return true;
    };
}

void TestEnv::AnswerFilePrompts(const wxString& path, std::vector<seams::FilePrompt>* asked) {
    // asked may be null, in which case prompts are answered but not recorded.
    seams::promptForFile = [path, asked](const seams::FilePrompt& prompt) {
        if (asked)
            asked->push_back(prompt);
        return path;
    };
}

void TestEnv::SetFidoDevices(std::vector<seams::FidoDevice> devices) {
    seams::listFidoDevices = [devices] { return devices; };
}

}  // namespace qorvtest
