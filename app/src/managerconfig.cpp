/*
 * Keeps the manager's settings as one JSON document: LoadConfig parses the file into `document`
 * and copies the known members out, and SaveConfig writes them back into that same document before
 * replacing the file. The constructor only fixes the path and sets lastCheck to now, so LoadConfig
 * has to run before the members reflect the file. IsUpdateCheckDue uses updatechk and lastCheck as
 * loaded or as changed since.
 */
#include "managerconfig.h"

#include <fstream>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "atomic_file.h"
#include "seams.h"

namespace {

// Local time with no zone or fractions; loading and saving share this pattern, so a saved stamp
// parses back.
const char* const kStampFormat = "%Y-%m-%dT%H:%M:%S";

}  // namespace

ManagerConfig::ManagerConfig() : lastCheck(seams::now()) {
    const wxString file = wxStandardPaths::Get().GetUserDataDir() +
                          wxFileName::GetPathSeparators()[0] + "qorv_manager.json";
    path = file.utf8_string();
}

void ManagerConfig::LoadConfig() {
    // The defaults are reset before the file is opened, so a missing or broken file leaves
    // checking on.
    dirty = false;
    updatechk = true;
    std::ifstream in(path);
    if (!in)
        return;
    try {
        in >> document;
        // A document that is valid JSON but not an object makes this lookup throw, and the catch
        // below handles it.
        if (document["pkcs11_lib"].is_string())
            pkcs11_lib = document["pkcs11_lib"].get<std::string>();
        if (document["lastCheck"].is_string()) {
            const wxString text = wxString::FromUTF8(document["lastCheck"].get<std::string>());
            wxString::const_iterator end;
            wxDateTime parsed;
            const bool ok = parsed.ParseFormat(text, kStampFormat, wxDefaultDateTime, &end);
            if (ok)
                lastCheck = parsed;
            // A stamp with extra characters after it still sets lastCheck from the part that
            // matched, and is logged.
            if (!ok || end != text.end())
                wxLogMessage("Failed to parse date");
        }
        if (document["updatechk"].is_boolean() && !document["updatechk"].get<bool>())
            updatechk = false;
    } catch (const std::exception& e) {
        wxLogMessage("Failed to parse config");
        wxLogDebug("%s", e.what());
    }
}

void ManagerConfig::SaveConfig() {
    try {
        if (!document.is_object())
            document = nlohmann::json::object();
        // An empty module is stored as null, and LoadConfig, which takes only strings, reads it
        // back as empty.
        document["pkcs11_lib"] =
            pkcs11_lib.empty() ? nlohmann::json(nullptr) : nlohmann::json(pkcs11_lib);
        document["updatechk"] = updatechk;
        document["lastCheck"] = lastCheck.Format(kStampFormat).utf8_string();
        ReplaceFileAtomically(path, document.dump());
        dirty = false;
    } catch (const std::exception& e) {
        wxLogMessage("Failed to save config");
        wxLogMessage("%s", e.what());
    }
}

bool ManagerConfig::IsUpdateCheckDue() const {
    if (!updatechk)
        return false;
    wxDateTime weekAgo = seams::now();
    // wxDateSpan's arguments are years, months, weeks and days, so this goes back one week; with
    // the strict comparison, a check exactly seven days old is not yet due.
    weekAgo.Add(wxDateSpan(0, 0, -1, 0));
    return weekAgo > lastCheck;
}
