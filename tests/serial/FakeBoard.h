#pragma once
// A scripted RF board behind the port layer's interface. It records every call
// with the tick it happened at, puts written bytes on the air only while RTS is
// cleared (the board transmits), and reports the transmitter empty once the
// bytes would have left the line at the configured rate.

#include "serial/CommPort.h"
#include "serial/MyComm.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

struct BoardEvent {
    std::string what; // "open", "rts 0", "write", "txempty", "lamp 1", "echo", ...
    std::uint64_t tick = 0;
    std::vector<std::uint8_t> bytes; // the bytes of a write
    std::string text;                // the text of an echo, a write-back or a warning
};

// How the board behaves.
struct BoardScript {
    int openError = 0;        // what Open answers
    bool acceptWrites = true; // false: Write takes no byte
    bool reportTxEmpty = true;
    bool modemLines = true; // false: SetRts fails, as on a pseudo-terminal
    // When set, the transmitter is empty this long after a write, whatever
    // its length (a UART that drains faster than the rate says); else after
    // the write's line time.
    std::optional<std::chrono::milliseconds> txEmptyAfter = std::nullopt;
};

class FakeBoard final : public CommPort {
public:
    using Script = BoardScript;

    explicit FakeBoard(Script script = {}) : m_script(script) {}

    // Records something the console did around the port (lamps, echo, ...).
    void Note(std::string what, std::string text = {});
    std::vector<BoardEvent> Events() const;
    std::vector<std::string> Names() const;
    void ClearEvents();
    std::vector<std::uint8_t> OnAir() const; // sent while RTS was cleared
    // Of what was sent while RTS was cleared, the bytes that have had their
    // time on the line by now (at the configured rate, one after the other);
    // a purge of the output throws away those that have not.
    std::vector<std::uint8_t> Heard() const;
    std::vector<std::uint8_t> Dropped() const; // written while RTS was asserted
    std::uint32_t Mask() const;
    bool Rts() const; // asserted (the board listens)
    std::uint32_t Baud() const;
    LineSettings Line() const;

    // Bytes arriving over the air.
    void Feed(const std::vector<std::uint8_t>& bytes);
    // A wait returns for an arrival whose bytes a read has already taken.
    void ReportStaleArrival();
    // The device disappears: from then on, as a real port's, writes take
    // nothing and RTS changes fail (both are still recorded).
    void HangUp();

    int Open(const std::string& device) override;
    void Close() override;
    bool IsOpen() const override;
    bool Configure(const LineSettings& line) override;
    bool SetRts(bool asserted) override;
    std::size_t Read(std::uint8_t* buffer, std::size_t max) override;
    std::size_t Available() override;
    std::size_t Write(const std::uint8_t* data, std::size_t count) override;
    void PurgeInput() override;
    void PurgeOutput() override;
    void SetMask(std::uint32_t mask) override;
    std::uint32_t WaitEvent() override;
    bool IsLost() const override;
    // A board opens at once, answers for its lines at once and has no device
    // number.
    int OpenStoppable(const std::string& device, std::stop_token) override { return Open(device); }
    bool ControlLinesUnconfirmed() const override { return false; }
    std::uint64_t DeviceNumber() const override { return 0; }
    int ReadableFd() const override { return -1; }

private:
    void Record(std::string what, std::vector<std::uint8_t> bytes = {}, std::string text = {});
    // Moves the bytes on the line whose time has passed into m_heard.
    void Advance(std::chrono::steady_clock::time_point now) const;

    Script m_script;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<BoardEvent> m_events;
    std::vector<std::uint8_t> m_onAir;
    std::vector<std::uint8_t> m_dropped;
    // The line: bytes still going out, the first of them since m_lineStart.
    mutable std::vector<std::uint8_t> m_lineQueue;
    mutable std::chrono::steady_clock::time_point m_lineStart{};
    mutable std::vector<std::uint8_t> m_heard;
    std::vector<std::uint8_t> m_input;
    LineSettings m_line{};
    bool m_open = false;
    bool m_rtsAsserted = true;
    bool m_lost = false;
    bool m_errReported = false;
    bool m_rxEdge = false;
    bool m_txPending = false;
    std::chrono::steady_clock::time_point m_txDone{};
    std::uint32_t m_mask = 0;
    // Set by a mask change and kept until a wait has returned for it, like
    // the real port's eventfd: a change made just before the watcher starts
    // waiting still wakes it.
    bool m_wake = false;
};

// The port object over a new scripted board, as the send tests start: the
// board under the name "BOARD", opened (unless `open` is false; `opened` says
// whether it did), at `baud`, RTS asserted, and the board's record cleared.
struct FakePort {
    std::unique_ptr<CMyComm> comm;
    FakeBoard* board = nullptr; // owned by comm
    bool opened = false;
};
FakePort OpenFakePort(std::uint32_t baud, BoardScript script = {}, bool open = true);
