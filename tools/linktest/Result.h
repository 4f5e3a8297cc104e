#pragma once
// What a link test run measured: the boards, who sent, and the figures of
// every ordered pair.

#include "tools/linktest/Stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace linktest {

struct BoardInfo {
    std::string name;   // as shown in tables
    std::string device; // the device path it was opened as
};

struct RunSettings {
    std::uint32_t baud = 9600;
    std::uint32_t count = 100;
    std::size_t size = 16;
    std::uint32_t intervalMs = 0;
    std::uint32_t timeoutMs = 250;
    std::uint32_t seed = 1;
};

struct RunResult {
    RunSettings settings;
    std::vector<BoardInfo> boards;
    std::vector<std::size_t> senders;      // board indices that send
    std::vector<PairRecord> pairs;         // sender by sender, receivers in board order
    std::vector<std::uint64_t> strayBytes; // per board: bytes received outside test frames
    std::vector<bool> portLost;            // per board: went away during the run
    // Per board: RTS changes its server did not confirm (network ports).
    std::vector<std::uint64_t> rtsUnconfirmed;
    bool interrupted = false;
    double seconds = 0.0;

    bool ManyToMany() const { return senders.size() > 1; }
    // nullptr when the pair is not measured.
    const PairRecord* Pair(std::size_t sender, std::size_t receiver) const {
        for (const auto& p : pairs) {
            if (p.Sender() == sender && p.Receiver() == receiver) {
                return &p;
            }
        }
        return nullptr;
    }
};

// Where a run is, for the live progress line.
struct ProgressInfo {
    std::size_t sender = 0; // board index of the message just finished
    std::uint64_t done = 0; // messages finished, all senders
    std::uint64_t total = 0;
    double secondsLeft = 0.0;
};

// The pairs a run measures, in report order: each sender with every other board.
inline std::vector<PairRecord> PairsOf(std::size_t boards,
                                       const std::vector<std::size_t>& senders) {
    std::vector<PairRecord> pairs;
    for (const std::size_t s : senders) {
        for (std::size_t r = 0; r < boards; ++r) {
            if (r != s) {
                pairs.emplace_back(s, r);
            }
        }
    }
    return pairs;
}

} // namespace linktest
