#pragma once
// The thin port layer under CMyComm: what the console needs from a serial
// device, shaped after the event-mask model the port object is written
// against. The POSIX implementation drives a tty, the remote one a port
// served over RFC 2217 (PortKind.h says which a name gets); tests put a
// scripted fake board behind the same interface. Every call is pure virtual,
// so a port that wraps another (AnyCommPort, the link test's timed port)
// cannot leave one unforwarded.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

// Event bits, as reported by WaitEvent and set with SetMask.
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;  // characters arrived
inline constexpr std::uint32_t EV_TXEMPTY = 0x0004; // the last written byte has left the line
inline constexpr std::uint32_t EV_ERR = 0x0080;     // the device is gone (hang-up, EIO)

// The device port reports arrivals at most once in this time. After a report
// its tty rests out of the wait until the time has passed, so a steady stream
// wakes the watcher, and through it the window, once per gap rather than for
// every few bytes the driver passes on (about every millisecond from a UART at
// 115200 baud). The first arrival after a quiet spell is reported at once.
// The delay this adds is under what the eye can tell, and under the 16 ms by
// which many USB serial adapters hold back received bytes anyway.
inline constexpr std::chrono::milliseconds kRxReportGap{12};

struct LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t byteSize = 8;
    std::uint8_t parity = 0;   // 0 = none
    std::uint8_t stopBits = 0; // 0 = one stop bit
};

class CommPort {
public:
    CommPort() = default;
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;
    virtual ~CommPort() = default;

    // Opens a device path exclusively. Returns 0, or the errno that explains
    // the failure (ENOENT, EACCES, EBUSY, ENOTTY, ...), or kErrSessionTerminal
    // for a terminal some session uses (left untouched).
    virtual int Open(const std::string& device) = 0;
    // Open, on a thread other than the caller's, that a stop request ends
    // early (ECANCELED). Ports that open at once (PortKind::opensInBackground
    // false) need not look at the token: they do as Open does.
    virtual int OpenStoppable(const std::string& device, std::stop_token stop) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Raw line at the given settings, all flow control off. False when the
    // driver refuses (the rate read back differs, or the call fails).
    virtual bool Configure(const LineSettings& line) = 0;
    // RTS asserted (true) or cleared (false). False where the device has no
    // modem lines (a pseudo-terminal) or is not open.
    virtual bool SetRts(bool asserted) = 0;
    // Up to max of the bytes already waiting; never waits for more.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t max) = 0;
    // Bytes still waiting to be read (0 when closed or lost).
    virtual std::size_t Available() = 0;
    // Returns once the driver has taken every byte (bounded in time).
    virtual std::size_t Write(const std::uint8_t* data, std::size_t count) = 0;
    virtual void PurgeInput() = 0;
    virtual void PurgeOutput() = 0;
    // Replaces the event mask; a WaitEvent in progress returns 0 at once.
    virtual void SetMask(std::uint32_t mask) = 0;
    // Blocks until an event of the mask occurs (returns its bits), the mask
    // changes or the port is closed (returns 0). Never spins, also after the
    // device has gone: then it reports EV_ERR once and blocks until woken.
    virtual std::uint32_t WaitEvent() = 0;
    // True while the port finds that its device does not confirm RTS changes
    // (a server that answers other commands but not them): SetRts then does
    // not wait for answers and returns false at once, until the device
    // confirms a change again. A server that answers nothing for a while
    // (stalled) is not taken for one. Always false for a device that has
    // modem lines or none at all.
    virtual bool ControlLinesUnconfirmed() const = 0;
    // True once the device has hung up or failed with EIO.
    virtual bool IsLost() const = 0;
    // The device number of the open device; 0 when not open or not known
    // (always 0 for a kind without a device identity).
    virtual std::uint64_t DeviceNumber() const = 0;
    // A descriptor that polls readable (level-triggered) while bytes wait and
    // once the device has gone, for a caller that waits on many ports in one
    // loop instead of a watcher each: a read that takes every byte leaves it
    // not readable, and bytes that come after any read make it readable
    // again. Only ever waited on, never read from. The same descriptor while
    // the port stays open; -1 where there is none (not open, or the bytes
    // come by other ways).
    virtual int ReadableFd() const = 0;
};

// The real thing, over termios2 and epoll. Session terminals are found from
// the process table under procRoot.
std::unique_ptr<CommPort> MakePosixCommPort(std::string procRoot = "/proc");

// The port for whatever device Open is given: each open makes the port of
// the device's kind (PortKind.h: the POSIX one for a device path, a
// RemoteCommPort for "rfc2217://HOST:PORT"), which answers every call until
// the next open.
std::unique_ptr<CommPort> MakeCommPort(std::string procRoot = "/proc");
