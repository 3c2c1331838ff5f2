// A stand-in of the vendor's update server: HTTPS (HTTP/1.1) on loopback with a test CA
// made at start, the server's paths with scripted sessions, fault modes, and a record of
// the latest requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scripted_sessions.h"
#include "test_pki.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace qorvsim {

// How the server misbehaves on a path.
enum class Fault {
    None,
    ServerError,       // status 500
    WrongContentType,  // "application/json; charset=utf-8"
    EmptyBody,
    NotJson,
    Truncated,         // a JSON reply cut off in the middle of a string
    CommandsNotObject, // {"commands": [...]}
    EmptyCommands,     // {"commands": {}}
    NotObject,         // a JSON array
    EndlessSession,    // every reply asks for more work
    Stall,             // never answers (until the server stops); recorded as it arrives
    Trickle,           // sends its headers, then a byte every 100 ms without end
    HugeReply,         // a JSON reply of 4 MiB, its length announced
    HugeStreamedReply, // the same, sent in chunks without a length
    NotUtf8,           // a JSON reply with Latin-1 text in it
    FailsWithoutText,  // {"commands": {"error": true}}
    DoneWithoutWork,   // {"commands": {"message": "Firmware update complete."}}, no session
    LongWaits,         // opens a session whose first batch has 2,000 device commands with
                       // a minute's wait before and after each
};

// The size of the replies of Fault::HugeReply and Fault::HugeStreamedReply.
constexpr size_t kHugeReplyBytes = 4 << 20;
// The bytes of requests and replies that the server keeps on record by default: the latest
// exchanges, so that a long run (a benchmark of hundreds of firmware updates) does not keep
// every block it sent, whatever the size of its requests and replies. The whole of one update
// of a 512 KiB image fits.
constexpr size_t kRecordBytes = 8 << 20;

struct RecordedRequest {
    std::string method, path, target, version, body;
    std::multimap<std::string, std::string> headers;  // lower-case names
    int status = 0;
    std::string responseBody;

    bool HasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
    std::string Header(const std::string& lowerName) const;
    // About the memory the record takes, its strings' contents included.
    size_t Bytes() const;
};

struct ServerOptions {
    bool versionOk = true;
    std::string updateUrl = "https://localhost/varkelon/download";
    bool checkWithSession = true;   // the update check reads the device's version
    bool updateAvailable = true;    // the answer of an update check without a session
    FirmwareImage image = DefaultImage(4096, 2, 0);
    // Firmware blocks per command object (0: the whole image in one batch); the device keeps
    // the update's progress between the relay's port sessions.
    size_t blocksPerBatch = 16;
    std::string firstMessage;   // not empty: the message of a session's first command object
    bool joinAsks = true;       // false: a join ends as done without asking for the new device
    std::string domainRefusal;  // not empty: create and join end at once with this error
    // The bytes of the exchanges kept on record: the oldest go first, the latest always stays.
    size_t recordBytes = kRecordBytes;

    static FirmwareImage DefaultImage(size_t size, uint8_t major, uint8_t minor);
};

class UpdateServer {
public:
    // Starts serving on 127.0.0.1 (port 0: one the system chooses); the test CA is
    // written to `caDir` (a new temporary directory when empty). Throws std::runtime_error,
    // also when another program listens on `port` (the CA file is then left alone).
    explicit UpdateServer(ServerOptions options = ServerOptions(), int port = 0,
                          std::string caDir = std::string());
    ~UpdateServer();
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url() const;  // "https://localhost:<port>"
    const std::string& caPath() const { return m_caPath; }
    int port() const { return m_port; }

    // Sets the options of later requests.
    void SetOptions(const ServerOptions& options);
    // Every later request on `path` gets the fault (Fault::None clears it).
    void SetFault(const std::string& path, Fault fault);
    // The requests since the last ClearRequests, in order. Throws std::logic_error when
    // they outgrew ServerOptions::recordBytes: the first of them are no longer on record.
    std::vector<RecordedRequest> requests() const;
    void ClearRequests();

private:
    void Route();
    void Answer(const httplib::Request& req, httplib::Response& res,
                nlohmann::json (UpdateServer::*handler)(const httplib::Request&, int&));
    void Respond(const httplib::Request& req, httplib::Response& res,
                 nlohmann::json (UpdateServer::*handler)(const httplib::Request&, int&), Fault fault);
    nlohmann::json Version(const httplib::Request& req, int& status);
    nlohmann::json Open(const httplib::Request& req, int& status);
    nlohmann::json Results(const httplib::Request& req, int& status);
    nlohmann::json Certificate(const httplib::Request& req, int& status);
    // Sends `chunk` again and again until `total` bytes are out (0: until the server stops),
    // pausing `pause` between chunks.
    void Stream(httplib::Response& res, std::string chunk, size_t total, std::chrono::milliseconds pause);
    void Record(const httplib::Request& req, const httplib::Response& res);

    TestPki m_pki;
    std::string m_caDir;
    bool m_ownCaDir = false;
    std::string m_caPath;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    ServerOptions m_options;
    std::shared_ptr<const PreparedImage> m_image;  // m_options.image, prepared
    std::map<std::string, Fault> m_faults;
    std::map<std::string, std::unique_ptr<ScriptedSession>> m_sessions;
    unsigned m_sessionCount = 0;
    std::deque<RecordedRequest> m_requests;  // the latest, within m_options.recordBytes
    size_t m_recordedBytes = 0;               // their Bytes()
    size_t m_droppedRequests = 0;
};

}  // namespace qorvsim
