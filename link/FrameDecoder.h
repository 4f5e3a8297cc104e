#pragma once
// Receive side: finds link frames in the byte stream from the port and turns
// their bodies into log text, or renders bytes raw. The stream arrives in
// chunks of any size; the decoder state carries a frame across chunks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct RxFrameState {
    // 0 hunting, 1 one 0xAA seen, 2 sync seen (length next), 3 length taken
    // (complement next), 4 inside the body.
    std::uint8_t state = 0;
    std::uint8_t remaining = 0;        // data bytes still to come in this frame
    std::uint8_t lengthComplement = 0; // the complement byte as received
    std::uint8_t hexPairCount = 0;     // 1 between a data byte and its complement
    std::uint8_t textToggle = 0;       // odd between a data byte and its complement
};

// Where frames begin and end in a chunk's decoded text, for a log that
// shows each frame on a line of its own however the reads cut it.
struct FrameBounds {
    bool continuesFrame = false;   // the text starts inside a frame begun in an earlier chunk
    std::vector<std::size_t> ends; // offsets in the text just past each frame that ended
};

// Decodes one chunk. Returns text to append when at least one body byte was
// consumed in this call (possibly empty text), nullopt otherwise. Every frame
// in the chunk is decoded; bytes between frames are hunted over.
// Text display shows the data bytes as characters (0x00 left out); hex display
// shows data and complement bytes as "XX " each. With `bounds`, says where
// the frames in the text begin and end.
std::optional<std::string> DecodeChunk(RxFrameState& state, std::span<const std::uint8_t> chunk,
                                       bool hexDisplay, FrameBounds* bounds = nullptr);

// Bytes as they came: "XX " per byte, or characters with 0x00 left out.
std::string RenderRaw(std::span<const std::uint8_t> chunk, bool hexDisplay);
