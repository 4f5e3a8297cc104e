#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Decodes the chunks one after the other; the texts are joined, and a chunk
// that returned no text is marked with '|' in `marks`.
std::string DecodeAll(RxFrameState& s, const std::vector<Bytes>& chunks, bool hex,
                      std::string* marks = nullptr) {
    std::string all;
    for (const auto& c : chunks) {
        const auto text = DecodeChunk(s, c, hex);
        if (text) {
            all += *text;
        }
        if (marks) {
            *marks += text ? "t" : "|";
        }
    }
    return all;
}

const Bytes kHiFrame = BuildFrame(Bytes{'H', 'i', '\r', '\n'}, 9600);

TEST(FrameDecoder, HiFrameInOneChunk) {
    RxFrameState text;
    EXPECT_EQ(DecodeChunk(text, kHiFrame, false), std::optional<std::string>("Hi\r\n"));
    EXPECT_EQ(text.state, 0);
    RxFrameState hex;
    EXPECT_EQ(DecodeChunk(hex, kHiFrame, true),
              std::optional<std::string>("48 B7 69 96 0D F2 0A F5 "));
    EXPECT_EQ(hex.state, 0);
}

TEST(FrameDecoder, TextExistsExactlyWhenBodyBytesWereConsumed) {
    RxFrameState s;
    // Everything up to and including the length complement: no text.
    const Bytes header(kHiFrame.begin(), kHiFrame.begin() + 10);
    EXPECT_EQ(DecodeChunk(s, header, false), std::nullopt);
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(DecodeChunk(s, {}, false), std::nullopt);
    // One data byte 0x00 is consumed but shows nothing: an empty text.
    RxFrameState z;
    EXPECT_EQ(DecodeChunk(z, BuildFrame(Bytes{0x00}, 300), false), std::optional<std::string>(""));
    // Noise alone, or a lone sync byte, gives nothing.
    EXPECT_EQ(DecodeChunk(s = {}, Bytes{0x55, 0xAA, 0x01, 0xAA}, false), std::nullopt);
    EXPECT_EQ(s.state, 1);
}

struct StreamCase {
    const char* name;
    Bytes stream;
    std::string text;
    std::string hex;
};

// Each case is decoded as one chunk; the frame boundaries inside it must hold.
TEST(FrameDecoder, FramesInOneChunk) {
    const Bytes a = BuildFrame(Bytes{'A'}, 9600);
    const Bytes bc = BuildFrame(Bytes{'B', 'C'}, 300);
    const Bytes badHeader = {0xFF, 0xAA, 0xAA, 0x04, 0xFA}; // complement should be FB
    const Bytes emptyFrame = BuildFrame(Bytes{}, 300);
    const StreamCase cases[] = {
        {"two frames", Cat({a, bc}), "ABC", "41 BE 42 BD 43 BC "},
        {"noise between frames",
         Cat({Bytes{0x01, 0x55}, a, Bytes{0x00, 0xFF, 0x12}, bc, Bytes{0x55}}), "ABC",
         "41 BE 42 BD 43 BC "},
        {"bad header then a frame", Cat({badHeader, a}), "A", "41 BE "},
        // The wrong complement (0xAA) is part of the bad header; hunting starts after it.
        {"bad complement that is a sync byte",
         Cat({Bytes{0xAA, 0xAA, 0x02, 0xAA, 0xAA, 0xAA, 0x01, 0xFE, 'x', 0x87}}), "x", "78 87 "},
        {"empty frame then a frame", Cat({emptyFrame, a}), "A", "41 BE "},
        {"zero bytes left out of text", BuildFrame(Bytes{'a', 0x00, 'b'}, 300), "ab",
         "61 9E 00 FF 62 9D "},
        {"body complements are not checked",
         Cat({Bytes{0xAA, 0xAA, 0x02, 0xFD, 'o', 0x00, 'k', 0x11}}), "ok", "6F 00 6B 11 "},
        {"sync bytes inside the body", BuildFrame(Bytes{0xAA, 0x55, 0xAA}, 300), "\xAA\x55\xAA",
         "AA 55 55 AA AA 55 "},
    };
    for (const auto& c : cases) {
        RxFrameState t;
        EXPECT_EQ(DecodeChunk(t, c.stream, false).value_or("<none>"), c.text) << c.name;
        EXPECT_EQ(t.state, 0) << c.name;
        RxFrameState h;
        EXPECT_EQ(DecodeChunk(h, c.stream, true).value_or("<none>"), c.hex) << c.name;
        EXPECT_EQ(h.state, 0) << c.name;
    }
}

// A frame whose last data byte is 0x55 ends with the complement 0xAA. That
// byte belongs to the frame: it must not pair with a lone 0xAA that follows.
TEST(FrameDecoder, LastComplementIsNotHuntedAsSync) {
    for (const bool hex : {false, true}) {
        RxFrameState s;
        const Bytes frame = BuildFrame(Bytes{'U'}, 300); // ... 55 AA
        EXPECT_TRUE(DecodeChunk(s, frame, hex).has_value());
        EXPECT_EQ(s.state, 0);
        // Next chunk: one 0xAA, a length, its complement and a body.
        EXPECT_EQ(DecodeChunk(s, Bytes{0xAA, 0x01, 0xFE, 'Z', 0xA5}, hex), std::nullopt) << hex;
        EXPECT_EQ(s.state, 0);
    }
}

TEST(FrameDecoder, SplitHeaderAppendsNothingUntilTheBody) {
    // Cut the "Hi" frame between the sync bytes, between length and complement,
    // right after the header and inside the body.
    const std::vector<Bytes> chunks = {
        Bytes(kHiFrame.begin(), kHiFrame.begin() + 7),       // ... FF AA
        Bytes(kHiFrame.begin() + 7, kHiFrame.begin() + 9),   // AA 04
        Bytes(kHiFrame.begin() + 9, kHiFrame.begin() + 10),  // FB
        Bytes(kHiFrame.begin() + 10, kHiFrame.begin() + 13), // 48 B7 69
        Bytes(kHiFrame.begin() + 13, kHiFrame.end()),
    };
    RxFrameState s;
    std::string marks;
    EXPECT_EQ(DecodeAll(s, chunks, false, &marks), "Hi\r\n");
    EXPECT_EQ(marks, "|||tt");
    s = {};
    marks.clear();
    EXPECT_EQ(DecodeAll(s, chunks, true, &marks), "48 B7 69 96 0D F2 0A F5 ");
    EXPECT_EQ(marks, "|||tt");
}

// Nothing times out a frame: a frame cut off in the air takes the following
// bytes as its body until its length is used up.
TEST(FrameDecoder, CutFrameConsumesFollowingBytes) {
    RxFrameState s;
    EXPECT_EQ(DecodeChunk(s, Bytes{0xAA, 0xAA, 0x02, 0xFD, 'a', 0x9E}, false),
              std::optional<std::string>("a"));
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(DecodeChunk(s, Bytes{0x55, 0x55, 0xFF, 0xAA, 0xAA}, false),
              std::optional<std::string>("U"));
    // The frame ended after "55 55"; the rest was hunted and found a sync.
    EXPECT_EQ(s.state, 2);
}

TEST(FrameDecoder, RenderRaw) {
    const Bytes bytes = {0x41, 0x0D, 0x42};
    EXPECT_EQ(RenderRaw(bytes, true), "41 0D 42 ");
    EXPECT_EQ(RenderRaw(bytes, false), "A\rB");
    EXPECT_EQ(RenderRaw(Bytes{'A', 0x00, 'B', 0x00}, false), "AB");
    EXPECT_EQ(RenderRaw(Bytes{0x00, 0xFF}, true), "00 FF ");
    EXPECT_EQ(RenderRaw({}, false), "");
    EXPECT_EQ(RenderRaw({}, true), "");
}

// A stream of frames with awkward data bytes and noise between them, as the
// one-chunk reference; noise never holds 0xAA so the reference is known.
struct Stream {
    Bytes bytes;
    std::string text;
};

Stream MakeStream() {
    Stream st;
    const Bytes bodies[] = {
        {'H', 'i', '\r', '\n'},        {0x00},          {0x55},          {0xAA}, {0xFF}, {},
        {0x55, 0xAA, 0xFF, 0x00, 'z'}, Bytes(22, 0xAA), {'e', 'n', 'd'},
    };
    const std::uint32_t bauds[] = {300, 9600, 115200};
    int k = 0;
    for (const auto& body : bodies) {
        const Bytes noise = {0x01, 0x55, 0xFF, 0x00, static_cast<std::uint8_t>(k)};
        st.bytes.insert(st.bytes.end(), noise.begin(), noise.begin() + (k % 5));
        const Bytes frame = BuildFrame(body, bauds[k % 3]);
        st.bytes.insert(st.bytes.end(), frame.begin(), frame.end());
        for (const std::uint8_t b : body) {
            if (b != 0) {
                st.text.push_back(static_cast<char>(b));
            }
        }
        ++k;
    }
    return st;
}

TEST(FrameDecoderStream, OneChunkGivesTheExpectedText) {
    const Stream st = MakeStream();
    RxFrameState s;
    EXPECT_EQ(DecodeChunk(s, st.bytes, false).value_or("<none>"), st.text);
    EXPECT_EQ(s.state, 0);
}

TEST(FrameDecoderStream, EverySplitPointGivesTheSameText) {
    const Stream st = MakeStream();
    for (const bool hex : {false, true}) {
        RxFrameState ref;
        const std::string whole = DecodeAll(ref, {st.bytes}, hex);
        for (std::size_t cut = 0; cut <= st.bytes.size(); ++cut) {
            RxFrameState s;
            const std::string joined =
                DecodeAll(s,
                          {Bytes(st.bytes.begin(), st.bytes.begin() + static_cast<long>(cut)),
                           Bytes(st.bytes.begin() + static_cast<long>(cut), st.bytes.end())},
                          hex);
            ASSERT_EQ(joined, whole) << "cut at " << cut << " hex " << hex;
            ASSERT_EQ(s.state, 0);
        }
    }
}

TEST(FrameDecoderStream, RandomChunkSizesGiveTheSameText) {
    const Stream st = MakeStream();
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<std::size_t> size(1, 100);
    for (int run = 0; run < 200; ++run) {
        const bool hex = run % 2 == 1;
        std::vector<Bytes> chunks;
        for (std::size_t i = 0; i < st.bytes.size();) {
            const std::size_t n = std::min(size(rng), st.bytes.size() - i);
            chunks.emplace_back(st.bytes.begin() + static_cast<long>(i),
                                st.bytes.begin() + static_cast<long>(i + n));
            i += n;
        }
        RxFrameState ref, s;
        ASSERT_EQ(DecodeAll(s, chunks, hex), DecodeAll(ref, {st.bytes}, hex)) << "run " << run;
    }
}

// Random garbage, chunked at random: the state stays in range and chunking
// never changes the result.
TEST(FrameDecoderStream, RandomBytesAreChunkingInvariant) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> size(1, 100);
    for (int run = 0; run < 100; ++run) {
        Bytes noise(2000);
        for (auto& b : noise) {
            // Bias towards the sync byte so that headers and bodies happen.
            b = static_cast<std::uint8_t>(byte(rng) < 64 ? 0xAA : byte(rng));
        }
        std::vector<Bytes> chunks;
        for (std::size_t i = 0; i < noise.size();) {
            const std::size_t n = std::min(size(rng), noise.size() - i);
            chunks.emplace_back(noise.begin() + static_cast<long>(i),
                                noise.begin() + static_cast<long>(i + n));
            i += n;
        }
        const bool hex = run % 2 == 0;
        RxFrameState ref, s;
        ASSERT_EQ(DecodeAll(s, chunks, hex), DecodeAll(ref, {noise}, hex));
        ASSERT_LE(s.state, 4);
    }
}

// ------------------------------------------------------------- counts

struct CountCase {
    const char* what;
    Bytes bytes;
    std::uint64_t frames, badHeaders, outside;
};

Bytes Text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

TEST(FrameDecoderCounts, FramesBadHeadersAndBytesOutside) {
    const Bytes badHeader = {0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x04, 0xFA};
    const CountCase cases[] = {
        {"one frame, its lead-in is not outside", kHiFrame, 1, 0, 0},
        {"noise before a frame", Cat({Text("xyz"), kHiFrame}), 1, 0, 3},
        {"noise after a frame", Cat({kHiFrame, Text("ab")}), 1, 0, 2},
        {"a frame of length 0", {0x55, 0xFF, 0xAA, 0xAA, 0x00, 0xFF}, 1, 0, 0},
        {"a bad header, then noise", Cat({badHeader, Text("ab")}), 0, 1, 2},
        {"a bad header, then a frame", Cat({badHeader, kHiFrame}), 1, 1, 0},
        {"a lead-in broken off and begun again", Cat({{0x55, 0x55, 0xFF, 0x55}, Text("q")}), 0, 0,
         5},
        {"a lone sync byte", {0xAA, 'q'}, 0, 0, 2},
        {"a marker after a marker", {0xFF, 0xFF, 'q'}, 0, 0, 3},
        {"preamble longer than any frame's", Bytes(100, 0x55), 0, 0, 100 - FrameCounts::kMaxLeadIn},
        {"two frames with noise between", Cat({kHiFrame, Text("--"), kHiFrame}), 2, 0, 2},
    };
    for (const CountCase& c : cases) {
        for (const bool hex : {false, true}) {
            RxFrameState s;
            FrameCounts counts;
            DecodeChunk(s, c.bytes, hex, nullptr, &counts);
            EXPECT_EQ(counts.frames, c.frames) << c.what << " hex " << hex;
            EXPECT_EQ(counts.badHeaders, c.badHeaders) << c.what << " hex " << hex;
            EXPECT_EQ(counts.outsideBytes, c.outside) << c.what << " hex " << hex;
        }
    }
}

// However the reads cut the stream, the counts come out the same, and every
// frame of it is counted once.
TEST(FrameDecoderCounts, CountsDoNotDependOnHowReadsCutTheStream) {
    const Stream st = MakeStream();
    const auto countAll = [](const std::vector<Bytes>& chunks) {
        RxFrameState s;
        FrameCounts counts;
        for (const Bytes& c : chunks) {
            DecodeChunk(s, c, false, nullptr, &counts);
        }
        return std::tuple(counts.frames, counts.badHeaders, counts.outsideBytes, counts.leadIn);
    };
    const auto whole = countAll({st.bytes});
    EXPECT_EQ(std::get<0>(whole), 9U);
    EXPECT_EQ(std::get<1>(whole), 0U);
    for (std::size_t cut = 0; cut <= st.bytes.size(); ++cut) {
        const auto split =
            countAll({Bytes(st.bytes.begin(), st.bytes.begin() + static_cast<long>(cut)),
                      Bytes(st.bytes.begin() + static_cast<long>(cut), st.bytes.end())});
        ASSERT_EQ(split, whole) << "cut at " << cut;
    }
    // One byte a read.
    std::vector<Bytes> bytewise;
    for (const std::uint8_t b : st.bytes) {
        bytewise.push_back({b});
    }
    EXPECT_EQ(countAll(bytewise), whole);
}

} // namespace

namespace {

// The data bytes handed out are the frames' own, 0x00 included, in either
// display and however the reads cut them; each frame's end is marked.
TEST(FrameDecoderData, DataBytesOfEachFrameAcrossReads) {
    const Bytes first = {'n', 0x00, 0x12};
    const Bytes second = {0xAA, 0x55};
    const Bytes stream = Cat({BuildFrame(first, 9600), Text("x"), BuildFrame(second, 300)});
    for (const bool hex : {false, true}) {
        for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
            RxFrameState s;
            std::vector<Bytes> frames(1);
            for (const Bytes& chunk :
                 {Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                  Bytes(stream.begin() + static_cast<long>(cut), stream.end())}) {
                FrameBounds bounds;
                bounds.collectData = true;
                DecodeChunk(s, chunk, hex, &bounds);
                std::size_t from = 0;
                for (const std::size_t end : bounds.dataEnds) {
                    frames.back().insert(frames.back().end(),
                                         bounds.data.begin() + static_cast<long>(from),
                                         bounds.data.begin() + static_cast<long>(end));
                    frames.emplace_back();
                    from = end;
                }
                frames.back().insert(frames.back().end(),
                                     bounds.data.begin() + static_cast<long>(from),
                                     bounds.data.end());
            }
            ASSERT_EQ(frames, (std::vector<Bytes>{first, second, {}}))
                << "cut " << cut << " hex " << hex;
        }
    }
}

} // namespace
