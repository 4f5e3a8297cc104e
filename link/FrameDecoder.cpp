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

} // namespace

std::optional<std::string> DecodeChunk(RxFrameState& s, std::span<const std::uint8_t> chunk,
                                       bool hexDisplay, FrameBounds* bounds, FrameCounts* counts) {
    FrameCounts ignored;
    FrameCounts& c = counts != nullptr ? *counts : ignored;
    std::string text;
    if (bounds != nullptr) {
        bounds->continuesFrame = s.state == kBody;
        bounds->ends.clear();
        bounds->data.clear();
        bounds->dataEnds.clear();
    }
    const bool collect = bounds != nullptr && bounds->collectData;
    bool consumedBody = false;
    std::size_t i = 0;
    const std::size_t n = chunk.size();

    while (i < n) {
        const std::uint8_t b = chunk[i++];
        switch (s.state) {
        case kHunting:
        case kOneSync:
            // Only two consecutive 0xAA synchronise; any other byte starts over.
            s.state = (b == kSync) ? static_cast<std::uint8_t>(s.state + 1) : kHunting;
            CountHunted(c, b);
            if (s.state == kLength) {
                // A frame's lead-in after all.
                c.leadIn = 0;
                c.leadInPhase = 0;
            }
            break;
        case kLength:
            s.remaining = b;
            s.state = kComplement;
            break;
        case kComplement:
            s.hexPairCount = 0;
            s.textToggle = 0;
            s.lengthComplement = b;
            if (s.remaining != static_cast<std::uint8_t>(~b)) {
                s.state = kHunting; // bad header: hunt on from the next byte
                ++c.badHeaders;
            } else if (s.remaining == 0) {
                s.state = kHunting;
                ++c.frames;
            } else {
                s.state = kBody;
            }
            break;
        case kBody:
        default: {
            consumedBody = true;
            // Both counters track the same parity, so switching the display
            // in the middle of a frame keeps data and complements apart.
            ++s.textToggle;
            s.hexPairCount = static_cast<std::uint8_t>(s.hexPairCount + 1);
            const bool isData = (s.textToggle % 2) == 1;
            if (collect && isData) {
                bounds->data.push_back(b);
            }
            if (hexDisplay) {
                AppendHex(text, b);
            } else if (isData) {
                AppendText(text, b);
            }
            if (s.hexPairCount == 2) {
                s.hexPairCount = 0;
                --s.remaining;
                if (s.remaining == 0) {
                    s.state = kHunting;
                    ++c.frames;
                    if (bounds != nullptr) {
                        bounds->ends.push_back(text.size());
                        if (collect) {
                            bounds->dataEnds.push_back(bounds->data.size());
                        }
                    }
                }
            }
            break;
        }
        }
    }
    if (!consumedBody) {
        return std::nullopt;
    }
    return text;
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
