// TLSClient against an in-process TLS 1.2 server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "test_pki.h"
#include "tlsclient.h"

using namespace cmstest;

namespace {

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
public:
    explicit Listener(bool listening = true) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            (listening && listen(fd, 8) != 0) ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("listener");
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    int fd;
    uint16_t port;
};

// Serves TLS 1.2 connections one after another: echoes what it reads, or with
// closeAfterHandshake ends each connection as soon as the handshake is done.
class TlsServer {
public:
    TlsServer(X509* cert, EVP_PKEY* key, bool closeAfterHandshake = false)
        : closeAfterHandshake(closeAfterHandshake) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
            throw std::runtime_error("server credentials");
        if (pipe(stopPipe) != 0)
            throw std::runtime_error("pipe");
        thread = std::thread([this] { Run(); });
    }
    ~TlsServer() {
        if (write(stopPipe[1], "x", 1) != 1)
            std::abort();
        thread.join();
        close(stopPipe[0]);
        close(stopPipe[1]);
        SSL_CTX_free(ctx);
    }
    uint16_t Port() const { return listener.port; }
    // Waits until `count` connections have ended; true when they did, each with the peer's
    // close_notify. (The wait is bounded only so that a fault fails instead of hanging.)
    bool WaitForEnded(int count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(60), [&] { return ended >= count; }) &&
               cleanEnds == ended;
    }

private:
    bool WaitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        return poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
    }
    void Run() {
        // A client that has gone must not end the test process.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        while (WaitReadable(listener.fd)) {
            const int fd = accept(listener.fd, nullptr, nullptr);
            if (fd >= 0)
                Serve(fd);
        }
    }
    void Serve(int fd) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool clean = false;
        if (SSL_accept(ssl) == 1 && !closeAfterHandshake) {
            char buffer[4096];
            int n;
            while (WaitReadable(fd) && (n = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                SSL_write(ssl, buffer, n);
            clean = SSL_get_error(ssl, 0) == SSL_ERROR_ZERO_RETURN;
        } else if (closeAfterHandshake) {
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
        ERR_clear_error();
        std::lock_guard<std::mutex> hold(lock);
        ++ended;
        cleanEnds += clean ? 1 : 0;
        changed.notify_all();
    }

    Listener listener;
    SSL_CTX* ctx;
    bool closeAfterHandshake;
    int stopPipe[2];
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    int ended = 0;
    int cleanEnds = 0;
};

// A test CA, and server certificates issued by it or by a CA the client does not trust.
class TLSClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        caCert = MakeCert({{{"CN", "Test CA"}}, "", true}, caKey.get());
        WritePem(caFile, {caCert.get()});
    }
    Cert ServerCert(const std::string& name, bool trustedIssuer = true) {
        if (trustedIssuer)
            return MakeCert({{{"CN", name}}, name}, serverKey.get(), caCert.get(), caKey.get());
        Key otherKey = MakeKey();
        Cert otherCa = MakeCert({{{"CN", "Test CA"}}, "", true}, otherKey.get());
        return MakeCert({{{"CN", name}}, name}, serverKey.get(), otherCa.get(), otherKey.get());
    }
    static LogLine Connecting(uint16_t port) {
        return {30, "Connecting to localhost:" + std::to_string(port) + "..."};
    }

    TempDir dir;
    std::string caFile = dir / "ca.pem";
    Key caKey = MakeKey();
    Cert caCert;
    Key serverKey = MakeKey();
    RecordingLog log;
};

TEST_F(TLSClientTest, ConnectsToTrustedServerAndExchangesData) {
    Cert cert = ServerCert("localhost");
    TlsServer server(cert.get(), serverKey.get());
    TLSClient client("localhost", server.Port(), caFile, &log);

    ASSERT_TRUE(client.Connect(1000));
    EXPECT_TRUE(client.IsOpen());
    const std::string message = "ping through the tunnel";
    ASSERT_TRUE(client.Write(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
    std::string received(64, '\0');
    size_t length = received.size();
    ASSERT_TRUE(client.Read(reinterpret_cast<unsigned char*>(received.data()), &length));
    EXPECT_EQ(received.substr(0, length), message);
    client.Close();
    EXPECT_FALSE(client.IsOpen());
    EXPECT_TRUE(server.WaitForEnded(1)) << "the server got no close_notify";
    EXPECT_EQ(log.lines, (std::vector<LogLine>{Connecting(server.Port()),
                                               {10, "closing tls connection."}}));
}

struct RejectedServer {
    const char* name;
    const char* certName;
    bool trustedIssuer;
    const char* reason;
};

void PrintTo(const RejectedServer& c, std::ostream* out) {
    *out << c.name;
}

class TLSClientRejects : public TLSClientTest,
                         public ::testing::WithParamInterface<RejectedServer> {};

TEST_P(TLSClientRejects, ServerCertificateThatDoesNotVerify) {
    Cert cert = ServerCert(GetParam().certName, GetParam().trustedIssuer);
    TlsServer server(cert.get(), serverKey.get());
    TLSClient client("localhost", server.Port(), caFile, &log);

    EXPECT_FALSE(client.Connect(1000));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(log.lines,
              (std::vector<LogLine>{Connecting(server.Port()),
                                    {50, std::string("Certificate verification failed: ") +
                                             GetParam().reason + "\n"}}));
    // The connection is released at once, with a close_notify.
    EXPECT_TRUE(server.WaitForEnded(1));
}

INSTANTIATE_TEST_SUITE_P(
    , TLSClientRejects,
    ::testing::Values(
        RejectedServer{"UnknownCa", "localhost", false,
                       "The certificate is not correctly signed by the trusted CA"},
        RejectedServer{"WrongHostName", "otherhost", true,
                       "The certificate Common Name (CN) does not match with the expected CN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLSClientTest, RefusedPortLogsConnectFailure) {
    Listener closedPort(false);  // bound, not listening: connections are refused
    TLSClient client("localhost", closedPort.port, caFile, &log);

    EXPECT_FALSE(client.Connect(1000));
    EXPECT_EQ(log.lines,
              (std::vector<LogLine>{
                  Connecting(closedPort.port),
                  {50, "connect returned -68"},
                  {50, "Last error was: -68 - NET - The connection to the given server / port failed"}}));
}

TEST_F(TLSClientTest, SilentServerEndsAfterReadTimeout) {
    Listener silent;  // completes TCP connections in its backlog and never answers
    TLSClient client("localhost", silent.port, caFile, &log);

    EXPECT_FALSE(client.Connect(200));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(log.lines,
              (std::vector<LogLine>{Connecting(silent.port),
                                    {50, "ssl handshake returned -0x6800"},
                                    {50, "Last error was: -26624 - SSL - The operation timed out"}}));
}

TEST_F(TLSClientTest, UnreadableCaFileStopsBeforeConnecting) {
    WriteFile(dir / "garbage.pem", "not a certificate\n");
    const std::string missing = dir / "missing.pem";
    struct Case {
        std::string caFile;
        std::vector<LogLine> lines;
    } cases[] = {
        {missing,
         {{50, "Failed to open ca cert file " + missing + "."},
          {50, "Last error was: -15872 - PK - Read/write of file failed"}}},
        {dir / "garbage.pem",
         {{50, "CA file parse returned -0x2180"},
          {50, "Last error was: -8576 - X509 - The CRT/CRL/CSR format is invalid, e.g. different type expected"}}},
    };
    for (const Case& c : cases) {
        RecordingLog caseLog;
        TLSClient client("localhost", 1, c.caFile, &caseLog);
        EXPECT_FALSE(client.Connect(1000));
        EXPECT_EQ(caseLog.lines, c.lines) << c.caFile;
    }
}

TEST_F(TLSClientTest, SecondConnectClosesTheFirstConnection) {
    Cert cert = ServerCert("localhost");
    TlsServer server(cert.get(), serverKey.get());
    TLSClient client("localhost", server.Port(), caFile, &log);

    ASSERT_TRUE(client.Connect(1000));
    ASSERT_TRUE(client.Connect(1000));
    EXPECT_TRUE(server.WaitForEnded(1)) << "the first connection was not closed";
    EXPECT_EQ(log.lines, (std::vector<LogLine>{Connecting(server.Port()),
                                               {10, "closing tls connection."},
                                               Connecting(server.Port())}));
    EXPECT_TRUE(client.IsOpen());
}

TEST_F(TLSClientTest, ReadAndWriteOnClosedClientFail) {
    TLSClient client("localhost", 1, caFile, &log);
    unsigned char buffer[4] = {};
    size_t length = sizeof buffer;

    EXPECT_FALSE(client.Write(buffer, sizeof buffer));
    EXPECT_FALSE(client.Read(buffer, &length));
    client.Close();  // nothing to close: no line
    EXPECT_EQ(log.lines, (std::vector<LogLine>{{50, "tls port not open, write failed."},
                                               {50, "tls port not open, read failed."}}));
}

TEST_F(TLSClientTest, ServerThatClosesEndsTheConnection) {
    Cert cert = ServerCert("localhost");
    TlsServer server(cert.get(), serverKey.get(), true);
    TLSClient client("localhost", server.Port(), caFile, &log);
    ASSERT_TRUE(client.Connect(1000));
    server.WaitForEnded(1);

    unsigned char buffer[16];
    size_t length = sizeof buffer;
    EXPECT_FALSE(client.Read(buffer, &length));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(log.lines, (std::vector<LogLine>{Connecting(server.Port()),
                                               {50, "tls read failed: -30848"},
                                               {10, "closing tls connection."}}));
}

// Writing to a daemon that has gone away fails; it must not raise SIGPIPE.
TEST_F(TLSClientTest, WriteToVanishedServerFailsWithoutSignal) {
    Cert cert = ServerCert("localhost");
    TlsServer server(cert.get(), serverKey.get(), true);
    TLSClient client("localhost", server.Port(), caFile, &log);
    ASSERT_TRUE(client.Connect(1000));
    server.WaitForEnded(1);

    const std::vector<unsigned char> block(16384, 'x');
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !client.Write(block.data(), block.size());
    EXPECT_TRUE(failed);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(log.lines, (std::vector<LogLine>{Connecting(server.Port()),
                                               {50, "tls write failed: -80"},
                                               {10, "closing tls connection."}}));
}

}  // namespace
