#pragma once
// The link test's message: one link frame whose body is
//   'L' 'T'  sender  sequence (4 bytes, most significant first)  payload
// The sender is the board's place on the command line (0 first), the
// sequence counts that board's messages from 0, and the payload is drawn from
// the run's seed, the sender and the sequence, so a receiver knows every byte
// a message should hold from its header alone.

#include "link/FrameEncoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace linktest {

inline constexpr std::array<std::uint8_t, 2> kTag = {'L', 'T'};
inline constexpr std::size_t kHeaderSize = 7;
// The header and the payload fill one frame at most.
inline constexpr std::size_t kMaxPayload = kMaxFrameData - kHeaderSize;
inline constexpr std::size_t kMaxBoards = 255;

// `size` payload bytes for this message; the same on every platform.
std::vector<std::uint8_t> Payload(std::uint32_t seed, std::uint8_t sender, std::uint32_t seq,
                                  std::size_t size);

// The whole body: header, then the payload.
std::vector<std::uint8_t> MessageBody(std::uint32_t seed, std::uint8_t sender, std::uint32_t seq,
                                      std::size_t size);

} // namespace linktest
