#pragma once
// Receive side: finds link frames in the byte stream from the port and turns
// their bodies into log text, or renders bytes raw. The stream arrives in
// chunks of any size; the decoder state carries a frame across chunks.
//
// Every data byte of a frame is checked against the complement that follows
// it. A frame is shown once its last byte has come, when it is known to be
// whole or damaged; a damaged frame's text starts with kDamagedMark.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The start of a damaged frame's text, in every display: what came of it
// follows, on a line of its own (the log puts it there).
inline constexpr std::string_view kDamagedMark = "[damaged] ";

// The most body bytes a frame has: 255 data bytes and their complements.
inline constexpr std::size_t kMaxFrameBody = 2 * 255;

struct RxFrameState {
    // 0 hunting, 1 one 0xAA seen, 2 sync seen (length next), 3 length taken
    // (complement next), 4 inside the body.
    std::uint8_t state = 0;
    std::uint8_t remaining = 0;        // data bytes still to come in this frame
    std::uint8_t lengthComplement = 0; // the complement byte as received
    std::uint8_t hexPairCount = 0;     // 1 between a data byte and its complement
    // The frame being received: its length, the body bytes so far, and
    // whether a data byte and its complement differed.
    std::uint8_t length = 0;
    bool damaged = false;
    std::uint16_t bodyBytes = 0;
    std::array<std::uint8_t, kMaxFrameBody> body{};
    // Once a frame is damaged, the bytes that follow are watched for the
    // header of the next frame (a sender that started again, bytes lost on
    // the air): 0 nothing, 1 one 0xAA, 2 two, 3 and a length. `watchFrom` is
    // where in the body the watched sync starts.
    std::uint8_t watch = 0;
    std::uint8_t watchLength = 0;
    std::uint16_t watchFrom = 0;
};

// How frames are shown: their data bytes as text, every body byte as hex
// (data and complement pairs), or only the data bytes as hex.
enum class FrameDisplay { Text, HexPairs, HexData };

// Where frames end in a chunk's decoded text, for a log that shows each
// frame on a line of its own, stamped with the time of the read its first
// body byte came in. The text holds whole frames only.
struct FrameBounds {
    // The text's first frame began (its first body byte came) in an earlier chunk.
    bool firstBegunEarlier = false;
    // A frame's first body byte came in this chunk, and the frame has not ended.
    bool opened = false;
    std::vector<std::size_t> ends; // offsets in the text just past each frame that ended
    std::vector<bool> damaged;     // for each of them: damaged (its text starts with kDamagedMark)
    // Set by the caller to have the frames' data bytes as they came (0x00
    // included, complements left out; for a damaged frame, the bytes where
    // data should be), with offsets in them just past each frame that ended.
    bool collectData = false;
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> dataEnds;
};

// What the decoder has seen, added up over the chunks it is given (for a
// status line: how many frames came whole, how many damaged, how many
// headers were refused, how much else).
struct FrameCounts {
    std::uint64_t frames = 0;  // frames that came whole (length 0 ones too)
    std::uint64_t damaged = 0; // frames with a data byte and complement that differ, or cut short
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
// in the chunk is decoded; bytes between frames are hunted over. A frame's
// text comes with the chunk that ends it: in text display its data bytes as
// characters (0x00 left out), in hex display its bytes as "XX " each.
// A damaged frame ends at its length, or where the header of another frame
// shows among its bytes; its text is kDamagedMark and what came of it (in
// text display, line ends as blanks so that it stays one line). With
// `bounds`, says where the frames in the text end; with `counts`, adds what
// it saw.
std::optional<std::string> DecodeChunk(RxFrameState& state, std::span<const std::uint8_t> chunk,
                                       FrameDisplay display, FrameBounds* bounds = nullptr,
                                       FrameCounts* counts = nullptr);
// The same with hex display as data and complement pairs.
inline std::optional<std::string> DecodeChunk(RxFrameState& state,
                                              std::span<const std::uint8_t> chunk, bool hexDisplay,
                                              FrameBounds* bounds = nullptr,
                                              FrameCounts* counts = nullptr) {
    return DecodeChunk(state, chunk, hexDisplay ? FrameDisplay::HexPairs : FrameDisplay::Text,
                       bounds, counts);
}

// Whether a frame's body has begun and not ended.
inline bool FrameOpen(const RxFrameState& state) {
    return state.state == 4;
}

// Ends the frame whose body has begun as cut short (damaged): no byte has
// come for longer than a frame's bytes are ever apart. Its text, as
// DecodeChunk gives it; nullopt when no frame was open.
std::optional<std::string> CutFrameShort(RxFrameState& state, FrameDisplay display,
                                         FrameBounds* bounds = nullptr,
                                         FrameCounts* counts = nullptr);

// The pieces of a chunk's decoded text, for a log that draws damaged frames
// apart: runs of whole frames, and each damaged frame alone.
struct FramePiece {
    std::size_t from = 0;
    std::size_t to = 0;
    bool damaged = false;
    FrameBounds bounds; // the piece's own: frame ends counted from `from`
};
std::vector<FramePiece> SplitDamaged(std::string_view text, const FrameBounds& bounds);

// Bytes as they came: "XX " per byte, or characters with 0x00 left out.
std::string RenderRaw(std::span<const std::uint8_t> chunk, bool hexDisplay);
