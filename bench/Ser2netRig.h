#pragma once
// A board served over the network for the benchmarks: a pseudo-terminal whose
// slave side ser2net serves as an RFC 2217 port on 127.0.0.1, through the
// tests' harness (which preloads the modem-line library: a pseudo-terminal
// has no RTS, so without it ser2net never confirms an RTS change). The master
// side is the board: what the console sends arrives there, and what is
// written there the console receives.

#include "Ser2net.h"
#include "tests/support/PtyPair.h"

#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace bench {

class Ser2netRig {
public:
    // The pair's own slave descriptor is held open so the pseudo-terminal
    // survives ser2net's closes.
    explicit Ser2netRig(unsigned baud = 115200)
        : m_pty({.nonBlockingMaster = false, .nonBlockingSlave = false, .raw = true}) {
        std::string why;
        if (!m_server.Start(m_pty.SlavePath(), baud, why)) {
            throw std::runtime_error("ser2net: " + why);
        }
    }
    Ser2netRig(const Ser2netRig&) = delete;
    Ser2netRig& operator=(const Ser2netRig&) = delete;
    ~Ser2netRig() { m_server.Stop(); }

    int Master() const { return m_pty.Master(); }
    int Port() const { return m_server.Port(); }
    long Pid() const { return m_server.Pid(); }
    std::string Url() const { return m_server.Url(); }

private:
    testsupport::PtyPair m_pty;
    Ser2net m_server;
};

} // namespace bench
