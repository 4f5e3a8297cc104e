/*
 * Keeps the tally of message rounds for a pair of boards and turns it into rates, intervals and
 * percentiles. A round is one entry in m_outcomes, indexed by sequence number: Send or Skip
 * appends it, then Withdraw or Receive settles it if it is still Missing. The counters must move
 * in step with these entries, because Sent and Lost are found by subtraction. RoundBook::Place
 * stands in front of Receive and uses Retract to let a frame with a readable header replace an
 * assumed one.
 */
#include "tools/linktest/Stats.h"

#include <algorithm>
#include <cmath>

namespace linktest {

Interval Wilson(std::uint64_t failures, std::uint64_t trials, double z) {
    if (trials == 0) {
        return {0.0, 1.0};
    }
    const double n = static_cast<double>(trials);
    const double p = static_cast<double>(failures) / n;
    const double z2 = z * z;
    const double centre = (p + z2 / (2 * n)) / (1 + z2 / n);
    // With 0 failures in 10 trials, centre and half are both about 0.139, so the interval runs
    // from 0 to about 0.277.
    const double half = z / (1 + z2 / n) * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
    // At p = 0 or 1 the bound is exactly 0 or 1; keep rounding from moving it.
    return {failures == 0 ? 0.0 : std::max(0.0, centre - half),
            failures == trials ? 1.0 : std::min(1.0, centre + half)};
}

std::optional<double> Median(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<double> Percentile(std::vector<double> values, double p) {
    // Written as a negated range so that a NaN p is refused as well.
    if (values.empty() || !(p > 0.0 && p <= 100.0)) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    // For 10 values and p = 95 the rank is ceil(9.5) = 10, which is index 9, the largest. The
    // clamp keeps the index inside the vector whatever the rounding does.
    const auto rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string_view PortLossName(PortLoss loss) {
    switch (loss) {
    case PortLoss::Sender:
        return "sender";
    case PortLoss::Receiver:
        return "receiver";
    case PortLoss::None:
        break;
    }
    return "";
}

void PairRecord::Skip(Outcome cause) {
    // A skipped round still takes an entry, so later sequence numbers keep matching their index.
    m_outcomes.push_back(cause);
    (cause == Outcome::NotSent ? m_notSent : m_notHeard) += 1;
}

void PairRecord::Withdraw(std::uint32_t seq, Outcome cause) {
    // A round that already has a result keeps it, and a repeated call cannot count the same round
    // twice.
    if (seq < m_outcomes.size() && m_outcomes[seq] == Outcome::Missing) {
        m_outcomes[seq] = cause;
        (cause == Outcome::NotSent ? m_notSent : m_notHeard) += 1;
    }
}

void PairRecord::Receive(const Verdict& verdict, std::optional<double> latencyMs,
                         double lateBoundMs) {
    const std::uint32_t seq = verdict.id.seq;
    if (seq >= m_outcomes.size()) {
        return; // not sent to this receiver (it was gone by then)
    }
    Outcome& outcome = m_outcomes[seq];
    if (outcome == Outcome::NotSent || outcome == Outcome::NotHeard) {
        return; // what went out in a round counted as missed is not counted twice
    }
    // The round is settled, so a further frame adds to the duplicates only and leaves error and
    // latency figures alone.
    if (outcome != Outcome::Missing) {
        ++m_duplicated;
        return;
    }
    // Compared before m_highest is raised: for arrivals 5, 7, 6 only the 6 counts as out of order,
    // and the highest stays 7.
    if (m_highest && seq < *m_highest) {
        ++m_outOfOrder;
    }
    m_highest = std::max(seq, m_highest.value_or(0));
    m_bitErrors += verdict.bitErrors;
    m_bitsCompared += verdict.bitsCompared;
    m_bytesCompared += verdict.messageBytes;
    m_damagedBytes += verdict.damagedBytes;
    // Lateness is tested before damage, so a late frame is Late whether whole or not. An unknown
    // latency is never late, and one equal to the bound is in time.
    if (latencyMs && *latencyMs > lateBoundMs) {
        outcome = Outcome::Late;
        ++m_late;
        m_lateIntact += verdict.intact ? 1 : 0;
        m_lateMaxMs = std::max(*latencyMs, m_lateMaxMs.value_or(0.0));
    } else if (verdict.intact) {
        outcome = Outcome::Intact;
        ++m_intact;
        if (latencyMs) {
            m_latencyMs.push_back(static_cast<float>(*latencyMs));
        }
    } else {
        outcome = Outcome::Damaged;
        ++m_damaged;
    }
}

void PairRecord::Retract(const Verdict& verdict, bool late) {
    const std::uint32_t seq = verdict.id.seq;
    if (seq >= m_outcomes.size()) {
        return;
    }
    Outcome& outcome = m_outcomes[seq];
    // Outcome and flag must agree before anything is subtracted, since the counters are unsigned
    // and would wrap below zero.
    if (outcome == Outcome::Late && late) {
        --m_late;
        m_lateIntact -= verdict.intact ? 1 : 0;
    } else if (outcome == Outcome::Damaged && !late) {
        --m_damaged;
    } else {
        return; // not what Receive made of it
    }
    // Missing again, so the next Receive counts its frame instead of taking it for a duplicate.
    outcome = Outcome::Missing;
    m_bitErrors -= verdict.bitErrors;
    m_bitsCompared -= verdict.bitsCompared;
    m_bytesCompared -= verdict.messageBytes;
    m_damagedBytes -= verdict.damagedBytes;
}

std::size_t RoundBook::Place(PairRecord& pair, std::size_t pairIndex, const Verdict& verdict,
                             std::size_t wireBytes, std::optional<double> latencyMs,
                             double lateBoundMs) {
    const std::uint32_t seq = verdict.id.seq;
    if (seq >= pair.m_outcomes.size()) {
        return 0; // not sent to this receiver; Receive ignores it too
    }
    const Outcome before = pair.m_outcomes[seq];
    const auto key = std::pair{pairIndex, seq};
    std::size_t unplaced = 0;
    if (verdict.assumed) {
        if (before != Outcome::Missing) {
            if (before != Outcome::NotSent && before != Outcome::NotHeard) {
                ++m_unidentified;
                return wireBytes;
            }
            // The round was skipped and is outside Sent(), so the frame is neither counted nor are
            // its bytes reported.
            return 0;
        }
    } else if (const auto held = m_assumed.find(key); held != m_assumed.end()) {
        // The round's own frame after all: the assumed one was something else.
        pair.Retract(held->second.verdict, held->second.late);
        // If an assumed frame of 40 wire bytes held this round, those 40 are returned and the new
        // frame is counted below. With the entry erased, another readable frame for the round is
        // then a duplicate.
        unplaced = held->second.wireBytes;
        ++m_unidentified;
        m_assumed.erase(held);
    }
    // Receive does not report its decision; a change in m_late shows that it judged the frame
    // late, which Retract needs to know.
    const std::uint64_t lateBefore = pair.m_late;
    pair.Receive(verdict, latencyMs, lateBoundMs);
    if (verdict.assumed && pair.m_outcomes[seq] != Outcome::Missing) {
        m_assumed[key] = Held{verdict, wireBytes, pair.m_late != lateBefore};
    }
    return unplaced;
}

void PairRecord::MarkLost(PortLoss loss) {
    if (m_loss == PortLoss::None) {
        m_loss = loss;
    }
}

double PairRecord::Per() const {
    // A round still Missing counts as failed, even while its message may be on the way. With 10
    // sent, 7 intact and 1 late but whole, this gives 0.3 and PerLateOk 0.2.
    return Sent() == 0 ? 0.0 : static_cast<double>(Sent() - m_intact) / static_cast<double>(Sent());
}

double PairRecord::PerLateOk() const {
    return Sent() == 0 ? 0.0
                       : static_cast<double>(Sent() - m_intact - m_lateIntact) /
                             static_cast<double>(Sent());
}

std::optional<double> PairRecord::ByteErrorRate() const {
    if (m_bytesCompared == 0) {
        return std::nullopt;
    }
    return static_cast<double>(m_damagedBytes) / static_cast<double>(m_bytesCompared);
}

std::optional<double> PairRecord::BitErrorRate() const {
    if (m_bitsCompared == 0) {
        return std::nullopt;
    }
    return static_cast<double>(m_bitErrors) / static_cast<double>(m_bitsCompared);
}

std::vector<double> PairRecord::PerOverRun(std::size_t block) const {
    std::vector<double> out;
    // A step of zero would never advance the loop.
    if (block == 0) {
        return out;
    }
    for (std::size_t at = 0; at < m_outcomes.size(); at += block) {
        const std::size_t end = std::min(m_outcomes.size(), at + block);
        std::size_t sent = 0;
        std::size_t failed = 0;
        for (std::size_t k = at; k < end; ++k) {
            const Outcome o = m_outcomes[k];
            // Skipped rounds count on neither side: Intact, NotSent, Missing, Late gives 2 failed
            // of 3 sent.
            if (o == Outcome::NotSent || o == Outcome::NotHeard) {
                continue;
            }
            ++sent;
            failed += o == Outcome::Intact ? 0 : 1;
        }
        // The NaN holds the block's place, so element i still covers the rounds from i * block on.
        out.push_back(sent == 0 ? std::nan("")
                                : static_cast<double>(failed) / static_cast<double>(sent));
    }
    return out;
}

} // namespace linktest
