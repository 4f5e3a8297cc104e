#pragma once
// A pseudo-terminal pair: the master for the test (it plays the board) and
// the slave's path for the code under test, which opens it as it would a
// serial device. Every descriptor is opened close-on-exec, so no child
// process (ser2net, sondrel-air, a program under test) inherits one.
//
// The pair can also keep a slave descriptor of its own: on Linux, while no
// slave descriptor is open the master reads EIO and polls POLLHUP, so without
// it the board side sees a hang-up whenever the port is closed; and the line
// settings live with the pair, so a test can read them through it.

#include "fileio/UniqueFd.h"

#include <string>

namespace testsupport {

struct PtyOptions {
    bool nonBlockingMaster = true;
    bool openSlave = true;        // keep a slave descriptor of the pair's own
    bool nonBlockingSlave = true; // that descriptor's O_NONBLOCK
    bool raw = false;             // cfmakeraw on the line (needs openSlave)
};

class PtyPair {
public:
    // Throws std::system_error when no pseudo-terminal can be had.
    explicit PtyPair(PtyOptions options = {});

    int Master() const { return m_master.Get(); }
    // The pair's own slave descriptor; -1 without openSlave or once closed.
    int Slave() const { return m_slave.Get(); }
    const std::string& SlavePath() const { return m_slavePath; }

    // Closing the master hangs up every slave descriptor: an unplugged board.
    void CloseMaster() { m_master.Reset(); }
    void CloseSlave() { m_slave.Reset(); }
    // Hands the master over to a caller that keeps it beyond the pair.
    UniqueFd TakeMaster() { return std::move(m_master); }

private:
    UniqueFd m_master;
    UniqueFd m_slave;
    std::string m_slavePath;
};

} // namespace testsupport
