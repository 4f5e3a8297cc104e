// The link test's receiving side: frames found in a byte stream however it is
// cut into reads, every body byte kept for the check, a frame that lost bytes
// given up at the next frame's start, and the bytes outside frames counted.

#include "tools/linktest/FrameReader.h"
#include "link/FrameEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace {

using linktest::FrameReader;
using linktest::ReceivedFrame;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBaud = 9600; // 5 preamble bytes

Bytes Frame(const Bytes& data) {
    return BuildFrame(data, kBaud);
}

void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}

struct Read {
    std::vector<ReceivedFrame> frames;
    std::uint64_t stray = 0;
};

// Feeds the stream in pieces cut at the given points, then flushes.
Read FeedCut(const Bytes& stream, const std::vector<std::size_t>& cuts) {
    FrameReader reader;
    Read r;
    std::size_t from = 0;
    for (std::size_t to : cuts) {
        reader.Feed(std::span(stream).subspan(from, to - from), r.frames);
        from = to;
    }
    reader.Feed(std::span(stream).subspan(from), r.frames);
    reader.Flush(r.frames);
    r.stray = reader.StrayBytes();
    return r;
}

void ExpectSame(const Read& a, const Read& b, const std::string& where) {
    ASSERT_EQ(a.frames.size(), b.frames.size()) << where;
    for (std::size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_EQ(a.frames[i].length, b.frames[i].length) << where << " frame " << i;
        EXPECT_EQ(a.frames[i].body, b.frames[i].body) << where << " frame " << i;
        EXPECT_EQ(a.frames[i].complete, b.frames[i].complete) << where << " frame " << i;
        EXPECT_EQ(a.frames[i].wireBytes, b.frames[i].wireBytes) << where << " frame " << i;
    }
    EXPECT_EQ(a.stray, b.stray) << where;
}

// A stream with every case the reader must tell apart: noise; a whole
// frame; a frame whose body lost 7 bytes, so that it fills up with the next
// frame's preamble and ends on its marker and first sync byte; a whole frame;
// a frame whose body lost 9 bytes, so that the next frame's marker and sync
// come inside it; a whole frame; a bad header; an empty frame; noise; and a
// frame cut off by the end of the stream.
struct Sample {
    Bytes stream;
    Bytes first{0x10, 0xAA, 0x55, 0xFF};
    Bytes six{1, 2, 3, 4, 5, 6};
    Bytes two{0x41, 0x42};
    Bytes last{7, 8, 9};
    std::uint64_t noise = 0;
    Sample() {
        stream = {0x01, 0x02, 0xAA, 0x03}; // noise, a lone sync byte in it
        noise += 4;
        Append(stream, Frame(first));
        for (const std::ptrdiff_t lost : {7, 9}) {
            Bytes damaged = Frame(six);
            damaged.erase(damaged.begin() + 10 + 3, damaged.begin() + 10 + 3 + lost);
            Append(stream, damaged);
            Append(stream, Frame(two));
        }
        Append(stream, {0xAA, 0xAA, 0x03, 0x03}); // length and complement disagree
        noise += 4;
        Append(stream, {0xAA, 0xAA, 0x00, 0xFF}); // an empty frame
        Append(stream, {0x99});
        noise += 1;
        Bytes cut = Frame(last);
        cut.resize(cut.size() - 2);
        Append(stream, cut);
    }
};

TEST(FrameReader, FindsEveryFrameAndKeepsEveryBodyByte) {
    const Sample s;
    const Read r = FeedCut(s.stream, {});
    ASSERT_EQ(r.frames.size(), 7U);

    const Bytes first = Frame(s.first);
    EXPECT_TRUE(r.frames[0].complete);
    EXPECT_EQ(r.frames[0].length, 4);
    EXPECT_EQ(r.frames[0].body, Bytes(first.begin() + 10, first.end()));
    EXPECT_EQ(r.frames[0].wireBytes, 4U + 8U);

    // Filled up by the next frame's lead-in, up to its first sync byte; that
    // frame is still found.
    EXPECT_TRUE(r.frames[1].complete);
    EXPECT_EQ(r.frames[1].body.size(), 12U);
    EXPECT_EQ(r.frames[1].body.back(), 0xAA);
    EXPECT_TRUE(r.frames[2].complete);
    EXPECT_EQ(r.frames[2].body, Bytes({0x41, 0xBE, 0x42, 0xBD}));

    // Given up where the next frame's marker and sync begin.
    EXPECT_FALSE(r.frames[3].complete);
    EXPECT_EQ(r.frames[3].length, 6);
    EXPECT_EQ(r.frames[3].body.size(), 3U + 5U); // 3 of its own, then the preamble
    EXPECT_TRUE(r.frames[4].complete);
    EXPECT_EQ(r.frames[4].body, Bytes({0x41, 0xBE, 0x42, 0xBD}));

    EXPECT_TRUE(r.frames[5].complete); // the empty frame
    EXPECT_EQ(r.frames[5].length, 0);
    EXPECT_TRUE(r.frames[5].body.empty());

    EXPECT_FALSE(r.frames[6].complete); // cut by the end of the stream
    EXPECT_EQ(r.frames[6].body.size(), 4U);

    EXPECT_EQ(r.stray, s.noise);
}

TEST(FrameReader, AnyCuttingIntoReadsGivesTheSameFrames) {
    const Sample s;
    const Read whole = FeedCut(s.stream, {});
    for (std::size_t at = 1; at < s.stream.size(); ++at) {
        ExpectSame(FeedCut(s.stream, {at}), whole, "cut at " + std::to_string(at));
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < s.stream.size(); ++at) {
        everyByte.push_back(at);
    }
    ExpectSame(FeedCut(s.stream, everyByte), whole, "byte by byte");
}

TEST(FrameReader, FlushEndsAFrameInProgressOnly) {
    const Bytes frame = Frame({1, 2, 3});
    for (std::size_t keep = 0; keep <= frame.size(); ++keep) {
        const Bytes part(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(keep));
        const Read r = FeedCut(part, {});
        const std::size_t header = 5 + 5; // preamble, marker, sync, length, complement
        if (keep < header) {
            // No frame: all is stray but a lead-in that a sync followed.
            EXPECT_TRUE(r.frames.empty()) << keep;
            EXPECT_EQ(r.stray, keep <= 7 ? keep : keep - 6) << keep;
        } else {
            ASSERT_EQ(r.frames.size(), 1U) << keep;
            EXPECT_EQ(r.frames[0].complete, keep == frame.size()) << keep;
            EXPECT_EQ(r.frames[0].body.size(), keep - header) << keep;
            EXPECT_EQ(r.stray, 0U) << keep;
        }
    }
}

// A correct body never holds 0xFF 0xAA 0xAA, whatever its data: the early
// end of a frame can never cut a whole one.
TEST(FrameReader, NoDataCutsAWholeFrame) {
    Bytes stream;
    std::size_t frames = 0;
    for (unsigned first = 0; first < 256; ++first) {
        Bytes data;
        for (unsigned i = 0; i < 255; ++i) {
            data.push_back(static_cast<std::uint8_t>(first ^ (i * 37)));
        }
        data[0] = 0xFF;
        data[1] = 0xAA;
        data[2] = 0xAA;
        data[3] = 0x00;
        data[4] = 0x55;
        data[5] = 0xAA;
        Append(stream, Frame(data));
        ++frames;
    }
    const Read r = FeedCut(stream, {});
    ASSERT_EQ(r.frames.size(), frames);
    for (const auto& f : r.frames) {
        EXPECT_TRUE(f.complete);
    }
    EXPECT_EQ(r.stray, 0U);
}

} // namespace
