#pragma once
// Judging a received frame: is it a test message, whose, and how much of it
// came intact. Every body byte is checked against its complement and against
// the message the header names (or, when the header itself is damaged, the
// message on the air at the time).

#include "tools/linktest/FrameReader.h"

#include <cstdint>
#include <optional>
#include <span>

namespace linktest {

struct MessageId {
    std::uint16_t sender = 0;
    std::uint32_t seq = 0;
    bool operator==(const MessageId&) const = default;
};

struct JudgeContext {
    std::uint32_t seed = 0;
    std::uint16_t run = 0; // this run's identifier
    std::size_t size = 0;  // payload bytes
    // Messages each board has sent so far (indexed by sender); a header that
    // names a message not sent yet is not believed.
    std::span<const std::uint32_t> sent;
    // The message being sent now, if any.
    std::optional<MessageId> inFlight;
};

struct Verdict {
    bool test = false; // false: not a test message; its bytes are stray
    // A whole, correct header of another run (left waiting at the port from
    // before this one): neither this run's message nor stray bytes.
    bool stale = false;
    MessageId id;
    // The header could not be read: the frame is taken for the message on the
    // air, which it may not be (see RoundBook).
    bool assumed = false;
    bool intact = false;
    std::uint32_t messageBytes = 0; // bytes the message has (header and payload)
    std::uint32_t damagedBytes = 0; // message bytes missing, or wrong in data or complement
    std::uint32_t bitErrors = 0;    // bits that differ, in the bytes that came
    std::uint32_t bitsCompared = 0;
};

Verdict Judge(const ReceivedFrame& frame, const JudgeContext& context);

} // namespace linktest
