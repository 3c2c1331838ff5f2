// The test of the connection to a networked Qorv daemon, off the window thread: the connect
// and the handshake may each take seconds. A cancelled test stops within a tenth of a second.
#pragma once

#include <cstdint>
#include <string>

#include "job.h"

// Whether the TLS connection succeeded; when not, the test's last log text says why.
struct ConnectionTest {
    bool connected = false;
    std::string lastMessage;  // UTF-8
};

struct TestConnectionJob {
    std::string address;  // UTF-8
    uint32_t port = 0;
    std::string caFile;  // UTF-8, the CA (PEM) that must have signed the daemon's certificate
    uint32_t readTimeoutMs = 0;  // for each answer of the daemon

    ConnectionTest operator()(const JobContext& job) const;
};
