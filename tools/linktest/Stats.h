#pragma once
// The figures of one ordered pair of boards (sender, receiver), and the
// arithmetic over them: packet error rate with its Wilson interval, error
// rate estimates and latency percentiles.

#include "tools/linktest/Judge.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace linktest {

// 95 % two-sided.
inline constexpr double kZ95 = 1.959963984540054;

struct Interval {
    double low = 0.0;
    double high = 0.0;
};

// Wilson score interval for `failures` out of `trials`; [0, 1] when there
// were no trials.
Interval Wilson(std::uint64_t failures, std::uint64_t trials, double z = kZ95);

// Median (the mean of the middle two for an even count) and the nearest-rank
// percentile p (0 < p <= 100); nullopt for no values.
std::optional<double> Median(std::vector<double> values);
std::optional<double> Percentile(std::vector<double> values, double p);

// How many messages one point of the PER over the run covers: about 20 points a run.
inline std::size_t PerBlock(std::size_t count) {
    return count <= 20 ? 1 : (count + 19) / 20;
}

enum class PortLoss : std::uint8_t { None, Sender, Receiver };
std::string_view PortLossName(PortLoss loss); // "", "sender", "receiver"

// What became of one round of a pair. Every round ends as exactly one:
// rounds = sent + not sent + not heard, sent = intact + damaged + late + lost.
enum class Outcome : std::uint8_t {
    Missing,  // sent, nothing came (yet): lost at the end of the run
    Damaged,  // came in time, damaged or cut short
    Intact,   // came whole and correct in time
    Late,     // came after the late bound, whole or not
    NotSent,  // the sender's port was down: nothing went out
    NotHeard, // the receiver's port was down: nobody listened
};

class PairRecord {
public:
    PairRecord(std::size_t sender, std::size_t receiver)
        : m_sender(static_cast<std::uint32_t>(sender)),
          m_receiver(static_cast<std::uint32_t>(receiver)) {}

    std::size_t Sender() const { return m_sender; }
    std::size_t Receiver() const { return m_receiver; }

    // One more round: the message went out to a listening receiver (its
    // sequence is Rounds() before the call) ...
    void Send() { m_outcomes.push_back(Outcome::Missing); }
    // ... or did not, with the cause (NotSent or NotHeard).
    void Skip(Outcome cause);
    // The last round's message did not go out after all (the sender's port
    // failed in the write), or the receiver's port went down before it came:
    // a round still Missing becomes `cause`.
    void Withdraw(std::uint32_t seq, Outcome cause);
    // A frame the receiver judged to be one of this pair's messages, with its
    // latency when known; later than `lateBoundMs` it is late.
    void Receive(const Verdict& verdict, std::optional<double> latencyMs,
                 double lateBoundMs = std::numeric_limits<double>::infinity());
    // Takes back what Receive counted for a round (the round is Missing
    // again), given the same verdict and whether it was counted late.
    void Retract(const Verdict& verdict, bool late);
    // Where the run stopped for this pair.
    void MarkLost(PortLoss loss);

    std::uint64_t Rounds() const { return m_outcomes.size(); }
    // Messages that went out to a listening receiver.
    std::uint64_t Sent() const { return Rounds() - m_notSent - m_notHeard; }
    std::uint64_t Intact() const { return m_intact; }
    std::uint64_t Damaged() const { return m_damaged; }
    std::uint64_t Late() const { return m_late; }
    // Of the late ones, those that came whole and correct.
    std::uint64_t LateIntact() const { return m_lateIntact; }
    std::uint64_t Lost() const { return Sent() - m_intact - m_damaged - m_late; }
    std::uint64_t NotSent() const { return m_notSent; }
    std::uint64_t NotHeard() const { return m_notHeard; }
    // Rounds that missed the air for a port that was down.
    std::uint64_t Down() const { return m_notSent + m_notHeard; }
    std::uint64_t DamagedBytes() const { return m_damagedBytes; }
    std::uint64_t Duplicated() const { return m_duplicated; }
    std::uint64_t OutOfOrder() const { return m_outOfOrder; }
    // Not intact in time, of those sent; 0 when none was sent.
    double Per() const;
    // As Per, but a late message that came whole counts as received.
    double PerLateOk() const;
    Interval PerInterval() const { return Wilson(Sent() - m_intact, Sent()); }
    // Damaged message bytes per message byte of the frames that came.
    std::optional<double> ByteErrorRate() const;
    // Differing bits per bit of the body bytes that came.
    std::optional<double> BitErrorRate() const;
    // Of the messages that came whole in time.
    std::optional<double> LatencyMedianMs() const {
        return Median({m_latencyMs.begin(), m_latencyMs.end()});
    }
    std::optional<double> LatencyP95Ms() const {
        return Percentile({m_latencyMs.begin(), m_latencyMs.end()}, 95.0);
    }
    // The latest of the late ones.
    std::optional<double> LateMaxMs() const { return m_lateMaxMs; }
    PortLoss Loss() const { return m_loss; }
    const std::vector<Outcome>& Outcomes() const { return m_outcomes; }
    // The packet error rate of consecutive blocks of `block` rounds (the
    // last may be shorter), over the messages sent in each; a block with
    // none sent is NaN.
    std::vector<double> PerOverRun(std::size_t block) const;

private:
    friend class RoundBook;
    // A run of 1,024 boards has a million of these: the counts of rounds are
    // 32 bits (a round a message, and a run's messages are counted in 32
    // bits), the latencies single precision (a microsecond in an hour).
    std::uint32_t m_sender;
    std::uint32_t m_receiver;
    std::vector<Outcome> m_outcomes; // by sequence number
    std::uint32_t m_intact = 0;
    std::uint32_t m_damaged = 0;
    std::uint32_t m_late = 0;
    std::uint32_t m_lateIntact = 0;
    std::uint32_t m_notSent = 0;
    std::uint32_t m_notHeard = 0;
    std::uint32_t m_duplicated = 0;
    std::uint32_t m_outOfOrder = 0;
    std::uint64_t m_damagedBytes = 0;
    std::uint64_t m_bitErrors = 0;
    std::uint64_t m_bitsCompared = 0;
    std::uint64_t m_bytesCompared = 0;
    std::optional<std::uint32_t> m_highest; // highest sequence received so far
    PortLoss m_loss = PortLoss::None;
    std::vector<float> m_latencyMs;
    std::optional<double> m_lateMaxMs;
};

// Which frame a round counts. A frame whose header could not be read is
// taken for the message on the air (Judge), which it may not be: frames held
// up on a receiver's way during an outage come out in a burst together with
// whatever is on the air then, some cut short. So such a frame counts for
// the round only until a frame with a readable header comes for the same
// round, which then counts in its place; and one that comes when the round
// is settled already is an unidentified frame, not a duplicate. A duplicate
// is a second frame with the same readable header (a board that sent twice).
class RoundBook {
public:
    // Counts the frame for `pair` (pairIndex its index, for the book).
    // Returns the wire bytes that turn out to belong to no round: the frame's
    // own, or those of an assumed frame it replaces; 0 when nothing does.
    std::size_t Place(PairRecord& pair, std::size_t pairIndex, const Verdict& verdict,
                      std::size_t wireBytes, std::optional<double> latencyMs,
                      double lateBoundMs = std::numeric_limits<double>::infinity());
    // Frames that belonged to no round so far.
    std::uint64_t Unidentified() const { return m_unidentified; }

private:
    struct Held {
        Verdict verdict;
        std::size_t wireBytes = 0;
        bool late = false;
    };
    std::map<std::pair<std::size_t, std::uint32_t>, Held>
        m_assumed; // rounds an assumed frame counts
    std::uint64_t m_unidentified = 0;
};

} // namespace linktest
