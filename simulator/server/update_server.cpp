#include "update_server.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "device_commands.h"

namespace qorvsim {

using nlohmann::json;

namespace {

// The content type of every normal reply; Fault::WrongContentType differs from it only in spacing
// and case.
const char* const kJsonType = "application/json;charset=UTF-8";
// Version, Open and Certificate each treat a version parameter that is not exactly this string as
// unsupported.
const char* const kVersion = "3.2";

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string RandomHex()
{
    // Handler threads call this concurrently, so the shared generator, seeded once from
    // random_device, is used only under the lock.
    static std::mutex lock;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(lock);
    char text[17];
    // Sixteen zero-padded hex digits from one 64-bit draw, e.g. 00000000000000ff.
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

json FinalReply(const std::string& message, bool error)
{
    // A command object with only a message, and an error flag when asked, carries no work, so the
    // client ends the session on it.
    json commands = {{"message", message}};
    if (error)
        commands["error"] = true;
    return {{"commands", commands}};
}

}  // namespace

std::string RecordedRequest::Header(const std::string& lowerName) const
{
    const auto found = headers.find(lowerName);
    return found == headers.end() ? std::string() : found->second;
}

size_t RecordedRequest::Bytes() const
{
    // A header's tree node holds its name and value beside three links and a colour.
    constexpr size_t kHeaderNode = sizeof(decltype(headers)::value_type) + 4 * sizeof(void*);
    // Counts the struct plus each string's characters. For example, a 100-byte body and two
    // headers with 20 characters of text in all add 100 + 2 * kHeaderNode + 20 to sizeof *this and
    // the other strings.
    size_t bytes = sizeof *this + method.size() + path.size() + target.size() + version.size() + body.size() +
                   responseBody.size();
    for (const auto& [name, value] : headers)
        bytes += kHeaderNode + name.size() + value.size();
    return bytes;
}

FirmwareImage ServerOptions::DefaultImage(size_t size, uint8_t major, uint8_t minor)
{
    // The image is a fixed pseudo-random sequence: the same size always gives the same bytes and
    // the same checksum. Each byte is the top 8 bits of the next state.
    FirmwareImage image{major, minor, std::string(size, '\0')};
    uint32_t state = 0x2545F491u;
    for (char& byte : image.bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return image;
}

UpdateServer::UpdateServer(ServerOptions options, int port, std::string caDir)
    : m_caDir(std::move(caDir)), m_options(std::move(options)), m_image(PrepareImage(m_options.image))
{
    // Without a given directory the server makes its own under the temp directory and removes it
    // on failure and in the destructor; a directory the caller gave is never removed.
    if (m_caDir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qorv-server-XXXXXX").string();
        // mkdtemp fills in the X's in place, which is why pattern is handed over as a mutable
        // buffer.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a directory for the test CA");
        m_caDir = pattern;
        m_ownCaDir = true;
    }
    m_caPath = (std::filesystem::path(m_caDir) / "ca.pem").string();

    // The TLS setup loads the key and certificate from m_pki, which as the first declared member
    // is built before this runs.
    m_server = std::make_unique<httplib::SSLServer>([this](SSL_CTX& ctx) {
        return SSL_CTX_use_certificate(&ctx, m_pki.serverCert()) == 1 &&
               SSL_CTX_use_PrivateKey(&ctx, m_pki.serverKey()) == 1;
    });
    if (!m_server->is_valid())
        throw std::runtime_error("cannot set up the TLS server");
    // A very large keep-alive count with a 2 s idle timeout lets one connection carry a whole
    // session, while idle connections close soon.
    m_server->set_keep_alive_max_count(1000000);
    m_server->set_keep_alive_timeout(2);
    m_server->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, with which a second server shares a
    // port that one already listens on, and the two answer in turn with different CAs.
    m_server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    Route();
    // A fixed port becomes -1 when it cannot be bound; with port 0, bind_to_any_port returns the
    // chosen port or a non-positive value on failure.
    m_port = port ? (m_server->bind_to_port("127.0.0.1", port) ? port : -1)
                  : m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        if (m_ownCaDir)
            std::filesystem::remove_all(m_caDir);
        throw std::runtime_error(port ? "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                            ": another program listens there"
                                      : std::string("cannot listen on a loopback port"));
    }
    // The CA file is written only after binding has succeeded, so a port conflict leaves any
    // existing file in caDir untouched.
    std::ofstream(m_caPath) << m_pki.caPem();
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Spinning until is_running means a client may connect as soon as the constructor returns.
    while (!m_server->is_running())
        std::this_thread::yield();
}

UpdateServer::~UpdateServer()
{
    {
        // m_stopping is set under the lock before notify_all, so a waiter cannot test the
        // predicate and then miss the wake-up; stalled handlers and stream providers return, and
        // stop and join can finish.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_server->stop();
    m_thread.join();
    if (m_ownCaDir)
        std::filesystem::remove_all(m_caDir);
}

std::string UpdateServer::url() const
{
    return "https://localhost:" + std::to_string(m_port);
}

void UpdateServer::SetOptions(const ServerOptions& options)
{
    // The image's blocks and checksum are prepared before taking the lock, so requests are not
    // held up meanwhile; sessions already open keep their shared_ptr to the old image.
    auto image = PrepareImage(options.image);
    std::lock_guard<std::mutex> hold(m_lock);
    m_options = options;
    m_image = std::move(image);
}

void UpdateServer::SetFault(const std::string& path, Fault fault)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_faults[path] = fault;
}

std::vector<RecordedRequest> UpdateServer::requests() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Once Record has dropped anything since the last ClearRequests, this throws instead of
    // returning a record whose start is missing.
    if (m_droppedRequests != 0)
        throw std::logic_error("the stand-in server kept only the last " + std::to_string(m_requests.size()) +
                               " of " + std::to_string(m_requests.size() + m_droppedRequests) +
                               " requests (at most " + std::to_string(m_options.recordBytes) +
                               " bytes of requests and replies)");
    return {m_requests.begin(), m_requests.end()};
}

void UpdateServer::ClearRequests()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.clear();
    m_recordedBytes = 0;
    m_droppedRequests = 0;
}

void UpdateServer::Route()
{
    using Handler = json (UpdateServer::*)(const httplib::Request&, int&);
    // Wraps a member handler so that every path shares the fault lookup, reply and recording done
    // in Answer.
    const auto route = [this](Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) { Answer(req, res, handler); };
    };
    m_server->Get("/updates/version", route(&UpdateServer::Version));
    // The three session paths share Open, which picks the kind of session from req.path.
    for (const char* path : {"/updates/update", "/updates/joindomain", "/updates/createdomain"})
        m_server->Get(path, route(&UpdateServer::Open));
    m_server->Post("/updates/results", route(&UpdateServer::Results));
    m_server->Post("/certs/request", route(&UpdateServer::Certificate));
}

void UpdateServer::Answer(const httplib::Request& req, httplib::Response& res,
                          json (UpdateServer::*handler)(const httplib::Request&, int&))
{
    Fault fault = Fault::None;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_faults.find(req.path);
        if (found != m_faults.end())
            fault = found->second;
    }
    if (fault == Fault::Stall) {
        Record(req, res);  // now: its answer never comes
        // The handler thread blocks until the destructor sets m_stopping; the 503 is set only
        // then.
        std::unique_lock<std::mutex> hold(m_lock);
        m_stopped.wait(hold, [this] { return m_stopping; });
        res.status = 503;
        return;
    }
    Respond(req, res, handler, fault);
    Record(req, res);  // before the reply goes out, so a client never sees it unrecorded
}

void UpdateServer::Respond(const httplib::Request& req, httplib::Response& res,
                           json (UpdateServer::*handler)(const httplib::Request&, int&), Fault fault)
{
    const char* type = kJsonType;
    // Every fault except WrongContentType replaces the handler's reply, so the handler and its
    // effects, such as opening a session, never run for those faults.
    switch (fault) {
    case Fault::ServerError:
        res.status = 500;
        res.set_content("{}", kJsonType);
        return;
    case Fault::EmptyBody:
        res.set_content("", kJsonType);
        return;
    case Fault::NotJson:
        res.set_content("<html>this is not JSON</html>", kJsonType);
        return;
    case Fault::Truncated:
        res.set_content(R"({"commands":{"message":"Writing the firm)", kJsonType);
        return;
    case Fault::CommandsNotObject:
        res.set_content(R"({"commands":["listDevices"],"session":"s0"})", kJsonType);
        return;
    case Fault::EmptyCommands:
        res.set_content(R"({"commands":{}})", kJsonType);
        return;
    case Fault::FailsWithoutText:
        res.set_content(R"({"commands":{"error":true}})", kJsonType);
        return;
    case Fault::DoneWithoutWork:
        res.set_content(R"({"commands":{"message":"Firmware update complete."}})", kJsonType);
        return;
    case Fault::NotObject:
        res.set_content("[]", kJsonType);
        return;
    case Fault::EndlessSession:
        res.set_content(R"({"message":"Still working...","listDevices":true})", kJsonType);
        return;
    case Fault::Trickle:
        Stream(res, " ", 0, std::chrono::milliseconds(100));
        return;
    case Fault::HugeReply:
        // The 14 characters of the {"message":""} wrapper bring the body to exactly
        // kHugeReplyBytes, 4,194,304 bytes, with its length announced.
        res.set_content(R"({"message":")" + std::string(kHugeReplyBytes - 14, 'x') + R"("})", kJsonType);
        return;
    case Fault::HugeStreamedReply:
        // 64 chunks of 65,536 bytes reach kHugeReplyBytes; the call after that ends the chunked
        // body.
        Stream(res, std::string(64 << 10, ' '), kHugeReplyBytes, std::chrono::milliseconds(0));
        return;
    case Fault::NotUtf8:
        res.set_content("{\"message\":\"Gr\xFC\xDF" "e\"}", kJsonType);
        return;
    case Fault::LongWaits: {
        json commands = {{"deviceCmds", json::array()}, {"cmdMeta", json::object()}};
        // With 60,000 ms before and after each of 2,000 commands, a client that honours the delays
        // would be busy 2,000 × 120 s, about 66.7 hours.
        for (int i = 0; i < 2000; ++i) {
            commands["deviceCmds"].push_back(EncodeCommand(kGetInfo));
            // cmdMeta keys are the string indices "0" to "1999", matching the positions in
            // deviceCmds.
            commands["cmdMeta"][std::to_string(i)] = {{"delayBefore", 60000}, {"delayAfter", 60000}};
        }
        res.set_content(json({{"session", "s-long"}, {"commands", commands}}).dump(), kJsonType);
        return;
    }
    case Fault::WrongContentType:
        type = "application/json; charset=utf-8";
        break;
    default:
        break;
    }
    int status = 200;
    // Handlers report a status other than 200 through the out parameter; their body is still JSON,
    // an empty object when they reject a request.
    const json body = (this->*handler)(req, status);
    res.status = status;
    res.set_content(body.dump(), type);
}

json UpdateServer::Version(const httplib::Request& req, int& status)
{
    // A missing or different version is a 400 with {}; Open instead answers a wrong version with
    // an error command object.
    if (req.get_param_value("version") != kVersion) {
        status = 400;
        return json::object();
    }
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_options.versionOk)
        return {{"versionOk", true}};
    return {{"versionOk", false}, {"updateUrl", m_options.updateUrl}};
}

json UpdateServer::Open(const httplib::Request& req, int&)
{
    if (req.get_param_value("version") != kVersion)
        return FinalReply("This version of the program is not supported.", true);
    const std::string serial = req.get_param_value("sn");
    if (serial.empty())
        return FinalReply("No device serial number was given.", true);

    std::lock_guard<std::mutex> hold(m_lock);
    const bool domain = req.path == "/updates/createdomain" || req.path == "/updates/joindomain";
    if (domain && !m_options.domainRefusal.empty())
        return FinalReply(m_options.domainRefusal, true);
    std::unique_ptr<ScriptedSession> session;
    if (req.path == "/updates/createdomain") {
        session = NewDomainCreate(serial);
    } else if (req.path == "/updates/joindomain") {
        session = NewDomainJoin(serial, m_options.joinAsks);
    } else if (req.get_param_value("checkOnly") == "false") {
        session = NewFirmwareUpdate(serial, m_image, m_options.blocksPerBatch);
    } else if (m_options.checkWithSession) {
        session = NewUpdateCheck(serial, m_options.image);
    } else {
        // This answer has no session id, so the client gets the whole check in one reply.
        return {{"commands",
                 {{"updateAvailable", m_options.updateAvailable},
                  {"message", m_options.updateAvailable ? "A firmware update is available."
                                                        : "The device firmware is up to date."}}}};
    }
    // The session's first command object answers the GET itself; Next gets a null json because
    // there are no results yet.
    json first = session->Next(json());
    if (!m_options.firstMessage.empty())
        first["message"] = m_options.firstMessage;
    // The id joins a running count with 64 random bits, e.g. s3-00a1b2c3d4e5f607, so ids never
    // repeat within a server and a stale or guessed id finds no session.
    const std::string id = "s" + std::to_string(++m_sessionCount) + "-" + RandomHex();
    // A session that finishes on its first reply is not stored, so a results post with its id gets
    // 404.
    if (!session->finished())
        m_sessions[id] = std::move(session);
    return {{"session", id}, {"commands", first}};
}

json UpdateServer::Results(const httplib::Request& req, int& status)
{
    // Parsing without exceptions turns a malformed body into a discarded value, which is checked
    // below.
    const json results = json::parse(req.body, nullptr, false);
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_sessions.find(req.get_header_value("session"));
    if (found == m_sessions.end() || results.is_discarded()) {
        // An unknown session takes precedence: 404 first, and 400 only for a known session with
        // unparsable results.
        status = found == m_sessions.end() ? 404 : 400;
        return json::object();
    }
    const json next = found->second->Next(results);
    // A session is erased right after its final reply, so its id gets 404 from then on.
    if (found->second->finished())
        m_sessions.erase(found);
    return next;
}

json UpdateServer::Certificate(const httplib::Request& req, int& status)
{
    const json body = json::parse(req.body, nullptr, false);
    if (req.get_param_value("version") != kVersion || !body.is_object()) {
        status = 400;
        return json::object();
    }
    const json csr = body.value("csr", json());
    // A missing or non-string csr, unreadable PEM and a bad signature all end in the same error
    // command object; on success the certificate PEM travels in message.
    const auto certificate = csr.is_string() ? m_pki.Issue(csr.get<std::string>()) : std::nullopt;
    if (!certificate)
        return {{"commands", {{"error", true}, {"message", "The certificate request is not valid."}}}};
    return {{"commands", {{"error", false}, {"message", *certificate}}}};
}

void UpdateServer::Stream(httplib::Response& res, std::string chunk, size_t total,
                          std::chrono::milliseconds pause)
{
    // The captures of a non-mutable lambda are const, so the running count sits behind a
    // shared_ptr that the provider updates between calls.
    auto sent = std::make_shared<size_t>(0);
    res.set_chunked_content_provider(kJsonType, [this, chunk, total, pause, sent](size_t, httplib::DataSink& sink) {
        {
            std::unique_lock<std::mutex> hold(m_lock);
            // Each call first waits for pause (0 ms returns at once); if the server is stopping,
            // returning false aborts the stream.
            if (m_stopped.wait_for(hold, pause, [this] { return m_stopping; }))
                return false;
        }
        // With total set, the chunk that reaches or passes it is the last one written, and the
        // next call ends the body; with total 0 the stream runs until the server stops.
        if (total && *sent >= total) {
            sink.done();
            return true;
        }
        *sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
    });
}

void UpdateServer::Record(const httplib::Request& req, const httplib::Response& res)
{
    // The record copies the response as it stands; a stalled request is recorded before any reply
    // has been set.
    RecordedRequest record{req.method, req.path, req.target, req.version, req.body, {}, res.status, res.body};
    // Names are lower-cased so lookups by a lower-case name match whatever case the client sent.
    for (const auto& [name, value] : req.headers)
        record.headers.emplace(Lower(name), value);
    // Bytes is computed before the lock is taken, so the lock is held only briefly.
    const size_t bytes = record.Bytes();
    std::lock_guard<std::mutex> hold(m_lock);
    m_requests.push_back(std::move(record));
    m_recordedBytes += bytes;
    // The oldest records go while the total exceeds recordBytes, but the newest always stays even
    // if it alone is larger: with a 100-byte cap and records of 60 and 70 bytes, the 60 goes and
    // the 70 stays.
    while (m_requests.size() > 1 && m_recordedBytes > m_options.recordBytes) {
        m_recordedBytes -= m_requests.front().Bytes();
        m_requests.pop_front();
        ++m_droppedRequests;
    }
}

}  // namespace qorvsim
