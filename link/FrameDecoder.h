#pragma once
// Receive side: finds link frames in the byte stream from the port and turns
// their bodies into log text, or renders bytes raw. The stream arrives in
// chunks of any size; the decoder state carries a frame across chunks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct RxFrameState {
    // 0 hunting, 1 one 0xAA seen, 2 sync seen (length next), 3 length taken
    // (complement next), 4 inside the body.
    std::uint8_t state = 0;
    std::uint8_t remaining = 0;        // data bytes still to come in this frame
    std::uint8_t lengthComplement = 0; // the complement byte as received
    std::uint8_t hexPairCount = 0;     // 1 between a data byte and its complement
    std::uint8_t textToggle = 0;       // odd between a data byte and its complement
};

// Decodes one chunk. Returns text to append when at least one body byte was
// consumed in this call (possibly empty text), nullopt otherwise. Every frame
// in the chunk is decoded; bytes between frames are hunted over.
// Text display shows the data bytes as characters (0x00 left out); hex display
// shows data and complement bytes as "XX " each.
std::optional<std::string> DecodeChunk(RxFrameState& state, std::span<const std::uint8_t> chunk,
                                       bool hexDisplay);

// Bytes as they came: "XX " per byte, or characters with 0x00 left out.
std::string RenderRaw(std::span<const std::uint8_t> chunk, bool hexDisplay);
