// The manager's own settings, kept in "qorv_manager.json" in the per-user data directory.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <wx/datetime.h>

class ManagerConfig {
public:
    std::string pkcs11_lib;  // the module chosen by the user (UTF-8); empty: default search
    wxDateTime lastCheck;    // the last start-up update check (local time)
    bool updatechk = true;   // check for software updates at start
    bool dirty = false;      // changed and not saved yet
    std::string path;        // the settings file (UTF-8)
    nlohmann::json document; // the file's document; members the program does not know survive

    ManagerConfig();  // path in the per-user data directory, lastCheck now; no file access

    // Reads the file; a missing file is no error. Never throws; failures are logged.
    void LoadConfig();
    // Replaces the file atomically (temporary file and rename), so a failed write keeps the
    // old file. Clears `dirty` only on success. Never throws; failures are logged.
    void SaveConfig();
    // Checking is on and the last check lies more than seven days back.
    bool IsUpdateCheckDue() const;
};
