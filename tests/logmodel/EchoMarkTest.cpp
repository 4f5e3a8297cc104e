// Echoed text in the log's model: where it is as the log is appended to,
// edited by hand and cut at its bound, and how a saved log and a capture
// mark it.
#include "SavedLogReader.h"

#include "logmodel/EchoMark.h"
#include "logmodel/LogModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ranges = std::vector<LogModel::Range>;

// The text of each echo range.
std::vector<std::string> Echoes(const LogModel& m) {
    std::vector<std::string> out;
    for (const auto& [from, to] : m.EchoRanges()) {
        out.emplace_back(m.Text(from, to));
    }
    return out;
}

TEST(LogModelEcho, EchoRangesFollowAppendsEditsAndCuts) {
    LogModel m;
    m.Append("Hel");
    m.Append("Hi\r\n", true);
    m.Append("lo\n");
    m.Append("ab", true);
    m.Append("cd", true); // one echo after another: one range
    EXPECT_EQ(m.Text(), "HelHi\nlo\nabcd");
    EXPECT_EQ(Echoes(m), (std::vector<std::string>{"Hi\n", "abcd"}));

    m.Replace(0, 2, "X"); // before: moved along
    EXPECT_EQ(Echoes(m), (std::vector<std::string>{"Hi\n", "abcd"}));
    m.Replace(3, 3, "typed"); // inside: split, the typed text is not echo
    EXPECT_EQ(m.Text(), "XlHtypedi\nlo\nabcd");
    EXPECT_EQ(Echoes(m), (std::vector<std::string>{"H", "i\n", "abcd"}));
    m.Replace(3, 8, ""); // the typed text deleted: whole again
    EXPECT_EQ(Echoes(m), (std::vector<std::string>{"Hi\n", "abcd"}));
    m.Replace(2, 5, "--"); // an echo replaced whole, and a received part
    EXPECT_EQ(m.Text(), "Xl--lo\nabcd");
    EXPECT_EQ(Echoes(m), (std::vector<std::string>{"abcd"}));
    EXPECT_EQ(m.EchoIn(0, m.Length()), (Ranges{{7, 11}}));
    EXPECT_EQ(m.EchoIn(8, 10), (Ranges{{8, 10}}));
    EXPECT_TRUE(m.EchoIn(0, 7).empty());

    m.SetText("new");
    EXPECT_TRUE(m.EchoRanges().empty());
}

TEST(LogModelEcho, ACutAtTheBoundKeepsTheEchoesThatStay) {
    LogModel m;
    m.SetLimit(400);
    for (int i = 0; i < 40; ++i) {
        m.Append("heard " + std::to_string(i) + "\n");
        m.Append("sent " + std::to_string(i) + "\n", true);
    }
    ASSERT_GT(m.LinesCut(), 0U);
    for (const std::string& echo : Echoes(m)) {
        EXPECT_EQ(echo.rfind("sent ", 0), 0U) << echo;
    }
    EXPECT_EQ(Echoes(m).back(), "sent 39\n");
}

// An echo takes lines of its own, whatever came before it and whatever its
// line end; stamped as received lines are when stamps are on. Appended as the
// window appends: received text stamped against where the log ends, an echo
// placed by PlaceEcho.
TEST(EchoPlace, AnEchoStartsALineOfItsOwnAndEndsIt) {
    struct Step {
        bool echo;
        std::string text;
        std::string stamp; // empty: stamps off
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string log;
        std::vector<std::string> echoes; // the echo ranges' text
    };
    const Case cases[] = {
        {"after a part-line",
         {{false, "Hel", ""}, {true, "hello\r\n", ""}, {false, "lo\r\n", ""}},
         "Hel\nhello\nlo\n",
         {"hello\n"}},
        {"without a line end, one after another",
         {{true, "Hi", ""}, {true, "Hi", ""}, {false, "x", ""}},
         "Hi\nHi\nx",
         {"Hi\nHi\n"}},
        {"hex amid received hex",
         {{false, "41 BE ", ""}, {true, "48 69 ", ""}, {false, "42 BD ", ""}},
         "41 BE \n48 69 \n42 BD ",
         {"48 69 \n"}},
        {"a CR line end does not take a received LF",
         {{true, "Hi\r", ""}, {false, "\nx", ""}},
         "Hi\n\nx",
         {"Hi\n"}},
        {"a received CR LF cut around an echo stays one line end",
         {{false, "abc\r", ""}, {true, "Hi\r\n", ""}, {false, "\nde\n", ""}},
         "abc\nHi\nde\n",
         {"Hi\n"}},
        {"an echo's LF after a received CR is its own",
         {{false, "abc\r", ""}, {true, "\n", ""}, {false, "\nde", ""}},
         "abc\n\nde",
         {"\n"}},
        {"stamped as received lines are",
         {{false, "ab", "<1>"}, {true, "Hi\r\n", "<2>"}, {false, "c\r\nd", "<3>"}},
         "<1>ab\n<2>Hi\n<3>c\n<3>d",
         {"<2>Hi\n"}},
        {"each line of an echo stamped",
         {{true, "a\rb", "<2>"}, {false, "\n", "<3>"}},
         "<2>a\n<2>b\n<3>\n",
         {"<2>a\n<2>b\n"}},
        {"an empty echo adds nothing", {{false, "ab", ""}, {true, "", "<2>"}}, "ab", {}},
    };
    for (const Case& c : cases) {
        LogModel log;
        for (const Step& step : c.steps) {
            if (step.echo) {
                const EchoLines lines = PlaceEcho(step.text, EndOf(log), step.stamp);
                log.Append(lines.lineBreak);
                log.Append(lines.echo, true);
            } else {
                log.Append(StampLines(step.text, EndOf(log), step.stamp));
            }
        }
        EXPECT_EQ(log.Text(), c.log) << c.what;
        EXPECT_EQ(Echoes(log), c.echoes) << c.what;
    }
}

struct MarkCase {
    const char* what;
    std::vector<std::pair<std::string, bool>> appends; // text, echo
    std::string marked;
};

TEST(EchoMark, EachEchoedLineIsMarkedAndReceivedLinesAreNot) {
    const MarkCase cases[] = {
        {"received only", {{"a\nb\n", false}}, "a\nb\n"},
        {"an echo of two lines", {{"x\n", false}, {"Hi\nyo\n", true}}, "x\nTX> Hi\nTX> yo\n"},
        {"an echo amid a received line",
         {{"Hel", false}, {"Hi\n", true}, {"lo\n", false}},
         "Hel\nTX> Hi\nlo\n"},
        {"an echo without a line end", {{"4869", true}, {"rx\n", false}}, "TX> 4869\nrx\n"},
        {"an echo in pieces", {{"H", true}, {"i\n", true}}, "TX> Hi\n"},
        {"received after an echo's line end",
         {{"s\n", true}, {"r", false}, {"x\n", false}},
         "TX> s\nrx\n"},
        // A heard line that would read as sent gets a backslash before the
        // mark's space; one already escaped gets one more.
        {"a heard line starting with the mark", {{"TX> hello\n", false}}, "TX>\\ hello\n"},
        {"escaped already", {{"TX>\\ x\nTX>\\\\ y\n", false}}, "TX>\\\\ x\nTX>\\\\\\ y\n"},
        {"the mark cut across reads",
         {{"T", false}, {"X>\\", false}, {"\\", false}, {" y\n", false}},
         "TX>\\\\\\ y\n"},
        {"heard after an echo", {{"s\n", true}, {"TX> r\n", false}}, "TX> s\nTX>\\ r\n"},
        {"only at a line's start", {{"a\nTX> b\nc TX> d\n", false}}, "a\nTX>\\ b\nc TX> d\n"},
        {"nothing else changes",
         {{"TX>\\\n TX> a\nTX>x\nTX\n\\TX> c\n[01:02:03.004] TX> d\nTX>", false}},
         "TX>\\\n TX> a\nTX>x\nTX\n\\TX> c\n[01:02:03.004] TX> d\nTX>"},
        {"an echo is marked once, whatever it holds", {{"TX> a\n", true}}, "TX> TX> a\n"},
    };
    for (const MarkCase& c : cases) {
        EchoMarker capture;
        std::string captured;
        LogModel log;
        for (const auto& [text, echo] : c.appends) {
            captured += capture.Mark(log.Append(text, echo), echo);
        }
        EXPECT_EQ(captured, c.marked) << c.what << " (capture)";
        EXPECT_EQ(MarkedLogText(log), c.marked) << c.what << " (saved)";
    }
}

// Read back by the format's own rules, a saved log and a capture give every
// line of the log and whether it was sent or heard, for every line made of
// the mark's characters, a backslash and one other, up to 5 long; heard text
// comes a byte a read, the capture written as it comes.
TEST(EchoMark, ReadingTheMarksBackTellsSentFromHeardExactly) {
    const std::string alphabet = "TX>\\ a";
    std::vector<std::string> lines = {""};
    for (std::size_t from = 0, length = 1; length <= 5; ++length) {
        const std::size_t to = lines.size();
        for (std::size_t i = from; i < to; ++i) {
            for (const char c : alphabet) {
                lines.push_back(lines[i] + c);
            }
        }
        from = to;
    }
    LogModel log;
    EchoMarker capture;
    std::string captured;
    const auto append = [&](std::string_view text, bool echo) {
        captured += capture.Mark(log.Append(text, echo), echo);
    };
    for (const std::string& line : lines) {
        for (const char c : line + "\n") {
            append(std::string(1, c), false);
        }
        const EchoLines echo = PlaceEcho(line + "\n", EndOf(log), "");
        append(echo.lineBreak, false);
        append(echo.echo, true);
    }
    const std::vector<SavedLine> shown = LogLines(log);
    ASSERT_EQ(shown.size(), 2 * lines.size());
    EXPECT_EQ(ReadSavedLog(MarkedLogText(log)), shown);
    EXPECT_EQ(captured, MarkedLogText(log));
}

} // namespace
