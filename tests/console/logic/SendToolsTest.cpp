// The repeat's rules without a window: its settings in the profile (each
// value below, at and above its range, and junk), the running number in the
// bytes and the echo for each line end, and the interval a message allows.

#include "tests/support/TempDir.h"

#include "console/logic/RunningNumber.h"
#include "console/logic/SendTools.h"
#include "profile/IniFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RepeatSettingsTest, EachValueReadsWithinItsRangeElseAsItsDefault) {
    testsupport::TempDir folder("sondrel-repeat-settings");
    struct Case {
        const char* key;
        const char* value;
        // A pointer to member lets one table cover both numbers: the loop reads whichever field
        // the case names through `.*`.
        std::uint32_t RepeatSettings::*field;
        std::uint32_t expected;
    };
    constexpr auto kInterval = &RepeatSettings::intervalMs;
    constexpr auto kCount = &RepeatSettings::count;
    // Zero tells the two ranges apart: an interval of 0 falls back to the default, while a count
    // of 0 is kept. Each upper limit is tried exactly and one above. A value out of range is
    // replaced by the default rather than clamped, and leading digits do not save `50ms`. The
    // 20-digit count does not fit in 64 bits, so it also shows that an overflow does not wrap into
    // the range.
    const Case cases[] = {
        {"Interval", "0", kInterval, RepeatSettings::kDefaultInterval},
        {"Interval", "1", kInterval, 1},
        {"Interval", "3600000", kInterval, 3'600'000},
        {"Interval", "3600001", kInterval, RepeatSettings::kDefaultInterval},
        {"Interval", "-5", kInterval, RepeatSettings::kDefaultInterval},
        {"Interval", "50ms", kInterval, RepeatSettings::kDefaultInterval},
        {"Interval", "", kInterval, RepeatSettings::kDefaultInterval},
        {"Count", "0", kCount, 0},
        {"Count", "1000000", kCount, 1'000'000},
        {"Count", "1000001", kCount, RepeatSettings::kDefaultCount},
        {"Count", "99999999999999999999", kCount, RepeatSettings::kDefaultCount},
        {"Count", "x", kCount, RepeatSettings::kDefaultCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const auto path = folder.Path() / "profile.ini";
        // The temporary stream closes at the end of this statement, so the text is written out
        // before IniFile opens the path. Opening also truncates the file, so no key from an
        // earlier case is left to be read.
        std::ofstream(path) << "[Repeat]\n" << c.key << "=" << c.value << "\n";
        EXPECT_EQ(ReadRepeatSettings(IniFile(path)).*c.field, c.expected);
    }
    // Of these values just `1` switches the number on; 2 is nonzero and still reads as off.
    for (const auto& [value, on] :
         {std::pair{"1", true}, {"0", false}, {"2", false}, {"yes", false}}) {
        SCOPED_TRACE(value);
        const auto path = folder.Path() / "profile.ini";
        std::ofstream(path) << "[Repeat]\nRunningNumber=" << value << "\n";
        EXPECT_EQ(ReadRepeatSettings(IniFile(path)).runningNumber, on);
    }
    // What is written reads back.
    const auto path = folder.Path() / "written.ini";
    IniFile profile(path);
    ASSERT_TRUE(
        WriteRepeatSettings(profile, {.intervalMs = 250, .count = 0, .runningNumber = true}));
    // Read through a second IniFile on the same path, so the values have to come from the file and
    // not from what `profile` holds.
    const RepeatSettings back = ReadRepeatSettings(IniFile(path));
    EXPECT_EQ(back.intervalMs, 250U);
    EXPECT_EQ(back.count, 0U);
    EXPECT_TRUE(back.runningNumber);
}

TEST(RepeatMessageTest, TheRunningNumberGoesBeforeTheLineEndOrAfterTheBytes) {
    struct Case {
        const char* name;
        SendFields fields;
        LineEnd lineEnd;
        std::uint32_t number;
        // A string keeps the text cases readable. The hex cases give its length explicitly,
        // because the bytes 01 00 01 hold a NUL that would otherwise end the literal after one
        // byte.
        std::string bytes;
        std::string echo;
    };
    // Text gets a space and four decimal digits, and keeps just the last four: 10001 shows as
    // 0001. Hex gets two bytes, high byte first, so 0x1234 adds 12 34, and it wraps at 65536:
    // 65537 adds 00 01. The hex cases pass CrLf as well, yet no line end appears in them.
    const Case cases[] = {
        {"text CRLF",
         {.hexText = "4869", .plainText = "Hi"},
         LineEnd::CrLf,
         7,
         "Hi 0007\r\n",
         "Hi 0007\r\n"},
        {"text LF",
         {.hexText = "4869", .plainText = "Hi"},
         LineEnd::Lf,
         42,
         "Hi 0042\n",
         "Hi 0042\n"},
        {"text no line end",
         {.hexText = "4869", .plainText = "Hi"},
         LineEnd::None,
         10001,
         "Hi 0001",
         "Hi 0001"},
        {"hex",
         {.hexText = "abc", .plainText = "", .hexFocus = true},
         LineEnd::CrLf,
         0x1234,
         std::string("\xAB\x0C\x12\x34", 4),
         "AB 0C 12 34 "},
        {"hex wraps",
         {.hexText = "01", .plainText = "", .hexFocus = true},
         LineEnd::CrLf,
         65537,
         std::string("\x01\x00\x01", 3),
         "01 00 01 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The composed message already carries its line end, so the number has to go inside it:
        // "Hi\r\n" with 7 becomes "Hi 0007\r\n", not "Hi\r\n 0007".
        const FieldMessage base = ComposeFieldMessage(c.fields, c.lineEnd);
        const SendJob::Message m = RepeatMessage(base, c.fields.hexFocus, c.lineEnd, c.number);
        EXPECT_EQ(std::string(m.bytes.begin(), m.bytes.end()), c.bytes);
        EXPECT_EQ(m.echo, c.echo);
        // Without a number: the fields' message as it is.
        const SendJob::Message plain =
            RepeatMessage(base, c.fields.hexFocus, c.lineEnd, std::nullopt);
        EXPECT_EQ(plain.bytes, base.bytes);
        EXPECT_EQ(plain.echo, base.echo);
    }
}

TEST(FileEchoTest, EachPieceShowsAsReceivedBytesWouldWithACutCrLfOneLineEnd) {
    struct Piece {
        std::string bytes;
        bool hex;
        // What this one piece adds to the display, not the text so far.
        std::string shown;
    };
    struct Case {
        const char* name;
        std::vector<Piece> pieces; // in the order they leave
    };
    const Case cases[] = {
        {"text as it is, NUL left out",
         {{std::string("a\0b\r\n", 5), false, "ab\r\n"}, {"c\td", false, "c\td"}}},
        {"a CR LF cut between pieces",
         {{"one\r", false, "one\r"}, {"\ntwo\r", false, "two\r"}, {"\n", false, ""}}},
        {"a LF after a piece without a CR is a line of its own",
         {{"one", false, "one"}, {"\ntwo", false, "\ntwo"}}},
        {"nothing but NUL shows nothing and keeps the CR",
         {{"x\r", false, "x\r"}, {std::string(2, '\0'), false, ""}, {"\ny", false, "y"}}},
        {"hex: every byte", {{"A\r", true, "41 0D "}, {"\n", true, "0A "}}},
        {"a CR shown as hex pairs with nothing", {{"A\r", true, "41 0D "}, {"\nB", false, "\nB"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object serves all pieces of a case, since it has to remember whether the last piece
        // shown as text ended in a CR. After "one\r" the LF that opens "\ntwo\r" is dropped; after
        // "one" it is kept. A new case starts without that memory.
        FileEcho echo;
        for (const Piece& p : c.pieces) {
            const std::vector<std::uint8_t> bytes(p.bytes.begin(), p.bytes.end());
            EXPECT_EQ(echo.Piece(bytes, p.hex), p.shown) << p.bytes;
        }
    }
}

TEST(RepeatIntervalTest, AnIntervalShorterThanOneTurnaroundIsRefusedNamingTheShortest) {
    // "Hi\r\n" framed at 115200: 6 ticks of 1/64 s and 53 bytes on the line.
    const auto shortest = LongestTurnaround(4, Framing::Framed, 115200);
    // Six ticks are 93.75 ms, and at ten bits a byte 53 bytes take about 4.6 ms. The sum of about
    // 98.4 ms is rounded up, as an interval of 98 would be too short.
    EXPECT_EQ(shortest.count(), 99);
    const auto refusal = IntervalRefusal(4, Framing::Framed, 115200, std::chrono::milliseconds(50));
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("every 99 ms"), std::string::npos) << *refusal;
    // The limit itself is allowed; the next check shows that one millisecond less is not.
    EXPECT_FALSE(IntervalRefusal(4, Framing::Framed, 115200, shortest));
    EXPECT_TRUE(
        IntervalRefusal(4, Framing::Framed, 115200, shortest - std::chrono::milliseconds(1)));
}

TEST(RepeatProgressTest, CountsWithAndWithoutAnEnd) {
    EXPECT_EQ(RepeatProgressText({.sent = 3, .total = 100}), "sent 3 of 100");
    // A total of 0 stands for a repeat without an end, so the "of" part is left out.
    EXPECT_EQ(RepeatProgressText({.sent = 3, .total = 0}), "sent 3");
    EXPECT_EQ(FileProgressText({.sent = 2, .total = 41, .bytes = 506, .totalBytes = 10240}),
              "sent 2 of 41 messages, 506 of 10240 bytes");
}

} // namespace
