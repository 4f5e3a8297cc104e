#pragma once
// The receiving side of the link test: finds link frames in the byte stream
// from a port and hands each one over whole, with every body byte as it came
// (data and complement), so that each can be checked. It synchronises like the
// console (two 0xAA, then a length and its complement) and, unlike the
// console, gives up a frame early when the marker and sync of the next frame
// (0xFF 0xAA 0xAA) show up inside it: a correct body can never hold those three
// bytes in a row (0xFF 0xAA is no data/complement pair, nor is 0xAA 0xAA), so a
// frame that lost bytes does not swallow the next one. Likewise a frame that
// ends on 0xFF 0xAA leaves that 0xAA to the sync of the next.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace linktest {

struct ReceivedFrame {
    std::uint8_t length = 0;        // data bytes the header announced
    std::vector<std::uint8_t> body; // d0 ~d0 d1 ~d1 ... as received
    bool complete = false;          // all 2 x length body bytes came
    std::size_t wireBytes = 0;      // bytes taken from the stream: sync, header, body
};

class FrameReader {
public:
    // Reads a piece of the stream; each frame that ends in it is appended to `out`.
    void Feed(std::span<const std::uint8_t> bytes, std::vector<ReceivedFrame>& out);
    // Nothing more is coming for now: a frame in progress ends here (appended,
    // incomplete); a sync or header in progress counts as stray bytes.
    void Flush(std::vector<ReceivedFrame>& out);

    // A frame's sync, header or body has begun and not ended.
    bool InFrame() const { return m_state != State::Hunting; }

    // Bytes outside frames other than the preamble and marker that lead into
    // one (0x55 ... 0xFF right before a sync).
    std::uint64_t StrayBytes() const { return m_stray; }

private:
    enum class State : std::uint8_t { Hunting, OneSync, Length, Complement, Body };

    void Hunt(std::uint8_t b);
    void StartFrame(std::size_t wireBytes);

    State m_state = State::Hunting;
    std::uint64_t m_stray = 0;
    std::size_t m_pending = 0; // bytes hunted over since the last frame
    std::size_t m_leadIn = 0;  // of them, the trailing 0x55 ... 0xFF run
    bool m_afterMarker = false;
    ReceivedFrame m_frame;
};

} // namespace linktest
