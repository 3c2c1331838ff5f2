// Build-time settings of the connection to the vendor's server. The program links the
// values of its build (server_settings.cpp); test programs link values of their own.
#pragma once

#include <cstddef>
#include <string>

struct ServerSettings {
    std::string baseUrl;     // scheme and host (and port), no trailing slash
    std::string caBundle;    // PEM file of the only CAs that may sign the server's certificate
    long stallSeconds = 60;  // a transfer that moves no byte for this long fails
    // One request in all. The largest reply, a batch of firmware blocks, is a few megabytes.
    long requestSeconds = 120;
    // One reply body: a batch of blocks for a firmware image of over 10 MB in one reply.
    size_t maxReplyBytes = 16 << 20;
    unsigned maxRoundTrips = 10000;  // results posts in one session
    long maxSessionSeconds = 3600;   // wall time of one session's command loop
    // The waits before and after device commands and between attempts to reopen the port,
    // together, in one session's command loop.
    long maxSessionDelaySeconds = 600;
};

const ServerSettings& GetServerSettings();
