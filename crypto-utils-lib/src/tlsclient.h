// A small TLS client for testing the connection to a networked Qorv daemon: it connects,
// runs the handshake, checks the server certificate against a CA file and reports every
// step to a log target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "file_source.h"
#include "logtarget.h"

class TLSClient {
public:
    // log: not owned, never null; it receives every result (as Trace, Info and Error).
    TLSClient(const std::string& host, uint32_t port, const std::string& caFile,
              varkel::ILogTarget* log);
    ~TLSClient();

    TLSClient(const TLSClient&) = delete;
    TLSClient& operator=(const TLSClient&) = delete;

    bool IsOpen() const { return context != nullptr; }
    // Lets another thread stop the waits for the daemon: once `cancelled` answers true, a
    // connect or read under way fails within a tenth of a second.
    void SetCancel(CancelCheck cancelled) { this->cancelled = std::move(cancelled); }
    // True when the handshake succeeded and the server certificate verified. An open
    // connection is closed first. Each read waits at most readTimeoutMs (0: no limit), and
    // the handshake as a whole at most ten times that.
    bool Connect(uint32_t readTimeoutMs);
    void Close();
    bool Write(const unsigned char* data, size_t length);
    // *length: the buffer's capacity on entry, the number of bytes read on success.
    bool Read(unsigned char* buffer, size_t* length);
    void SetReadTimeout(uint32_t ms);

private:
    struct Context;

    // Every step of Connect up to the handshake; 0 or the failing step's mbed TLS code.
    int Handshake(Context& c, uint32_t readTimeoutMs);

    std::string host;
    std::string caFile;
    uint32_t port;
    CancelCheck cancelled;
    Context* context = nullptr;
    varkel::ILogTarget* log;
};
