/*
 * Loads and saves the manager's JSON settings and keeps the parsed document, so members the
 * program does not know are written back unchanged. LoadConfig resets the flags and takes each
 * known member only when it has the expected type. A file that does not parse is copied aside. A
 * file that cannot be read at all sets keepFile, and every later SaveConfig then fails without
 * touching it. IsUpdateCheckDue compares lastCheck with seams::now.
 */
#include "managersettingsfile.h"

#include <stdexcept>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "atomic_file.h"
#include "seams.h"
#include "settingsfile.h"
#include "tneutil/utf8.h"

namespace {

// Local time with no zone, used both to write and to parse. Changing it on one side only would
// make saved stamps stop parsing.
const char* const kStampFormat = "%Y-%m-%dT%H:%M:%S";

using tneutil::LineBreaks;

}  // namespace

ManagerConfig::ManagerConfig()
    : lastCheck(seams::now()),
      path(SettingsFilePath(wxStandardPaths::Get().GetUserDataDir().utf8_string(),
                            "qorv_manager.json")) {}

void ManagerConfig::LoadConfig() {
    // Only the flags are reset: pkcs11_lib and lastCheck keep what they held when the file does
    // not supply them.
    dirty = false;
    updatechk = true;
    keepFile = false;
    keepReason.clear();
    SettingsFileRead read = ReadSettingsFile(path);
    switch (read.state) {
    // With no file the defaults stand, and a later save creates the file.
    case SettingsFileRead::Missing: return;
    case SettingsFileRead::NotRead:
        // Nothing of it was read, so nothing could be copied aside: it stays as it is.
        keepFile = true;
        keepReason = read.reason;
        wxLogWarning("The settings file could not be read (%s); it is left as it is.",
                     tneutil::ShowableUtf8(read.reason, LineBreaks::Escaped));
        return;
    case SettingsFileRead::Blank:
    case SettingsFileRead::Invalid:
        wxLogMessage("Failed to parse config");
        wxLogDebug("%s", tneutil::ShowableUtf8(read.reason, LineBreaks::Escaped));
        KeepUnreadable(read.text);
        return;
    case SettingsFileRead::Loaded: break;
    }
    // The whole object is kept, so SaveConfig overwrites only the three known members.
    document = std::move(read.document);
    if (document["pkcs11_lib"].is_string())
        pkcs11_lib = document["pkcs11_lib"].get<std::string>();
    if (document["lastCheck"].is_string()) {
        const wxString text = tneutil::DecodeUtf8(document["lastCheck"].get<std::string>());
        wxString::const_iterator end;
        wxDateTime parsed;
        // end points past the last character parsed. A valid stamp followed by extra text is still
        // used, but the mismatch is logged.
        const bool ok = parsed.ParseFormat(text, kStampFormat, wxDefaultDateTime, &end);
        if (ok)
            lastCheck = parsed;
        if (!ok || end != text.end())
            wxLogMessage("Failed to parse date");
    }
    // Only an explicit false turns checks off; a missing or non-boolean value keeps the default of
    // true.
    if (document["updatechk"].is_boolean() && !document["updatechk"].get<bool>())
        updatechk = false;
}

void ManagerConfig::KeepUnreadable(const std::string& content) {
    // Try 0 gives "<path>.unreadable" and later tries "-1", "-2" and so on, so an earlier copy is
    // never overwritten.
    const FileNames names = [this](unsigned n) {
        return path + ".unreadable" + (n == 0 ? std::string() : "-" + std::to_string(n));
    };
    try {
        const std::string kept = WriteNewFile(names, content);
        wxLogWarning("The settings file could not be read; it was kept as \"%s\".",
                     tneutil::ShowableUtf8(kept, LineBreaks::Escaped));
    } catch (const std::exception& e) {
        // With no copy aside, the original holds the only record of its content, so saves are
        // blocked from then on.
        keepFile = true;
        keepReason = e.what();
        wxLogWarning("The settings file could not be read nor copied aside (%s); it is left "
                     "as it is.",
                     tneutil::ShowableUtf8(e.what(), LineBreaks::Escaped));
    }
}

bool ManagerConfig::SaveConfig() {
    error.clear();
    try {
        // Throwing routes the refusal through the same catch, so `error` and the log both get the
        // reason.
        if (keepFile)
            throw std::runtime_error(path + ": " + keepReason + "; the file is left as it is");
        // A document that never loaded (for example after a missing file) becomes an empty object,
        // so the members below can be set.
        if (!document.is_object())
            document = nlohmann::json::object();
        document["pkcs11_lib"] =
            pkcs11_lib.empty() ? nlohmann::json(nullptr) : nlohmann::json(pkcs11_lib);
        document["updatechk"] = updatechk;
        document["lastCheck"] = lastCheck.Format(kStampFormat).utf8_string();
        ReplaceFileAtomically(path, document.dump());
        // Reached only when the replace did not throw, so a failed write leaves dirty set.
        dirty = false;
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        wxLogMessage("Failed to save config");
        wxLogMessage("%s", tneutil::ShowableUtf8(e.what(), LineBreaks::Escaped));
        return false;
    }
}

bool ManagerConfig::IsUpdateCheckDue() const {
    if (!updatechk)
        return false;
    const wxDateTime now = seams::now();
    wxDateTime weekAgo = now;
    weekAgo.Add(wxDateSpan(0, 0, -1, 0));
    // Due when lastCheck is more than a week before now, or later than now. For example, a check
    // stamped a month ahead by a wrong clock counts as due at once.
    return weekAgo > lastCheck || lastCheck > now;
}
