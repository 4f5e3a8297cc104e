#pragma once
// The shared radio channel: one queue of bytes in the order the boards handed
// them over, each released when its last bit has gone out at the air rate.
// Pure arithmetic on a caller-supplied clock, so it can be tested without
// waiting.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace air {

// Start bit, 8 data bits, stop bit.
inline constexpr std::uint64_t kBitsPerByte = 10;
inline constexpr std::uint32_t kMaxBaud = 100'000'000;

// Monotonic time in nanoseconds.
using Nanos = std::int64_t;

// Air time of `count` back-to-back bytes at `baud` (1..kMaxBaud), rounded
// down to the nanosecond. Exact for any count: no drift over long runs.
Nanos AirTime(std::uint64_t count, std::uint32_t baud);

struct AirByte {
    std::size_t source; // the board that sent it
    std::uint8_t value;
};

class AirQueue {
public:
    explicit AirQueue(std::uint32_t baud);

    // Bytes a board handed over at `now`. On an idle channel the first one
    // starts at `now`; on a busy channel they follow the queued ones back to back.
    void Push(std::size_t source, std::span<const std::uint8_t> bytes, Nanos now);
    // Appends to `out` every byte whose last bit has gone out by `now`, in air order.
    void Release(Nanos now, std::vector<AirByte>& out);
    // When the next byte will be through; nullopt while the channel is idle.
    std::optional<Nanos> NextDue() const;

    std::size_t Size() const { return m_queue.size(); }
    bool Empty() const { return m_queue.empty(); }
    std::uint32_t Baud() const { return m_baud; }

private:
    std::uint32_t m_baud;
    std::deque<AirByte> m_queue;
    // The channel has been sending back to back since m_start; m_sent bytes
    // of that run are through.
    Nanos m_start = 0;
    std::uint64_t m_sent = 0;
};

} // namespace air
