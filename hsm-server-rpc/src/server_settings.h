// Build-time settings of the connection to the vendor's server. The program links the
// values of its build (server_settings.cpp); test programs link values of their own.
#pragma once

#include <string>

struct ServerSettings {
    std::string baseUrl;         // scheme and host (and port), no trailing slash
    std::string caBundle;        // PEM file of the CAs that may sign the server's certificate
    long stallSeconds;           // a transfer that moves no byte for this long fails
    unsigned maxRoundTrips;      // results posts in one session
    long maxSessionSeconds;      // wall time of one session
};

const ServerSettings& GetServerSettings();
