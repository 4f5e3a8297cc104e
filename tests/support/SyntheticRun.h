#pragma once
// Link test runs made up round by round, for the tests of the report and the
// picture and for their benchmark: the boards, a run of them all-to-all with
// every per-board figure in place, and the frames a receiver judged. Header
// only; whoever includes it links sondrel_linktest.

#include "tools/linktest/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// "board1" ... "boardN", at /tmp/air/board1 ... as sondrel-air names them.
inline std::vector<linktest::BoardInfo> NumberedBoards(std::size_t n) {
    std::vector<linktest::BoardInfo> boards;
    for (std::size_t b = 0; b < n; ++b) {
        boards.push_back(
            {"board" + std::to_string(b + 1), "/tmp/air/board" + std::to_string(b + 1)});
    }
    return boards;
}

// The boards all-to-all (each one a sender), `count` messages each, before
// any round: every pair there, every per-board figure zero (no stray bytes,
// no port lost, no outage, no RTS change confirmed or not).
inline linktest::RunResult EmptyRun(std::vector<linktest::BoardInfo> boards, std::uint32_t count) {
    linktest::RunSettings settings;
    settings.count = count;
    std::vector<std::size_t> senders(boards.size());
    for (std::size_t b = 0; b < senders.size(); ++b) {
        senders[b] = b;
    }
    return linktest::FreshRun(settings, std::move(boards), std::move(senders));
}

// A message of 23 bytes (a 16-byte payload) as the receiver judged it:
// whole, or with `damagedBytes` bytes wrong by a bit each.
inline linktest::Verdict Heard(std::size_t sender, std::uint32_t seq, bool intact = true,
                               std::uint32_t damagedBytes = 2) {
    linktest::Verdict v;
    v.test = true;
    v.id = {static_cast<std::uint16_t>(sender), seq};
    v.intact = intact;
    v.damagedBytes = intact ? 0 : damagedBytes;
    v.messageBytes = 23;
    v.bitsCompared = 23 * 16;
    v.bitErrors = v.damagedBytes;
    return v;
}

} // namespace testsupport
