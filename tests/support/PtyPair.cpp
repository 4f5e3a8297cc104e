/*
 * Opens a pseudo-terminal master, unlocks its slave and records the slave's path, then optionally
 * opens that slave and makes its line raw, throwing with errno at the first step that fails.
 */
#include "tests/support/PtyPair.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <termios.h>

namespace testsupport {

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

PtyPair::PtyPair(PtyOptions options) {
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    int flags = O_RDWR | O_NOCTTY | O_CLOEXEC;
    if (options.nonBlockingMaster) {
        flags |= O_NONBLOCK;
    }
    m_master.Reset(::posix_openpt(flags));
    if (!m_master) {
        Fail("posix_openpt");
    }
    // A slave cannot be opened while it is locked, so this comes before its path is handed out.
    if (::grantpt(m_master.Get()) != 0 || ::unlockpt(m_master.Get()) != 0) {
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(m_master.Get(), name, sizeof name) != 0) {
        Fail("ptsname_r");
    }
    m_slavePath = name;
    if (!options.openSlave) {
        return;
    }
    m_slave.Reset(::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC |
                                                  (options.nonBlockingSlave ? O_NONBLOCK : 0)));
    if (!m_slave) {
        Fail("open pseudo-terminal slave");
    }
    if (options.raw) {
        termios line{};
        if (::tcgetattr(m_slave.Get(), &line) != 0) {
            Fail("tcgetattr");
        }
        ::cfmakeraw(&line);
        if (::tcsetattr(m_slave.Get(), TCSANOW, &line) != 0) {
            Fail("tcsetattr");
        }
    }
}

} // namespace testsupport
