// Client side of the vendor server's JSON RPC: one request at a time over one HTTP
// client, RPC sessions that relay the server's device commands to the device's raw port,
// and server messages forwarded to a window as thread events.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <wx/event.h>

#include "tneutil/cancel.h"
#include "tneutil/httpclient.h"

class wxMemoryOutputStream;

class QorvRPC {
public:
    explicit QorvRPC(int eventId);
    virtual ~QorvRPC() = default;
    QorvRPC(const QorvRPC&) = delete;
    QorvRPC& operator=(const QorvRPC&) = delete;

    // One request to the URL set with curl.SetURL: a POST of `body` when it is not empty,
    // else a GET; `reply` becomes the parsed JSON reply.
    virtual void Exec(const std::string& session, const std::string& body, nlohmann::json& reply);
    // Runs one command object's device commands on the device's raw port and fills
    // `results`; false when the object holds no work, which ends the session.
    virtual bool PerformCommands(nlohmann::json& commands, nlohmann::json& results);
    // Posts `results` under the session; `reply` becomes the next command object.
    virtual void PostResults(const std::string& session, nlohmann::json& reply,
                             const nlohmann::json& results);
    // Logs the server's `message` and queues it to `owner`, decoded but not yet made showable:
    // the place that shows it does that.
    virtual void SendUpdateEvent(const std::string& message);
    virtual void JsonCommandsToC(nlohmann::json& commands, std::string& message,
                                 bool& updateAvailable, bool& error, bool& prompt);

    // Lets another thread stop this object's server work: a request under way fails at
    // once, and so do the device waits and the relay of a session.
    void SetCancel(std::shared_ptr<const tneutil::CancelToken> cancel);

    // How many device commands of the server's this object has written to the device.
    size_t DeviceCommandsSent() const { return m_commandsSent; }

    wxEvtHandler* owner = nullptr;  // receives server messages when set

protected:
    // Starts the bounds of a session's command loop: its time and its device waits.
    void StartSessionClock();
    // Fails when the session has run out of time or was cancelled.
    void CheckSession() const;
    // Waits for the device, charged to the session's bounds.
    void DeviceWait(unsigned long milliseconds);
    // Waits; fails when cancelled meanwhile. Tests replace it.
    virtual void Pause(unsigned long milliseconds);
    // Runs a GET (empty body) or POST with this request's headers only.
    CURLcode Transfer(const std::string& session, const std::string& body,
                      wxMemoryOutputStream& out);
    // The JSON of the server's reply in `out`, read in place. A reply that is not JSON
    // fails with kUnreadableReply; the reader's own account goes to the log.
    static nlohmann::json ReadReply(const wxMemoryOutputStream& out);

    std::unique_ptr<tneutil::HttpClient> curl;
    std::string baseUrl;
    std::string version;
    int eventId;

private:
    std::shared_ptr<const tneutil::CancelToken> m_cancel = std::make_shared<tneutil::CancelToken>();
    std::chrono::steady_clock::time_point m_sessionEnd;
    std::chrono::milliseconds m_waitsLeft{0};
    size_t m_commandsSent = 0;
};

// Texts of the relay's and the sessions' failures.
extern const char* const kFunctionNotAvailable;
extern const char* const kUnparsableResponse;
extern const char* const kUnreadableReply;
extern const char* const kEndlessSession;
extern const char* const kTooLongWaits;
extern const char* const kCancelled;
