/*
 * Feeds a known byte sequence through the fault injector and checks which bytes are lost or
 * changed. Every test goes through Receive, which builds a fresh injector per call, so equal
 * rates, seed and stream start from the same state and give comparable results. The byte sent is
 * its index mod 256, so a test can work out the original from the position alone.
 */
#include "tools/air/Faults.h"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <vector>

namespace {

using air::FaultInjector;
using air::FaultRates;

// What a receiver gets for `count` bytes 0, 1, 2, ... (mod 256); a lost byte is nullopt.
std::vector<std::optional<std::uint8_t>> Receive(FaultRates rates, std::uint32_t seed,
                                                 std::uint32_t stream, std::size_t count) {
    FaultInjector f(rates, seed, stream);
    std::vector<std::optional<std::uint8_t>> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(f.Pass(static_cast<std::uint8_t>(i)));
    }
    return out;
}

TEST(Faults, SameSeedSameFaultsOtherSeedOrBoardOthers) {
    const FaultRates rates{0.1, 0.1};
    const auto a = Receive(rates, 7, 2, 5000);
    EXPECT_EQ(a, Receive(rates, 7, 2, 5000));
    // At these rates, two unrelated fault sequences agreeing over all 5000 bytes is practically
    // impossible.
    EXPECT_NE(a, Receive(rates, 8, 2, 5000));
    EXPECT_NE(a, Receive(rates, 7, 3, 5000));
}

TEST(Faults, RatesOfZeroAndOne) {
    for (const auto& b : Receive({0.0, 0.0}, 1, 1, 1000)) {
        ASSERT_TRUE(b);
    }
    EXPECT_EQ(Receive({0.0, 0.0}, 1, 1, 300), Receive({0.0, 0.0}, 99, 4, 300));
    for (const auto& b : Receive({1.0, 0.0}, 1, 1, 1000)) {
        ASSERT_FALSE(b);
    }
    // Corrupt always: every byte arrives with exactly one bit changed.
    const auto c = Receive({0.0, 1.0}, 1, 1, 1000);
    for (std::size_t i = 0; i < c.size(); ++i) {
        ASSERT_TRUE(c[i]);
        // The cast wraps the index as Receive did: position 256 was sent as 0.
        EXPECT_EQ(std::popcount(static_cast<unsigned>(*c[i] ^ static_cast<std::uint8_t>(i))), 1)
            << i;
    }
}

TEST(Faults, RatesAreRoughlyAsAsked) {
    const auto out = Receive({0.2, 0.1}, 12345, 1, 100'000);
    std::size_t lost = 0, changed = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!out[i]) {
            ++lost;
        } else if (*out[i] != static_cast<std::uint8_t>(i)) {
            ++changed;
        }
    }
    // For 100,000 bytes at 0.2 the standard deviation is about 0.0013, so the 0.01 window allows
    // for chance but not for a wrong rate.
    EXPECT_NEAR(static_cast<double>(lost) / 100'000, 0.2, 0.01);
    // Corruption applies to the bytes that arrive.
    EXPECT_NEAR(static_cast<double>(changed) / static_cast<double>(out.size() - lost), 0.1, 0.01);
}

// Turning corruption up does not move which bytes are lost for a seed.
TEST(Faults, DropPatternDoesNotDependOnCorruptRate) {
    const auto plain = Receive({0.3, 0.0}, 5, 1, 2000);
    const auto noisy = Receive({0.3, 0.5}, 5, 1, 2000);
    ASSERT_EQ(plain.size(), noisy.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(plain[i].has_value(), noisy[i].has_value()) << i;
    }
}

} // namespace
