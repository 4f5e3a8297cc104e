// Find in the log without a window: text and hex queries, whole bytes in hex
// display, both directions with wrap-around, no match, matches for
// highlighting, slicing, and a million-line log.

#include "logmodel/LogSearch.h"
#include "logmodel/LogModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using State = LogSearch::State;

std::vector<std::size_t> Starts(const std::vector<LogMatch>& matches) {
    std::vector<std::size_t> out;
    for (const LogMatch& m : matches) {
        out.push_back(m.from);
    }
    return out;
}

TEST(LogSearchQuery, HexDigitsBecomeTheLogsByteFormAndOtherTextStaysText) {
    struct Case {
        const char* typed;
        bool hexDisplay;
        const char* needle;
        bool hex;
    };
    const Case cases[] = {
        {"41BE", true, "41 BE", true},      {"41 be", true, "41 BE", true},
        {"  4 1b e ", true, "41 BE", true}, {"41B", true, "41 B", true},
        {"0d0a", true, "0D 0A", true},      {"hello", true, "hello", false}, // not hex: text
        {"41 BE!", true, "41 BE!", false},  {"   ", true, "   ", false},     // no digit
        {"41be", false, "41be", false}, // text display: as typed
    };
    for (const Case& c : cases) {
        const LogQuery q = MakeLogQuery(c.typed, c.hexDisplay, false);
        EXPECT_EQ(q.needle, c.needle) << c.typed;
        EXPECT_EQ(q.hex, c.hex) << c.typed;
    }
    EXPECT_FALSE(NormaliseHexQuery("").has_value());
    EXPECT_FALSE(NormaliseHexQuery("4G").has_value());
}

TEST(LogSearchMatch, TextIsCaseInsensitiveUnlessAskedAndHexMatchesWholeBytesOnly) {
    LogModel log;
    log.SetText("Hello hello HELLO\n[18:36:33.230] 41 BE 42 BD 33 \n1B 41 BEEF 41 BE");
    const std::string text(log.Text());

    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery("hello", false, false), 0, log.Length())),
              (std::vector<std::size_t>{0, 6, 12}));
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery("hello", false, true), 0, log.Length())),
              (std::vector<std::size_t>{6}));

    // Not the "1 B" inside "41 BE", not "BEEF", not the stamp's "33", but the
    // last byte of the log with no blank after it.
    const std::size_t a = text.find("41 BE 42");
    const std::size_t b = text.rfind("41 BE");
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery("41be", true, false), 0, log.Length())),
              (std::vector<std::size_t>{a, b}));
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery("33", true, false), 0, log.Length())),
              (std::vector<std::size_t>{text.find("33 \n")}));
    EXPECT_TRUE(MatchesIn(log, MakeLogQuery("1b4", true, false), 0, log.Length()).empty() ==
                false); // "1B 4" as a half byte at the end: "1B 41"
    EXPECT_TRUE(MatchesIn(log, MakeLogQuery("E4", true, false), 0, log.Length()).empty());
}

// The log holds Latin-1, one byte a character: a query typed with a
// character beyond it can be in no log. It finds nothing in either
// direction or display (never the '?' that stands for such a character
// elsewhere), highlights nothing, and is no empty query (the bar says "no
// match"); Latin-1 characters are their bytes.
TEST(LogSearchQuery, ACharacterBeyondLatin1MatchesNothingNotItsStandIn) {
    LogModel log;
    log.SetText("? a?b ?? \xE9t\xE9 \xFF 3F 3F\n\xC3\xA9 \xE2\x82\xAC ac");
    const std::u32string unmatchable[] = {
        U"\u20ac", U"a\u20acb", U"\u0100",       U"\u00e9t\u0113", U"\U0001F642",
        U"\u0178", U"\uFFFD",   U"\u00e9\u0301", U"3F\u0100",      U"a\u0363c",
    };
    for (const std::u32string& typed : unmatchable) {
        for (const bool hexDisplay : {false, true}) {
            for (const bool matchCase : {false, true}) {
                SCOPED_TRACE(::testing::Message() << typed.size() << " chars, hex " << hexDisplay
                                                  << ", case " << matchCase);
                const LogQuery q = MakeLogQuery(typed, hexDisplay, matchCase);
                EXPECT_TRUE(q.unmatchable);
                EXPECT_FALSE(q.Empty());
                EXPECT_TRUE(MatchesIn(log, q, 0, log.Length()).empty());
                for (std::size_t pos = 0; pos < log.Length(); ++pos) {
                    ASSERT_FALSE(MatchesAt(log, q, pos)) << pos;
                }
                for (const bool forward : {true, false}) {
                    LogSearch search(q, 0, forward);
                    EXPECT_EQ(search.Run(log), State::NotFound);
                }
            }
        }
    }
    // Latin-1 is the log's own: found as its bytes.
    const std::string text(log.Text());
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery(U"\u00e9t\u00e9", false, true), 0, log.Length())),
              (std::vector<std::size_t>{text.find("\xE9t\xE9")}));
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery(U"\u00ff", false, false), 0, log.Length())),
              (std::vector<std::size_t>{text.find('\xFF')}));
    EXPECT_EQ(Starts(MatchesIn(log, MakeLogQuery(U"3f", true, false), 0, log.Length())),
              (std::vector<std::size_t>{text.find("3F"), text.rfind("3F")}));
    EXPECT_TRUE(MakeLogQuery(U"", false, false).Empty());
}

TEST(LogSearchMatch, MatchesInARangeIncludeOnesReachingIntoIt) {
    LogModel log;
    log.SetText("abcabcabc");
    const LogQuery q = MakeLogQuery("abc", false, false);
    EXPECT_EQ(Starts(MatchesIn(log, q, 4, 7)), (std::vector<std::size_t>{3, 6}));
    EXPECT_EQ(Starts(MatchesIn(log, q, 2, 3)), (std::vector<std::size_t>{0}));
    EXPECT_TRUE(MatchesIn(log, q, 9, 9).empty());
    EXPECT_TRUE(MatchesIn(log, MakeLogQuery("abcabcabcabc", false, false), 0, 9).empty());
}

TEST(LogSearchSteps, NextAndPreviousGoRoundTheEndsOnceAndNoMatchEnds) {
    LogModel log;
    log.SetText("one two\nONE three\nfour one");
    const std::string text(log.Text());
    const std::size_t first = 0, second = text.find("ONE"), third = text.rfind("one");
    struct Case {
        std::size_t start;
        bool forward;
        std::size_t found;
        bool wrapped;
    };
    const Case cases[] = {
        {0, true, first, false},          {1, true, second, false},
        {second + 1, true, third, false}, {third + 1, true, first, true}, // round the end
        {text.size(), true, first, true}, {third, false, second, false},
        {second, false, first, false},    {first, false, third, true}, // round the start
        {first + 1, false, first, false},
    };
    for (const Case& c : cases) {
        LogSearch search(MakeLogQuery("one", false, false), c.start, c.forward);
        ASSERT_EQ(search.Run(log), State::Found) << c.start << " " << c.forward;
        EXPECT_EQ(search.Match(), (LogMatch{c.found, c.found + 3})) << c.start << " " << c.forward;
        EXPECT_EQ(search.Wrapped(), c.wrapped) << c.start << " " << c.forward;
    }
    for (const bool forward : {true, false}) {
        LogSearch none(MakeLogQuery("five", false, false), 5, forward);
        EXPECT_EQ(none.Run(log), State::NotFound);
        LogSearch empty(MakeLogQuery("", false, false), 5, forward);
        EXPECT_EQ(empty.Run(log), State::NotFound);
    }
    LogModel nothing;
    LogSearch inEmptyLog(MakeLogQuery("x", false, false), 0, true);
    EXPECT_EQ(inEmptyLog.Run(nothing), State::NotFound);
}

TEST(LogSearchSteps, ASearchInSlicesFindsWhatOneRunFindsAndLooksAtNoMoreThanItsBudget) {
    LogModel log;
    std::string text(10000, 'x');
    text.replace(7777, 3, "abc");
    log.SetText(text);
    for (const bool forward : {true, false}) {
        LogSearch search(MakeLogQuery("ABC", false, false), 5000, forward);
        int steps = 0;
        while (search.Step(log, 100) == State::Running) {
            ++steps;
        }
        ASSERT_EQ(search.Current(), State::Found);
        EXPECT_EQ(search.Match().from, 7777u);
        // Forward it is found in the 28th slice of 100 bytes; backward only
        // after the 50 down to the start and 23 from the end down to it.
        EXPECT_EQ(steps, forward ? 27 : 72);
    }
}

TEST(LogSearchSteps, TextShrinkingBetweenStepsKeepsTheSearchInsideIt) {
    LogModel log;
    log.SetText(std::string(1000, 'x') + "needle");
    LogSearch search(MakeLogQuery("needle", false, false), 900, true);
    ASSERT_EQ(search.Step(log, 10), State::Running);
    log.SetText("a needle");
    ASSERT_EQ(search.Run(log), State::Found);
    EXPECT_EQ(search.Match().from, 2u);
}

TEST(LogSearchSteps, AMillionLineLogIsSearchedInSlicesToItsLastLine) {
    LogModel log;
    std::string text;
    text.reserve(40'000'000);
    for (int i = 0; i < 1'000'000; ++i) {
        text += "[12:00:00.000] 41 BE 42 BD 30 CF 0D F2 \n";
    }
    text += "[12:00:01.000] 43 BC 0D F2 0A F5 \n";
    log.SetText(text);
    LogSearch search(MakeLogQuery("0df20a", true, false), 0, true);
    std::size_t steps = 0;
    while (search.Step(log, 1 << 20) == State::Running) {
        ++steps;
    }
    ASSERT_EQ(search.Current(), State::Found);
    EXPECT_EQ(search.Match().from, text.rfind("0D F2 0A"));
    EXPECT_GE(steps, text.size() / (1 << 20) - 1); // it came back between slices
}

// Every match, by looking at every position: what the searches must agree with.
std::vector<std::size_t> EveryStart(const LogModel& log, const LogQuery& q) {
    std::vector<std::size_t> out;
    for (std::size_t pos = 0; pos <= log.Length(); ++pos) {
        if (MatchesAt(log, q, pos)) {
            out.push_back(pos);
        }
    }
    return out;
}

// Texts and queries full of repeats and overlaps (where a matcher that skips
// ahead after a partial match goes wrong), in both cases, in hex with byte
// edges, searched in slices of every small size from every start: each
// search finds the nearest match in its direction, round the end, exactly as
// looking at every position does; and the matches a view would tint are
// every match reaching into its range.
TEST(LogSearchSteps, SlicedSearchesAgreeWithEveryPositionOnRepetitiveText) {
    struct Case {
        const char* text;
        const char* typed;
        bool hexDisplay;
        bool matchCase;
    };
    const Case cases[] = {
        {"aaaaAaaab aaab\naaaab", "aaab", false, false},
        {"aaaaAaaab aaab\naaaab", "aAab", false, true},
        {"abababcabababab\nabab", "ababab", false, false},
        {"abaabaabaababaab", "abaab", false, true},
        {"55 55 55 5 55 55 55 \n55 55\n555 55 55", "555555", true, false},
        {"55 55 55 5 55 55 55 \n55 55\n555 55 55", "55555", true, false}, // half byte at the end
        {"0A 0a 0A 0A A0 0A\n0a", "0a0a", true, false},
        {"xyxyxyxyx", "xyxyxyxyxy", false, false}, // longer than the text
    };
    for (const Case& c : cases) {
        LogModel log;
        log.SetText(c.text);
        const LogQuery q = MakeLogQuery(c.typed, c.hexDisplay, c.matchCase);
        const std::vector<std::size_t> all = EveryStart(log, q);
        const std::size_t length = log.Length();
        for (std::size_t from = 0; from <= length; ++from) {
            for (std::size_t to = from; to <= length; ++to) {
                std::vector<std::size_t> want;
                for (const std::size_t m : all) {
                    if (m < to && m + q.needle.size() > from) {
                        want.push_back(m);
                    }
                }
                ASSERT_EQ(Starts(MatchesIn(log, q, from, to)), want)
                    << c.text << " / " << c.typed << " in " << from << ".." << to;
            }
        }
        for (const bool forward : {true, false}) {
            for (std::size_t budget = 1; budget <= 5; ++budget) {
                for (std::size_t start = 0; start <= length; ++start) {
                    SCOPED_TRACE(std::string(c.text) + " / " + c.typed + " from " +
                                 std::to_string(start) + (forward ? " forward" : " backward") +
                                 " in slices of " + std::to_string(budget));
                    LogSearch search(q, start, forward);
                    while (search.Step(log, budget) == State::Running) {
                    }
                    if (all.empty()) {
                        EXPECT_EQ(search.Current(), State::NotFound);
                        continue;
                    }
                    // Forward: the first at or after the start, else the first
                    // of all; backward: the last before it, else the last of all.
                    std::size_t want = forward ? all.front() : all.back();
                    bool wrapped = true;
                    for (const std::size_t m : all) {
                        if (forward && m >= start) {
                            want = m;
                            wrapped = false;
                            break;
                        }
                        if (!forward && m < start) {
                            want = m;
                            wrapped = false;
                        }
                    }
                    ASSERT_EQ(search.Current(), State::Found);
                    EXPECT_EQ(search.Match().from, want);
                    EXPECT_EQ(search.Wrapped(), wrapped);
                }
            }
        }
    }
}

// A long query that nearly matches everywhere (a flood of one byte, the
// query that byte many times and one other) costs the log's length, not its
// length times the query's: this search ends. Looked at position by position
// with the whole query compared at each, it would take many minutes.
TEST(LogSearchSteps, ALongQueryOverAFloodOfOneByteEnds) {
    LogModel log;
    std::string text;
    text.reserve(std::size_t{32} << 20);
    while (text.size() < (std::size_t{32} << 20)) {
        text += "55 ";
    }
    log.SetText(text);
    // The find field takes up to 32767 characters: 16000 bytes and one more.
    const std::string typed = std::string(32000, '5') + "56";
    for (const bool forward : {true, false}) {
        LogSearch search(MakeLogQuery(typed, true, false), text.size() / 2, forward);
        EXPECT_EQ(search.Run(log), State::NotFound);
    }
    const LogQuery present = MakeLogQuery(std::string(32000, '5'), true, false);
    LogSearch found(present, 1, true);
    ASSERT_EQ(found.Run(log), State::Found);
    EXPECT_EQ(found.Match().from, 3U);
    EXPECT_EQ(MatchesIn(log, present, 0, 3 * 16000).size(), 16000U);
}

} // namespace
