/*
 * Opens a loopback TCP listener on a port the system picks and gives it as an HTTPS URL. The
 * kernel completes connections to it, but nothing reads them, so a client waits until its own
 * timeout.
 */
#include "silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qorvsim {

SilentPeer::SilentPeer()
{
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address has port 0, so bind picks a free port, and getsockname writes that port
    // back into address.
    socklen_t length = sizeof address;
    // The kernel completes the connections in the backlog; nothing ever accepts them.
    if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_socket, 16) != 0 || getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_socket >= 0)
            close(m_socket);
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_port = ntohs(address.sin_port);
}

SilentPeer::~SilentPeer()
{
    close(m_socket);
}

std::string SilentPeer::url() const
{
    return "https://localhost:" + std::to_string(m_port);
}

}  // namespace qorvsim
