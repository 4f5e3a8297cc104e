/*
 * Builds a link frame in one pass: the size check comes first, then the preamble, header and data
 * pairs are appended in wire order. FrameLength repeats that layout as a sum, so the two must
 * change together.
 */
#include "FrameEncoder.h"

unsigned PreambleLength(std::uint32_t baud) {
    // The cast drops the fraction: 9600 baud gives 5.2, so 5 bytes.
    return static_cast<unsigned>(static_cast<double>(baud) / 3000.0 + 2.0);
}

std::size_t FrameLength(std::size_t dataBytes, std::uint32_t baud) {
    return PreambleLength(baud) + 5 + 2 * dataBytes;
}

std::optional<std::string> FrameTooLong(std::size_t dataBytes) {
    if (dataBytes <= kMaxFrameData) {
        return std::nullopt;
    }
    return "A link frame carries at most " + std::to_string(kMaxFrameData) +
           " bytes; this message has " + std::to_string(dataBytes) + ".";
}

std::vector<std::uint8_t> BuildFrame(std::span<const std::uint8_t> data, std::uint32_t baud) {
    // Must precede the cast to one byte below, where 256 would become length 0.
    if (FrameTooLong(data.size())) {
        return {};
    }
    const unsigned preamble = PreambleLength(baud);
    const auto length = static_cast<std::uint8_t>(data.size());
    std::vector<std::uint8_t> frame;
    frame.reserve(FrameLength(data.size(), baud));
    frame.insert(frame.end(), preamble, 0x55);
    frame.push_back(0xFF);
    frame.push_back(0xAA);
    frame.push_back(0xAA);
    frame.push_back(length);
    frame.push_back(static_cast<std::uint8_t>(~length));
    for (const std::uint8_t d : data) {
        frame.push_back(d);
        frame.push_back(static_cast<std::uint8_t>(~d));
    }
    return frame;
}
