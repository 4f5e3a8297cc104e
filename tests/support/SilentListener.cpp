/*
 * Binds a loopback TCP socket, starts listening, reads back the port it was given and holds the
 * socket open until destruction.
 */
#include "tests/support/SilentListener.h"

#include <cerrno>
#include <system_error>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

SilentListener::SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (m_fd < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // sin_port stays 0, which asks the kernel for a free port.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(m_fd, 4) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        // Saved because close may change errno; the destructor does not run after this throw.
        const int error = errno;
        ::close(m_fd);
        throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1");
    }
    m_port = ntohs(at.sin_port);
}

SilentListener::~SilentListener() {
    ::close(m_fd);
}

} // namespace testsupport
