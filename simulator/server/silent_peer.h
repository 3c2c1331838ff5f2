// A server that never speaks: it listens on a loopback port, so connections to it are made,
// but it never reads or sends a byte (no TLS handshake, no reply).
#pragma once

#include <string>

namespace qorvsim {

class SilentPeer {
public:
    SilentPeer();  // throws std::runtime_error
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    std::string url() const;  // "https://localhost:<port>"

private:
    int m_socket = -1;
    int m_port = 0;
};

}  // namespace qorvsim
