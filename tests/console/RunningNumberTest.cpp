// The running number: how a message carries it, and the gaps counted in what
// arrives however the reads cut it.

#include "console/RunningNumber.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Copies the characters alone, without a terminating zero, so a payload ends exactly where its
// text does and its last bytes are the ones that carry the number.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(RunningNumberTest, TextAndHexFormsWrapAtTheirRange) {
    EXPECT_EQ(WithRunningNumber("ping", 1), "ping 0001");
    EXPECT_EQ(WithRunningNumber("", 42), " 0042");
    EXPECT_EQ(WithRunningNumber("ping", 9999), "ping 9999");
    // Four digits hold the number modulo 10000, so 10000 shows as 0000 and 123456 keeps its last
    // four digits, 3456.
    EXPECT_EQ(WithRunningNumber("ping", 10000), "ping 0000");
    EXPECT_EQ(WithRunningNumber("ping", 123456), "ping 3456");

    std::vector<std::uint8_t> bytes{0xAB};
    AppendRunningNumber(bytes, 0x0102);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xAB, 0x01, 0x02}));
    bytes.clear();
    // The binary form is two bytes, high byte first, modulo 65536: 65541 leaves 5, appended as 00
    // 05.
    AppendRunningNumber(bytes, 65536 + 5);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0x05}));
}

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
        // -1 can stand for no number because four digits only give 0 to 9999.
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
    // The cut runs from 0 to the full size, so an empty first or second read is tried too, as are
    // cuts inside the digits and between CR and LF.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        RunningNumberGaps gaps;
        gaps.SeeText(std::string_view(stream).substr(0, cut));
        gaps.SeeText(std::string_view(stream).substr(cut));
        EXPECT_EQ(gaps.Missing(), 4u) << "cut at " << cut;
        EXPECT_TRUE(gaps.Seen());
    }
}

TEST(RunningNumberTest, DuplicatesWrapsAndNewRunsAreNotGaps) {
    // From 9998 to 2 the numbers 9999, 0 and 1 are missing, which makes 3, while 9998 followed by
    // 1 counts nothing because 1 begins a new run. From 3 to 57 the numbers 4 to 56 are missing,
    // 53 in all, and the new run after them keeps that count.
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
    // A frame is a whole message, so its number counts without a line end; 0002 is the one
    // missing.
    gaps.SeeFrame(Bytes("hello 0003"));
    EXPECT_EQ(gaps.Missing(), 1u);
    // Hex messages: the last two bytes, counted apart from the text numbers.
    for (const unsigned n : {0x00FFu, 0x0100u, 0x0104u}) {
        std::vector<std::uint8_t> payload{0xDE, 0xAD};
        AppendRunningNumber(payload, n);
        gaps.SeeFrame(payload);
    }
    // 00FF to 0100 is one step, and 0100 to 0104 skips three, which join the one text number
    // already missing.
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

TEST(RunningNumberTest, ResetForgetsAHalfReceivedLine) {
    RunningNumberGaps gaps;
    gaps.SeeText("x 0001\r\nx 00");
    gaps.Reset();
    // Had nothing been forgotten, the two halves would join to 0005 and leave 2, 3 and 4 missing
    // after 0001. After the reset, 05 alone is no number and 0006 is the first one seen.
    gaps.SeeText("05\r\nx 0006\r\n");
    EXPECT_EQ(gaps.Missing(), 0u);
}

} // namespace
