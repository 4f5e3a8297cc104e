#include "tools/linktest/Judge.h"

#include "tools/linktest/Message.h"

#include <bit>

namespace linktest {

namespace {

// The header's sender and sequence when all its bytes came with their
// complements and the tag is right; nullopt for a damaged or short header
// (`foreign` for another tag, `run` set to the header's run otherwise).
std::optional<MessageId> ReadHeader(const ReceivedFrame& frame, bool& foreign, std::uint16_t& run) {
    foreign = false;
    const auto& b = frame.body;
    if (b.size() < 2 * kHeaderSize) {
        return std::nullopt;
    }
    std::uint8_t h[kHeaderSize];
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        if (b[2 * i] != static_cast<std::uint8_t>(~b[2 * i + 1])) {
            return std::nullopt;
        }
        h[i] = b[2 * i];
    }
    if (h[0] != kTag[0] || h[1] != kTag[1]) {
        foreign = true;
        return std::nullopt;
    }
    run = static_cast<std::uint16_t>((h[2] << 8) | h[3]);
    const auto sender = static_cast<std::uint16_t>((h[4] << 8) | h[5]);
    const std::uint32_t seq = (std::uint32_t{h[6]} << 24) | (std::uint32_t{h[7]} << 16) |
                              (std::uint32_t{h[8]} << 8) | std::uint32_t{h[9]};
    return MessageId{sender, seq};
}

} // namespace

Verdict Judge(const ReceivedFrame& frame, const JudgeContext& context) {
    Verdict v;
    bool foreign = false;
    std::uint16_t run = 0;
    std::optional<MessageId> id = ReadHeader(frame, foreign, run);
    if (foreign) {
        return v; // another program's frame, whole and correct: not ours
    }
    if (id && run != context.run) {
        v.stale = true; // an earlier run's message, whole enough to tell
        v.id = *id;
        return v;
    }
    if (id && (id->sender >= context.sent.size() || id->seq >= context.sent[id->sender])) {
        id.reset(); // a header no board could have sent
    }
    if (!id) {
        if (!context.inFlight) {
            return v;
        }
        id = context.inFlight;
        v.assumed = true;
    }
    v.test = true;
    v.id = *id;

    const auto expected = MessageBody(context.seed, context.run, id->sender, id->seq, context.size);
    v.messageBytes = static_cast<std::uint32_t>(expected.size());
    const auto& b = frame.body;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::uint8_t want = expected[i];
        const std::uint8_t wantComplement = static_cast<std::uint8_t>(~want);
        bool damaged = false;
        for (const auto& [at, value] :
             {std::pair{2 * i, want}, std::pair{2 * i + 1, wantComplement}}) {
            if (at >= b.size()) {
                damaged = true;
                continue;
            }
            const auto diff =
                static_cast<unsigned>(std::popcount(static_cast<unsigned>(b[at] ^ value)));
            v.bitErrors += diff;
            v.bitsCompared += 8;
            damaged = damaged || diff != 0;
        }
        if (damaged) {
            ++v.damagedBytes;
        }
    }
    v.intact = frame.complete && frame.length == expected.size() && v.damagedBytes == 0;
    if (!v.intact && v.damagedBytes == 0) {
        v.damagedBytes = 1; // a wrong length, with every expected byte right
    }
    return v;
}

} // namespace linktest
