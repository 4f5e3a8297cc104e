#include "tools/air/AirQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using air::AirByte;
using air::AirQueue;
using air::AirTime;
using air::Nanos;

constexpr Nanos kSecond = 1'000'000'000;

struct AirTimeCase {
    std::uint64_t count;
    std::uint32_t baud;
    Nanos expected;
};

class AirTimeTable : public ::testing::TestWithParam<AirTimeCase> {};

TEST_P(AirTimeTable, IsTenBitsPerByteRoundedDown) {
    const auto& c = GetParam();
    EXPECT_EQ(AirTime(c.count, c.baud), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AirTimeTable,
    ::testing::Values(AirTimeCase{0, 9600, 0}, AirTimeCase{1, 9600, 1'041'666}, // 10/9600 s
                      AirTimeCase{3, 9600, 3'125'000},
                      AirTimeCase{9600, 9600, 10 * kSecond}, // a second's worth of bytes at 9600
                      AirTimeCase{1, 110, 90'909'090}, AirTimeCase{7, 115200, 607'638},
                      AirTimeCase{1, air::kMaxBaud, 100},
                      // Days of continuous air: no overflow, no drift.
                      AirTimeCase{115200ULL * 100'000 + 1, 115200, 1'000'000 * kSecond + 86'805},
                      AirTimeCase{air::kMaxBaud * 1000ULL, air::kMaxBaud, 10'000 * kSecond}));

std::vector<AirByte> ReleaseAt(AirQueue& q, Nanos now) {
    std::vector<AirByte> out;
    q.Release(now, out);
    return out;
}

const std::vector<std::uint8_t> kThree{'a', 'b', 'c'};

TEST(AirQueue, ReleasesEachByteWhenItsAirTimeHasPassed) {
    AirQueue q(10); // one byte a second
    const Nanos t0 = 5 * kSecond;
    EXPECT_FALSE(q.NextDue());
    q.Push(0, kThree, t0);
    EXPECT_EQ(q.NextDue(), t0 + kSecond);
    EXPECT_TRUE(ReleaseAt(q, t0 + kSecond - 1).empty());
    const auto first = ReleaseAt(q, t0 + kSecond);
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first[0].value, 'a');
    EXPECT_EQ(q.NextDue(), t0 + 2 * kSecond);
    // A late wake-up catches up on everything due, still one byte time apart
    // in the schedule.
    const auto rest = ReleaseAt(q, t0 + 10 * kSecond);
    ASSERT_EQ(rest.size(), 2U);
    EXPECT_EQ(rest[0].value, 'b');
    EXPECT_EQ(rest[1].value, 'c');
    EXPECT_TRUE(q.Empty());
    EXPECT_FALSE(q.NextDue());
}

TEST(AirQueue, BytesJoiningABusyChannelFollowBackToBack) {
    AirQueue q(10);
    const Nanos t0 = kSecond;
    q.Push(0, kThree, t0);
    ReleaseAt(q, t0 + kSecond);
    // Another board hands over a byte while 'b' and 'c' are still waiting:
    // it goes out after them, not one byte time after its arrival.
    q.Push(1, std::vector<std::uint8_t>{'x'}, t0 + 2 * kSecond - kSecond / 2);
    EXPECT_EQ(ReleaseAt(q, t0 + 4 * kSecond - 1).size(), 2U);
    const auto x = ReleaseAt(q, t0 + 4 * kSecond);
    ASSERT_EQ(x.size(), 1U);
    EXPECT_EQ(x[0].value, 'x');
    EXPECT_EQ(x[0].source, 1U);
}

TEST(AirQueue, AfterASilenceTheNextByteStartsWhenItArrives) {
    AirQueue q(10);
    q.Push(0, kThree, 0);
    ReleaseAt(q, 3 * kSecond);
    // Arriving just as the channel went quiet, and long after: both start a
    // new run at their own arrival, neither is back-dated.
    q.Push(0, std::vector<std::uint8_t>{'d'}, 3 * kSecond);
    EXPECT_EQ(q.NextDue(), 4 * kSecond);
    ReleaseAt(q, 4 * kSecond);
    q.Push(0, std::vector<std::uint8_t>{'e'}, 60 * kSecond);
    EXPECT_EQ(q.NextDue(), 61 * kSecond);
}

TEST(AirQueue, KeepsTheOrderOfArrivalAcrossBoards) {
    AirQueue q(1'000'000);
    q.Push(2, std::vector<std::uint8_t>{1, 2}, 0);
    q.Push(0, std::vector<std::uint8_t>{3}, 0);
    q.Push(2, std::vector<std::uint8_t>{4}, 0);
    const auto out = ReleaseAt(q, kSecond);
    ASSERT_EQ(out.size(), 4U);
    const std::vector<std::pair<std::size_t, int>> expected{{2, 1}, {2, 2}, {0, 3}, {2, 4}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].source, expected[i].first);
        EXPECT_EQ(out[i].value, expected[i].second);
    }
}

TEST(AirQueue, RejectsRatesItCannotTime) {
    EXPECT_THROW(AirQueue(0), std::invalid_argument);
    EXPECT_THROW(AirQueue(air::kMaxBaud + 1), std::invalid_argument);
}

} // namespace
