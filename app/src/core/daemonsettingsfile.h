// The networked Qorv daemon's connection settings: "qorvconfig.json" in the directory ".qorv"
// of the user's home, a file that the maker's module reads too. Its "transport" object holds
// "address", "port" and "cacertbundle"; every other member of the file is the module's own
// and survives a save.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "logtarget.h"

class LibConfig {
public:
    std::string address;            // the daemon's host name or address (UTF-8); empty: none
    int port = -1;                  // -1: unset
    std::string cacertbundle;       // the CA file (PEM) that verifies the daemon (UTF-8)
    varkel::ILogTarget* logTarget;  // not owned; receives load and save failures
    std::string path;               // the file; empty when the user has no home directory
    nlohmann::json document;        // the file as last read or written
    std::string error;  // why the last save failed (UTF-8, file names as they are, not escaped)

    // Finds the file (through seams::homeDir); touches nothing on disk.
    explicit LibConfig(varkel::ILogTarget* logTarget);

    // Reads the file (ReadSettingsFile) into `document` and the fields. A missing file leaves
    // the defaults; one that cannot be read (not a regular file, too large, unreadable) is
    // never written over.
    void LoadConfig();
    // Puts the fields into the document and replaces the file atomically, making its
    // directory when missing. An empty address clears the daemon settings that were read;
    // it leaves alone what could not be read, and writes nothing when there is no file, no
    // home directory or the file was not read as a JSON object. A daemon address over such a
    // file is refused (its other settings would be lost), as is one without a home directory.
    // False, with the reason in `error`, when the file was not written; it is unchanged then.
    // Both remove the temporary files that saves killed midway left beside the file.
    bool SaveConfig();

private:
    std::string m_unreadable;        // why the file could not be read; empty when it could
    bool m_transportUnread = false;  // "transport" holds what the fields could not take
};

// The daemon port typed as `text`: decimal digits giving 1 to 65535.
std::optional<int> ParseDaemonPort(const std::string& text);
