#pragma once
// A TCP port on the loopback address that listens and never accepts: a
// client's connection completes (the kernel queues it) and then nothing ever
// answers, as with a server that has hung.

#include <cstdint>
#include <string>

namespace testsupport {

class SilentListener {
public:
    // Listens on 127.0.0.1 at a port the kernel picks; throws
    // std::system_error when it cannot.
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t Port() const { return m_port; }
    // The port as the console names a network port.
    std::string Rfc2217Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

} // namespace testsupport
