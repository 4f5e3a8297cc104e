/*
 * Runs the sondrel-air program for a test and moves bytes through its ports. Constructing an
 * AirProcess starts the program and collects the port paths it prints, which a test can open with
 * OpenPort and hand to Exchange in Port records. Exchange works on all ports in one poll loop and
 * leaves its results in those records. The last two functions make bytes to send and work out what
 * should arrive when faults are injected.
 */
#include "AirHarness.h"

#include "tests/support/CpuTime.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace airtest {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Never negative, because poll takes a negative timeout as "wait for ever".
int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

namespace {

std::vector<std::string> Command(const std::vector<std::string>& args) {
    std::vector<std::string> command(args.size() + 1);
    command[0] = SONDREL_AIR_BIN;
    std::copy(args.begin(), args.end(), command.begin() + 1);
    return command;
}

} // namespace

AirProcess::AirProcess(std::vector<std::string> args) : m_child(Command(std::move(args))) {
    // Its output up to the "ready" line, or all of it if it ends first or
    // takes too long.
    const auto readyLine = [](const std::string& out) {
        // Only a whole line counts: "already" ends in the same letters but does not match.
        return out.starts_with("ready\n") || out.find("\nready\n") != std::string::npos;
    };
    // A timeout or an early end does not throw here; the result is kept in `m_ready`.
    m_ready = m_child.WaitForOutput(readyLine, std::chrono::seconds(10));
    std::istringstream lines(m_child.Output());
    for (std::string line; std::getline(lines, line);) {
        m_output += line + "\n";
        if (line == "ready") {
            break;
        }
        // "boardN: LINK -> SLAVE"
        std::istringstream words(line);
        std::string name, link, arrow, slave;
        // Both paths are stored together, so one index names the same board in both lists. Lines
        // of another shape add nothing.
        if (words >> name >> link >> arrow >> slave && arrow == "->") {
            m_links.push_back(link);
            m_slaves.push_back(slave);
        }
    }
}

AirProcess::~AirProcess() {
    m_child.Kill();
    // What it said on its standard error goes to the test's log, as it would
    // from a program run by hand.
    if (const std::string errors = m_child.Errors(); !errors.empty()) {
        std::cerr << "sondrel-air: " << errors;
    }
}

std::optional<int> AirProcess::WaitExit(std::chrono::milliseconds timeout) {
    return m_child.Wait(timeout);
}

std::optional<int> AirProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    return m_child.Stop(signal, timeout);
}

std::chrono::milliseconds AirProcess::CpuTime() const {
    const auto seconds = testsupport::ProcessCpuSeconds(m_child.Pid());
    if (!seconds) {
        throw std::runtime_error("cannot read /proc stat of sondrel-air");
    }
    return std::chrono::milliseconds(static_cast<long long>(*seconds * 1000.0));
}

UniqueFd OpenPort(const std::string& path) {
    // Non-blocking, so that Exchange can serve several ports without getting stuck on one.
    // O_NOCTTY keeps the port from becoming the test's controlling terminal, and O_CLOEXEC keeps
    // it out of programs started later.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ThrowErrno("open " + path);
    }
    return fd;
}

// Returns once everything is written, each port has its expected bytes and nothing has arrived for
// `quiet`, which gives surplus bytes time to show. At the deadline it returns as well, without an
// error, so the caller must look at the ports.
void Exchange(std::vector<Port*> ports, std::chrono::milliseconds quiet,
              std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto lastRead = Clock::now();
    for (;;) {
        bool writing = false, short_ = false;
        for (const Port* p : ports) {
            writing = writing || p->written < p->out.size();
            short_ = short_ || p->in.size() < p->expect;
        }
        const auto now = Clock::now();
        if (now >= deadline || (!writing && !short_ && now - lastRead >= quiet)) {
            return;
        }
        std::vector<pollfd> fds;
        for (const Port* p : ports) {
            // POLLOUT is asked for only while bytes remain: an idle port is nearly always
            // writable, and poll would return at once, over and over.
            const short events =
                static_cast<short>(POLLIN | (p->written < p->out.size() ? POLLOUT : 0));
            fds.push_back(pollfd{p->fd, events, 0});
        }
        // No longer than `quiet`, so that silence is noticed well before a distant deadline.
        const int wait = std::min(MillisLeft(deadline), static_cast<int>(quiet.count()));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            ThrowErrno("poll");
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Port& p = *ports[i];
            if ((fds[i].revents & POLLOUT) != 0 && p.written < p.out.size()) {
                const ssize_t n = ::write(p.fd, p.out.data() + p.written, p.out.size() - p.written);
                // A write may take only part of the bytes; the rest goes in a later round.
                if (n > 0) {
                    p.written += static_cast<std::size_t>(n);
                }
            }
            if ((fds[i].revents & POLLIN) != 0) {
                std::array<std::uint8_t, 4096> buf{};
                const ssize_t n = ::read(p.fd, buf.data(), buf.size());
                if (n > 0) {
                    p.in.insert(p.in.end(), buf.begin(), buf.begin() + n);
                    lastRead = Clock::now();
                    // Set once, at the read that reaches the expected count; later bytes do not
                    // move it.
                    if (!p.complete && p.expect > 0 && p.in.size() >= p.expect) {
                        p.complete = lastRead;
                    }
                }
            }
        }
    }
}

Bytes Pattern(std::size_t count, std::uint8_t first) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Wraps after 255: from 254 on, the bytes are 254, 255, 0, 1.
        b[i] = static_cast<std::uint8_t>(first + i);
    }
    return b;
}

// Lost bytes are left out, so the result can be shorter than `sent`. Each call starts a new
// injector, so one call does not carry on from the last.
Bytes Faulted(const Bytes& sent, air::FaultRates rates, std::uint32_t seed, std::uint32_t board) {
    air::FaultInjector faults(rates, seed, board);
    Bytes out;
    for (const auto b : sent) {
        if (const auto passed = faults.Pass(b)) {
            out.push_back(*passed);
        }
    }
    return out;
}

} // namespace airtest
