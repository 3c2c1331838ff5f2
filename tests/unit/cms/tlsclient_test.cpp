// TLSClient against an in-process TLS 1.2 server on loopback.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_pki.h"
#include "tls_test_server.h"
#include "tlsclient.h"

using namespace cmstest;
using qorvtest::Listener;
using qorvtest::TlsServer;

namespace {

// A test CA, and server certificates issued by it or by a CA the client does not trust.
class TLSClientTest : public ::testing::Test {
protected:
    // Each client in the suite gets caFile, which holds only this self-signed CA.
    void SetUp() override {
        caCert = MakeCert({{{"CN", "Test CA"}}, "", true}, caKey.get());
        WritePem(caFile, {caCert.get()});
    }
    // An untrusted issuer is a fresh CA with the same CN "Test CA" but another key, so only the
    // signature differs from a trusted chain. The server name is used both as CN and as the DNS
    // subjectAltName.
    Cert ServerCert(const std::string& name, bool trustedIssuer = true) {
        if (trustedIssuer)
            return MakeCert({{{"CN", name}}, name}, serverKey.get(), caCert.get(), caKey.get());
        Key otherKey = MakeKey();
        Cert otherCa = MakeCert({{{"CN", "Test CA"}}, "", true}, otherKey.get());
        return MakeCert({{{"CN", name}}, name}, serverKey.get(), otherCa.get(), otherKey.get());
    }
    // This is the level-30 line the client logs at the start of each connection attempt.
    static LogLine Connecting(uint16_t port) {
        return {30, "Connecting to localhost:" + std::to_string(port) + "..."};
    }

    // dir must stay declared before caFile, whose initializer uses it, because members are built
    // in declaration order.
    TempDir dir;
    std::string caFile = dir / "ca.pem";
    Key caKey = MakeKey();
    Cert caCert;
    Key serverKey = MakeKey();
    RecordingLog log;
};

// The test sends a message, expects the same bytes back, and checks that Close ends the session on
// the server side and logs only the level-10 closing line.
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

// Each case carries the test name, the name put in the server certificate, whether the trusted CA
// issued it, and the reason expected in the level-50 log line.
struct RejectedServer {
    const char* name;
    const char* certName;
    bool trustedIssuer;
    const char* reason;
};

// gtest prints each case by its name alone.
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

// The empty prefix and the name generator make test names such as
// TLSClientRejects.ServerCertificateThatDoesNotVerify/UnknownCa.
INSTANTIATE_TEST_SUITE_P(
    , TLSClientRejects,
    ::testing::Values(
        RejectedServer{"UnknownCa", "localhost", false,
                       "The certificate is not correctly signed by the trusted CA"},
        RejectedServer{"WrongHostName", "otherhost", true,
                       "The certificate Common Name (CN) does not match with the expected CN"}),
    [](const auto& info) { return std::string(info.param.name); });

// The refused connection ends Connect at the TCP step, with two level-50 lines and no handshake.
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

// With a 200 ms limit the handshake gets no answer, and Connect ends with the time-out lines.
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

// A connection test that is cancelled ends at the next look, long before its time-outs.
TEST_F(TLSClientTest, ACancelledConnectEndsAtTheNextLook) {
    // The callback returns true from its fourth call on, so Connect must poll it repeatedly while
    // waiting. With a 60000 ms limit, the test relies on the cancel to end it. The last line is
    // the level-30 cancel line, not the time-out lines.
    Listener silent;
    TLSClient client("localhost", silent.port, caFile, &log);
    int looks = 0;
    client.SetCancel([&looks] { return ++looks > 3; });

    EXPECT_FALSE(client.Connect(60000));
    EXPECT_GT(looks, 3);
    EXPECT_EQ(log.lines, (std::vector<LogLine>{Connecting(silent.port),
                                               {50, "ssl handshake returned -0x6800"},
                                               {30, "The connection was cancelled."}}));
}

// A daemon that answers the handshake with a record announcing 16 KiB, then sends one byte
// of it every `interval` until it is stopped: every read gets something in time.
class TricklingServer {
public:
    // The thread is declared last, so listener, lock and stopping are all built before Run starts
    // on it.
    explicit TricklingServer(std::chrono::milliseconds interval)
        : thread([this, interval] { Run(interval); }) {}
    // stopping is set under the lock so the waiting thread cannot miss it. The join comes before
    // the members the thread uses are destroyed.
    ~TricklingServer() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        stop.notify_all();
        thread.join();
    }
    uint16_t Port() const { return listener.port; }

private:
    // The lock is held except inside wait_for. The wait returns true once stopping is set, which
    // ends the loop; a failed send ends it too. MSG_NOSIGNAL keeps a closed client from raising
    // SIGPIPE here.
    void Run(std::chrono::milliseconds interval) {
        const int fd = accept(listener.fd, nullptr, nullptr);
        const unsigned char header[] = {0x16, 0x03, 0x03, 0x40, 0x00};  // handshake, 16 KiB
        bool sent = send(fd, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
        std::unique_lock<std::mutex> hold(lock);
        while (sent && !stop.wait_for(hold, interval, [this] { return stopping; }))
            sent = send(fd, "x", 1, MSG_NOSIGNAL) == 1;
        close(fd);
    }

    Listener listener;
    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::thread thread;
};

// One byte every 10 ms means every single read succeeds in time. Sending all 16 KiB at that pace
// would take about 164 s, so only a bound on the whole handshake can end Connect(200), with the
// time-out lines.
TEST_F(TLSClientTest, TricklingServerEndsWithinTenReadTimeouts) {
    TricklingServer server(std::chrono::milliseconds(10));
    TLSClient client("localhost", server.Port(), caFile, &log);

    EXPECT_FALSE(client.Connect(200));
    EXPECT_EQ(log.lines,
              (std::vector<LogLine>{Connecting(server.Port()),
                                    {50, "ssl handshake returned -0x6800"},
                                    {50, "Last error was: -26624 - SSL - The operation timed out"}}));
}

// Port 1 is never reached because each case fails on the CA file first. The FIFO would block any
// read, so it must be rejected as not regular before it is opened.
TEST_F(TLSClientTest, UnreadableCaFileStopsBeforeConnecting) {
    WriteFile(dir / "garbage.pem", "not a certificate\n");
    const std::string missing = dir / "missing.pem";
    const std::string fifo = dir / "fifo.pem";  // no one writes to it: nothing may wait on it
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string caFile;
        std::vector<LogLine> lines;
    } cases[] = {
        {missing,
         {{50, "Failed to open ca cert file " + missing + "."},
          {50, "Last error was: -15872 - PK - Read/write of file failed"}}},
        {fifo,
         {{50, "The CA file " + fifo + " is not a regular file."},
          {50, "Last error was: -15872 - PK - Read/write of file failed"}}},
        {dir / "garbage.pem",
         {{50, "CA file parse returned -0x2180"},
          {50, "Last error was: -8576 - X509 - The CRT/CRL/CSR format is invalid, e.g. different type expected"}}},
    };
    // Each case gets a fresh log so its lines are compared alone.
    for (const Case& c : cases) {
        RecordingLog caseLog;
        TLSClient client("localhost", 1, c.caFile, &caseLog);
        EXPECT_FALSE(client.Connect(1000));
        EXPECT_EQ(caseLog.lines, c.lines) << c.caFile;
    }
}

// The second Connect must close the first session (the closing line and the server's end) before
// connecting again.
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

// A client that never connected fails reads and writes with level-50 lines. Its Close logs
// nothing.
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

// The test waits until the server has ended its session, so the read must fail, close the client
// and log the closing line.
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
    // Early 16 KiB writes may still succeed into kernel buffers, so up to 100 blocks (1.6 MB) are
    // written until one fails. A SIGPIPE would kill the test process instead.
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
