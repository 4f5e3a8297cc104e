#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <random>
#include <span>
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
// bytes as its body until its length is used up; they do not pair with its
// bytes, so it shows damaged, and the next frame shows whole.
TEST(FrameDecoder, CutFrameTakesFollowingBytesAndShowsDamaged) {
    RxFrameState s;
    FrameCounts counts;
    // Body bytes consumed, nothing shown yet: the frame has not ended.
    EXPECT_EQ(DecodeChunk(s, Bytes{0xAA, 0xAA, 0x02, 0xFD, 'a', 0x9E}, false, nullptr, &counts),
              std::optional<std::string>(""));
    EXPECT_EQ(s.state, 4);
    EXPECT_EQ(DecodeChunk(s, Cat({Bytes{0x55, 0x55, 0xFF}, BuildFrame(Bytes{'b'}, 300)}), false,
                          nullptr, &counts),
              std::optional<std::string>("[damaged] aUb"));
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(counts.frames, 1U);
    EXPECT_EQ(counts.damaged, 1U);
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

// ------------------------------------------------------------- damage

namespace {

// The frame of `text` at `baud` with its body byte `at` changed by `flip`
// (at counted from the first data byte), or lost.
Bytes Hit(const std::string& text, std::size_t at, std::optional<std::uint8_t> flip,
          std::uint32_t baud = 9600) {
    Bytes frame = BuildFrame(Text(text.c_str()), baud);
    const std::size_t pos = frame.size() - 2 * text.size() + at;
    if (flip) {
        frame[pos] ^= *flip;
    } else {
        frame.erase(frame.begin() + static_cast<long>(pos));
    }
    return frame;
}

struct Decoded {
    std::string text, hexPairs, hexData;
    std::uint64_t frames = 0, damaged = 0, badHeaders = 0;
    std::uint8_t state = 0;
    bool operator==(const Decoded&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Decoded& d) {
    return out << ::testing::PrintToString(d.text) << " / " << d.hexPairs << " / " << d.hexData
               << " / frames " << d.frames << " damaged " << d.damaged << " bad " << d.badHeaders
               << " state " << int{d.state};
}

// The stream decoded in reads of `cut` bytes (0: one read) in each display.
Decoded DecodeIn(const Bytes& stream, std::size_t cut = 0) {
    Decoded d;
    for (const FrameDisplay display :
         {FrameDisplay::Text, FrameDisplay::HexPairs, FrameDisplay::HexData}) {
        RxFrameState s;
        FrameCounts counts;
        std::string& out = display == FrameDisplay::Text       ? d.text
                           : display == FrameDisplay::HexPairs ? d.hexPairs
                                                               : d.hexData;
        const std::size_t step = cut == 0 ? std::max<std::size_t>(stream.size(), 1) : cut;
        for (std::size_t i = 0; i < stream.size(); i += step) {
            const std::span<const std::uint8_t> all(stream);
            out += DecodeChunk(s, all.subspan(i, std::min(step, stream.size() - i)), display,
                               nullptr, &counts)
                       .value_or("");
        }
        d.frames = counts.frames;
        d.damaged = counts.damaged;
        d.badHeaders = counts.badHeaders;
        d.state = s.state;
    }
    return d;
}

struct DamageCase {
    const char* what;
    Bytes stream;
    Decoded expected;
};

// Bad input: each damaged frame shows on its own (marked, what came of it),
// each whole one as it always did, and the counts say which was which,
// however the reads cut the stream.
TEST(FrameDecoderDamage, DamagedFramesAreMarkedAndTheNextFrameShowsWhole) {
    const Bytes ok = BuildFrame(Text("ok"), 9600);
    const std::string okHex = "6F 90 6B 94 ";
    const std::string pingHex = "50 AF 69 96 6E 91 67 98 0D F2 0A F5 ";
    const DamageCase cases[] = {
        {"a data byte flipped",
         Cat({Hit("Ping\r\n", 2, 0x02), ok}),
         {"[damaged] Pkng  ok", "[damaged] 50 AF 6B 96 6E 91 67 98 0D F2 0A F5 " + okHex,
          "[damaged] 50 6B 6E 67 0D 0A 6F 6B ", 1, 1, 0, 0}},
        {"a complement flipped",
         Cat({Hit("Ping\r\n", 3, 0x01), ok}),
         {"[damaged] Ping  ok", "[damaged] 50 AF 69 97 6E 91 67 98 0D F2 0A F5 " + okHex,
          "[damaged] 50 69 6E 67 0D 0A 6F 6B ", 1, 1, 0, 0}},
        {"damage in the last pair",
         Cat({Hit("Ping\r\n", 11, 0x80), ok}),
         {"[damaged] Ping  ok", "[damaged] 50 AF 69 96 6E 91 67 98 0D F2 0A 75 " + okHex,
          "[damaged] 50 69 6E 67 0D 0A 6F 6B ", 1, 1, 0, 0}},
        // The frame takes the first byte of the next one's preamble in its
        // place; the next frame shows whole all the same.
        {"a data byte lost",
         Cat({Hit("Ping 0009\r\n", 2, std::nullopt), BuildFrame(Text("Ping 0010\r\n"), 9600)}),
         {"[damaged] P?ng 0009  Ping 0010\r\n",
          "[damaged] 50 AF 96 6E 91 67 98 20 DF 30 CF 30 CF 30 CF 39 C6 0D F2 0A F5 55 "
          "50 AF 69 96 6E 91 67 98 20 DF 30 CF 30 CF 31 CE 30 CF 0D F2 0A F5 ",
          "[damaged] 50 ?? 6E 67 20 30 30 30 39 0D 0A 50 69 6E 67 20 30 30 31 30 0D 0A ", 1, 1, 0,
          0}},
        {"a complement lost",
         Cat({Hit("Ping\r\n", 3, std::nullopt), ok}),
         {"[damaged] P?ng  ok", "[damaged] 50 AF 69 6E 91 67 98 0D F2 0A F5 55 " + okHex,
          "[damaged] 50 ?? 6E 67 0D 0A 6F 6B ", 1, 1, 0, 0}},
        {"the last byte lost",
         Cat({Hit("Ping\r\n", 11, std::nullopt), ok}),
         {"[damaged] Ping  ok",
          "[damaged] " + pingHex.substr(0, pingHex.size() - 3) + "55 " + okHex,
          "[damaged] 50 69 6E 67 0D 0A 6F 6B ", 1, 1, 0, 0}},
        // A sender that starts again: its new frame's lead-in breaks the old
        // one off, and its header, inside the old one's length, starts the new one.
        {"a frame broken off by the next",
         Cat({Bytes{0xAA, 0xAA, 0x08, 0xF7, 'H', 0xB7}, BuildFrame(Text("ok"), 300)}),
         {"[damaged] HU\xFFok", "[damaged] 48 B7 55 55 FF " + okHex, "[damaged] 48 55 FF 6F 6B ", 1,
          1, 0, 0}},
        // Its length used up inside the next header: the hunt goes on from there.
        {"a damaged frame's length ends inside the next sync",
         Cat({Bytes{0xAA, 0xAA, 0x02, 0xFD, 'a', 0x9E, 0x44, 0xAA}, Bytes{0xAA, 0x01, 0xFE},
              Bytes{'z', 0x85}}),
         {"[damaged] aDz", "[damaged] 61 9E 44 7A 85 ", "[damaged] 61 44 7A ", 1, 1, 0, 0}},
        {"a damaged frame's length ends after the next sync",
         Cat({Bytes{0xAA, 0xAA, 0x02, 0xFD, 'a', 0x9E, 0xAA, 0xAA}, Bytes{0x01, 0xFE, 'z', 0x85}}),
         {"[damaged] az", "[damaged] 61 9E 7A 85 ", "[damaged] 61 7A ", 1, 1, 0, 0}},
        {"a frame of length 0 after a damaged one",
         Cat({Bytes{0xAA, 0xAA, 0x02, 0xFD, 'a', 0x9E, 'b', 0x00}, Bytes{0xAA, 0xAA, 0x00, 0xFF},
              ok}),
         {"[damaged] abok", "[damaged] 61 9E 62 00 " + okHex, "[damaged] 61 62 6F 6B ", 2, 1, 0,
          0}},
        {"a bad header, then a damaged frame",
         Cat({Bytes{0xAA, 0xAA, 0x04, 0xFA}, Hit("ok", 0, 0x04)}),
         {"[damaged] kk", "[damaged] 6B 90 6B 94 ", "[damaged] 6B 6B ", 0, 1, 1, 0}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded whole = DecodeIn(c.stream);
        EXPECT_EQ(whole, c.expected);
        for (std::size_t cut = 1; cut <= c.stream.size(); ++cut) {
            ASSERT_EQ(DecodeIn(c.stream, cut), whole) << "reads of " << cut;
        }
    }
}

// The longest and the shortest frames, whole and damaged.
TEST(FrameDecoderDamage, FramesOfLengthZeroAnd255) {
    Bytes longest(255);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        longest[i] = static_cast<std::uint8_t>('A' + i % 26);
    }
    const std::string text(longest.begin(), longest.end());
    const Bytes frame = BuildFrame(longest, 115200);
    Decoded d = DecodeIn(Cat({BuildFrame(Bytes{}, 300), frame, BuildFrame(Bytes{}, 300)}));
    EXPECT_EQ(d.text, text);
    EXPECT_EQ(d.hexPairs.size(), 255U * 6);
    EXPECT_EQ(d.hexData.size(), 255U * 3);
    EXPECT_EQ(d.frames, 3U);
    EXPECT_EQ(d.damaged, 0U);

    Bytes hit = frame;
    hit[hit.size() - 2 * 255 + 2 * 100] ^= 0x20; // data byte 100: 'W' becomes 'w'
    std::string damaged = text;
    damaged[100] = 'w';
    d = DecodeIn(Cat({hit, BuildFrame(Bytes{}, 300)}));
    EXPECT_EQ(d.text, std::string(kDamagedMark) + damaged);
    EXPECT_EQ(d.frames, 1U);
    EXPECT_EQ(d.damaged, 1U);
}

// Whatever comes, the decoder gets through it in one pass and is back in
// step for the frame after it: a stream of nothing but damage, a preamble
// that never ends, and every byte value at random.
TEST(FrameDecoderDamage, NothingButDamageOrPreambleEndsAndTheNextFrameShows) {
    const Bytes last = BuildFrame(Text("end"), 9600);
    Bytes damage;
    for (int i = 0; i < 2000; ++i) {
        // Headers whose bodies never pair, some of them sync bytes.
        const Bytes part = {0xAA, 0xAA, 0x05, 0xFA, 0xAA, 0x00, 0x12, 0xAA, 0x34, 0x56};
        damage.insert(damage.end(), part.begin(), part.end());
    }
    Bytes random(100000);
    std::mt19937 rng(27);
    for (auto& b : random) {
        b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0xAA : rng());
    }
    const Bytes preamble(1 << 20, 0x55);
    for (const Bytes* bad : std::initializer_list<const Bytes*>{&damage, &random, &preamble}) {
        RxFrameState s;
        FrameCounts counts;
        std::string text;
        const Bytes stream = Cat({*bad, Bytes(12, 0x55), last});
        for (std::size_t i = 0; i < stream.size(); i += 100) {
            const std::span<const std::uint8_t> all(stream);
            text += DecodeChunk(s, all.subspan(i, std::min<std::size_t>(100, stream.size() - i)),
                                false, nullptr, &counts)
                        .value_or("");
        }
        EXPECT_TRUE(text.ends_with("end"))
            << text.substr(text.size() - std::min<std::size_t>(40, text.size()));
        EXPECT_EQ(s.state, 0);
        if (bad == &damage) {
            EXPECT_EQ(counts.damaged, 2000U);
            EXPECT_EQ(counts.frames, 1U);
        }
        if (bad == &preamble) {
            EXPECT_EQ(text, "end");
            // The marker too: it comes after the longest lead-in.
            EXPECT_EQ(counts.outsideBytes, preamble.size() + 12 + 5 + 1 - FrameCounts::kMaxLeadIn);
        }
    }
}

// A frame whose bytes stop coming is shown, damaged, when it is cut short;
// then the hunt starts again.
TEST(FrameDecoderDamage, CutShortShowsWhatCameOfTheFrame) {
    RxFrameState s;
    FrameCounts counts;
    FrameBounds bounds;
    EXPECT_EQ(CutFrameShort(s, FrameDisplay::Text, &bounds, &counts), std::nullopt);
    const Bytes frame = BuildFrame(Text("Hello"), 9600);
    EXPECT_EQ(DecodeChunk(s, std::span(frame).first(frame.size() - 5), false, &bounds, &counts),
              std::optional<std::string>(""));
    EXPECT_TRUE(bounds.opened);
    EXPECT_TRUE(FrameOpen(s));
    EXPECT_EQ(CutFrameShort(s, FrameDisplay::HexPairs, &bounds, &counts),
              std::optional<std::string>("[damaged] 48 B7 65 9A 6C "));
    EXPECT_TRUE(bounds.firstBegunEarlier);
    EXPECT_EQ(bounds.ends, std::vector<std::size_t>{25});
    EXPECT_EQ(bounds.damaged, std::vector<bool>{true});
    EXPECT_FALSE(FrameOpen(s));
    EXPECT_EQ(counts.damaged, 1U);
    // The rest of it, when it comes after all, is no frame.
    EXPECT_EQ(DecodeChunk(s, std::span(frame).last(5), false, nullptr, &counts), std::nullopt);
    EXPECT_EQ(counts.outsideBytes, 5U);
    EXPECT_EQ(CutFrameShort(s, FrameDisplay::Text), std::nullopt);
}

// A read's frames in the pieces a log draws apart: each damaged frame alone,
// the whole ones between them together; where the first began earlier and
// whether one is open at the end go with the first and the last piece.
TEST(FrameDecoderDamage, SplitsDamagedFramesFromWholeOnes) {
    const Bytes ok = BuildFrame(Text("ok"), 300);
    const Bytes stream = Cat({Bytes(ok.end() - 2, ok.end()), ok, ok, Hit("xy", 0, 0x01, 300), ok,
                              Bytes(ok.begin(), ok.begin() + 9)});
    RxFrameState s;
    DecodeChunk(s, std::span(ok).first(ok.size() - 2), false);
    FrameBounds bounds;
    const std::string text = DecodeChunk(s, stream, false, &bounds).value_or("<none>");
    ASSERT_EQ(text, "okokok[damaged] yyok");
    const std::vector<FramePiece> pieces = SplitDamaged(text, bounds);
    ASSERT_EQ(pieces.size(), 3U);
    EXPECT_EQ(text.substr(pieces[0].from, pieces[0].to - pieces[0].from), "okokok");
    EXPECT_FALSE(pieces[0].damaged);
    EXPECT_TRUE(pieces[0].bounds.firstBegunEarlier);
    EXPECT_EQ(pieces[0].bounds.ends, (std::vector<std::size_t>{2, 4, 6}));
    EXPECT_FALSE(pieces[0].bounds.opened);
    EXPECT_EQ(text.substr(pieces[1].from, pieces[1].to - pieces[1].from), "[damaged] yy");
    EXPECT_TRUE(pieces[1].damaged);
    EXPECT_FALSE(pieces[1].bounds.firstBegunEarlier);
    EXPECT_EQ(pieces[1].bounds.ends, std::vector<std::size_t>{12});
    EXPECT_EQ(text.substr(pieces[2].from, pieces[2].to - pieces[2].from), "ok");
    EXPECT_TRUE(pieces[2].bounds.opened);
    // Nothing ended: one empty piece that still tells of the frame begun.
    FrameBounds none;
    RxFrameState t;
    ASSERT_EQ(DecodeChunk(t, std::span(ok).first(9), false, &none), std::optional<std::string>(""));
    const std::vector<FramePiece> empty = SplitDamaged("", none);
    ASSERT_EQ(empty.size(), 1U);
    EXPECT_EQ(empty[0].to, 0U);
    EXPECT_TRUE(empty[0].bounds.opened);
}

} // namespace
