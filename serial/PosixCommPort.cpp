// The port layer on Linux: a tty opened non-blocking and exclusively, line
// settings through termios2 (LineTermios.cpp), and an event wait built from
// epoll on the tty plus an eventfd that SetMask, Close and Write use to wake it.

#include "fileio/UniqueFd.h"
#include "serial/CommPort.h"
#include "serial/DeviceIdentity.h"
#include "serial/LineTermios.h"
#include "serial/LineTime.h"
#include "serial/PortError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::uint64_t kWakeTag = 1;
constexpr std::uint64_t kPortTag = 2;

int TimeoutMs(nanoseconds wait) {
    if (wait <= nanoseconds::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<milliseconds>(wait).count();
    return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

class PosixCommPort final : public CommPort {
public:
    explicit PosixCommPort(std::string procRoot) : m_procRoot(std::move(procRoot)) {
        m_epoll.Reset(epoll_create1(EPOLL_CLOEXEC));
        if (m_epoll.Get() < 0) {
            m_setupError = errno;
            return;
        }
        m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (m_wake.Get() < 0) {
            m_setupError = errno;
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, m_wake.Get(), &ev) != 0) {
            m_setupError = errno;
        }
    }

    ~PosixCommPort() override { Close(); }

    int Open(const std::string& device) override {
        if (m_setupError != 0) {
            return m_setupError;
        }
        if (IsOpen()) {
            return EBUSY;
        }
        if (device.empty()) {
            return ENOENT;
        }
        UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (fd.Get() < 0) {
            return errno;
        }
        if (isatty(fd.Get()) == 0) {
            return ENOTTY;
        }
        // Never someone's terminal: not this program's own (tcgetsid answers
        // only for that one), not any session's, not the system's. Checked
        // before anything about the terminal is changed.
        struct stat st {};
        if (fstat(fd.Get(), &st) != 0) {
            return errno;
        }
        if (IsSystemTerminal(st.st_rdev) || tcgetsid(fd.Get()) != -1 ||
            IsSessionTerminal(m_procRoot, st.st_rdev)) {
            return kErrSessionTerminal;
        }
        // No sharing: the advisory lock keeps out other programs that lock
        // (and a second console), TIOCEXCL keeps out plain opens by other users.
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            return e == EWOULDBLOCK ? EBUSY : e;
        }
        if (ioctl(fd.Get(), TIOCEXCL) != 0) {
            return errno;
        }
        MakeLineRaw(fd.Get());
        int dtr = TIOCM_DTR;
        ioctl(fd.Get(), TIOCMBIC, &dtr); // fails harmlessly where there are no modem lines
        const auto line = ReadLine(fd.Get());
        m_baud = line ? line->outputBaud : 0;

        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLET;
        ev.data.u64 = kPortTag;
        if (epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, fd.Get(), &ev) != 0) {
            const int e = errno;
            ioctl(fd.Get(), TIOCNXCL);
            return e;
        }
        {
            std::lock_guard lock(m_lock);
            m_txPending = false;
        }
        m_lost = false;
        m_errReported = false;
        m_rxSeen = false;
        m_rxResting = false;
        m_watching = true;
        m_rdev = st.st_rdev;
        m_fd = fd.Release();
        return 0;
    }

    void Close() override {
        {
            std::lock_guard lock(m_lock);
            const int fd = m_fd.exchange(-1);
            if (fd < 0) {
                return;
            }
            Unwatch(fd);
            ioctl(fd, TIOCNXCL);
            ::close(fd);
            m_txPending = false;
        }
        Wake();
    }

    bool IsOpen() const override { return m_fd.load() >= 0; }
    int ReadableFd() const override { return m_fd.load(); }

    bool Configure(const LineSettings& line) override {
        const int fd = m_fd.load();
        if (fd < 0 || m_lost) {
            return false;
        }
        const std::uint32_t actual = ApplyLine(fd, line);
        if (actual == 0) {
            NoteFailure();
            return false;
        }
        m_baud = actual;
        // Drivers may round the divisor; a UART tolerates about 2 %.
        const auto diff = actual > line.baud ? actual - line.baud : line.baud - actual;
        return static_cast<std::uint64_t>(diff) * 100U <=
               static_cast<std::uint64_t>(line.baud) * 2U;
    }

    bool SetRts(bool asserted) override {
        const int fd = m_fd.load();
        if (fd < 0 || m_lost) {
            return false;
        }
        int bits = TIOCM_RTS;
        if (ioctl(fd, asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0) {
            NoteFailure();
            return false;
        }
        return true;
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        const int fd = m_fd.load();
        if (fd < 0 || m_lost || max == 0) {
            return 0;
        }
        // Non-blocking with VMIN 1: nothing waiting fails with EAGAIN, and
        // end of file means the tty hung up.
        const ssize_t got = ::read(fd, buffer, max);
        if (got > 0) {
            return static_cast<std::size_t>(got);
        }
        if (got == 0) {
            MarkLost(); // end of file on a tty: it hung up
        } else {
            NoteFailure();
        }
        return 0;
    }

    std::size_t Available() override {
        const int fd = m_fd.load();
        if (fd < 0 || m_lost) {
            return 0;
        }
        int count = 0;
        if (ioctl(fd, FIONREAD, &count) != 0) {
            NoteFailure();
            return 0;
        }
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        const int fd = m_fd.load();
        if (fd < 0 || m_lost || count == 0) {
            return 0;
        }
        const auto start = Clock::now();
        const std::uint32_t baud = m_baud;
        // The driver normally takes a short message at once; a full buffer is
        // waited out, for no longer than the message takes on the line plus a second.
        const auto deadline = start + LineTime(count, baud) + std::chrono::seconds(1);
        std::size_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd, data + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                const int wait = TimeoutMs(deadline - Clock::now());
                if (wait == 0) {
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int r = poll(&p, 1, wait);
                if (r < 0 && errno != EINTR) {
                    break;
                }
                if (r > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
                    MarkLost();
                    break;
                }
                continue;
            }
            NoteFailure();
            break;
        }
        if (done > 0) {
            std::lock_guard lock(m_lock);
            // Queued behind what is still on its way out.
            const auto from = m_txPending ? std::max(m_txDue, start) : start;
            m_txDue = from + LineTime(done, baud);
            m_txGiveUp = m_txDue + std::chrono::seconds(2);
            m_txMarginTaken = false;
            m_txPending = true;
        }
        Wake(); // the watcher times its transmitter check from here
        return done;
    }

    void PurgeInput() override {
        const int fd = m_fd.load();
        if (fd >= 0 && !m_lost) {
            tcflush(fd, TCIFLUSH);
        }
    }

    void PurgeOutput() override {
        const int fd = m_fd.load();
        if (fd >= 0 && !m_lost) {
            tcflush(fd, TCOFLUSH);
        }
    }

    void SetMask(std::uint32_t mask) override {
        m_mask = mask;
        m_maskChanged = true;
        Wake();
    }

    std::uint32_t WaitEvent() override {
        for (;;) {
            // A mask change ends the wait, also one made just before the wait
            // began (the watcher may be between two waits when Close()
            // changes the mask): the flag stays set until a wait returns for it.
            if (!IsOpen() || m_maskChanged.exchange(false)) {
                return 0;
            }
            const std::uint32_t mask = m_mask.load();
            if (m_lost) {
                UnwatchOpenFd();
                if ((mask & EV_ERR) != 0 && !m_errReported.exchange(true)) {
                    return EV_ERR;
                }
            }
            auto now = Clock::now();
            // Arrivals rest out of the wait for kRxReportGap after a report.
            if (m_rxResting && now >= m_rxRestUntil) {
                // Back in the wait: bytes that came meanwhile end it at once.
                m_rxResting = false;
                WatchRx(true);
            }
            std::uint32_t bits = 0;
            int timeout = -1;
            if ((mask & EV_RXCHAR) != 0 && !m_lost && m_rxSeen) {
                // An arrival not yet reported, also one that came together with
                // a mask change. Reported only if its bytes are still there (a
                // purge may have taken them).
                m_rxSeen = false;
                if (Available() > 0) {
                    bits |= EV_RXCHAR;
                    m_rxResting = true;
                    m_rxRestUntil = now + kRxReportGap;
                    WatchRx(false);
                }
            }
            if ((mask & EV_TXEMPTY) != 0 && !m_lost) {
                const TxCheck tx = CheckTransmitter();
                if (tx.empty) {
                    bits |= EV_TXEMPTY;
                }
                timeout = tx.recheckMs;
            }
            if (bits != 0) {
                return bits;
            }
            if (m_rxResting) {
                now = Clock::now();
                const int rest = std::max(TimeoutMs(m_rxRestUntil - now), 1);
                timeout = timeout < 0 ? rest : std::min(timeout, rest);
            }
            epoll_event events[2];
            const int n = epoll_wait(m_epoll.Get(), events, 2, timeout);
            if (n < 0) {
                if (errno != EINTR) {
                    // Cannot happen with the descriptors held here; never turn in a loop.
                    std::this_thread::sleep_for(milliseconds(10));
                }
                continue;
            }
            for (int i = 0; i < n; ++i) {
                if (events[i].data.u64 == kWakeTag) {
                    std::uint64_t value = 0;
                    [[maybe_unused]] const ssize_t r = ::read(m_wake.Get(), &value, sizeof value);
                } else if ((events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
                    m_lost = true;
                } else if ((events[i].events & EPOLLIN) != 0) {
                    m_rxSeen = true; // the edge is kept until the mask lets it through
                }
            }
            // Reported, ended or carried over at the top.
        }
    }

    bool IsLost() const override { return m_lost.load(); }

    // A tty's open takes no time worth stopping.
    int OpenStoppable(const std::string& device, std::stop_token) override { return Open(device); }

    // The driver answers for the modem lines at once, or says it has none.
    bool ControlLinesUnconfirmed() const override { return false; }

    std::uint64_t DeviceNumber() const override { return IsOpen() ? m_rdev.load() : 0; }

private:
    struct TxCheck {
        bool empty = false;
        int recheckMs = -1; // -1: nothing outstanding
    };

    // Whether the last written byte has left the line. Asks the driver only
    // once the bytes could have been sent; never blocks.
    TxCheck CheckTransmitter() {
        std::lock_guard lock(m_lock);
        const int fd = m_fd.load();
        if (!m_txPending || fd < 0) {
            return {};
        }
        const auto now = Clock::now();
        if (now < m_txDue) {
            return {false, TimeoutMs(m_txDue - now)};
        }
        const std::uint32_t baud = m_baud;
        const auto oneChar = LineTime(1, baud);
        bool empty = false;
        nanoseconds recheck = std::max<nanoseconds>(oneChar, milliseconds(1));
        int lsr = 0;
        if (ioctl(fd, TIOCSERGETLSR, &lsr) == 0) {
            empty = (lsr & TIOCSER_TEMT) != 0;
        } else {
            // No line status (most USB adapters, pseudo-terminals): the output
            // queue count, then a character time and a little more for the
            // adapter's own buffer.
            int queued = 0;
            if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
                empty = true; // the device is failing; do not keep the sender waiting
            } else if (queued > 0) {
                recheck = std::max(recheck, LineTime(static_cast<std::size_t>(queued), baud));
            } else if (!m_txMarginTaken) {
                m_txMarginTaken = true;
                m_txDue = now + oneChar + milliseconds(2);
                return {false, TimeoutMs(m_txDue - now)};
            } else {
                empty = true;
            }
        }
        if (!empty && now >= m_txGiveUp) {
            empty = true; // a line that never drains must not keep the check going
        }
        if (empty) {
            m_txPending = false;
            return {true, -1};
        }
        return {false, TimeoutMs(std::min(recheck, nanoseconds(milliseconds(100))))};
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(m_wake.Get(), &one, sizeof one);
    }

    void MarkLost() {
        m_lost = true;
        Wake();
    }

    // A failed call on the port: EIO (and ENXIO, ENODEV) mean the device is gone.
    void NoteFailure() {
        const int e = errno;
        if (e == EIO || e == ENXIO || e == ENODEV) {
            MarkLost();
        }
    }

    void Unwatch(int fd) {
        if (m_watching.exchange(false)) {
            epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        }
    }

    // Puts the tty's arrivals in or out of the wait; a hang-up is always in.
    void WatchRx(bool on) {
        std::lock_guard lock(m_lock);
        const int fd = m_fd.load();
        if (fd < 0 || !m_watching) {
            return;
        }
        epoll_event ev{};
        ev.events = on ? EPOLLIN | EPOLLET : EPOLLET;
        ev.data.u64 = kPortTag;
        epoll_ctl(m_epoll.Get(), EPOLL_CTL_MOD, fd, &ev);
    }

    void UnwatchOpenFd() {
        std::lock_guard lock(m_lock);
        const int fd = m_fd.load();
        if (fd >= 0) {
            Unwatch(fd);
        }
    }

    std::string m_procRoot;
    UniqueFd m_epoll;
    UniqueFd m_wake;
    int m_setupError = 0;
    std::atomic<std::uint64_t> m_rdev{0};
    std::atomic<int> m_fd{-1};
    std::atomic<std::uint32_t> m_baud{0};
    std::atomic<std::uint32_t> m_mask{0};
    std::atomic<bool> m_maskChanged{false};
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_errReported{false};
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_rxSeen{false};    // an arrival not reported yet
    std::atomic<bool> m_rxResting{false}; // arrivals left out of the wait until m_rxRestUntil
    Clock::time_point m_rxRestUntil{};    // the watcher's own

    // Transmit tracking, shared by Write (caller's thread) and the watcher.
    std::mutex m_lock;
    bool m_txPending = false;
    bool m_txMarginTaken = false;
    Clock::time_point m_txDue{};
    Clock::time_point m_txGiveUp{};
};

} // namespace

std::unique_ptr<CommPort> MakePosixCommPort(std::string procRoot) {
    return std::make_unique<PosixCommPort>(std::move(procRoot));
}
