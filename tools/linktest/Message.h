#pragma once
// The link test's message: one link frame whose body is
//   'L' 'T'  run (2 bytes)  sender (2 bytes)  sequence (4 bytes)  payload
// all numbers most significant byte first. The run is drawn afresh for every
// run, so a frame left waiting at a port from an earlier run is known as
// stale, not taken for one of this run's. The sender is the board's place on
// the command line (0 first), the sequence counts that board's messages from
// 0, and the payload is drawn from the run's seed, the sender and the
// sequence, so a receiver knows every byte a message should hold from its
// header alone. The message is the link test's own: the link frame around it
// still carries at most 255 data bytes.

#include "link/FrameEncoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace linktest {

inline constexpr std::array<std::uint8_t, 2> kTag = {'L', 'T'};
inline constexpr std::size_t kHeaderSize = 10;
// The header and the payload fill one frame at most.
inline constexpr std::size_t kMaxPayload = kMaxFrameData - kHeaderSize;
// The header holds 65535 senders; a run is held to this many boards because
// an all-to-all run keeps figures for every ordered pair (about a million at
// 1024 boards, some 300 bytes each) and a port's watcher per board.
inline constexpr std::size_t kMaxBoards = 1024;

// `size` payload bytes for this message; the same on every platform.
std::vector<std::uint8_t> Payload(std::uint32_t seed, std::uint32_t sender, std::uint32_t seq,
                                  std::size_t size);

// The whole body: header, then the payload.
std::vector<std::uint8_t> MessageBody(std::uint32_t seed, std::uint16_t run, std::uint16_t sender,
                                      std::uint32_t seq, std::size_t size);

} // namespace linktest
