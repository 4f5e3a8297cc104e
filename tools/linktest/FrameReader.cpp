/*
 * A state machine that takes one byte at a time, so a frame may be split anywhere between calls to
 * Feed. Hunting counts bytes until two sync bytes start a frame, then the header fixes how long
 * the body is. Bytes hunted over are settled as stray or lead-in only when a frame starts or Flush
 * is called.
 */
#include "tools/linktest/FrameReader.h"

namespace linktest {

namespace {

constexpr std::uint8_t kPreamble = 0x55;
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kSync = 0xAA;

} // namespace

// Tracks the length of the trailing lead-in. A byte after a marker starts a new run, so 0x55 0x55
// 0xFF counts 3 and a further 0x55 sets it back to 1.
void FrameReader::Hunt(std::uint8_t b) {
    ++m_pending;
    if (b == kPreamble) {
        m_leadIn = m_afterMarker ? 1 : m_leadIn + 1;
        m_afterMarker = false;
    } else if (b == kMarker) {
        m_leadIn = m_afterMarker ? 1 : m_leadIn + 1;
        m_afterMarker = true;
    } else {
        m_leadIn = 0;
        m_afterMarker = false;
    }
}

void FrameReader::StartFrame(std::size_t wireBytes) {
    // For 0x12 0x55 0x55 0xFF before the sync, 4 bytes are pending and 3 are lead-in, so 1 is
    // stray.
    m_stray += m_pending - m_leadIn;
    m_pending = 0;
    m_leadIn = 0;
    m_afterMarker = false;
    m_frame = ReceivedFrame{};
    m_frame.wireBytes = wireBytes;
    m_state = State::Length;
}

void FrameReader::Feed(std::span<const std::uint8_t> bytes, std::vector<ReceivedFrame>& out) {
    for (const std::uint8_t b : bytes) {
        switch (m_state) {
        case State::Hunting:
            if (b == kSync) {
                m_state = State::OneSync;
            } else {
                Hunt(b);
            }
            break;
        case State::OneSync:
            if (b == kSync) {
                StartFrame(2);
            } else {
                // The lone 0xAA was no sync; it breaks any lead-in.
                ++m_pending;
                m_leadIn = 0;
                m_afterMarker = false;
                Hunt(b);
                m_state = State::Hunting;
            }
            break;
        case State::Length:
            m_frame.length = b;
            ++m_frame.wireBytes;
            m_state = State::Complement;
            break;
        case State::Complement:
            ++m_frame.wireBytes;
            // A length of 5 must be followed by 0xFA.
            if (m_frame.length != static_cast<std::uint8_t>(~b)) {
                // A bad header: as the console does, hunt on from the next byte.
                m_stray += m_frame.wireBytes;
                m_state = State::Hunting;
            } else if (m_frame.length == 0) {
                m_frame.complete = true;
                out.push_back(std::move(m_frame));
                m_state = State::Hunting;
            } else {
                m_frame.body.reserve(2U * m_frame.length);
                m_state = State::Body;
            }
            break;
        case State::Body: {
            auto& body = m_frame.body;
            body.push_back(b);
            ++m_frame.wireBytes;
            const std::size_t n = body.size();
            // Tested before the length, so that a next frame's sync landing on this body's last
            // bytes does not pass for a complete body.
            if (n >= 3 && body[n - 3] == kMarker && body[n - 2] == kSync && body[n - 1] == kSync) {
                // The next frame began before this one was whole.
                body.resize(n - 3);
                // The three bytes belong to the next frame's lead-in and sync, so they are taken
                // off this one.
                m_frame.wireBytes -= 3;
                out.push_back(std::move(m_frame));
                StartFrame(2);
            } else if (n == 2U * m_frame.length) {
                m_frame.complete = true;
                // A frame that lost bytes may end on the next frame's marker and
                // first sync byte (never the end of a correct body): the sync
                // goes on from there.
                const bool syncStarted = body[n - 2] == kMarker && body[n - 1] == kSync;
                out.push_back(std::move(m_frame));
                m_state = syncStarted ? State::OneSync : State::Hunting;
            }
            break;
        }
        }
    }
}

// Settles the bytes by state, then resets everything but the stray total, so the next Feed starts
// hunting afresh.
void FrameReader::Flush(std::vector<ReceivedFrame>& out) {
    switch (m_state) {
    case State::Body:
        out.push_back(std::move(m_frame));
        break;
    case State::OneSync:
        // The first sync byte was never added to m_pending, hence the extra 1.
        m_stray += m_pending + 1;
        break;
    case State::Length:
    case State::Complement:
        m_stray += m_frame.wireBytes;
        break;
    case State::Hunting:
        m_stray += m_pending;
        break;
    }
    m_frame = ReceivedFrame{};
    m_pending = 0;
    m_leadIn = 0;
    m_afterMarker = false;
    m_state = State::Hunting;
}

} // namespace linktest
