// The update server's replies: each input is one server operation (its first byte picks
// which, and the answer to a prompt) and the replies the server gives to its requests in
// turn, separated by a line "--". A loopback HTTP server in this process answers with them;
// the fake port stands in for the device behind the relay. Checks that every failure comes
// with its whole message, that the texts for the user are UTF-8, that a session's device
// delays stay within a session's time, and that the port is used as the module requires.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "UpdateRPC.h"
#include "fake_port.h"
#include "fuzz_support.h"
#include "server_settings.h"

namespace {

const std::string kSeparator = "\n--\n";

// Answers each request with the next reply of the input; 404 once they are used up.
class ReplyServer {
public:
    ReplyServer()
    {
        const auto answer = [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_replies.empty()) {
                res.status = 404;
                return;
            }
            res.set_content(m_replies.front(), "application/json;charset=UTF-8");
            m_replies.pop_front();
        };
        m_server.Get(".*", answer);
        m_server.Post(".*", answer);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        fuzz::Require(m_port > 0, "the loopback server cannot listen");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ReplyServer()
    {
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }

    void Load(const std::string& replies)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_replies.clear();
        for (size_t start = 0;;) {
            const size_t end = replies.find(kSeparator, start);
            m_replies.push_back(replies.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + kSeparator.size();
        }
    }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::deque<std::string> m_replies;
};

ReplyServer& Server()
{
    static ReplyServer server;
    return server;
}

using FuzzRPC = fuzz::DelaysCounted<UpdateRPC>;

const std::string kSn = "QV00000000000001";

// Runs the operation; `texts` receives the texts it hands back for the user.
void Run(uint8_t selector, FuzzRPC& rpc, std::vector<std::string>& texts)
{
    std::string text, session;
    bool prompt = false;
    switch (selector % 6) {
    case 0:
        rpc.CheckVersion(text);
        break;
    case 1:
        rpc.CheckForUpdate(kSn, text);
        break;
    case 2:
        rpc.PerformUpdate(kSn, text);
        break;
    case 3:
        rpc.JoinDomain(kSn, text, session, prompt);
        if (prompt && !session.empty()) {
            texts.push_back(text);
            rpc.SendPromptResponse(session, text, selector / 6 % 2 == 0);
        }
        break;
    case 4:
        rpc.CreateDomain(kSn, text);
        break;
    default:
        rpc.GetCert(kSn, "user@example.com", "-----BEGIN CERTIFICATE REQUEST-----\n", text);
    }
    texts.push_back(text);
}

}  // namespace

// This program's server: the loopback server above.
const ServerSettings& GetServerSettings()
{
    static const ServerSettings settings = [] {
        ServerSettings s{};
        s.baseUrl = "http://127.0.0.1:" + std::to_string(Server().port());
        s.caBundle = "/nonexistent/ca.pem";
        s.stallSeconds = 10;
        s.maxRoundTrips = 50;
        s.maxSessionSeconds = 3600;
        return s;
    }();
    return settings;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietToolkit();
    fuzz::InstallFakePort();
    GetServerSettings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Server().Load(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    FuzzRPC rpc;
    std::vector<std::string> texts;
    try {
        Run(data[0], rpc, texts);
        for (const std::string& text : texts)
            fuzz::Require(fuzz::IsUtf8(text), "a text from the server is not UTF-8");
    } catch (const std::exception& e) {
        fuzz::Require(fuzz::ShownWhole(e.what()), "a failure has no whole message");
    }
    rpc.RequireDelaysWithinSession();
    fuzz::RequireAllPortsClosed();
    return 0;
}
