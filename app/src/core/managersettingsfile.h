// The manager's own settings, kept in "qorv_manager.json" in the per-user data directory.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <wx/datetime.h>

class ManagerConfig {
public:
    std::string pkcs11_lib;   // the module chosen by the user (UTF-8); empty: default search
    wxDateTime lastCheck;     // the last start-up update check (local time)
    bool updatechk = true;    // check for software updates at start
    bool dirty = false;       // changed and not saved yet
    std::string path;         // the settings file (UTF-8)
    nlohmann::json document;  // the file's document; members the program does not know survive
    bool keepFile = false;    // did not load and could not be copied aside: never replaced
    std::string keepReason;   // why, when keepFile is set (UTF-8)
    std::string error;        // why the last save failed (UTF-8)

    ManagerConfig();  // path in the per-user data directory, lastCheck now; no file access

    // Reads the file (ReadSettingsFile); a missing file is no error. A file that does not
    // load (blank, not JSON, not an object, nested too deeply) changes nothing but is copied
    // aside first, as "<path>.unreadable" (or "<path>.unreadable-<n>", never over an earlier
    // copy), and the log says where. One that cannot be read (not a regular file, too large,
    // unreadable) is left as it is and never replaced. Never throws; failures are logged.
    // Both remove the temporary files that saves killed midway left beside the file.
    void LoadConfig();
    // Replaces the file atomically (temporary file and rename), so a failed write keeps the
    // old file. Clears `dirty` only on success. Never throws: false, with the reason in
    // `error` and in the log, when the file was not written.
    bool SaveConfig();
    // Checking is on, and the last check lies more than seven days back or in the future
    // (a clock that was wrong once must not stop the checks until that date).
    bool IsUpdateCheckDue() const;

private:
    void KeepUnreadable(const std::string& content);
};
