#pragma once
// ser2net for tests: serves one device (a pseudo-terminal or a board's link)
// as an RFC 2217 port on 127.0.0.1 at a free port, with the tests' modem-line
// library preloaded so it can set RTS on a pseudo-terminal and so each RTS
// change and each write to the device is logged with the monotonic clock.

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// One line of the modem-line library's log.
struct ShimEvent {
    std::chrono::nanoseconds at{}; // CLOCK_MONOTONIC (std::chrono::steady_clock on Linux)
    std::string what;              // MSET, MBIS, MBIC, WRITE
    long value = 0;                // the modem bits, or the byte count
};

class Ser2net {
public:
    Ser2net() = default;
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;
    ~Ser2net(); // stops the server

    // The program, or empty when ser2net is not installed.
    static std::string Program();

    // Starts serving the device at `baud` (on `port`, or a free one when 0)
    // and waits until it listens. False with the reason in `why`.
    bool Start(const std::string& device, std::uint32_t baud, std::string& why,
               std::uint16_t port = 0);
    // The next Start serves the device as it is: without the modem-line
    // library, a pseudo-terminal's server never confirms RTS changes.
    void WithoutModemLines() { m_modemLines = false; }
    // Ends it: politely, or at once (as a server that dies would).
    void Stop();
    void Kill();
    bool Running() const { return m_server != nullptr; }
    // The server's process (for its CPU time); -1 when not running.
    pid_t Pid() const { return m_server ? m_server->Pid() : -1; }

    std::uint16_t Port() const { return m_port; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    // What the modem-line library has logged so far; ClearLog forgets it.
    std::vector<ShimEvent> Log() const;
    void ClearLog() const;

private:
    std::optional<testsupport::TempDir> m_dir; // config, pid file, log
    std::unique_ptr<testsupport::ChildProcess> m_server;
    std::uint16_t m_port = 0;
    bool m_modemLines = true;
};

// A free TCP port on 127.0.0.1 (free when asked; tests start at once).
std::uint16_t FreeLocalPort();
