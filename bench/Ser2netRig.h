#pragma once
// A board served over the network for the benchmarks: a pseudo-terminal whose
// slave side ser2net serves as an RFC 2217 port on 127.0.0.1, through the
// tests' harness (which preloads the modem-line library: a pseudo-terminal
// has no RTS, so without it ser2net never confirms an RTS change). The master
// side is the board: what the console sends arrives there, and what is
// written there the console receives.

#include "Ser2net.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

class Ser2netRig {
public:
    explicit Ser2netRig(unsigned baud = 115200) {
        m_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const std::string slave = ptsname(m_master);
        // Held open so the pseudo-terminal survives ser2net's closes.
        m_slave = open(slave.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(m_master, &t);
        cfmakeraw(&t);
        tcsetattr(m_master, TCSANOW, &t);
        std::string why;
        if (!m_server.Start(slave, baud, why)) {
            throw std::runtime_error("ser2net: " + why);
        }
    }
    Ser2netRig(const Ser2netRig&) = delete;
    Ser2netRig& operator=(const Ser2netRig&) = delete;
    ~Ser2netRig() {
        m_server.Stop();
        close(m_slave);
        close(m_master);
    }

    int Master() const { return m_master; }
    int Port() const { return m_server.Port(); }
    long Pid() const { return m_server.Pid(); }
    std::string Url() const { return m_server.Url(); }

private:
    int m_master = -1;
    int m_slave = -1;
    Ser2net m_server;
};

} // namespace bench
