// Feeds arbitrary byte streams to the frame decoder in arbitrary chunking and
// display modes. The decoder must never crash, never leave an unknown state,
// and agree with a one-chunk decode of the same bytes.
#include "link/FrameDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool hex = (data[0] & 1) != 0;
    const std::size_t step = 1 + (data[0] >> 1) % 100;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    RxFrameState whole;
    const auto once = DecodeChunk(whole, stream, hex);
    if (whole.state > 4) {
        std::abort();
    }

    RxFrameState pieces;
    std::string joined;
    for (std::size_t i = 0; i < stream.size(); i += step) {
        const auto text =
            DecodeChunk(pieces, stream.subspan(i, std::min(step, stream.size() - i)), hex);
        if (pieces.state > 4) {
            std::abort();
        }
        if (text) {
            joined += *text;
        }
    }
    if (joined != once.value_or(std::string()) || pieces.state != whole.state ||
        pieces.remaining != whole.remaining) {
        std::abort();
    }
    return 0;
}
