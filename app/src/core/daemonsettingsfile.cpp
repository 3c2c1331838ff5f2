/*
 * Loads and saves the daemon connection settings kept as JSON under the home directory. LoadConfig
 * reads the file through ReadSettingsFile and copies its "transport" object into the public
 * fields, recording in m_unreadable and m_transportUnread what it could not take. SaveConfig uses
 * that state to decide whether a write could lose settings, merges the fields back into the last
 * document read and replaces the file atomically. LoadConfig has to run first: without it
 * `document` is null, and a save writes an object holding only "transport". ParseDaemonPort checks
 * a port the user typed.
 */
#include "daemonsettingsfile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <wx/intl.h>
#include <wx/string.h>

#include "atomic_file.h"
#include "paths.h"
#include "seams.h"
#include "settingsfile.h"
#include "tneutil/utf8.h"

using nlohmann::json;

namespace {

// A JSON number as a port: the fraction dropped, -1 when it does not fit an int.
int PortOf(const json& number) {
    const double value = number.get<double>();
    // The fraction is dropped toward zero: 8443.7 gives 8443, while 3e9 lies outside int and gives
    // -1.
    if (!(value >= INT_MIN && value <= INT_MAX))
        return -1;
    return static_cast<int>(value);
}

std::string DirectoryOf(const std::string& path) {
    // With no '/', rfind gives npos, and substr(0, npos) returns the whole path.
    return path.substr(0, path.rfind('/'));
}

// Nothing is there, not even a dangling link.
bool NoFileAt(const std::string& path) {
    struct stat st;
    // Any other lstat failure, such as EACCES, counts as something being there.
    return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

LibConfig::LibConfig(varkel::ILogTarget* logTarget) : logTarget(logTarget) {
    const std::string home = seams::homeDir();
    // Without a home directory `path` stays empty, and both LoadConfig and SaveConfig check for
    // that first.
    if (!home.empty())
        path = SettingsFilePath(home + ".qorv", "qorvconfig.json");
}

void LibConfig::LoadConfig() {
    if (path.empty()) {
        logTarget->log(varkel::ILogTarget::Warning,
                       std::string("No home directory: no daemon settings to read"));
        return;
    }
    SettingsFileRead read = ReadSettingsFile(path);
    if (read.state == SettingsFileRead::Missing)
        return;
    if (read.state == SettingsFileRead::Blank) {
        // Nothing to keep: saving over an empty file loses nothing.
        logTarget->log(varkel::ILogTarget::Error, std::string("Failed to parse lib config"));
        return;
    }
    if (read.state != SettingsFileRead::Loaded) {
        // As long as this is set, SaveConfig refuses to write over the file. A later successful
        // load clears it.
        m_unreadable = read.reason;
        logTarget->log(varkel::ILogTarget::Error,
                       "Failed to parse lib config: " + tneutil::ShowableLine(read.reason));
        return;
    }
    document = std::move(read.document);
    m_unreadable.clear();

    const json none;
    const json& transport = document.is_object() ? document.value("transport", none) : none;
    m_transportUnread = !transport.is_object() && !transport.is_null();
    if (!transport.is_object()) {
        address.clear();
        port = -1;
        cacertbundle.clear();
        return;
    }
    const json& a = transport.value("address", none);
    const json& p = transport.value("port", none);
    // An object without a string address or a numeric port leaves the fields as they were and is
    // marked unread. A save with an empty address then keeps it rather than clearing it.
    if (!a.is_string() || !p.is_number()) {
        m_transportUnread = true;
        return;
    }
    port = PortOf(p);
    address = a.get<std::string>();
    const json& ca = transport.value("cacertbundle", none);
    // A cacertbundle that is not a string is only logged, and the field keeps its earlier value.
    if (ca.is_string())
        cacertbundle = ca.get<std::string>();
    else
        logTarget->log(varkel::ILogTarget::Error, std::string("Failed to parse lib config"));
}

bool LibConfig::SaveConfig() {
    const auto fail = [this](const wxString& reason) {
        error = reason.utf8_string();
        logTarget->log(varkel::ILogTarget::Error,
                       "Failed to save lib config: " + tneutil::ShowableLine(error));
        return false;
    };
    error.clear();
    if ((path.empty() || !m_unreadable.empty()) && address.empty()) {
        // Nothing to store, and nothing this program could show may be cleared.
        logTarget->log(varkel::ILogTarget::Warning, std::string("Lib config left as it is"));
        return true;
    }
    if (address.empty() && NoFileAt(path))
        return true;  // nothing set and nothing to clear: no file and no directory is made
    if (path.empty())
        return fail(_("There is no home directory to keep the daemon settings in."));
    if (!m_unreadable.empty()) {
        return fail(wxString::Format(
            _("%s could not be read (%s). It was left unchanged so that none of its settings "
              "are lost: correct or remove it, then save again."),
            tneutil::DecodeUtf8(path), tneutil::DecodeUtf8(m_unreadable)));
    }

    json updated = document.is_object() ? document : json::object();
    json& transport = updated["transport"];  // a missing one is written as null
    if (!address.empty()) {
        if (!transport.is_object())
            transport = json::object();
        // Only these three members are set, so any other members of an existing transport object
        // stay.
        transport["port"] = port;
        transport["address"] = address;
        transport["cacertbundle"] = cacertbundle;
    } else if (transport.is_object() && !m_transportUnread) {
        transport = json::object();  // settings this program could not read stay as they are
    }
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8, for example an address holding stray
        // bytes. Nothing has been written at that point.
        text = updated.dump(4) + "\n";
    } catch (const json::exception& e) {
        return fail(tneutil::DecodeUtf8(e.what()));
    }

    const std::string dir = DirectoryOf(path);
    // errno is read at once, before any other call can change it.
    if (!DirExists(dir.c_str()) && MakeDir(dir.c_str()) != 0) {
        const wxString why(std::strerror(errno));
        return fail(wxString::Format(_("Cannot create the directory %s: %s"),
                                     tneutil::DecodeUtf8(dir), why));
    }
    try {
        ReplaceFileAtomically(path, text, 0644);
    } catch (const std::exception& e) {
        return fail(tneutil::DecodeUtf8(e.what()));
    }
    // The document is replaced only once the write succeeds, so after a failed save it still
    // matches the file.
    document = std::move(updated);
    // With an address, the transport now holds the fields and is no longer unread. With an empty
    // address, an unread transport was left in place and stays marked.
    m_transportUnread = m_transportUnread && address.empty();
    return true;
}

// Digits only, so a sign or a blank fails. The check after each digit stops before overflow:
// "65536" fails at its last digit. "08080" gives 8080, and "0" fails the lower bound.
std::optional<int> ParseDaemonPort(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
        if (port > 65535)
            return std::nullopt;
    }
    if (port < 1)
        return std::nullopt;
    return port;
}
