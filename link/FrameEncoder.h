#pragma once
// The link frame on the air:
//   N x 0x55 preamble, 0xFF marker, 0xAA 0xAA sync, L, ~L, then d ~d for each data byte.
// The preamble grows with the baud rate so the receiving board has time to lock on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The most data bytes one frame carries: its length is a single byte.
inline constexpr std::size_t kMaxFrameData = 255;

// Why a message of `dataBytes` does not fit in one frame, or nothing when it
// does. Every path that frames a message asks this before it builds one.
std::optional<std::string> FrameTooLong(std::size_t dataBytes);

// floor(baud / 3000 + 2): 2 bytes up to 2400 baud, 40 at 115200.
unsigned PreambleLength(std::uint32_t baud);

// Bytes of the frame of a message of `dataBytes`: the preamble, five bytes of
// header, and each data byte twice.
std::size_t FrameLength(std::size_t dataBytes, std::uint32_t baud);

// The whole frame for one message. Empty when the message is longer than a
// frame holds: a frame whose length byte is not its length is never built.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> data, std::uint32_t baud);
