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
    // Set by the caller to have the frames' data bytes as they came (0x00
    // included, complements left out), with offsets in them just past each
    // frame that ended.
    bool collectData = false;
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> dataEnds;
};

// What the decoder has seen, added up over the chunks it is given (for a
// status line: how many frames came, how many were refused, how much else).
struct FrameCounts {
    std::uint64_t frames = 0;       // frames whose last body byte came (length 0 ones too)
    std::uint64_t badHeaders = 0;   // a length whose complement did not match
    std::uint64_t outsideBytes = 0; // bytes in no frame: neither body nor a frame's lead-in
    // The lead-in being hunted over (0x55 preamble, 0xFF marker, 0xAA sync):
    // its bytes are outside only once they turn out not to lead into a frame.
    std::uint32_t leadIn = 0;
    std::uint8_t leadInPhase = 0; // 0 preamble, 1 marker seen, 2 sync seen

    // Longer runs of preamble bytes than a frame ever has count as outside.
    static constexpr std::uint32_t kMaxLeadIn = 64;
};

// Decodes one chunk. Returns text to append when at least one body byte was
// consumed in this call (possibly empty text), nullopt otherwise. Every frame
// in the chunk is decoded; bytes between frames are hunted over.
// Text display shows the data bytes as characters (0x00 left out); hex display
// shows data and complement bytes as "XX " each. With `bounds`, says where
// the frames in the text begin and end; with `counts`, adds what it saw.
std::optional<std::string> DecodeChunk(RxFrameState& state, std::span<const std::uint8_t> chunk,
                                       bool hexDisplay, FrameBounds* bounds = nullptr,
                                       FrameCounts* counts = nullptr);

// Bytes as they came: "XX " per byte, or characters with 0x00 left out.
std::string RenderRaw(std::span<const std::uint8_t> chunk, bool hexDisplay);
