#include "AirHarness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace airtest {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

int MillisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sondrel-air-test.XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) {
        ThrowErrno("mkdtemp");
    }
    m_path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

AirProcess::AirProcess(std::vector<std::string> args) {
    std::array<int, 2> pipeFds{};
    if (::pipe2(pipeFds.data(), O_CLOEXEC) != 0) {
        ThrowErrno("pipe2");
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    std::string program = SONDREL_AIR_BIN;
    std::vector<char*> argv{program.data()};
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), STDOUT_FILENO);
    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "posix_spawn");
    }
    writeEnd.Reset();

    // Read its output until the "ready" line, or until it ends or takes too long.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string pending;
    while (!m_ready) {
        pollfd p{readEnd.Get(), POLLIN, 0};
        if (::poll(&p, 1, MillisLeft(deadline)) <= 0) {
            break;
        }
        std::array<char, 512> buf{};
        const ssize_t n = ::read(readEnd.Get(), buf.data(), buf.size());
        if (n <= 0) {
            break;
        }
        pending.append(buf.data(), static_cast<std::size_t>(n));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            m_output += line + "\n";
            if (line == "ready") {
                m_ready = true;
                break;
            }
            // "boardN: LINK -> SLAVE"
            std::istringstream words(line);
            std::string name, link, arrow, slave;
            if (words >> name >> link >> arrow >> slave && arrow == "->") {
                m_links.push_back(link);
                m_slaves.push_back(slave);
            }
        }
    }
}

AirProcess::~AirProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::optional<int> AirProcess::WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_pid > 0) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return status;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

std::optional<int> AirProcess::Stop(int signal, std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return std::nullopt;
    }
    ::kill(m_pid, signal);
    return WaitExit(timeout);
}

std::chrono::milliseconds AirProcess::CpuTime() const {
    const std::string path = "/proc/" + std::to_string(m_pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<char, 1024> buf{};
    const ssize_t n = fd ? ::read(fd.Get(), buf.data(), buf.size() - 1) : -1;
    const std::string all(buf.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    // Fields after the command name (which may hold spaces) start at "state",
    // field 3; utime and stime are fields 14 and 15.
    const auto close = all.rfind(')');
    if (close == std::string::npos) {
        throw std::runtime_error("cannot read /proc stat of sondrel-air");
    }
    std::istringstream fields(all.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) {
        fields >> skip;
    }
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    const long tick = ::sysconf(_SC_CLK_TCK);
    return std::chrono::milliseconds((utime + stime) * 1000 / tick);
}

UniqueFd OpenPort(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        ThrowErrno("open " + path);
    }
    return fd;
}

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
            const short events =
                static_cast<short>(POLLIN | (p->written < p->out.size() ? POLLOUT : 0));
            fds.push_back(pollfd{p->fd, events, 0});
        }
        const int wait = std::min(MillisLeft(deadline), static_cast<int>(quiet.count()));
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            ThrowErrno("poll");
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            Port& p = *ports[i];
            if ((fds[i].revents & POLLOUT) != 0 && p.written < p.out.size()) {
                const ssize_t n = ::write(p.fd, p.out.data() + p.written, p.out.size() - p.written);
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
        b[i] = static_cast<std::uint8_t>(first + i);
    }
    return b;
}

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
