// The frame encoder for any message and rate: the frame has exactly the
// documented layout and length, and the receive decoder gets the message back
// from it, whole or fed in pieces.
#include "FuzzSupport.h"
#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    std::uint32_t baud = 0;
    std::memcpy(&baud, data, sizeof baud);
    baud %= 4'000'001; // the rates a port can be asked for
    const std::size_t step = 1 + data[4] % 17;
    const std::span<const std::uint8_t> message(data + 5, size - 5);

    const auto frame = BuildFrame(message, baud);
    const unsigned preamble = PreambleLength(baud);
    Check(preamble == baud / 3000 + 2);
    Check(frame.size() == preamble + 5 + 2 * message.size());
    for (unsigned i = 0; i < preamble; ++i) {
        Check(frame[i] == 0x55);
    }
    const std::uint8_t* p = frame.data() + preamble;
    Check(p[0] == 0xFF && p[1] == 0xAA && p[2] == 0xAA);
    Check(p[3] == static_cast<std::uint8_t>(message.size()));
    Check(p[4] == static_cast<std::uint8_t>(~p[3]));
    for (std::size_t i = 0; i < message.size(); ++i) {
        Check(p[5 + 2 * i] == message[i]);
        Check(p[6 + 2 * i] == static_cast<std::uint8_t>(~message[i]));
    }

    // A frame the length byte describes fully (1 to 255 bytes) decodes to the
    // message, NULs left out, however the port hands it over.
    if (message.empty() || message.size() > 255) {
        return 0;
    }
    std::string expected;
    for (const std::uint8_t b : message) {
        if (b != 0) {
            expected.push_back(static_cast<char>(b));
        }
    }
    RxFrameState whole;
    Check(DecodeChunk(whole, frame, false).value_or("<none>") == expected);
    Check(whole.state == 0);
    RxFrameState pieces;
    std::string joined;
    for (std::size_t i = 0; i < frame.size(); i += step) {
        const std::span<const std::uint8_t> chunk(frame.data() + i,
                                                  std::min(step, frame.size() - i));
        if (const auto text = DecodeChunk(pieces, chunk, false)) {
            joined += *text;
        }
    }
    Check(joined == expected && pieces.state == 0);
    RxFrameState hex;
    Check(DecodeChunk(hex, frame, true).value_or("").size() == 6 * message.size());
    return 0;
}
