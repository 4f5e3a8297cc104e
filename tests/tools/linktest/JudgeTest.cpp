// Judging received frames: whose message, intact or how damaged, counted
// byte by byte against the complement and the seeded payload.

#include "tools/linktest/Judge.h"
#include "tools/linktest/Message.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace linktest;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kSeed = 77;
constexpr std::uint16_t kRun = 0xBEEF;
constexpr std::size_t kSize = 10;

// The body as the sender puts it on the air: each byte then its complement.
Bytes Wire(std::uint16_t sender, std::uint32_t seq, std::uint16_t run = kRun) {
    Bytes wire;
    for (const auto b : MessageBody(kSeed, run, sender, seq, kSize)) {
        wire.push_back(b);
        wire.push_back(static_cast<std::uint8_t>(~b));
    }
    return wire;
}

ReceivedFrame Received(Bytes body, bool complete = true,
                       std::uint8_t length = kHeaderSize + kSize) {
    ReceivedFrame f;
    f.length = length;
    f.body = std::move(body);
    f.complete = complete;
    f.wireBytes = 4 + f.body.size();
    return f;
}

TEST(Message, BodyIsHeaderThenSeededPayload) {
    const Bytes body = MessageBody(kSeed, 0x1234, 0x0305, 0x01020304, kSize);
    ASSERT_EQ(body.size(), kHeaderSize + kSize);
    EXPECT_EQ(Bytes(body.begin(), body.begin() + kHeaderSize),
              Bytes({'L', 'T', 0x12, 0x34, 0x03, 0x05, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Bytes(body.begin() + kHeaderSize, body.end()),
              Payload(kSeed, 0x0305, 0x01020304, kSize));
    // A frame still carries the longest payload with the wider header.
    EXPECT_EQ(kHeaderSize + kMaxPayload, kMaxFrameData);
    // Two copies of the program on two PCs must agree on every byte.
    EXPECT_EQ(Payload(1, 0, 0, 8), Bytes({0xAF, 0x90, 0xE4, 0x7C, 0x83, 0xF1, 0xC4, 0x8B}));
}

TEST(Message, PayloadDependsOnSeedSenderAndSequence) {
    const Bytes base = Payload(kSeed, 1, 5, 32);
    EXPECT_EQ(Payload(kSeed, 1, 5, 32), base);
    EXPECT_NE(Payload(kSeed + 1, 1, 5, 32), base);
    EXPECT_NE(Payload(kSeed, 2, 5, 32), base);
    EXPECT_NE(Payload(kSeed, 1, 6, 32), base);
    const Bytes longer = Payload(kSeed, 1, 5, kMaxPayload);
    EXPECT_EQ(Bytes(longer.begin(), longer.begin() + 32), base);
}

struct JudgeCase {
    const char* what;
    std::function<ReceivedFrame()> frame;
    std::optional<MessageId> inFlight;
    bool test;
    MessageId id;
    bool intact;
    std::uint32_t damagedBytes;
    std::uint32_t bitErrors;
};

TEST(Judge, Cases) {
    const std::vector<JudgeCase> cases = {
        {"intact", [] { return Received(Wire(1, 4)); }, std::nullopt, true, {1, 4}, true, 0, 0},
        {"a flipped payload bit",
         [] {
             Bytes w = Wire(1, 4);
             w[2 * 12] ^= 0x10;
             return Received(w);
         },
         std::nullopt,
         true,
         {1, 4},
         false,
         1,
         1},
        {"a flipped complement bit",
         [] {
             Bytes w = Wire(1, 4);
             w[2 * 12 + 1] ^= 0x01;
             return Received(w);
         },
         std::nullopt,
         true,
         {1, 4},
         false,
         1,
         1},
        {"both bytes of one pair flipped alike still fail the payload check",
         [] {
             Bytes w = Wire(1, 4);
             w[2 * 10] ^= 0x04;
             w[2 * 10 + 1] ^= 0x04;
             return Received(w);
         },
         std::nullopt,
         true,
         {1, 4},
         false,
         1,
         2},
        {"the last three pairs missing",
         [] {
             Bytes w = Wire(0, 2);
             w.resize(w.size() - 5);
             return Received(w, false);
         },
         std::nullopt,
         true,
         {0, 2},
         false,
         3,
         0},
        {"a damaged header is the message on the air",
         [] {
             Bytes w = Wire(2, 1);
             w[2 * 7] ^= 0x80; // a sequence byte
             return Received(w);
         },
         MessageId{2, 1},
         true,
         {2, 1},
         false,
         1,
         1},
        {"a damaged header with nothing on the air is stray",
         [] {
             Bytes w = Wire(2, 1);
             w[1] ^= 0x80;
             return Received(w);
         },
         std::nullopt,
         false,
         {},
         false,
         0,
         0},
        {"another program's frame is stray, also while a message is on the air",
         [] {
             Bytes w = Wire(1, 0);
             w[0] = 'X';
             w[1] = static_cast<std::uint8_t>(~'X');
             return Received(w);
         },
         MessageId{1, 0},
         false,
         {},
         false,
         0,
         0},
        {"a message never sent is not believed",
         [] { return Received(Wire(1, 9)); },
         std::nullopt,
         false,
         {},
         false,
         0,
         0},
        {"a whole frame of the wrong length",
         [] {
             Bytes w = Wire(1, 3);
             w.push_back(0x00);
             w.push_back(0xFF);
             return Received(w, true, kHeaderSize + kSize + 1);
         },
         std::nullopt,
         true,
         {1, 3},
         false,
         1,
         0},
    };
    const std::vector<std::uint32_t> sent = {3, 5, 2};
    for (const auto& c : cases) {
        const Verdict v = Judge(c.frame(), JudgeContext{kSeed, kRun, kSize, sent, c.inFlight});
        EXPECT_EQ(v.test, c.test) << c.what;
        if (!c.test) {
            continue;
        }
        EXPECT_EQ(v.id, c.id) << c.what;
        EXPECT_EQ(v.intact, c.intact) << c.what;
        EXPECT_EQ(v.damagedBytes, c.damagedBytes) << c.what;
        EXPECT_EQ(v.bitErrors, c.bitErrors) << c.what;
        EXPECT_EQ(v.messageBytes, kHeaderSize + kSize) << c.what;
    }
}

// A frame an earlier run left waiting at the port is stale: not this run's
// message (not a duplicate, nor a damaged copy of the one in flight), and not
// stray bytes. One whose header is damaged cannot be told and is judged as
// the message in flight, as any damaged header is.
TEST(Judge, AnEarlierRunsFrameIsStaleNotADuplicate) {
    const std::vector<std::uint32_t> sent = {3, 5, 2};
    const JudgeContext context{kSeed, kRun, kSize, sent, MessageId{1, 4}};
    const Verdict old = Judge(Received(Wire(1, 2, 0x1111)), context);
    EXPECT_TRUE(old.stale);
    EXPECT_FALSE(old.test);
    // Boards past 255: the sender is two bytes wide.
    const std::vector<std::uint32_t> many(1000, 1);
    const Verdict wide = Judge(Received(Wire(999, 0)), JudgeContext{kSeed, kRun, kSize, many, {}});
    EXPECT_TRUE(wide.test);
    EXPECT_TRUE(wide.intact);
    EXPECT_EQ(wide.id, (MessageId{999, 0}));
}

} // namespace
