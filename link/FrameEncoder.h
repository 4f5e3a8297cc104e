#pragma once
// The link frame on the air:
//   N x 0x55 preamble, 0xFF marker, 0xAA 0xAA sync, L, ~L, then d ~d for each data byte.
// The preamble grows with the baud rate so the receiving board has time to lock on.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// floor(baud / 3000 + 2): 2 bytes up to 2400 baud, 40 at 115200.
unsigned PreambleLength(std::uint32_t baud);

// Bytes of the frame of a message of `dataBytes`: the preamble, five bytes of
// header, and each data byte twice.
std::size_t FrameLength(std::size_t dataBytes, std::uint32_t baud);

// The whole frame for one message; L is the data length modulo 256.
std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> data, std::uint32_t baud);
