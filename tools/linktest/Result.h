#pragma once
// What a link test run measured: the boards, who sent, and the figures of
// every ordered pair.

#include "tools/linktest/Stats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linktest {

struct BoardInfo {
    std::string name;   // as shown in tables
    std::string device; // the device path it was opened as
};

// "COM2 (/dev/ttyUSB1)"; the name alone where it is the device (a path or
// a network address given as it is).
inline std::string BoardWho(const BoardInfo& board) {
    return board.device.empty() || board.device == board.name
               ? board.name
               : board.name + " (" + board.device + ")";
}

struct RunSettings {
    std::uint32_t baud = 9600;
    std::uint32_t count = 100;
    std::size_t size = 16;
    std::uint32_t intervalMs = 0;
    std::uint32_t timeoutMs = 250;
    std::uint32_t seed = 1;
    // A message that comes later than this after its line time is late.
    std::uint32_t lateMs = 300;
    // Late messages that came whole count as received for the --max-per check.
    bool lateOk = false;
    std::uint16_t runId = 0; // in every message of the run
};

// A time a port was down, in seconds from the start of the run.
struct Outage {
    enum class Cause : std::uint8_t {
        Closed, // the device went away or the server closed the connection
        Silent, // the server stopped answering (a network cut, a hung server)
    };
    Cause cause = Cause::Closed;
    double lostAt = 0.0;
    std::optional<double> backAt; // none: still down at the end
};
// "closed", "silent"
inline std::string_view OutageCauseName(Outage::Cause cause) {
    return cause == Outage::Cause::Silent ? "silent" : "closed";
}

struct RunResult {
    RunSettings settings;
    std::vector<BoardInfo> boards;
    std::vector<std::size_t> senders;      // board indices that send
    std::vector<PairRecord> pairs;         // sender by sender, receivers in board order
    std::vector<std::uint64_t> strayBytes; // per board: bytes received outside test frames
    std::vector<bool> portLost;            // per board: went away during the run
    // Per board: RTS changes its server did not confirm (network ports), and
    // whether it confirmed any (a server that did, and then stops, is out).
    std::vector<std::uint64_t> rtsUnconfirmed;
    std::vector<bool> rtsConfirmed;
    // Per board: frames of an earlier run it received.
    std::vector<std::uint64_t> staleFrames;
    // Frames with an unreadable header that no round could be given (their
    // round had its own frame): their bytes are among the stray bytes.
    std::uint64_t unidentifiedFrames = 0;
    // Per board: when its port was down, in order.
    std::vector<std::vector<Outage>> outages;
    bool interrupted = false;
    double seconds = 0.0;

    bool ManyToMany() const { return senders.size() > 1; }
    // The server never confirmed an RTS change: nothing shows the board
    // was ever turned around.
    bool NoControlLines(std::size_t board) const {
        return rtsUnconfirmed[board] > 0 && !rtsConfirmed[board];
    }
    // nullptr when the pair is not measured. Pairs are in PairsOf's order,
    // so the place of a pair is found by arithmetic where the senders are
    // all the boards in order (a search otherwise).
    const PairRecord* Pair(std::size_t sender, std::size_t receiver) const {
        if (sender == receiver || sender >= boards.size() || receiver >= boards.size()) {
            return nullptr;
        }
        const std::size_t n = boards.size();
        const std::size_t at = sender * (n - 1) + (receiver < sender ? receiver : receiver - 1);
        if (at < pairs.size() && pairs[at].Sender() == sender && pairs[at].Receiver() == receiver) {
            return &pairs[at];
        }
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

// A run before its first round: every pair there, every per-board figure
// zero (no stray bytes, no port lost, no outage, no RTS change confirmed).
inline RunResult FreshRun(RunSettings settings, std::vector<BoardInfo> boards,
                          std::vector<std::size_t> senders) {
    RunResult r;
    r.settings = settings;
    r.boards = std::move(boards);
    r.senders = std::move(senders);
    const std::size_t n = r.boards.size();
    r.pairs = PairsOf(n, r.senders);
    r.strayBytes.assign(n, 0);
    r.portLost.assign(n, false);
    r.rtsUnconfirmed.assign(n, 0);
    r.rtsConfirmed.assign(n, false);
    r.staleFrames.assign(n, 0);
    r.outages.resize(n);
    return r;
}

} // namespace linktest
