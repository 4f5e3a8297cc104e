// Time stamps in the receive log: one per line in text display, wherever the
// reads cut the lines and their CR LF ends; one line per chunk in hex display;
// in hex display of frames one line per frame, wherever the reads cut it; the
// local time of day to the millisecond, also around midnight.

#include "logmodel/TimeStamps.h"
#include "link/FrameDecoder.h"
#include "logmodel/LogModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Appends as the window does: stamped against where the log ends now.
void AppendText(LogModel& log, std::string_view text, std::string_view stamp) {
    log.Append(StampLines(text, EndOf(log), stamp));
}
void AppendHex(LogModel& log, std::string_view chunk, std::string_view stamp) {
    log.Append(StampChunk(chunk, EndOf(log), stamp));
}

TEST(TimeStamps, EveryLineGetsTheStampOfTheReadWithItsFirstByteWhereverTheReadsCutIt) {
    // CR LF, LF, an empty line, a lone CR, and a last CR whose line has no
    // byte yet. Lines start at these bytes:
    const std::string text = "ab\r\ncd\n\ne\rf\r";
    struct Line {
        std::size_t start;
        std::string shown;
    };
    const std::vector<Line> lines = {{0, "ab"}, {4, "cd"}, {7, ""}, {8, "e"}, {10, "f"}};
    // Three reads, cut at every pair of points (empty reads included).
    for (std::size_t i = 0; i <= text.size(); ++i) {
        for (std::size_t j = i; j <= text.size(); ++j) {
            LogModel log;
            AppendText(log, text.substr(0, i), "<1>");
            AppendText(log, text.substr(i, j - i), "<2>");
            AppendText(log, text.substr(j), "<3>");
            std::string expected;
            for (const Line& line : lines) {
                expected += line.start < i ? "<1>" : line.start < j ? "<2>" : "<3>";
                expected += line.shown + "\n";
            }
            EXPECT_EQ(log.Text(), expected) << "cut at " << i << " and " << j;
        }
    }
}

TEST(TimeStamps, WhereTheLogEndsDecidesTheStamp) {
    struct Case {
        const char* name;
        const char* before; // the log's text so far, appended unstamped
        const char* text;
        const char* expected; // the whole log after the stamped append
    };
    const Case cases[] = {
        {"empty log", "", "Hi\r\n", "<s>Hi\n"},
        {"nothing received", "x\n", "", "x\n"},
        {"line going on", "He", "llo\n", "Hello\n"},
        {"line ended", "He\n", "llo", "He\n<s>llo"},
        {"LF finishing a CR", "He\r", "\nllo", "He\n<s>llo"},
        {"only the LF of a CR LF", "He\r", "\n", "He\n"},
        {"second LF is a line", "He\r", "\n\n", "He\n<s>\n"},
        {"LF after LF is a line", "He\n", "\n", "He\n<s>\n"},
        {"CR after CR is a line", "He\r", "\r", "He\n<s>\n"},
    };
    for (const Case& c : cases) {
        LogModel log;
        log.Append(c.before);
        AppendText(log, c.text, "<s>");
        EXPECT_EQ(log.Text(), c.expected) << c.name;
    }
    // A cleared log starts again at a line start, whatever came before.
    LogModel log;
    log.Append("abc\r");
    log.SetText("");
    AppendText(log, "\nx", "<s>");
    EXPECT_EQ(log.Text(), "<s>\n<s>x"); // the LF is a line of its own
}

// A frame on the wire: sync, length, its complement, then each data byte
// followed by its complement.
std::vector<std::uint8_t> Frame(std::string_view data) {
    std::vector<std::uint8_t> out{0xAA, 0xAA, static_cast<std::uint8_t>(data.size()),
                                  static_cast<std::uint8_t>(~data.size())};
    for (const char c : data) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(~static_cast<std::uint8_t>(c)));
    }
    return out;
}

// A log in hex display of frames, as the window keeps it: a frame shows
// when it has ended, stamped with the time of the read its first byte came in.
struct FrameLog {
    LogModel log;
    RxFrameState rx;
    std::string openStamp; // the read's in which the open frame began
};

// Decodes a read and appends it as the window does.
void AppendFrames(FrameLog& f, std::span<const std::uint8_t> read, std::string_view stamp) {
    FrameBounds bounds;
    if (const auto text = DecodeChunk(f.rx, read, true, &bounds)) {
        f.log.Append(StampFrames(*text, bounds.ends, EndOf(f.log), stamp,
                                 bounds.firstBegunEarlier ? f.openStamp : ""));
    }
    if (bounds.opened) {
        f.openStamp = stamp;
    }
}

TEST(TimeStamps, EachFrameTakesOneLineStampedByTheReadWithItsFirstByteWhereverTheReadsCutIt) {
    // Three frames (a CR LF inside one), with noise before, between and after.
    std::vector<std::uint8_t> wire{0x55, 0x13};
    const std::vector<std::string> frames{"AB", "C\r\n", "0"};
    std::vector<std::size_t> bodyStart; // where each frame's first data byte is on the wire
    for (const std::string& f : frames) {
        const auto bytes = Frame(f);
        bodyStart.push_back(wire.size() + 4);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
        wire.push_back(0x13);
    }
    const std::vector<std::string> shown{"41 BE 42 BD ", "43 BC 0D F2 0A F5 ", "30 CF "};
    // Three reads, cut at every pair of points (empty reads included).
    for (std::size_t i = 0; i <= wire.size(); ++i) {
        for (std::size_t j = i; j <= wire.size(); ++j) {
            FrameLog shown3;
            const std::span<const std::uint8_t> all(wire);
            AppendFrames(shown3, all.subspan(0, i), "<1>");
            AppendFrames(shown3, all.subspan(i, j - i), "<2>");
            AppendFrames(shown3, all.subspan(j), "<3>");
            const LogModel& log = shown3.log;
            std::string expected;
            for (std::size_t f = 0; f < frames.size(); ++f) {
                const char* stamp = bodyStart[f] < i ? "<1>" : bodyStart[f] < j ? "<2>" : "<3>";
                expected += stamp + shown[f] + "\n";
            }
            ASSERT_EQ(log.Text(), expected) << "reads cut at " << i << " and " << j;
        }
    }
}

TEST(TimeStamps, AFrameAfterOtherTextStartsALineAndOneStampedLateGetsAStamp) {
    const auto frame = Frame("AB");
    const std::span<const std::uint8_t> bytes(frame);
    struct Case {
        std::string before;                         // what the log holds
        std::size_t cut;                            // the frame read in two at this byte
        enum { Stamped, Unstamped, Cleared } first; // what became of the first read
        std::string expected;
    };
    const Case cases[] = {
        // A raw line not ended, then a frame: the frame gets its own line.
        {"xy", 0, Case::Stamped, "xy\n<2>41 BE 42 BD \n"},
        // The log ends with a CR whose LF may still come: the line has ended,
        // and the frame, not being a LF, is not taken for its pair.
        {"xy\r", 0, Case::Stamped, "xy\n<2>41 BE 42 BD \n"},
        // Begun in a read that came before Timestamps was ticked: stamped
        // with the read that ends it.
        {"", 6, Case::Unstamped, "<2>41 BE 42 BD \n"},
        // The log cleared in the middle of a frame: the frame shows whole
        // after it, stamped with the read it began in.
        {"", 6, Case::Cleared, "<1>41 BE 42 BD \n"},
    };
    for (const Case& c : cases) {
        FrameLog f;
        f.log.Append(c.before);
        if (c.first == Case::Unstamped) {
            // Timestamps ticked only after this read.
            FrameBounds bounds;
            EXPECT_EQ(DecodeChunk(f.rx, bytes.subspan(0, c.cut), true, &bounds), std::string());
        } else {
            AppendFrames(f, bytes.subspan(0, c.cut), "<1>");
        }
        if (c.first == Case::Cleared) {
            f.log.SetText("");
        }
        AppendFrames(f, bytes.subspan(c.cut), "<2>");
        EXPECT_EQ(f.log.Text(), c.expected) << ::testing::PrintToString(c.before) << " " << c.cut;
    }
}

TEST(TimeStamps, HexChunksEachTakeALineOfTheirOwn) {
    LogModel log;
    AppendHex(log, "48 69 ", "<1>");
    AppendHex(log, "", "<2>"); // a read that showed nothing
    AppendHex(log, "0D 0A ", "<3>");
    EXPECT_EQ(log.Text(), "<1>48 69 \n<3>0D 0A \n");
    // Text display and back: each starts its own line, stamped.
    AppendText(log, "Hi", "<4>");
    AppendHex(log, "41 ", "<5>");
    AppendText(log, "\r", "<6>");
    AppendText(log, "\nyo", "<7>");
    EXPECT_EQ(log.Text(), "<1>48 69 \n<3>0D 0A \n<4>Hi\n<5>41 \n<6>\n<7>yo");
    // After a lone CR, still one line end between the text and the chunk.
    LogModel edited;
    edited.Append("ab\r");
    edited.InsertAtCursor("typed"); // by hand at the start: the log ends after the CR as before
    edited.MoveCursor(edited.Length(), false);
    edited.InsertAtCursor("z"); // and at the end: inside a line, a LF still pending
    AppendHex(edited, "41 ", "<s>");
    EXPECT_EQ(edited.Text(), "typedab\nz\n<s>41 \n");
}

class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        m_tz = m_hadTz ? tz : "";
    }
    void TearDown() override {
        if (m_hadTz) {
            setenv("TZ", m_tz.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    static void Zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    bool m_hadTz = false;
    std::string m_tz;
};

TEST_F(LocalTime, StampsTheLocalTimeCutToTheMillisecondAcrossMidnight) {
    using namespace std::chrono;
    using Micro = time_point<system_clock, microseconds>;
    struct Case {
        const char* zone;
        microseconds sinceEpoch;
        const char* stamp;
    };
    const microseconds day = hours(24);
    const Case cases[] = {
        {"UTC0", day - microseconds(1000), "[23:59:59.999] "},
        {"UTC0", day - microseconds(1), "[23:59:59.999] "}, // cut, never "24:00:00.000"
        {"UTC0", day, "[00:00:00.000] "},
        {"UTC0", day + microseconds(1999), "[00:00:00.001] "},
        {"UTC0", microseconds(-1), "[23:59:59.999] "}, // before 1970 too
        {"UTC0", day + hours(14) + minutes(3) + seconds(7) + milliseconds(123), "[14:03:07.123] "},
        // Two hours east of UTC: 22:30 UTC is 00:30 there.
        {"XYZ-2", day + hours(22) + minutes(30), "[00:30:00.000] "},
    };
    for (const Case& c : cases) {
        Zone(c.zone);
        const auto when = time_point_cast<system_clock::duration>(Micro(c.sinceEpoch));
        EXPECT_EQ(FormatStamp(LocalClockTime(when)), c.stamp)
            << c.zone << " " << c.sinceEpoch.count();
    }
}

} // namespace
