#pragma once
// The half-duplex send: key the board into transmit (RTS cleared), let it
// settle, write the bytes raw or framed, wait for the line to drain, let the
// board finish, key it back to receive (RTS asserted). Every send goes through
// here: the window's SEND, the link test, and sends of repeats and files.

#include "serial/MyComm.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>

enum class Framing {
    Raw,    // the bytes as they are
    Framed, // wrapped in a link frame for the port's rate
};

// What the caller does at fixed points of the sequence; any may be empty.
// They run on the sending thread, in this order.
struct TurnaroundHooks {
    // TX lamp on (true) before RTS is cleared; off (false) after it is
    // asserted again.
    std::function<void(bool on)> txLamp;
    // The board has settled with RTS cleared; the write comes next.
    std::function<void()> settled;
    // The line has drained (or the wait for it has ended); the board is given
    // its final settle and RTS asserted after this returns.
    std::function<void()> drained;
};

struct TurnaroundResult {
    std::size_t written = 0;      // bytes the port took (frame bytes when framed)
    bool txEmptyReported = false; // the transmitter-empty report came
    // A stop request ended a wait early: what had not left was discarded,
    // RTS asserted and the lamp put out; `drained` was not called.
    bool cutShort = false;
    // Framed, but longer than one frame carries (FrameTooLong says why):
    // nothing was done, not even the lamp.
    bool tooLong = false;
};

// Sends `data` through the turnaround on `comm`, at its rate. Empty data, or
// framed data longer than a frame carries: nothing happens at all. A stop request during any wait
// cuts the send short (see TurnaroundResult::cutShort). The port need not be open: then the
// sequence runs without a line, and its waits are bounded.
TurnaroundResult SendThroughTurnaround(CMyComm& comm, std::span<const std::uint8_t> data,
                                       Framing framing, const TurnaroundHooks& hooks = {},
                                       const std::stop_token& stop = {});

// Tick changes the board is given after the transmitter is empty: 3, 15
// below 1200 baud, 27 below 300.
unsigned FinalSettleTicks(std::uint32_t baud);

// Bytes one message of `dataBytes` puts on the line: the data alone, or its
// whole link frame at `baud`.
std::size_t WireBytes(std::size_t dataBytes, Framing framing, std::uint32_t baud);

// The longest a turnaround of a message of `dataBytes` takes at `baud` when
// the port reports its transmitter empty as the last byte leaves: every tick
// change waited for a whole tick (3 before the write, FinalSettleTicks after
// the drain) and the line time of the bytes written, in whole milliseconds
// rounded up. Messages started this far apart never wait for each other.
std::chrono::milliseconds LongestTurnaround(std::size_t dataBytes, Framing framing,
                                            std::uint32_t baud);
