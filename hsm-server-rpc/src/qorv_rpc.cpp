/*
 * Sends the client's requests and bounds its sessions. The constructor configures the single HTTP
 * client from the server settings. Exec runs one request through Transfer, accepts only status 200
 * with the exact JSON content type, and parses the body with ReadReply. PostResults routes device
 * results to baseUrl + "/results" through Exec. StartSessionClock sets a deadline and a total
 * budget of device waits, which CheckSession and DeviceWait enforce. Failures leave as
 * tneutil::Exception with code -1, and server messages are decoded and queued to owner as thread
 * events.
 */
#include "qorv_rpc.h"

#include <wx/log.h>
#include <wx/mstream.h>

#include "json_reader.h"
#include "server_settings.h"
#include "tneutil/exception.h"
#include "tneutil/utf8.h"

const char* const kFunctionNotAvailable = "Function not available - not an Varkelon device.";
const char* const kUnparsableResponse = "Update failed: unable to parse server response.";
const char* const kUnreadableReply = "The server's reply could not be read.";
const char* const kEndlessSession = "Update failed: the server session did not end.";
const char* const kTooLongWaits = "Update failed: the server asked the device to wait too long.";
const char* const kCancelled = "The operation was cancelled.";

namespace {

const char* const kJsonContentType = "application/json;charset=UTF-8";

[[noreturn]] void Fail(const wxString& text) {
    throw tneutil::Exception(text, -1);
}

}  // namespace

QorvRPC::QorvRPC(int eventId)
    : curl(tneutil::NewHttpClient()),
      baseUrl(GetServerSettings().baseUrl),
      version("3.2"),
      eventId(eventId) {
    const ServerSettings& settings = GetServerSettings();
    curl->SetTimeout(15);
    curl->SetUserAgent("Qorv Tool");
    if (!settings.caBundle.empty())
        curl->TrustOnly(settings.caBundle);
    curl->SetRequestLimits(settings.requestSeconds, settings.maxReplyBytes);
    curl->SetStallSeconds(settings.stallSeconds);
    // The bounds start at construction and hold until StartSessionClock is called again.
    StartSessionClock();
}

// The token goes to the HTTP client so that a request under way sees it, and it is kept here for
// CheckSession and Pause.
void QorvRPC::SetCancel(std::shared_ptr<const tneutil::CancelToken> cancel) {
    curl->SetCancel(cancel);
    m_cancel = std::move(cancel);
}

void QorvRPC::StartSessionClock() {
    const ServerSettings& settings = GetServerSettings();
    // For example, maxSessionSeconds 600 puts the deadline 600 s from now, and
    // maxSessionDelaySeconds 120 gives 120000 ms of waits, shared by every DeviceWait that
    // follows.
    m_sessionEnd =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.maxSessionSeconds);
    m_waitsLeft = std::chrono::seconds(settings.maxSessionDelaySeconds);
}

void QorvRPC::CheckSession() const {
    if (m_cancel->IsCancelled())
        Fail(kCancelled);
    if (std::chrono::steady_clock::now() >= m_sessionEnd)
        Fail(kEndlessSession);
}

void QorvRPC::DeviceWait(unsigned long milliseconds) {
    const std::chrono::milliseconds wait(milliseconds);
    // A wait is refused before any sleep when it exceeds the remaining budget or would end past
    // the deadline, and only then is it charged. With 5000 ms left, waits of 3000 and 3000 ms fail
    // on the second with kTooLongWaits, and no sleep happens for it.
    if (wait > m_waitsLeft)
        Fail(kTooLongWaits);
    CheckSession();
    if (std::chrono::steady_clock::now() + wait > m_sessionEnd)
        Fail(kEndlessSession);
    m_waitsLeft -= wait;
    Pause(milliseconds);
}

void QorvRPC::Pause(unsigned long milliseconds) {
    if (!m_cancel->Sleep(milliseconds))
        Fail(kCancelled);
}

CURLcode QorvRPC::Transfer(const std::string& session, const std::string& body,
                           wxMemoryOutputStream& out) {
    if (body.empty()) {
        curl->SetGet();
    } else {
        curl->SetPostBody(body);
        curl->AddHeader("Content-Type", kJsonContentType);
    }
    if (!session.empty())
        curl->AddHeader("session", session);
    curl->AddHeader("Expect", "");
    return curl->Perform(out);
}

nlohmann::json QorvRPC::ReadReply(const wxMemoryOutputStream& out) {
    const char* begin = static_cast<const char*>(out.GetOutputStreamBuffer()->GetBufferStart());
    try {
        return ReadJson(begin, begin + out.GetSize());
    } catch (const nlohmann::json::exception& e) {
        wxLogError("Unreadable server reply: %s",
                   tneutil::ShowableUtf8(e.what(), tneutil::LineBreaks::Escaped));
        // The parser's detail goes only to the log, escaped; the thrown text is always
        // kUnreadableReply.
        Fail(kUnreadableReply);
    }
}

void QorvRPC::Exec(const std::string& session, const std::string& body, nlohmann::json& reply) {
    wxLogDebug("RPC Exec...");
    wxMemoryOutputStream out;
    const CURLcode code = Transfer(session, body, out);
    if (code != CURLE_OK)
        Fail(wxString::Format("Server connection failed: %s", curl->GetErrorText(code)));
    const long status = curl->GetResponseCode();
    if (status != 200)
        Fail(wxString::Format("Server error: %ld", status));
    // The match is exact: a reply typed plain application/json, without the charset, is refused.
    if (curl->GetResponseHeader("Content-Type") != kJsonContentType)
        Fail("Cannot parse server response: content type not supported");
    reply = ReadReply(out);
}

void QorvRPC::PostResults(const std::string& session, nlohmann::json& reply,
                          const nlohmann::json& results) {
    wxLogDebug("Posting results...");
    curl->SetURL(baseUrl + "/results");
    // A device serial that is not UTF-8 must not abort the session.
    const std::string body = results.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    Exec(session, body, reply);
}

void QorvRPC::SendUpdateEvent(const std::string& message) {
    wxLogDebug("evt msg: %s", tneutil::ShowableUtf8(message, tneutil::LineBreaks::Escaped));
    if (!owner)
        return;
    wxThreadEvent event(wxEVT_THREAD, eventId);
    event.SetString(tneutil::DecodeUtf8(message));
    wxQueueEvent(owner, event.Clone());
}

void QorvRPC::JsonCommandsToC(nlohmann::json& commands, std::string& message, bool& updateAvailable,
                              bool& error, bool& prompt) {
    // The flags are reset first, so a member that is absent or not boolean reads false. When there
    // is no string message, message keeps the caller's value.
    updateAvailable = error = prompt = false;
    // A null object is accepted because nlohmann's non-const operator[] turns it into an object
    // with null members, so every flag stays false.
    if (!commands.is_object() && !commands.is_null())
        Fail(kUnparsableResponse);
    const nlohmann::json& text = commands["message"];
    if (text.is_string()) {
        message = text.get<std::string>();
        wxLogDebug("msg: %s", tneutil::ShowableUtf8(message, tneutil::LineBreaks::Escaped));
    }
    if (commands["updateAvailable"].is_boolean())
        updateAvailable = commands["updateAvailable"].get<bool>();
    if (commands["error"].is_boolean()) {
        error = commands["error"].get<bool>();
        if (error)
            // Escaped before it is formatted: "%s" ends at a NUL.
            wxLogWarning("%s", tneutil::ShowableUtf8(message, tneutil::LineBreaks::Escaped));
    }
    if (commands["prompt"].is_boolean())
        prompt = commands["prompt"].get<bool>();
}
