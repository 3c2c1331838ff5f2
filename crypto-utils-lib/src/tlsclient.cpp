/*
 * A TLS client built on mbed TLS: it opens a TCP connection to host:port, runs the handshake, and
 * accepts the server only if its certificate checks out against a CA file. Connect builds a fresh
 * Context holding all the connection's mbed TLS state, and Handshake fills it step by step. Only a
 * context whose handshake and verification both succeeded is stored in `context`, which Write,
 * Read and SetReadTimeout then use; Write and Read close it on any fatal error. All socket I/O
 * goes through SendNoSignal and ReceiveBounded with the Transport as their context. Waits are cut
 * into slices of at most kCancelPollMs, so a deadline or a cancel takes effect between slices.
 */
#include "tlsclient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>

#include "cryptoutils.h"
#include "regular_file.h"
#include "tneutil/utf8.h"

using varkel::ILogTarget;
using Clock = std::chrono::steady_clock;

namespace {

// The connection's socket, the moment by which the handshake must be done, and whether the
// work was cancelled.
struct Transport {
    mbedtls_net_context net;
    // The maximum means no overall limit; Handshake sets a real deadline only while the handshake
    // runs.
    Clock::time_point deadline = Clock::time_point::max();
    // Points at the TLSClient's own check, set by Handshake before connecting; null until then.
    const CancelCheck* cancelled = nullptr;

    // True only when a check is set, converts to true and returns true when called.
    bool Cancelled() const { return cancelled != nullptr && *cancelled && (*cancelled)(); }
};

}  // namespace

// Everything one connection owns.
struct TLSClient::Context {
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_ssl_config conf;
    mbedtls_x509_crt cacert;
    Transport transport;
    mbedtls_ssl_context ssl;

    // Each member is initialised here, so the destructor may free all of them even when Handshake
    // stopped after any step.
    Context() {
        mbedtls_net_init(&transport.net);
        mbedtls_ssl_init(&ssl);
        mbedtls_ssl_config_init(&conf);
        mbedtls_x509_crt_init(&cacert);
        mbedtls_ctr_drbg_init(&drbg);
        mbedtls_entropy_init(&entropy);
    }
    ~Context() {
        // The close alert must go out while the socket is still open, so it comes before
        // mbedtls_net_free.
        mbedtls_ssl_close_notify(&ssl);
        mbedtls_net_free(&transport.net);
        mbedtls_x509_crt_free(&cacert);
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&conf);
        mbedtls_ctr_drbg_free(&drbg);
        mbedtls_entropy_free(&entropy);
    }
};

namespace {

// A daemon that does not answer the TCP connection gives up after this long per address.
constexpr int kConnectTimeoutMs = 5000;
// The handshake as a whole may last this many read time-outs, however slowly the daemon
// keeps sending.
constexpr uint32_t kHandshakeReads = 10;
// How often a wait for the daemon looks whether it was cancelled.
constexpr int kCancelPollMs = 100;

// SHA-1 to SHA-512 signatures, every key type and curve, RSA keys of 2048 bits or more.
const mbedtls_x509_crt_profile kServerProfile = {
    MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA1) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA224) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA256) | MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA384) |
        MBEDTLS_X509_ID_FLAG(MBEDTLS_MD_SHA512),
    0x0FFFFFFF,
    0x0FFFFFFF,
    2048,
};

// These codes mean "call again", not failure.
bool IsRetry(int ret) {
    return ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE ||
           ret == MBEDTLS_ERR_SSL_ASYNC_IN_PROGRESS || ret == MBEDTLS_ERR_SSL_CRYPTO_IN_PROGRESS;
}

// The milliseconds left until `end`, at most kCancelPollMs; 0 once it has passed.
int NextWait(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // For example, 250 ms left gives 100, 40 ms gives 40, and a passed end clamps to 0, which ends
    // the callers' loops.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kCancelPollMs));
}

// Waits at most timeoutMs for a non-blocking connect to complete, unless it is cancelled.
bool ConnectSocket(int fd, const addrinfo* address, int timeoutMs, const Transport& transport) {
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0)
        return true;
    // EINPROGRESS is the normal answer of a non-blocking connect; anything else fails this address
    // at once.
    if (errno != EINPROGRESS)
        return false;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd waiting{fd, POLLOUT, 0};
    int n = 0;
    int wait;
    // Each poll lasts at most 100 ms, so cancellation is seen between slices; EINTR just polls
    // again.
    while (!transport.Cancelled() && (wait = NextWait(end)) > 0) {
        n = poll(&waiting, 1, wait);
        if (n > 0 || (n < 0 && errno != EINTR))
            break;
    }
    int error = 0;
    socklen_t size = sizeof error;
    // A timeout or cancel leaves n at 0; when writable, SO_ERROR tells whether the connect itself
    // succeeded.
    return n == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A TCP connection to host:port, tried address by address, each bounded in time. Returns 0
// or mbed TLS's network error code.
int ConnectTcp(Transport& transport, const std::string& host, uint32_t port) {
    addrinfo hints{};
    // AF_UNSPEC lets both IPv4 and IPv6 addresses be tried in the order the resolver gives.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses) != 0)
        return MBEDTLS_ERR_NET_UNKNOWN_HOST;
    // The last address's failure is the one reported; an empty list stays an unknown host.
    int ret = MBEDTLS_ERR_NET_UNKNOWN_HOST;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            ret = MBEDTLS_ERR_NET_SOCKET_FAILED;
            continue;
        }
        if (ConnectSocket(fd, a, kConnectTimeoutMs, transport) &&
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
            transport.net.fd = fd;
            ret = 0;
            break;
        }
        close(fd);
        ret = MBEDTLS_ERR_NET_CONNECT_FAILED;
    }
    freeaddrinfo(addresses);
    return ret;
}

// mbedtls_net_send without SIGPIPE: a daemon that has gone away must not end the program.
int SendNoSignal(void* ctx, const unsigned char* buffer, size_t length) {
    // ctx is the Transport handed to mbedtls_ssl_set_bio.
    const int fd = static_cast<Transport*>(ctx)->net.fd;
    if (fd < 0)
        return MBEDTLS_ERR_NET_INVALID_CONTEXT;
    const ssize_t n = send(fd, buffer, length, MSG_NOSIGNAL);
    if (n >= 0)
        return static_cast<int>(n);
    // WANT_WRITE makes mbed TLS call again instead of failing.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return MBEDTLS_ERR_SSL_WANT_WRITE;
    if (errno == EPIPE || errno == ECONNRESET)
        return MBEDTLS_ERR_NET_CONN_RESET;
    return MBEDTLS_ERR_NET_SEND_FAILED;
}

// mbedtls_net_recv_timeout that also ends at the transport's deadline, and when cancelled.
int ReceiveBounded(void* ctx, unsigned char* buffer, size_t length, uint32_t timeoutMs) {
    Transport* transport = static_cast<Transport*>(ctx);
    // The earlier of the handshake deadline and this read's own timeout wins; 0 as the timeout
    // leaves only the deadline, which is unlimited after the handshake.
    Clock::time_point end = transport->deadline;
    if (timeoutMs != 0)
        end = std::min(end, Clock::now() + std::chrono::milliseconds(timeoutMs));
    int wait;
    // Data, errors and WANT_READ are returned at once; only a slice's timeout loops again.
    while (!transport->Cancelled() && (wait = NextWait(end)) > 0) {
        const int ret =
            mbedtls_net_recv_timeout(&transport->net, buffer, length, static_cast<uint32_t>(wait));
        if (ret != MBEDTLS_ERR_SSL_TIMEOUT)
            return ret;
    }
    // A cancel also ends here as a timeout; Connect tells the two apart by asking
    // Transport::Cancelled.
    return MBEDTLS_ERR_SSL_TIMEOUT;
}

}  // namespace

TLSClient::TLSClient(const std::string& host, uint32_t port, const std::string& caFile,
                     ILogTarget* log)
    : host(host), caFile(caFile), port(port), log(log) {}

TLSClient::~TLSClient() {
    delete context;
}

bool TLSClient::Connect(uint32_t readTimeoutMs) {
    Close();
    // The new context stays local until it fully succeeds, so `context` never points at a
    // half-built connection.
    Context* c = new Context;
    const int ret = Handshake(*c, readTimeoutMs);
    if (ret != 0) {
        char text[100];
        mbedtls_strerror(ret, text, sizeof text);
        if (c->transport.Cancelled())
            log->log(ILogTarget::Info, "The connection was cancelled.");
        else
            log->log(ILogTarget::Error, "Last error was: %d - %s", ret, text);
        delete c;
        return false;
    }
    // With optional verification the handshake succeeds even for a bad certificate, so the flags
    // are checked here.
    const uint32_t flags = mbedtls_ssl_get_verify_result(&c->ssl);
    if (flags != 0) {
        char text[512];
        mbedtls_x509_crt_verify_info(text, sizeof text, "", flags);
        log->log(ILogTarget::Error, "Certificate verification failed: %s", text);
        delete c;
        return false;
    }
    context = c;
    return true;
}

int TLSClient::Handshake(Context& c, uint32_t readTimeoutMs) {
    // The drbg is seeded with a fixed personalisation string; 11 is its length.
    int ret = mbedtls_ctr_drbg_seed(&c.drbg, mbedtls_entropy_func, &c.entropy,
                                    reinterpret_cast<const unsigned char*>("qorv_client"), 11);
    if (ret != 0) {
        log->log(ILogTarget::Error, "drbg returned %d", ret);
        return ret;
    }
    std::string pem;
    const FileStatus read = ReadWholeFile(caFile, kMaxCredentialFileSize, pem);
    if (!read.ok()) {
        const std::string file = tneutil::ShowableLine(caFile);
        const std::string text = "Failed to open ca cert file " + file + ".";
        log->log(ILogTarget::Error, read.sentence("The CA file " + file, text.c_str()));
        return MBEDTLS_ERR_PK_FILE_IO_ERROR;
    }
    // A positive result (some certificates of the file unreadable) still gives a chain. PEM
    // is parsed only with its terminating zero counted.
    ret = mbedtls_x509_crt_parse(&c.cacert, reinterpret_cast<const unsigned char*>(pem.c_str()),
                                 pem.size() + 1);
    // A positive count of unreadable certificates is tolerated; only negative codes fail.
    if (ret < 0) {
        log->log(ILogTarget::Error, "CA file parse returned -0x%x", -ret);
        return ret;
    }
    log->log(ILogTarget::Info, "Connecting to %s:%d...", tneutil::ShowableLine(host).c_str(),
             static_cast<int>(port));
    // Set before connecting, so the TCP wait can already be cancelled.
    c.transport.cancelled = &cancelled;
    if ((ret = ConnectTcp(c.transport, host, port)) != 0) {
        log->log(ILogTarget::Error, "connect returned %d", ret);
        return ret;
    }
    if ((ret = mbedtls_ssl_config_defaults(&c.conf, MBEDTLS_SSL_IS_CLIENT,
                                           MBEDTLS_SSL_TRANSPORT_STREAM,
                                           MBEDTLS_SSL_PRESET_DEFAULT)) != 0) {
        log->log(ILogTarget::Error, "config defaults returned %d", ret);
        return ret;
    }
    // This timeout reaches ReceiveBounded as its timeoutMs on every read.
    mbedtls_ssl_conf_read_timeout(&c.conf, readTimeoutMs);
    mbedtls_ssl_conf_cert_profile(&c.conf, &kServerProfile);
    // The handshake completes whatever the verification says; Connect decides afterwards.
    mbedtls_ssl_conf_authmode(&c.conf, MBEDTLS_SSL_VERIFY_OPTIONAL);
    // No revocation list is given.
    mbedtls_ssl_conf_ca_chain(&c.conf, &c.cacert, nullptr);
    mbedtls_ssl_conf_rng(&c.conf, mbedtls_ctr_drbg_random, &c.drbg);
    if ((ret = mbedtls_ssl_setup(&c.ssl, &c.conf)) != 0) {
        log->log(ILogTarget::Error, "ssl setup returned %d", ret);
        return ret;
    }
    // The name is sent as SNI and is what the server certificate is checked against.
    if ((ret = mbedtls_ssl_set_hostname(&c.ssl, host.c_str())) != 0) {
        log->log(ILogTarget::Error, "set_hostname returned %d", ret);
        return ret;
    }
    // No plain receive callback is given, so mbed TLS reads only through the timed ReceiveBounded.
    mbedtls_ssl_set_bio(&c.ssl, &c.transport, SendNoSignal, nullptr, ReceiveBounded);
    // For example, 3000 ms gives a 30000 ms deadline; the 64-bit product cannot overflow as
    // readTimeoutMs * 10 in 32 bits could.
    if (readTimeoutMs != 0)
        c.transport.deadline =
            Clock::now() + std::chrono::milliseconds(uint64_t{readTimeoutMs} * kHandshakeReads);
    do
        ret = mbedtls_ssl_handshake(&c.ssl);
    while (ret == MBEDTLS_ERR_SSL_WANT_READ || ret == MBEDTLS_ERR_SSL_WANT_WRITE);
    // Resetting the deadline leaves later reads bounded only by their own timeout.
    c.transport.deadline = Clock::time_point::max();
    if (ret != 0)
        log->log(ILogTarget::Error, "ssl handshake returned -0x%x", -ret);
    return ret;
}

void TLSClient::Close() {
    if (context == nullptr)
        return;
    log->log(ILogTarget::Trace, "closing tls connection.");
    delete context;
    context = nullptr;
}

bool TLSClient::Write(const unsigned char* data, size_t length) {
    if (context == nullptr) {
        log->log(ILogTarget::Error, "tls port not open, write failed.");
        return false;
    }
    size_t written = 0;
    while (written < length) {
        const int ret = mbedtls_ssl_write(&context->ssl, data + written, length - written);
        // Retry codes loop straight back with no wait.
        if (IsRetry(ret))
            continue;
        if (ret < 0) {
            log->log(ILogTarget::Error, "tls write failed: %d", ret);
            // A failed write closes the connection, so IsOpen turns false.
            Close();
            return false;
        }
        written += static_cast<size_t>(ret);
    }
    return true;
}

bool TLSClient::Read(unsigned char* buffer, size_t* length) {
    if (context == nullptr) {
        log->log(ILogTarget::Error, "tls port not open, read failed.");
        return false;
    }
    // A zero-sized buffer succeeds without touching the connection.
    if (*length == 0)
        return true;
    int ret;
    do
        ret = mbedtls_ssl_read(&context->ssl, buffer, *length);
    while (IsRetry(ret));
    // A result of 0 counts as a failure along with negative codes, and the connection is closed.
    if (ret < 1) {
        log->log(ILogTarget::Error, "tls read failed: %d", ret);
        Close();
        return false;
    }
    *length = static_cast<size_t>(ret);
    return true;
}

void TLSClient::SetReadTimeout(uint32_t ms) {
    // mbed TLS reads the timeout from the shared config on each read, so this applies to the next
    // one; without an open connection it does nothing and the next Connect's argument decides.
    if (context != nullptr)
        mbedtls_ssl_conf_read_timeout(&context->conf, ms);
}
