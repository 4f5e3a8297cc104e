#pragma once
// A link test run on real ports: every board's port opened at the rate with
// RTS asserted (listening), each sender's messages sent through the console's
// half-duplex transmit sequence, and every other port read and judged at the
// same time on a receive thread. A port that goes down is tried again
// between messages and takes part again once it is back; the rounds it
// missed are counted as not sent (its messages) and not heard (the others').

#include "tools/linktest/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace linktest {

struct RunHooks {
    // Asked between messages; true ends the run early (figures so far kept).
    std::function<bool()> stopRequested;
    // After each message, with the figures so far (do not keep the reference).
    std::function<void(const RunResult&, const ProgressInfo&)> progress;
    // The low-rate warning, once per run before the first message.
    std::function<void(const std::string&)> warning;
};

// The late bound when none is given: twice the longest turnaround of one
// message at the rate, and a tenth of a second for the way to the port.
std::uint32_t DefaultLateMs(std::size_t payload, std::uint32_t baud);

class LinkRun {
public:
    // `senders`: board indices that send, in turn.
    LinkRun(RunSettings settings, std::vector<BoardInfo> boards, std::vector<std::size_t> senders);
    LinkRun(const LinkRun&) = delete;
    LinkRun& operator=(const LinkRun&) = delete;
    // Asserts RTS on every port still there, then closes them.
    ~LinkRun();

    // Opens every port. 0, or the error code of the first that failed (an
    // errno or a kErr code of serial/PortError.h); FailedBoard() tells which.
    int Open();
    // The board whose port did not open (after Open failed).
    std::size_t FailedBoard() const;
    // Sends count messages from each sender, in turn. Call once, after Open.
    RunResult Run(const RunHooks& hooks);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace linktest
