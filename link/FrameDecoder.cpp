#include "FrameDecoder.h"

#include "HexText.h"

namespace {

constexpr std::uint8_t kHunting = 0, kOneSync = 1, kLength = 2, kComplement = 3, kBody = 4;
constexpr std::uint8_t kSync = 0xAA;

void AppendHex(std::string& out, std::uint8_t b) {
    AppendHexPair(out, b);
    out.push_back(' ');
}

void AppendText(std::string& out, std::uint8_t b) {
    if (b != 0x00) {
        out.push_back(static_cast<char>(b));
    }
}

// One byte hunted over: part of a lead-in so far, or (with what led up to
// it) outside any frame. The sync pair that ends a lead-in is settled by
// the caller once the header is taken.
void CountHunted(FrameCounts& c, std::uint8_t b) {
    constexpr std::uint8_t kPreamble = 0x55, kMarker = 0xFF;
    constexpr std::uint8_t kPreamblePhase = 0, kMarkerPhase = 1, kSyncPhase = 2;
    if (b == kSync) {
        ++c.leadIn;
        c.leadInPhase = kSyncPhase;
    } else if (b == kPreamble || b == kMarker) {
        const std::uint8_t phase = b == kPreamble ? kPreamblePhase : kMarkerPhase;
        if (c.leadInPhase != kPreamblePhase) {
            // After a marker or a sync byte: what led up to it was no lead-in.
            c.outsideBytes += c.leadIn;
            c.leadIn = 0;
        }
        ++c.leadIn;
        c.leadInPhase = phase;
        if (c.leadIn > FrameCounts::kMaxLeadIn) {
            c.outsideBytes += c.leadIn - FrameCounts::kMaxLeadIn;
            c.leadIn = FrameCounts::kMaxLeadIn;
        }
    } else {
        c.outsideBytes += c.leadIn + 1;
        c.leadIn = 0;
        c.leadInPhase = kPreamblePhase;
    }
}

bool Pair(std::uint8_t data, std::uint8_t complement) {
    return complement == static_cast<std::uint8_t>(~data);
}

// The data of a damaged frame, as far as its bytes tell, at most its length
// of them: a data byte and its complement give the byte. A pair that differs
// gives its data byte as it came when the pair after it is whole (a byte
// was changed), and nothing (`each(nullopt)`) when the bytes pair up again
// one byte further on (a byte was lost).
template <typename Each>
void DamagedData(std::span<const std::uint8_t> body, std::size_t length, Each each) {
    const auto paired = [&](std::size_t i) {
        return i + 1 < body.size() && Pair(body[i], body[i + 1]);
    };
    std::size_t i = 0;
    for (std::size_t n = 0; n < length && i < body.size(); ++n) {
        if (!paired(i) && !paired(i + 2) && paired(i + 1)) {
            each(std::nullopt);
            i += 1;
        } else {
            each(std::optional<std::uint8_t>(body[i]));
            i += 2;
        }
    }
}

// A frame's text from its body bytes: its data bytes, or every body byte as
// hex; a damaged frame's after the mark, with each lost byte as '?' ("?? "
// in hex) and line ends as blanks.
void Render(std::string& out, std::span<const std::uint8_t> body, std::size_t length, bool damaged,
            FrameDisplay display) {
    if (damaged) {
        out.append(kDamagedMark);
    }
    if (display == FrameDisplay::HexPairs) {
        for (const std::uint8_t b : body) {
            AppendHex(out, b);
        }
        return;
    }
    const bool hex = display == FrameDisplay::HexData;
    if (!damaged) {
        for (std::size_t i = 0; i < body.size(); i += 2) {
            hex ? AppendHex(out, body[i]) : AppendText(out, body[i]);
        }
        return;
    }
    DamagedData(body, length, [&](std::optional<std::uint8_t> b) {
        if (!b) {
            out.append(hex ? "?? " : "?");
        } else if (hex) {
            AppendHex(out, *b);
        } else {
            AppendText(out, *b == '\r' || *b == '\n' ? std::uint8_t{' '} : *b);
        }
    });
}

// Decoding one chunk: the text made so far and where it is told.
class Decoding {
public:
    Decoding(RxFrameState& s, FrameDisplay display, FrameBounds* bounds, FrameCounts* counts)
        : m_s(s), m_display(display), m_bounds(bounds),
          m_c(counts != nullptr ? *counts : m_ignored) {
        if (m_bounds != nullptr) {
            m_bounds->firstBegunEarlier = m_s.state == kBody && m_s.bodyBytes > 0;
            m_bounds->opened = false;
            m_bounds->ends.clear();
            m_bounds->damaged.clear();
            m_bounds->data.clear();
            m_bounds->dataEnds.clear();
        }
    }

    void Feed(std::uint8_t b);
    // The open frame, cut short.
    void CutShort() {
        EndFrame(m_s.bodyBytes, true);
        m_s.state = kHunting;
    }

    bool ConsumedBody() const { return m_consumedBody; }
    std::string& Text() { return m_text; }
    void Finish() {
        if (m_bounds != nullptr) {
            m_bounds->opened = m_s.state == kBody && m_opened;
        }
    }

private:
    void BeginBody(std::uint8_t length) {
        m_s.length = length;
        m_s.remaining = length;
        m_s.hexPairCount = 0;
        m_s.damaged = false;
        m_s.bodyBytes = 0;
        m_s.watch = 0;
        m_s.state = kBody;
    }
    void Body(std::uint8_t b);
    // After damage: whether `b`, at `at` in the body, completes the header of
    // another frame (its sync starts at m_s.watchFrom).
    bool Watch(std::uint8_t b, std::uint16_t at);
    // The frame made of the first `bytes` body bytes ends.
    void EndFrame(std::size_t bytes, bool damaged);

    RxFrameState& m_s;
    FrameDisplay m_display;
    FrameBounds* m_bounds;
    FrameCounts m_ignored;
    FrameCounts& m_c;
    std::string m_text;
    bool m_consumedBody = false;
    bool m_opened = false;
};

void Decoding::Feed(std::uint8_t b) {
    switch (m_s.state) {
    case kHunting:
    case kOneSync:
        // Only two consecutive 0xAA synchronise; any other byte starts over.
        m_s.state = (b == kSync) ? static_cast<std::uint8_t>(m_s.state + 1) : kHunting;
        CountHunted(m_c, b);
        if (m_s.state == kLength) {
            // A frame's lead-in after all.
            m_c.leadIn = 0;
            m_c.leadInPhase = 0;
        }
        break;
    case kLength:
        m_s.remaining = b;
        m_s.state = kComplement;
        break;
    case kComplement:
        m_s.lengthComplement = b;
        if (m_s.remaining != static_cast<std::uint8_t>(~b)) {
            m_s.state = kHunting; // bad header: hunt on from the next byte
            ++m_c.badHeaders;
        } else if (m_s.remaining == 0) {
            m_s.state = kHunting;
            ++m_c.frames;
        } else {
            BeginBody(m_s.remaining);
        }
        break;
    case kBody:
    default:
        Body(b);
        break;
    }
}

void Decoding::Body(std::uint8_t b) {
    m_consumedBody = true;
    const std::uint16_t at = m_s.bodyBytes;
    m_opened = m_opened || at == 0;
    m_s.body[at] = b;
    m_s.bodyBytes = static_cast<std::uint16_t>(at + 1);
    m_s.hexPairCount = static_cast<std::uint8_t>(m_s.hexPairCount + 1);
    if (m_s.damaged) {
        if (Watch(b, at)) {
            return;
        }
    } else if (m_s.hexPairCount == 2 && !Pair(m_s.body[at - 1], b)) {
        // A data byte and its complement differ. From this pair on, another
        // frame's header may show: a sync byte just before it counts too.
        m_s.damaged = true;
        m_s.watch = 0;
        if (at >= 3 && m_s.body[at - 2] == kSync) {
            m_s.watch = 1;
            m_s.watchFrom = static_cast<std::uint16_t>(at - 2);
        }
        if (Watch(m_s.body[at - 1], static_cast<std::uint16_t>(at - 1)) || Watch(b, at)) {
            return;
        }
    }
    if (m_s.hexPairCount == 2) {
        m_s.hexPairCount = 0;
        --m_s.remaining;
    }
    if (m_s.bodyBytes < 2 * m_s.length) {
        return;
    }
    if (!m_s.damaged || m_s.watch == 0) {
        EndFrame(m_s.bodyBytes, m_s.damaged);
        m_s.state = kHunting;
        return;
    }
    // The frame's length is used up in the middle of what may be another
    // frame's header: that begins the hunt.
    const std::uint8_t watch = m_s.watch;
    const std::uint8_t length = m_s.watchLength;
    EndFrame(m_s.watchFrom, true);
    if (watch == 1) {
        m_s.state = kOneSync;
        m_c.leadIn = 1;
        m_c.leadInPhase = 2;
    } else {
        m_s.state = watch == 2 ? kLength : kComplement;
        m_s.remaining = length;
    }
}

bool Decoding::Watch(std::uint8_t b, std::uint16_t at) {
    switch (m_s.watch) {
    case 0:
    case 1:
        if (b != kSync) {
            m_s.watch = 0;
            return false;
        }
        if (m_s.watch == 0) {
            m_s.watchFrom = at;
        }
        ++m_s.watch;
        return false;
    case 2:
        m_s.watchLength = b;
        m_s.watch = 3;
        return false;
    default:
        if (m_s.watchLength != static_cast<std::uint8_t>(~b)) {
            m_s.watch = 0; // no header: watched on from the next byte
            return false;
        }
        break;
    }
    // Another frame begins: the damaged one ends before its sync.
    const std::uint8_t length = m_s.watchLength;
    m_s.lengthComplement = b;
    EndFrame(m_s.watchFrom, true);
    if (length == 0) {
        m_s.state = kHunting;
        ++m_c.frames;
    } else {
        BeginBody(length);
    }
    return true;
}

void Decoding::EndFrame(std::size_t bytes, bool damaged) {
    const std::span<const std::uint8_t> body(m_s.body.data(), bytes);
    Render(m_text, body, m_s.length, damaged, m_display);
    ++(damaged ? m_c.damaged : m_c.frames);
    m_s.watch = 0;
    m_opened = false;
    if (m_bounds == nullptr) {
        return;
    }
    m_bounds->ends.push_back(m_text.size());
    m_bounds->damaged.push_back(damaged);
    if (m_bounds->collectData) {
        if (!damaged) {
            for (std::size_t i = 0; i < body.size(); i += 2) {
                m_bounds->data.push_back(body[i]);
            }
        } else {
            DamagedData(body, m_s.length, [this](std::optional<std::uint8_t> b) {
                if (b) {
                    m_bounds->data.push_back(*b);
                }
            });
        }
        m_bounds->dataEnds.push_back(m_bounds->data.size());
    }
}

} // namespace

std::optional<std::string> DecodeChunk(RxFrameState& s, std::span<const std::uint8_t> chunk,
                                       FrameDisplay display, FrameBounds* bounds,
                                       FrameCounts* counts) {
    Decoding decoding(s, display, bounds, counts);
    for (const std::uint8_t b : chunk) {
        decoding.Feed(b);
    }
    decoding.Finish();
    if (!decoding.ConsumedBody()) {
        return std::nullopt;
    }
    return std::move(decoding.Text());
}

std::optional<std::string> CutFrameShort(RxFrameState& s, FrameDisplay display, FrameBounds* bounds,
                                         FrameCounts* counts) {
    if (!FrameOpen(s)) {
        return std::nullopt;
    }
    Decoding decoding(s, display, bounds, counts);
    decoding.CutShort();
    decoding.Finish();
    return std::move(decoding.Text());
}

std::vector<FramePiece> SplitDamaged(std::string_view text, const FrameBounds& bounds) {
    std::vector<FramePiece> pieces;
    const auto piece = [&]() -> FramePiece& {
        FramePiece& p = pieces.emplace_back();
        p.from = pieces.size() > 1 ? pieces[pieces.size() - 2].to : 0;
        p.to = p.from;
        p.bounds.firstBegunEarlier = pieces.size() == 1 && bounds.firstBegunEarlier;
        return p;
    };
    for (std::size_t i = 0; i < bounds.ends.size(); ++i) {
        const bool damaged = i < bounds.damaged.size() && bounds.damaged[i];
        if (pieces.empty() || damaged || pieces.back().damaged) {
            piece().damaged = damaged;
        }
        FramePiece& p = pieces.back();
        p.to = bounds.ends[i];
        p.bounds.ends.push_back(p.to - p.from);
        p.bounds.damaged.push_back(damaged);
    }
    if (pieces.empty() || pieces.back().to < text.size()) {
        piece().to = text.size(); // nothing else is made, but keep all of it
    }
    pieces.back().bounds.opened = bounds.opened;
    return pieces;
}

std::string RenderRaw(std::span<const std::uint8_t> chunk, bool hexDisplay) {
    std::string text;
    text.reserve(hexDisplay ? chunk.size() * 3 : chunk.size());
    for (const std::uint8_t b : chunk) {
        if (hexDisplay) {
            AppendHex(text, b);
        } else {
            AppendText(text, b);
        }
    }
    return text;
}
