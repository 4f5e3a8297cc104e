// Feeds arbitrary byte streams to the frame decoder in arbitrary chunking and
// display modes. The decoder must never crash, never leave an unknown state,
// agree with a one-chunk decode of the same bytes (text and counts), and
// show each damaged frame as one line that starts with the damaged mark.
#include "FuzzSupport.h"

#include "link/FrameDecoder.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace {

bool SameCounts(const FrameCounts& a, const FrameCounts& b) {
    return a.frames == b.frames && a.damaged == b.damaged && a.badHeaders == b.badHeaders &&
           a.outsideBytes == b.outsideBytes && a.leadIn == b.leadIn;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const FrameDisplay display = static_cast<FrameDisplay>(data[0] % 3);
    const std::size_t step = 1 + (data[0] / 3) % 100;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    RxFrameState whole;
    FrameBounds bounds;
    FrameCounts wholeCounts;
    const auto once = DecodeChunk(whole, stream, display, &bounds, &wholeCounts);
    Check(whole.state <= 4);
    const std::string_view text = once ? std::string_view(*once) : std::string_view();
    Check(bounds.damaged.size() == bounds.ends.size());
    std::size_t from = 0;
    std::uint64_t damaged = 0;
    for (std::size_t k = 0; k < bounds.ends.size(); ++k) {
        Check(bounds.ends[k] >= from && bounds.ends[k] <= text.size());
        const std::string_view frame = text.substr(from, bounds.ends[k] - from);
        if (bounds.damaged[k]) {
            ++damaged;
            Check(frame.starts_with(kDamagedMark));
            Check(frame.find_first_of("\r\n") == std::string_view::npos);
        }
        from = bounds.ends[k];
    }
    Check(from == text.size());
    Check(damaged == wholeCounts.damaged);

    RxFrameState pieces;
    FrameCounts pieceCounts;
    std::string joined;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        const auto part = DecodeChunk(pieces, stream.subspan(i, std::min(step, stream.size() - i)),
                                      display, nullptr, &pieceCounts);
        Check(pieces.state <= 4);
        if (part) {
            joined += *part;
        }
    }
    Check(joined == text && pieces.state == whole.state && pieces.remaining == whole.remaining &&
          SameCounts(pieceCounts, wholeCounts));

    // Cut short, the open frame shows damaged and the hunt starts again.
    FrameCounts cutCounts = wholeCounts;
    const bool open = FrameOpen(whole);
    const auto cut = CutFrameShort(whole, display, nullptr, &cutCounts);
    Check(cut.has_value() == open && !FrameOpen(whole));
    Check(cutCounts.damaged == wholeCounts.damaged + (open ? 1 : 0));
    return 0;
}
