// The arithmetic of the figures: Wilson intervals, percentiles, and how a
// pair counts what its receiver judged.

#include "tools/linktest/Stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace linktest;

TEST(Wilson, MatchesPublishedValues) {
    struct Case {
        std::uint64_t failures, trials;
        double low, high;
    };
    for (const Case& c : std::vector<Case>{{0, 10, 0.0, 0.2775328},
                                           {5, 10, 0.2365931, 0.7634069},
                                           {1, 100, 0.0017674, 0.0544862},
                                           {10, 10, 0.7224672, 1.0},
                                           {3, 1000, 0.0010208, 0.0087830}}) {
        const Interval i = Wilson(c.failures, c.trials);
        EXPECT_NEAR(i.low, c.low, 1e-6) << c.failures << "/" << c.trials;
        EXPECT_NEAR(i.high, c.high, 1e-6) << c.failures << "/" << c.trials;
    }
    const Interval none = Wilson(0, 0);
    EXPECT_EQ(none.low, 0.0);
    EXPECT_EQ(none.high, 1.0);
}

TEST(Percentiles, MedianAndNearestRank) {
    EXPECT_FALSE(Median({}));
    EXPECT_FALSE(Percentile({}, 95));
    EXPECT_EQ(*Median({3.0}), 3.0);
    EXPECT_EQ(*Median({4.0, 1.0, 3.0}), 3.0);
    EXPECT_EQ(*Median({4.0, 1.0, 3.0, 2.0}), 2.5);
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) {
        hundred.push_back(i);
    }
    EXPECT_EQ(*Percentile(hundred, 95), 95.0);
    EXPECT_EQ(*Percentile(hundred, 100), 100.0);
    EXPECT_EQ(*Percentile({5.0, 1.0}, 95), 5.0);
    EXPECT_EQ(*Percentile({5.0, 1.0}, 50), 1.0);
}

Verdict Got(std::uint32_t seq, bool intact, std::uint32_t damagedBytes = 0) {
    Verdict v;
    v.test = true;
    v.id = {0, seq};
    v.intact = intact;
    v.damagedBytes = damagedBytes;
    v.messageBytes = 10;
    v.bitErrors = damagedBytes;
    v.bitsCompared = 160;
    return v;
}

TEST(PairRecord, CountsEachMessageOnceByItsFirstArrival) {
    PairRecord p(0, 1);
    for (int i = 0; i < 10; ++i) {
        p.Send();
    }
    p.Receive(Got(0, true), 2.0);
    p.Receive(Got(2, true), 4.0);
    p.Receive(Got(1, false, 3), std::nullopt); // after 2: out of order
    p.Receive(Got(2, true), 1.0);              // again: a duplicate, not counted twice
    p.Receive(Got(5, false, 1), std::nullopt);
    p.Receive(Got(6, true), 6.0);
    p.Receive(Got(12, true), 1.0); // never sent to this receiver: ignored

    EXPECT_EQ(p.Sent(), 10U);
    EXPECT_EQ(p.Intact(), 3U);
    EXPECT_EQ(p.Damaged(), 2U);
    EXPECT_EQ(p.Lost(), 5U);
    EXPECT_EQ(p.Duplicated(), 1U);
    EXPECT_EQ(p.OutOfOrder(), 1U);
    EXPECT_EQ(p.DamagedBytes(), 4U);
    EXPECT_DOUBLE_EQ(p.Per(), 0.7);
    EXPECT_DOUBLE_EQ(*p.ByteErrorRate(), 4.0 / 50.0);
    EXPECT_DOUBLE_EQ(*p.BitErrorRate(), 4.0 / 800.0);
    EXPECT_EQ(*p.LatencyMedianMs(), 4.0);
    EXPECT_EQ(*p.LatencyP95Ms(), 6.0);
    const std::vector<double> blocks = p.PerOverRun(4); // 0-3, 4-7, 8-9
    EXPECT_EQ(blocks, (std::vector<double>{0.5, 0.75, 1.0}));
}

// Every round ends as exactly one outcome: rounds = sent + not sent + not
// heard, sent = intact + damaged + late + lost, whatever comes in what order.
TEST(PairRecord, EveryRoundIsAccountedForOnceWithItsCause) {
    PairRecord p(1, 0);
    const double bound = 100.0;
    p.Send();                               // 0: intact in time
    p.Receive(Got(0, true), 10.0, bound);   //
    p.Send();                               // 1: whole but late
    p.Receive(Got(1, true), 250.0, bound);  //
    p.Receive(Got(1, true), 260.0, bound);  //    and again: a duplicate
    p.Send();                               // 2: damaged and late: late
    p.Receive(Got(2, false), 400.0, bound); //
    p.Skip(Outcome::NotSent);               // 3: the sender's port was down
    p.Skip(Outcome::NotHeard);              // 4: the receiver's port was down
    p.Receive(Got(4, true), 20.0, bound);   //    what the port could not hear is not counted
    p.Send();                               // 5: the write failed after all
    p.Withdraw(5, Outcome::NotSent);        //
    p.Send();                               // 6: lost
    p.Send();                               // 7: damaged in time
    p.Receive(Got(7, false), 30.0, bound);  //
    p.Withdraw(7, Outcome::NotHeard);       //    came already: stays damaged
    EXPECT_EQ(p.Rounds(), 8U);
    EXPECT_EQ(p.Sent(), 5U);
    EXPECT_EQ(p.Intact(), 1U);
    EXPECT_EQ(p.Damaged(), 1U);
    EXPECT_EQ(p.Late(), 2U);
    EXPECT_EQ(p.LateIntact(), 1U);
    EXPECT_EQ(p.Lost(), 1U);
    EXPECT_EQ(p.NotSent(), 2U);
    EXPECT_EQ(p.NotHeard(), 1U);
    EXPECT_EQ(p.Duplicated(), 1U);
    EXPECT_EQ(p.Rounds(), p.Sent() + p.NotSent() + p.NotHeard());
    EXPECT_EQ(p.Sent(), p.Intact() + p.Damaged() + p.Late() + p.Lost());
    EXPECT_DOUBLE_EQ(p.Per(), 4.0 / 5.0);
    EXPECT_DOUBLE_EQ(p.PerLateOk(), 3.0 / 5.0); // the late one that came whole passes
    EXPECT_EQ(p.LateMaxMs(), 400.0);
    EXPECT_EQ(*p.LatencyMedianMs(), 10.0); // of the messages in time only
    // Blocks of 4: 0-3 has three sent (one intact), 4-7 three sent (none intact).
    const auto blocks = p.PerOverRun(4);
    ASSERT_EQ(blocks.size(), 2U);
    EXPECT_DOUBLE_EQ(blocks[0], 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(blocks[1], 1.0);
    // A block with nothing sent is no rate at all.
    PairRecord down(0, 1);
    down.Skip(Outcome::NotHeard);
    EXPECT_TRUE(std::isnan(down.PerOverRun(1).at(0)));
    EXPECT_EQ(down.Per(), 0.0);
}

TEST(PairRecord, TheFirstPortLossStays) {
    PairRecord p(1, 0);
    p.MarkLost(PortLoss::Sender);
    p.MarkLost(PortLoss::Receiver);
    EXPECT_EQ(p.Loss(), PortLoss::Sender);
    EXPECT_FALSE(PairRecord(0, 1).ByteErrorRate());
    EXPECT_EQ(PairRecord(0, 1).Per(), 0.0);
}

// A frame whose header could not be read counts for the message on the air
// only until that round's own frame comes; it never makes a duplicate (a
// burst of frames held up in an outage comes out while another message is
// on the air). A second frame with the same readable header is one.
TEST(RoundBook, AnUnreadableFrameGivesWayToTheRoundsOwnAndIsNoDuplicate) {
    const auto assumed = [](std::uint32_t seq) {
        Verdict v = Got(seq, false, 10);
        v.assumed = true;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<Verdict> frames;
        std::uint64_t intact, damaged, duplicated, unidentified, strayBytes;
    };
    const std::vector<Case> cases{
        {"unreadable, then the round's own", {assumed(0), Got(0, true)}, 1, 0, 0, 1, 30},
        {"the round's own, then unreadable", {Got(0, true), assumed(0)}, 1, 0, 0, 1, 30},
        {"two unreadable", {assumed(0), assumed(0)}, 0, 1, 0, 1, 30},
        {"unreadable alone", {assumed(0)}, 0, 1, 0, 0, 0},
        {"the same readable header twice", {Got(0, true), Got(0, false, 2)}, 1, 0, 1, 0, 0},
        {"unreadable, the round's own, its copy",
         {assumed(0), Got(0, false, 3), Got(0, true)},
         0,
         1,
         1,
         1,
         30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairRecord p(0, 1);
        p.Send();
        RoundBook book;
        std::size_t stray = 0;
        for (const Verdict& v : c.frames) {
            stray += book.Place(p, 0, v, 30, 5.0, 100.0);
        }
        EXPECT_EQ(p.Intact(), c.intact);
        EXPECT_EQ(p.Damaged(), c.damaged);
        EXPECT_EQ(p.Duplicated(), c.duplicated);
        EXPECT_EQ(p.Lost(), 1 - c.intact - c.damaged);
        EXPECT_EQ(book.Unidentified(), c.unidentified);
        EXPECT_EQ(stray, c.strayBytes);
        // What a replaced frame counted is taken back whole.
        if (c.damaged == 0) {
            EXPECT_EQ(p.DamagedBytes(), 0U);
            EXPECT_EQ(*p.BitErrorRate(), 0.0);
        }
    }
}

} // namespace
