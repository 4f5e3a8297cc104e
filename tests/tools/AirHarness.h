#pragma once
// Runs the built sondrel-air and talks to its boards the way a console does:
// through the links it publishes.

#include "fileio/UniqueFd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/air/Faults.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace airtest {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A fresh folder under the system's temp folder, removed with everything in it.
using TempDir = testsupport::TempDir;

// One running sondrel-air. The constructor starts it and waits for "ready";
// the destructor kills it if it is still running.
class AirProcess {
public:
    explicit AirProcess(std::vector<std::string> args);
    AirProcess(const AirProcess&) = delete;
    AirProcess& operator=(const AirProcess&) = delete;
    ~AirProcess();

    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_child.Pid(); }
    // As printed: the link path and the pseudo-terminal it points at, per board.
    const std::vector<std::string>& Links() const { return m_links; }
    const std::vector<std::string>& Slaves() const { return m_slaves; }
    const std::string& Output() const { return m_output; }

    // Sends a signal and waits for the exit; returns the wait status, or
    // nullopt if it did not end in time.
    std::optional<int> Stop(int signal, std::chrono::milliseconds timeout);
    // Waits for an exit the process makes by itself.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    // User plus system CPU time used so far.
    std::chrono::milliseconds CpuTime() const;

private:
    testsupport::ChildProcess m_child;
    bool m_ready = false;
    std::string m_output;
    std::vector<std::string> m_links;
    std::vector<std::string> m_slaves;
};

// Opens a board as a console would (read/write, no controlling terminal),
// non-blocking, and leaves its terminal settings alone.
UniqueFd OpenPort(const std::string& path);

// One side of an exchange: what to write on `fd`, and what was read from it.
struct Port {
    explicit Port(int f, Bytes o = {}, std::size_t e = 0) : fd(f), out(std::move(o)), expect(e) {}

    int fd = -1;
    Bytes out;              // written in full, as fast as the board takes it
    std::size_t expect = 0; // bytes this port should end up reading
    Bytes in;               // what it read
    std::size_t written = 0;
    std::optional<Clock::time_point> complete; // when `in` first held `expect` bytes
};

// Writes and reads all ports at once until every write is done, every port
// has read what it expects and nothing more has arrived for `quiet`; or until
// `timeout`. Reading goes on past `expect`, so extra bytes show up in `in`.
void Exchange(std::vector<Port*> ports, std::chrono::milliseconds quiet,
              std::chrono::milliseconds timeout);

Bytes Pattern(std::size_t count, std::uint8_t first = 0);

// What board `board` receives of `sent` on an air with these faults and seed
// (each board draws its faults from its own stream of the seed).
Bytes Faulted(const Bytes& sent, air::FaultRates rates, std::uint32_t seed, std::uint32_t board);

} // namespace airtest
