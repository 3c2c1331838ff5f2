/*
 * Talks to the update server: a version check, update and domain sessions, prompt answers and
 * certificate requests, each failure thrown through Fail. A session request reads a reply whose
 * "commands" object is either final at once or, when the reply carries a session text, leads to
 * freeing the device from the module and running RunCommandLoop. That loop performs commands and
 * posts results until PerformCommands stops. JsonCommandsToC then turns the last commands into the
 * caller's message and flags, and JoinDomain hands back the session so SendPromptResponse can
 * continue it.
 */
#include "UpdateRPC.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "cryptoki_bracket.h"
#include "qorv.h"
#include "server_settings.h"
#include "tneutil/exception.h"
#include "tneutil/utf8.h"

using nlohmann::json;

namespace {

const char* const kDeviceInUse = "The device is in use by another operation.";

// Being [[noreturn]] lets callers such as GetCert's catch block end without returning a value.
[[noreturn]] void Fail(const wxString& text) {
    throw tneutil::Exception(text, -1);
}

// A session text goes into a request header: printable ASCII only.
bool IsValidSession(const std::string& session) {
    for (unsigned char c : session) {
        // Rejects space, control bytes and anything outside ASCII; an empty session passes here
        // and is refused by the caller.
        if (c < 0x21 || c > 0x7e)
            return false;
    }
    return true;
}

// Frees the device's raw port from the module before the relay uses it.
void FinalizeModule() {
    if (!g_pFunctionList || !g_pFunctionList->C_Finalize)
        Fail(kFunctionNotAvailable);
    // A false result is reported as the device being in use.
    if (!FinalizeUnlessHeld())
        Fail(kDeviceInUse);
}

std::string TrimTrailing(std::string text) {
    // find_last_not_of gives npos for all-blank text, and npos + 1 wraps to 0, so such text
    // becomes empty; "AB12  \n" becomes "AB12".
    text.erase(text.find_last_not_of(" \n\r\t") + 1);
    return text;
}

}  // namespace

UpdateRPC::UpdateRPC(int eventId) : QorvRPC(eventId) {
    baseUrl = GetServerSettings().baseUrl + "/updates";
}

bool UpdateRPC::CheckVersion(std::string& updateUrl) {
    curl->SetURL(baseUrl + "/version?version=" + version);
    wxMemoryOutputStream out;
    const CURLcode code = Transfer("", "", out);
    if (code != CURLE_OK)
        Fail(wxString::Format("Update check failed: %s", curl->GetErrorText(code)));
    const long status = curl->GetResponseCode();
    const wxString failed = wxString::Format(
        "Update check failed - error %ld encountered while communicating with the server.", status);
    // Anything but a 200 with a body fails, with the status in the text.
    if (status != 200 || out.GetSize() == 0)
        Fail(failed);
    json reply = ReadReply(out);
    if (!reply.is_object())
        Fail(failed);
    // A missing or non-boolean versionOk counts as no update, and so does true; only an explicit
    // false goes on to read the URL.
    if (!reply["versionOk"].is_boolean() || reply["versionOk"].get<bool>())
        return false;
    if (!reply["updateUrl"].is_string())
        Fail(failed);
    updateUrl = reply["updateUrl"].get<std::string>();
    return true;
}

std::string UpdateRPC::SessionUrl(const char* path, const std::string& sn) {
    // Only the serial number is URL-escaped; the version is appended as it stands.
    return baseUrl + path + "?version=" + version + "&sn=" + curl->UrlEscape(sn);
}

std::string UpdateRPC::RunUpdateSession(const std::string& url, std::string& message,
                                        bool& updateAvailable, bool& error, bool& prompt) {
    curl->SetURL(url);
    prompt = false;
    wxMemoryOutputStream out;
    const CURLcode code = Transfer("", "", out);
    if (code != CURLE_OK)
        Fail(wxString::Format(_("Update failed: %s"), curl->GetErrorText(code)));
    const long status = curl->GetResponseCode();
    if (status != 200)
        Fail(wxString::Format(_("Update failed, server error: %ld"), status));
    json reply = ReadReply(out);
    if (!reply.is_object() || !reply["commands"].is_object())
        Fail(kUnparsableResponse);
    json commands = std::move(reply["commands"]);

    std::string session;
    // Without a session text, the first reply's commands are final and go straight to
    // JsonCommandsToC.
    if (reply["session"].is_string()) {
        session = reply["session"].get<std::string>();
        if (session.empty() || !IsValidSession(session))
            Fail(kUnparsableResponse);
        // The module is finalized only for a session that will run commands, and this throws
        // kDeviceInUse when it cannot be.
        FinalizeModule();
        json results;
        RunCommandLoop(session, commands, results);
    }
    JsonCommandsToC(commands, message, updateAvailable, error, prompt);
    return session;
}

void UpdateRPC::RunCommandLoop(const std::string& session, json& commands, json& results) {
    StartSessionClock();
    unsigned roundTrips = 0;
    while (PerformCommands(commands, results)) {
        if (commands["message"].is_string())
            SendUpdateEvent(commands["message"].get<std::string>());
        // E.g. with maxRoundTrips 3, the fourth pass through the loop fails with kEndlessSession
        // before anything is posted.
        if (++roundTrips > GetServerSettings().maxRoundTrips)
            Fail(kEndlessSession);
        CheckSession();
        // PostResults refills `commands` by reference with the server's next round, which must be
        // an object for PerformCommands.
        PostResults(session, commands, results);
        if (!commands.is_object())
            Fail(kUnparsableResponse);
    }
}

bool UpdateRPC::CheckForUpdate(const std::string& sn, std::string& message) {
    bool updateAvailable = false, error = false, prompt = false;
    RunUpdateSession(SessionUrl("/update", sn) + "&checkOnly=true", message, updateAvailable, error,
                     prompt);
    return updateAvailable;
}

bool UpdateRPC::PerformUpdate(const std::string& sn, std::string& message) {
    bool updateAvailable = false, error = false, prompt = false;
    RunUpdateSession(SessionUrl("/update", sn) + "&checkOnly=false", message, updateAvailable,
                     error, prompt);
    return !error;
}

bool UpdateRPC::JoinDomain(const std::string& sn, std::string& message, std::string& session,
                           bool& prompt) {
    bool updateAvailable = false, error = false;
    session =
        RunUpdateSession(SessionUrl("/joindomain", sn), message, updateAvailable, error, prompt);
    return !error;
}

bool UpdateRPC::CreateDomain(const std::string& sn, std::string& message) {
    bool updateAvailable = false, error = false, prompt = false;
    RunUpdateSession(SessionUrl("/createdomain", sn), message, updateAvailable, error, prompt);
    return !error;
}

bool UpdateRPC::SendPromptResponse(const std::string& session, std::string& message,
                                   bool response) {
    // The answer goes out as 1 or 0 under promptResponse, and the server's reply starts a fresh
    // command loop in the same session.
    json results = {{"promptResponse", response ? 1 : 0}};
    json commands;
    PostResults(session, commands, results);
    if (!commands.is_object())
        Fail(kUnparsableResponse);
    RunCommandLoop(session, commands, results);
    bool updateAvailable = false, error = false, prompt = false;
    JsonCommandsToC(commands, message, updateAvailable, error, prompt);
    return !error;
}

bool UpdateRPC::GetCert(const std::string& sn, const std::string& email, const std::string& csr,
                        std::string& result) {
    wxLogDebug("Getting cert...");
    try {
        curl->SetURL(GetServerSettings().baseUrl + "/certs/request?version=" + version);
        const json body = {{"deviceSN", TrimTrailing(sn)}, {"email", email}, {"csr", csr}};
        json reply;
        Exec("", body.dump(), reply);
        if (!reply.is_object() || !reply["commands"].is_object())
            Fail("the server's reply holds no result");
        json& commands = reply["commands"];
        if (!commands["error"].is_boolean() || !commands["message"].is_string())
            Fail("the server's reply holds no result");
        result = commands["message"].get<std::string>();
        // `result` holds the server's message whether or not the server flagged an error; the
        // return value tells which.
        return !commands["error"].get<bool>();
    } catch (const std::exception& e) {
        // Any std::exception from the request is rethrown with its text, decoded from UTF-8, after
        // a fixed prefix.
        Fail(wxString::Format("Certificate request failed: %s", tneutil::DecodeUtf8(e.what())));
    }
}
