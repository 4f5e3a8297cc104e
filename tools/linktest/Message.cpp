/*
 * Computes a test message's bytes from numbers alone, so two ends that know the numbers get the
 * same body. MessageBody writes the header and appends what Payload draws; nothing is kept between
 * calls.
 */
#include "tools/linktest/Message.h"

namespace linktest {

namespace {

// SplitMix64: small, fast and spelled out, so the payload does not depend on
// a standard library's generators.
std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

std::vector<std::uint8_t> Payload(std::uint32_t seed, std::uint32_t sender, std::uint32_t seq,
                                  std::size_t size) {
    std::uint64_t state = (static_cast<std::uint64_t>(seed) << 32) | seq;
    // SplitMix advances `state` and the right side of ^= is evaluated first, so the advanced state
    // is what gets mixed. The sender then sets apart boards that share a sequence number.
    state ^= SplitMix(state) + sender;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 8 == 0) {
            word = SplitMix(state);
        }
        // Lowest byte first, whatever the machine's byte order. Size 10 takes a whole word and two
        // bytes of the next, so a shorter payload is the start of a longer one.
        out.push_back(static_cast<std::uint8_t>(word >> (8 * (i % 8))));
    }
    return out;
}

std::vector<std::uint8_t> MessageBody(std::uint32_t seed, std::uint16_t run, std::uint16_t sender,
                                      std::uint32_t seq, std::size_t size) {
    std::vector<std::uint8_t> body{kTag[0],
                                   kTag[1],
                                   static_cast<std::uint8_t>(run >> 8),
                                   static_cast<std::uint8_t>(run),
                                   static_cast<std::uint8_t>(sender >> 8),
                                   static_cast<std::uint8_t>(sender),
                                   static_cast<std::uint8_t>(seq >> 24),
                                   static_cast<std::uint8_t>(seq >> 16),
                                   static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq)};
    const auto payload = Payload(seed, sender, seq, size);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

} // namespace linktest
