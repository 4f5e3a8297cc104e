/*
 * One epoll loop drives everything here: Run handles a batch of wake-ups, then delivers what is
 * due, resumes reading if the queue has drained, and re-arms the timer. Bytes go from ReadBoard
 * into m_air, come out in Deliver as m_released, and are fanned out through m_out to the other
 * boards' masters. A board keeps its index for the life of the relay, and that index is also its
 * epoll tag and its place in each per-board vector. A hang-up is answered by renewing the relay's
 * own slave descriptor, and GiveUp retires the board when that fails or does not help.
 */
#include "tools/air/Relay.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace air {

namespace {

// epoll tags beyond the board numbers.
constexpr std::uint64_t kTagStop = 1'000'000;
constexpr std::uint64_t kTagTimer = kTagStop + 1;
constexpr std::uint64_t kTagInotify = kTagStop + 2;
// Board i uses i for its master and 2'000'000 + i for its keep-alive descriptor, so board numbers
// have to stay below kTagStop for the ranges not to overlap.
constexpr std::uint64_t kTagKeepAlive = 2'000'000; // + board number

// A board that hangs up this many times in a row without sending is given up
// rather than letting its hang-up wake the loop forever.
constexpr unsigned kMaxHangups = 3;

// Reads errno itself, so call it straight after the failing call, before anything else can change
// errno.
[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Uses the same clock as the timerfd, so a deadline worked out from these values can be given to
// the timer as an absolute time.
Nanos Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void EpollCtl(int epoll, int op, int fd, std::uint32_t events, std::uint64_t tag) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    if (::epoll_ctl(epoll, op, fd, &ev) != 0) {
        ThrowErrno("epoll_ctl");
    }
}

} // namespace

// The boards are opened before the epoll set exists, and their descriptors are registered only
// once all of them are open. A failure throws, except for inotify, which the relay can run
// without.
Relay::Relay(const RelayConfig& config)
    : m_config(config), m_live(config.boards, true), m_hangups(config.boards, 0),
      m_watches(config.boards, -1), m_air(config.baud), m_out(config.boards),
      m_frames(config.boards, config.onFrame) {
    m_boards.reserve(config.boards);
    for (unsigned i = 0; i < config.boards; ++i) {
        m_boards.push_back(OpenBoard());
        // Each receiver has its own injector, so a byte can be lost at one board and still reach
        // another.
        m_faults.emplace_back(config.faults, config.seed, i + 1);
    }
    m_epoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll) {
        ThrowErrno("epoll_create1");
    }
    m_timer.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!m_timer) {
        ThrowErrno("timerfd_create");
    }
    EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, m_timer.Get(), EPOLLIN, kTagTimer);
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, m_boards[i].master.Get(), EPOLLIN, i);
        // No events asked for: epoll still reports a hang-up of the slave.
        EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, m_boards[i].keepAlive.Get(), 0, kTagKeepAlive + i);
    }

    // A console makes its port exclusive (TIOCEXCL). On a pseudo-terminal
    // that mark outlives the console's close while the master is open, and
    // would refuse the console's next open. Watching the slaves for closes
    // lets the relay clear the mark when a program lets go of a board.
    m_inotify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (m_inotify) {
        EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, m_inotify.Get(), EPOLLIN, kTagInotify);
        for (std::size_t i = 0; i < m_boards.size(); ++i) {
            Watch(i);
        }
    } else {
        std::fprintf(stderr,
                     "sondrel-air: inotify unavailable (%s); a board made exclusive may "
                     "refuse to be opened again\n",
                     std::strerror(errno));
    }
}

Relay::~Relay() = default;

void Relay::Watch(std::size_t i) {
    if (!m_inotify) {
        return;
    }
    // A failed add leaves -1, which RenewKeepAlive takes to mean that there is no watch to remove.
    m_watches[i] = ::inotify_add_watch(m_inotify.Get(), m_boards[i].slavePath.c_str(),
                                       IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
}

// Stopping takes stopFd out of the epoll set again, so a later Run can add it without an EEXIST
// error. Bytes still queued at that moment stay in m_air undelivered.
void Relay::Run(int stopFd) {
    EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, stopFd, EPOLLIN, kTagStop);
    std::array<epoll_event, 16> events{};
    for (;;) {
        const int n = ::epoll_wait(m_epoll.Get(), events.data(), events.size(), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno("epoll_wait");
        }
        // One time stamp serves the whole batch, so bytes read from several boards in one wake-up
        // are queued with the same arrival time.
        const Nanos now = Now();
        for (int k = 0; k < n; ++k) {
            const epoll_event& ev = events[static_cast<std::size_t>(k)];
            const std::uint64_t tag = ev.data.u64;
            if (tag == kTagStop) {
                ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, stopFd, nullptr);
                return;
            }
            if (tag == kTagTimer) {
                std::uint64_t expirations = 0;
                [[maybe_unused]] const auto r =
                    ::read(m_timer.Get(), &expirations, sizeof expirations);
                // The timer is one-shot, so once it has fired nothing is armed. Without this reset
                // ArmTimer could take an equal deadline for one already set and skip it.
                m_armedFor = -1;
            } else if (tag == kTagInotify) {
                HandleCloses();
            } else if (tag >= kTagKeepAlive && tag - kTagKeepAlive < m_boards.size()) {
                // Someone hung the board up (vhangup): the terminal settings
                // went back to defaults and our descriptor is dead.
                const std::size_t i = tag - kTagKeepAlive;
                // An earlier event in the same batch may have given the board up, so m_live is
                // checked again here.
                if (m_live[i] && !RenewKeepAlive(i)) {
                    GiveUp(i);
                }
            } else if (tag < m_boards.size() && m_live[tag]) {
                // EPOLLIN comes first so that bytes written before a hang-up are still read. The
                // other branch matters while reading is paused, because epoll reports EPOLLHUP and
                // EPOLLERR even when no events are asked for.
                if ((ev.events & EPOLLIN) != 0) {
                    ReadBoard(tag, now); // also notices a hang-up (read gives EIO)
                } else if ((ev.events & (EPOLLHUP | EPOLLERR)) != 0) {
                    HangUp(tag);
                }
            }
        }
        // The clock is read again because handling the batch took time and more bytes may be due
        // by now.
        Deliver(Now());
        // Reading stops at 4096 queued bytes and resumes at 2048 or fewer, so the relay does not
        // switch every master on and off for each byte released near the limit.
        if (!m_reading && m_air.Size() <= kQueueLimit / 2) {
            SetReading(true);
        }
        // Comes last because both the reads and the delivery can change the next deadline.
        ArmTimer();
    }
}

void Relay::ReadBoard(std::size_t i, Nanos now) {
    std::array<std::uint8_t, 1024> buf{};
    for (;;) {
        if (m_air.Size() >= kQueueLimit) {
            SetReading(false);
            return;
        }
        // Capping the read keeps the queue within kQueueLimit: with 4000 bytes queued, at most 96
        // are read, and the next pass pauses reading.
        const std::size_t room = std::min(buf.size(), kQueueLimit - m_air.Size());
        const ssize_t n = ::read(m_boards[i].master.Get(), buf.data(), room);
        if (n > 0) {
            m_hangups[i] = 0;
            m_air.Push(i, std::span(buf.data(), static_cast<std::size_t>(n)), now);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        // 0 or EIO: every slave descriptor is gone, ours included.
        HangUp(i);
        return;
    }
}

// Three renewals in a row are tried and the fourth hang-up gives the board up; ReadBoard sets the
// count back to 0 whenever bytes arrive.
void Relay::HangUp(std::size_t i) {
    // The master only hangs up when no slave descriptor is left, ours
    // included; take a fresh one and carry on, unless that does not help.
    if (++m_hangups[i] > kMaxHangups || !RenewKeepAlive(i)) {
        GiveUp(i);
    }
}

bool Relay::RenewKeepAlive(std::size_t i) {
    try {
        ReopenKeepAlive(m_boards[i]);
        // The reopened descriptor is new to the epoll set, hence an add and not a modify.
        EpollCtl(m_epoll.Get(), EPOLL_CTL_ADD, m_boards[i].keepAlive.Get(), 0, kTagKeepAlive + i);
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "sondrel-air: board%zu: %s\n", i + 1, e.what());
        return false;
    }
    // Remove the old watch before adding the new one. For a file already watched, inotify returns
    // the same watch number, so removing afterwards would drop the new watch.
    if (m_watches[i] >= 0) {
        ::inotify_rm_watch(m_inotify.Get(), m_watches[i]);
    }
    Watch(i);
    return true;
}

// The slot stays in m_boards, since erasing it would shift the indexes and tags of the boards
// after it. The empty keepAlive also makes HandleCloses pass the board over.
void Relay::GiveUp(std::size_t i) {
    std::fprintf(stderr, "sondrel-air: board%zu (%s) hung up; no longer relaying it\n", i + 1,
                 m_boards[i].slavePath.c_str());
    ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, m_boards[i].master.Get(), nullptr);
    m_boards[i].keepAlive.Reset();
    m_live[i] = false;
}

// Works in three steps: decide what each receiver should get, write it, then report to m_frames.
// The report comes last because a write that falls short takes back bytes already marked as
// received.
void Relay::Deliver(Nanos now) {
    m_released.clear();
    m_air.Release(now, m_released);
    if (m_released.empty()) {
        return;
    }
    const std::size_t boards = m_boards.size();
    // One row per released byte and one column per board: with 3 boards, byte 2 at board 1 is
    // entry 2 * 3 + 1 = 7. An entry left empty means that the board did not get the byte.
    m_received.assign(m_released.size() * boards, std::nullopt);
    for (std::size_t k = 0; k < m_released.size(); ++k) {
        const AirByte& b = m_released[k];
        ++m_stats.sent;
        for (std::size_t r = 0; r < boards; ++r) {
            if (r == b.source) {
                continue;
            }
            std::uint8_t value = b.value;
            if (m_config.faults.Any()) {
                const auto passed = m_faults[r].Pass(b.value);
                if (!passed) {
                    ++m_stats.dropped;
                    continue;
                }
                if (*passed != b.value) {
                    ++m_stats.corrupted;
                }
                value = *passed;
            }
            m_received[k * boards + r] = value;
            m_out[r].push_back(value);
        }
    }
    for (std::size_t r = 0; r < boards; ++r) {
        auto& out = m_out[r];
        if (out.empty()) {
            continue;
        }
        std::size_t done = 0;
        // For a board given up, done stays 0, so all its bytes count as overrun and are unmarked
        // below.
        if (m_live[r]) {
            while (done < out.size()) {
                const ssize_t n =
                    ::write(m_boards[r].master.Get(), out.data() + done, out.size() - done);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break; // buffer full (nobody reading) or gone: the rest is lost
                }
            }
        }
        m_stats.delivered += done;
        m_stats.overrun += out.size() - done;
        // The bytes that found no room were not received either.
        std::size_t unwritten = out.size() - done;
        // Writes go out in order, so the lost bytes are the last ones. If 5 were due and 3
        // written, the walk from the end clears the last 2 filled entries, skipping the board's
        // own bytes and those dropped by faults.
        for (std::size_t k = m_released.size(); k-- > 0 && unwritten > 0;) {
            if (m_received[k * boards + r]) {
                m_received[k * boards + r].reset();
                --unwritten;
            }
        }
        out.clear();
    }
    for (std::size_t k = 0; k < m_released.size(); ++k) {
        m_frames.Byte(m_released[k].source, m_released[k].value,
                      std::span(m_received).subspan(k * boards, boards));
    }
}

// Sets the timer only when the deadline has changed, which saves a system call on most passes
// where nothing new is due. With no deadline the zeroed spec disarms it.
void Relay::ArmTimer() {
    const auto due = m_air.NextDue();
    const Nanos want = due ? *due : -1;
    if (want == m_armedFor) {
        return;
    }
    itimerspec spec{};
    if (due) {
        // A deadline of 2'500'000'000 ns becomes 2 s and 500'000'000 ns. One that has already
        // passed makes the timer fire at once.
        spec.it_value.tv_sec = static_cast<time_t>(*due / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(*due % 1'000'000'000);
    }
    if (::timerfd_settime(m_timer.Get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
        ThrowErrno("timerfd_settime");
    }
    m_armedFor = want;
}

// Masters are level-triggered, so a paused one must have its EPOLLIN request removed, or its
// unread bytes would wake the loop again and again.
void Relay::SetReading(bool on) {
    if (m_reading == on) {
        return;
    }
    m_reading = on;
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        if (m_live[i]) {
            EpollCtl(m_epoll.Get(), EPOLL_CTL_MOD, m_boards[i].master.Get(),
                     on ? std::uint32_t{EPOLLIN} : 0U, i);
        }
    }
}

// Reads until the non-blocking descriptor has nothing left.
void Relay::HandleCloses() {
    alignas(inotify_event) std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(m_inotify.Get(), buf.data(), buf.size());
        if (n <= 0) {
            return;
        }
        for (std::size_t off = 0; off < static_cast<std::size_t>(n);) {
            inotify_event ev{};
            // Copied out because a record that follows a name of ev.len bytes is reached only by
            // its offset in the buffer.
            std::memcpy(&ev, buf.data() + off, sizeof ev);
            off += sizeof ev + ev.len;
            for (std::size_t i = 0; i < m_boards.size(); ++i) {
                // An overflow means that close events were lost without saying whose, so the mark
                // is cleared on every board that still has a keep-alive.
                const bool overflow = (ev.mask & IN_Q_OVERFLOW) != 0;
                if ((overflow || ev.wd == m_watches[i]) && m_boards[i].keepAlive) {
                    // Whoever closed the board, it may be opened again.
                    ::ioctl(m_boards[i].keepAlive.Get(), TIOCNXCL);
                }
            }
        }
    }
}

} // namespace air
