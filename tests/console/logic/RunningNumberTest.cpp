// The running number: how a message carries it, and the gaps counted in what
// arrives however the reads cut it.

#include "console/logic/RunningNumber.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Each char becomes the byte with the same value, so "\r\n" arrives as 0x0D 0x0A. A literal passed
// here ends at its first NUL.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The text form is a space and four decimal digits, taken modulo 10000: 123456 leaves 3456. The
// space is there even when the message is empty. The hex form is two bytes taken modulo 65536.
TEST(RunningNumberTest, TextAndHexFormsWrapAtTheirRange) {
    EXPECT_EQ(WithRunningNumber("ping", 1), "ping 0001");
    EXPECT_EQ(WithRunningNumber("", 42), " 0042");
    EXPECT_EQ(WithRunningNumber("ping", 9999), "ping 9999");
    EXPECT_EQ(WithRunningNumber("ping", 10000), "ping 0000");
    EXPECT_EQ(WithRunningNumber("ping", 123456), "ping 3456");

    std::vector<std::uint8_t> bytes{0xAB};
    // The number goes behind the bytes already there, high byte first.
    AppendRunningNumber(bytes, 0x0102);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAB, 0x01, 0x02}));
    bytes.clear();
    // 65541 is one full range and 5 more, so 00 05 is appended.
    AppendRunningNumber(bytes, 65536 + 5);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x05}));
}

// Exactly four digits must close the line with a space right before them. In "ping 12345" the last
// four digits follow a 1, not a space, so there is no number. What stands before the space is
// free, even a byte that is not ASCII.
TEST(RunningNumberTest, ReadsANumberOnlyFromASpaceAndFourDigitsAtTheEnd) {
    struct Case {
        std::string_view line;
        int number; // -1: none
    } const cases[] = {
        {"ping 0001", 1},    {" 9999", 9999},    {"ping 0001 ", -1}, {"ping0001", -1},
        {"ping 001", -1},    {"ping 12345", -1}, {"ping 00a1", -1},  {"", -1},
        {"a 1 2 3 0007", 7}, {"\xff 0010", 10},
    };
    for (const auto& c : cases) {
        const auto number = TextRunningNumber(c.line);
        // The reader returns an optional; -1 stands for none, since a number read is from 0 to
        // 9999.
        EXPECT_EQ(number ? static_cast<int>(*number) : -1, c.number) << c.line;
    }
}

TEST(RunningNumberTest, CountsGapsInTextCutAtEveryByte) {
    // Messages 1, 2, 4, 5, 9 with CR LF: 3, 6, 7 and 8 are missing. Every
    // cut of the stream into two reads gives the same count.
    std::string stream;
    for (const unsigned n : {1u, 2u, 4u, 5u, 9u}) {
        stream += WithRunningNumber("walk test", n) + "\r\n";
    }
    // Each message is 16 bytes with its line end, so the stream has 80 and there are 81 cuts. The
    // first and last leave one read empty; others fall inside the digits or between CR and LF, so
    // the counter must keep the begun line from one call to the next.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        RunningNumberGaps gaps;
        gaps.SeeText(std::string_view(stream).substr(0, cut));
        gaps.SeeText(std::string_view(stream).substr(cut));
        EXPECT_EQ(gaps.Missing(), 4u) << "cut at " << cut;
        EXPECT_TRUE(gaps.Seen());
    }
}

// A jump ahead counts the numbers skipped, across the wrap too: from 9998 to 2 skips 9999, 0 and
// 1. A step back to a lower number, or to 1 after a wrap, starts a new run and adds nothing, but
// what was counted before stays: 3 to 57 gives 53, and the later 1 leaves it at 53.
TEST(RunningNumberTest, DuplicatesWrapsAndNewRunsAreNotGaps) {
    struct Case {
        const char* what;
        std::vector<unsigned> numbers;
        std::uint64_t missing;
    } const cases[] = {
        {"in order", {1, 2, 3, 4}, 0},
        {"a duplicate", {1, 2, 2, 3}, 0},
        {"wrap 9999 to 0", {9998, 9999, 0, 1, 2}, 0},
        {"gap across the wrap", {9998, 2}, 3},
        {"1 after a wrap is a new run", {9998, 1}, 0},
        {"new run from 1", {1, 2, 3, 57, 1, 2}, 53},
        {"a number behind restarts", {500, 501, 100, 101}, 0},
        {"first number anywhere", {7000, 7002}, 1},
    };
    for (const auto& c : cases) {
        RunningNumberGaps gaps;
        for (const unsigned n : c.numbers) {
            gaps.SeeText(WithRunningNumber("x", n) + "\n");
        }
        EXPECT_EQ(gaps.Missing(), c.missing) << c.what;
    }
}

TEST(RunningNumberTest, FramesCarryTextOrHexNumbers) {
    RunningNumberGaps gaps;
    // Text messages in frames, with and without a line end.
    gaps.SeeFrame(Bytes("hello 0001\r\n"));
    // The line end is no part of the text before the number. If it were, these two frames would
    // belong to different streams and the missing 0002 would go unnoticed.
    gaps.SeeFrame(Bytes("hello 0003"));
    EXPECT_EQ(gaps.Missing(), 1u);
    // Hex messages: the last two bytes, counted apart from the text numbers.
    for (const unsigned n : {0x00FFu, 0x0100u, 0x0104u}) {
        std::vector<std::uint8_t> payload{0xDE, 0xAD};
        AppendRunningNumber(payload, n);
        // From 00FF to 0100 is one step, which holds only with the high byte read first. From 0100
        // to 0104 skips three, which with the one text gap makes four.
        gaps.SeeFrame(payload);
    }
    EXPECT_EQ(gaps.Missing(), 4u);
    // Too short to carry one.
    gaps.SeeFrame(std::vector<std::uint8_t>{0x09});
    gaps.SeeFrame({});
    EXPECT_EQ(gaps.Missing(), 4u);

    gaps.Reset();
    EXPECT_FALSE(gaps.Seen());
    EXPECT_EQ(gaps.Missing(), 0u);
    gaps.SeeText("unnumbered line\r\n");
    EXPECT_FALSE(gaps.Seen());
}

// The text form gets a line end, the hex form must not: its number has to be the last two bytes of
// the frame.
std::vector<std::uint8_t> Numbered(std::string_view stem, std::uint32_t n, bool hex) {
    if (hex) {
        std::vector<std::uint8_t> bytes = Bytes(stem);
        AppendRunningNumber(bytes, n);
        return bytes;
    }
    return Bytes(WithRunningNumber(stem, n) + "\r\n");
}

// What does not carry a running number never counts, however it repeats:
// the same message again and again (its last bytes read as one number), a
// file's pieces, text whose lines end in digits now and then.
TEST(RunningNumberTest, UnnumberedTrafficNeverCounts) {
    RunningNumberGaps gaps;
    for (int k = 0; k < 100; ++k) {
        gaps.SeeFrame(Bytes("Hi\r\n"));          // 0x0D0A each time
        // This does read as a number, 2024 after "status". A number that can be read is therefore
        // not enough for Seen(); its stream must also move on.
        gaps.SeeFrame(Bytes("status 2024\r\n")); // the same "number" each time
    }
    std::uint32_t seed = 1;
    for (int piece = 0; piece < 500; ++piece) { // a file's pieces, each its own
        std::vector<std::uint8_t> bytes(20);
        for (auto& b : bytes) {
            // A fixed seed gives the same bytes on each run. The arithmetic is unsigned, so its
            // overflow simply wraps, and the byte is taken from the higher bits because the low
            // bits of such a generator repeat quickly.
            seed = seed * 1103515245 + 12345;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        gaps.SeeFrame(bytes);
    }
    // Four lines end in four digits, but the text before them differs each time, so no stream gets
    // a second number to compare.
    gaps.SeeText("the year 1999\nand then 2024\nor 0001\nin 7000\n");
    EXPECT_EQ(gaps.Missing(), 0U);
    EXPECT_EQ(gaps.Duplicates(), 0U);
    EXPECT_FALSE(gaps.Seen());
    EXPECT_TRUE(gaps.TakeGaps().empty());
}

// Two numbered senders interleaved with unnumbered traffic, some of each
// lost: each stream is followed apart, every missing number named once.
TEST(RunningNumberTest, StreamsAreFollowedApartAndTheirGapsNamed) {
    for (const bool hex : {false, true}) {
        RunningNumberGaps gaps;
        const std::vector<std::uint32_t> lostPing{17, 18, 42};
        const std::vector<std::uint32_t> lostPong{5};
        for (std::uint32_t n = 1; n <= 60; ++n) {
            if (std::ranges::find(lostPing, n) == lostPing.end()) {
                gaps.SeeFrame(Numbered("Ping", n, hex));
            }
            gaps.SeeFrame(Bytes("chatter\r\n"));
            // Pong stops at 30. Nothing later arrives to show a gap, so its silence from 31 to 60
            // is not counted.
            if (n <= 30 && std::ranges::find(lostPong, n) == lostPong.end()) {
                gaps.SeeFrame(Numbered("Pong", n, hex));
            }
        }
        EXPECT_EQ(gaps.Missing(), 4U) << hex;
        EXPECT_EQ(gaps.Duplicates(), 0U) << hex;
        std::vector<std::string> named;
        for (const auto& gap : gaps.TakeGaps()) {
            named.push_back(DescribeGap(gap));
        }
        // Gaps are listed in the order they are found, which is when the next number of the stream
        // arrives: Pong's 5 at 6, Ping's 17 and 18 at 19, and 42 at 43. In hex both the number and
        // the stem are written as bytes, so 42 reads 002A.
        const std::vector<std::string> expected =
            hex ? std::vector<std::string>{"missing 0005 of \"50 6F 6E 67\"",
                                           "missing 0011, 0012 of \"50 69 6E 67\"",
                                           "missing 002A of \"50 69 6E 67\""}
                : std::vector<std::string>{"missing 0005 of \"Pong\"",
                                           "missing 0017, 0018 of \"Ping\"",
                                           "missing 0042 of \"Ping\""};
        EXPECT_EQ(named, expected) << hex;
        EXPECT_TRUE(gaps.TakeGaps().empty()) << "taken once";
    }
}

// A repeat of the latest number is a duplicate each time: in 1, 2, 2, 5, 5, 5 there are three,
// besides the missing 3 and 4. Going back to 1 is a restart, so the 2 and 3 after it are not
// duplicates. A first jump from 1 to 100 counts nothing; following begins at 100, and 102 is then
// missed.
TEST(RunningNumberTest, DuplicatesRestartsAndWrapsInBothForms) {
    struct Case {
        const char* what;
        bool hex;
        std::vector<std::uint32_t> numbers;
        std::uint64_t missing;
        std::uint64_t duplicates;
    } const cases[] = {
        {"a duplicate", false, {1, 2, 2, 3}, 0, 1},
        {"duplicates apart from gaps", true, {1, 2, 2, 5, 5, 5}, 2, 3},
        {"a sender starting again", false, {1, 2, 3, 4, 1, 2, 3}, 0, 0},
        {"text wraps at 9999", false, {9998, 9999, 0, 1, 2}, 0, 0},
        {"hex wraps at 65535", true, {65534, 65535, 0, 1, 2}, 0, 0},
        {"a gap across the wrap", false, {9998, 9999, 2}, 2, 0},
        {"a hex gap across the wrap", true, {65534, 65535, 3}, 3, 0},
        {"too far ahead to start following", false, {1, 100, 101, 103}, 1, 0},
    };
    for (const Case& c : cases) {
        RunningNumberGaps gaps;
        for (const std::uint32_t n : c.numbers) {
            gaps.SeeFrame(Numbered("msg", n, c.hex));
        }
        EXPECT_EQ(gaps.Missing(), c.missing) << c.what;
        EXPECT_EQ(gaps.Duplicates(), c.duplicates) << c.what;
    }
}

// The last two values of a gap are its first missing number and how many are missing. Four are
// written out one by one, six or more as a range whose end wraps like the number itself: six from
// 9998 end at 0003, and 100 from 0x10 end at 0x73.
TEST(RunningNumberTest, GapsReadAsNumbersAsTheMessageCarriesThem) {
    using Gap = RunningNumberGaps::Gap;
    struct Case {
        Gap gap;
        const char* text;
    } const cases[] = {
        {{"ping", false, 17, 1}, "missing 0017 of \"ping\""},
        {{"ping", false, 17, 4}, "missing 0017, 0018, 0019, 0020 of \"ping\""},
        {{"ping", false, 17, 26}, "missing 0017 to 0042 (26) of \"ping\""},
        {{"ping", false, 9998, 6}, "missing 9998 to 0003 (6) of \"ping\""},
        {{"", false, 3, 1}, "missing 0003 of \"\""},
        {{"\xDE\xAD", true, 0xFFFF, 2}, "missing FFFF, 0000 of \"DE AD\""},
        {{"", true, 0x10, 100}, "missing 0010 to 0073 (100) of \"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeGap(c.gap), c.text);
    }
}

// Stems are remembered up to a bound: a flood of different messages does
// not grow it, and a stream seen lately is still followed after one.
TEST(RunningNumberTest, ManyStemsStayBounded) {
    RunningNumberGaps gaps;
    gaps.SeeFrame(Numbered("keep", 1, false));
    gaps.SeeFrame(Numbered("keep", 2, false));
    for (std::uint32_t k = 0; k < 10 * RunningNumberGaps::kMaxStreams; ++k) {
        gaps.SeeFrame(Numbered("other " + std::to_string(k), 1, false));
        if (k % 8 == 0) {
            // k is 0, 8, 16 and so on here, so this sends 3, 4, 5: "keep" goes on without a gap
            // while eight new stems arrive between its messages.
            gaps.SeeFrame(Numbered("keep", 3 + k / 8, false));
        }
    }
    EXPECT_EQ(gaps.Missing(), 0U);
    EXPECT_TRUE(gaps.Seen());
}

TEST(RunningNumberTest, ResetForgetsAHalfReceivedLine) {
    RunningNumberGaps gaps;
    gaps.SeeText("x 0001\r\nx 00");
    gaps.Reset();
    // Joined to the half line from before the reset, this would read "x 0005" and leave 2, 3 and 4
    // missing after 1. After the reset "05" is a line without a number, and 6 is the first one
    // seen.
    gaps.SeeText("05\r\nx 0006\r\n");
    EXPECT_EQ(gaps.Missing(), 0u);
}

} // namespace
