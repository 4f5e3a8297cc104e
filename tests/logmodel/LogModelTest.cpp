// The receive log's model without a window: line ends folded across appends,
// wrapping against a width table, edits keeping the line index right, the
// cursor and the selection, and where a view shows the end.

#include "logmodel/LogModel.h"
#include "logmodel/PageArray.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Every character one unit wide, but 'W' three and 'i' a half: widths are
// summed per character, not counted.
LogModel::AdvanceTable Advances() {
    LogModel::AdvanceTable t{};
    t.fill(1.0);
    t['W'] = 3.0;
    t['i'] = 0.5;
    return t;
}

void Configure(LogModel& m, double width) {
    m.SetAdvances(Advances());
    m.SetWrapWidth(width);
}

Lines LinesOf(const LogModel& m) {
    Lines lines;
    for (std::size_t i = 0; i < m.LineCount(); ++i) {
        lines.emplace_back(m.LineText(i));
    }
    return lines;
}

// The lines of `text` laid out at once by a fresh model.
Lines LaidOutAtOnce(std::string_view text, double width) {
    LogModel m;
    Configure(m, width);
    m.SetText(text);
    return LinesOf(m);
}

TEST(LogModelFolding, LineEndsBecomeOneLineEndAlsoAcrossAppends) {
    struct Case {
        std::vector<std::string> appends;
        std::string text;
    };
    const Case cases[] = {
        {{"a\r\nb"}, "a\nb"},         {{"a\rb"}, "a\nb"},
        {{"a\nb"}, "a\nb"},           {{"a\r", "\nb"}, "a\nb"}, // CR LF cut between two appends
        {{"a\r", "", "\nb"}, "a\nb"}, // an empty append keeps the pending CR
        {{"a\r", "b"}, "a\nb"},       // a lone CR at the end of an append
        {{"\r", "\r", "\n"}, "\n\n"}, // CR, then CR LF
        {{"a\n", "\rb"}, "a\n\nb"},   // LF CR is two line ends
        {{"a\r\n", "\n"}, "a\n\n"},   // the LF after CR LF is a line end of its own
        {{"\r\n\r\n"}, "\n\n"},       {{"x\r", "y\r", "\n"}, "x\ny\n"},
    };
    for (const Case& c : cases) {
        LogModel m;
        Configure(m, 0);
        for (const std::string& a : c.appends) {
            m.Append(a);
        }
        EXPECT_EQ(m.Text(), c.text) << ::testing::PrintToString(c.appends);
    }
}

TEST(LogModelFolding, AppendReturnsWhatItAddedAndSetTextForgetsAPendingCr) {
    LogModel m;
    EXPECT_EQ(m.Append("a\r"), "a\n");
    EXPECT_EQ(m.Append("\n"), ""); // the pair of the CR already shown
    EXPECT_EQ(m.Append("\r\nb"), "\nb");
    m.SetText("x\r");
    EXPECT_EQ(m.Append("\ny"), "\ny"); // not the pair of SetText's CR
    EXPECT_EQ(m.Text(), "x\n\ny");
}

TEST(LogModelWrap, LinesBreakAtBlanksAndInsideWordsTooLongForALine) {
    struct Case {
        std::string text;
        double width;
        Lines lines;
    };
    const Case cases[] = {
        {"one two three", 0, {"one two three"}}, // no width: no wrapping
        {"one two three", 8, {"one two ", "three"}},
        {"one two three", 7, {"one two ", "three"}}, // the blank after "two" runs past the edge
        {"one two three", 6, {"one ", "two ", "three"}},
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"ab      cd", 3, {"ab      ", "cd"}}, // blanks may run past the edge
        {"WWW", 4, {"W", "W", "W"}},           // one W fills three of four units
        {"iiiiiiii", 4, {"iiiiiiii"}},         // eight halves fit four units
        {"a\n\nb", 4, {"a", "", "b"}},
        {"abc\n", 4, {"abc", ""}}, // a text ending in a line end has an empty last line
        {"", 4, {""}},
        {"x y", 1, {"x ", "y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LaidOutAtOnce(c.text, c.width), c.lines) << c.text << " at " << c.width;
    }
}

TEST(LogModelWrap, ANewWidthOrNewAdvancesLayTheTextOutAgain) {
    LogModel m;
    Configure(m, 0);
    m.SetText("one two three");
    EXPECT_EQ(m.LineCount(), 1u);
    m.SetWrapWidth(8);
    EXPECT_EQ(LinesOf(m), (Lines{"one two ", "three"}));
    LogModel::AdvanceTable wide = Advances();
    wide['o'] = 4;
    m.SetAdvances(wide);
    EXPECT_EQ(LinesOf(m), (Lines{"one ", "two ", "three"}));
}

// Text like the receive log gets: lines of words, and long hex runs with no
// line end at all, with CR LF and lone CRs among them.
std::string SampleText(std::mt19937& rng, std::size_t size) {
    static const char* const kPieces[] = {"#0001234 ",
                                          "abcdefghij",
                                          "Hello",
                                          " ",
                                          "  ",
                                          "\n",
                                          "4F B0 ",
                                          "0D F2 0A F5 ",
                                          "\r\n",
                                          "\r",
                                          "averyveryverylongwordthatcannotfitonaline"};
    std::string text;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    while (text.size() < size) {
        text += kPieces[pick(rng)];
    }
    return text;
}

TEST(LogModelAppend, AppendsCutAtEveryPointLayOutAsTheWholeTextAtOnce) {
    const std::string text = "Hi there\r\n4F B0 0D\rF2 averylongwordindeed x\r\n\nend";
    for (const double width : {0.0, 5.0, 12.0}) {
        const Lines whole = LaidOutAtOnce(text, width);
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b) {
                LogModel m;
                Configure(m, width);
                m.Append(std::string_view(text).substr(0, a));
                m.Append(std::string_view(text).substr(a, b - a));
                m.Append(std::string_view(text).substr(b));
                ASSERT_EQ(LinesOf(m), whole)
                    << "cut at " << a << " and " << b << " width " << width;
            }
        }
    }
}

TEST(LogModelAppend, RandomPiecesOfALongTextLayOutAsTheWholeText) {
    std::mt19937 rng(7);
    const std::string text = SampleText(rng, 20000);
    LogModel m;
    Configure(m, 23);
    std::uniform_int_distribution<std::size_t> piece(1, 150);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(piece(rng), text.size() - at);
        m.Append(std::string_view(text).substr(at, n));
        at += n;
    }
    EXPECT_EQ(LinesOf(m), LaidOutAtOnce(text, 23));
}

TEST(LogModelEdit, EditsAnywhereKeepTheIndexOfTheTextLaidOutAtOnce) {
    // Inserting and deleting inside wrapped lines too: the index kept up
    // incrementally equals the edited text's laid out from scratch.
    std::mt19937 rng(11);
    LogModel m;
    Configure(m, 17);
    m.SetText(SampleText(rng, 3000));
    std::string model(m.Text());
    const char* const kInserts[] = {"ab cd", "\n", "x", "  ", "longwordlongwordlongword", "\r\n"};
    for (int step = 0; step < 400; ++step) {
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, model.size())(rng);
        const std::size_t to =
            std::min(model.size(), from + std::uniform_int_distribution<std::size_t>(0, 30)(rng));
        const std::string with =
            kInserts[std::uniform_int_distribution<std::size_t>(0, std::size(kInserts) - 1)(rng)];
        m.Replace(from, to, with);
        model.replace(from, to - from, with == "\r\n" ? "\n" : with);
        ASSERT_EQ(m.Text(), model) << "step " << step;
        ASSERT_EQ(LinesOf(m), LaidOutAtOnce(model, 17)) << "step " << step;
    }
}

TEST(LogModelEdit, ReplaceCarriesTheCursorAndTheAnchorWithTheirText) {
    struct Case {
        std::size_t anchor, cursor; // before
        std::size_t from, to;
        std::string with;
        std::size_t wantAnchor, wantCursor;
    };
    // "0123456789": replace [3, 6) by "ab".
    const Case cases[] = {
        {1, 2, 3, 6, "ab", 1, 2},  // before: stays
        {7, 9, 3, 6, "ab", 6, 8},  // after: moves by the change in length
        {4, 5, 3, 6, "ab", 5, 5},  // inside: to the end of what replaced it
        {3, 6, 3, 6, "ab", 3, 5},  // at the edges
        {6, 6, 6, 6, "xyz", 6, 6}, // at an insertion point: stays before it
    };
    for (const Case& c : cases) {
        LogModel m;
        m.SetText("0123456789");
        m.SetSelection(c.anchor, c.cursor);
        m.Replace(c.from, c.to, c.with);
        EXPECT_EQ(m.Anchor(), c.wantAnchor) << c.anchor << "," << c.cursor;
        EXPECT_EQ(m.Cursor(), c.wantCursor) << c.anchor << "," << c.cursor;
    }
}

TEST(LogModelEdit, TypingReplacesTheSelectionAndDeletingStopsAtTheEnds) {
    LogModel empty; // an edit that changes nothing, before anything was stored
    empty.Replace(0, 0, "");
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.LineCount(), 1u);
    LogModel m;
    Configure(m, 0);
    m.SetText("hello world");
    m.SetSelection(6, 11);
    m.InsertAtCursor("there\r\n");
    EXPECT_EQ(m.Text(), "hello there\n");
    EXPECT_EQ(m.Cursor(), 12u);
    EXPECT_FALSE(m.HasSelection());
    EXPECT_FALSE(m.DeleteForward()); // at the end
    EXPECT_TRUE(m.DeleteBackward());
    EXPECT_EQ(m.Text(), "hello there");
    m.MoveCursor(0, false);
    EXPECT_FALSE(m.DeleteBackward()); // at the start
    EXPECT_TRUE(m.DeleteForward());
    EXPECT_EQ(m.Text(), "ello there");
    m.SetSelection(9, 1); // made backwards
    EXPECT_EQ(m.SelectedText(), "llo ther");
    EXPECT_TRUE(m.DeleteBackward()); // the selection, not a character
    EXPECT_EQ(m.Text(), "ee");
    EXPECT_EQ(m.Cursor(), 1u);
}

TEST(LogModelCursor, SelectionsAreClampedAndOrdered) {
    LogModel m;
    m.SetText("abc");
    m.SetSelection(99, 1);
    EXPECT_EQ(m.Anchor(), 3u);
    EXPECT_EQ(m.Selection(), (std::pair<std::size_t, std::size_t>{1, 3}));
    EXPECT_EQ(m.SelectedText(), "bc");
    m.MoveCursor(0, true); // the anchor stays
    EXPECT_EQ(m.SelectedText(), "abc");
    m.MoveCursor(2, false);
    EXPECT_FALSE(m.HasSelection());
    m.SelectAll();
    EXPECT_EQ(m.SelectedText(), "abc");
}

TEST(LogModelCursor, UpAndDownKeepTheColumnThroughShortLines) {
    LogModel m;
    Configure(m, 0);
    m.SetText("abcdef\nab\nabcdef");
    m.MoveCursor(5, false); // column 5 of the first line
    m.MoveLines(1, false);
    EXPECT_EQ(m.Cursor(), 9u); // the end of "ab"
    m.MoveLines(1, false);
    EXPECT_EQ(m.Cursor(), 15u); // column 5 again
    m.MoveLines(-5, true);      // clamped to the first line, selecting
    EXPECT_EQ(m.Cursor(), 5u);
    EXPECT_EQ(m.Anchor(), 15u);
    m.MoveCursor(1, false); // any other move forgets the column
    m.MoveLines(2, false);
    EXPECT_EQ(m.Cursor(), 11u);
}

TEST(LogModelCursor, PositionsAndColumnsFollowTheAdvances) {
    LogModel m;
    Configure(m, 0);
    m.SetText("aWb\nii");
    EXPECT_DOUBLE_EQ(m.XOf(2), 4.0); // a (1) + W (3)
    EXPECT_DOUBLE_EQ(m.XOf(5), 0.5);
    EXPECT_DOUBLE_EQ(m.XOf(6), 1.0);
    struct Case {
        std::size_t line;
        double x;
        std::size_t pos;
    };
    const Case cases[] = {
        {0, -3, 0},  {0, 0.49, 0}, {0, 0.5, 1}, {0, 2.4, 1},
        {0, 2.5, 2}, {0, 4.4, 2},  {0, 4.5, 3}, {0, 99, 3}, // past the end: the line's end
        {1, 0.2, 4}, {1, 0.3, 5},  {1, 9, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.PositionInLine(c.line, c.x), c.pos) << c.line << " " << c.x;
    }
}

TEST(LogModelCursor, WordsAreRunsBetweenBlanksAndLineEnds) {
    LogModel m;
    m.SetText("ab  cd\nef");
    struct Case {
        std::size_t pos, left, right, from, to;
    };
    const Case cases[] = {
        {0, 0, 4, 0, 2}, {1, 0, 4, 0, 2}, {3, 0, 4, 3, 3}, {4, 0, 7, 4, 6},
        {5, 4, 7, 4, 6}, {7, 4, 9, 7, 9}, {9, 7, 9, 7, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.WordLeft(c.pos), c.left) << c.pos;
        EXPECT_EQ(m.WordRight(c.pos), c.right) << c.pos;
        EXPECT_EQ(m.WordAt(c.pos), (std::pair<std::size_t, std::size_t>{c.from, c.to})) << c.pos;
    }
}

TEST(LogModelView, TheEndIsInViewFromTheLastFullPage) {
    LogModel m;
    m.SetText("1\n2\n3\n4\n5"); // five lines
    struct Case {
        std::size_t top, visible, maxTop;
        bool showsEnd;
    };
    const Case cases[] = {
        {0, 5, 0, true},  {0, 9, 0, true}, {0, 3, 2, false},
        {1, 3, 2, false}, {2, 3, 2, true}, {4, 3, 2, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.MaxTopLine(c.visible), c.maxTop) << c.top << " " << c.visible;
        EXPECT_EQ(m.ShowsEnd(c.top, c.visible), c.showsEnd) << c.top << " " << c.visible;
    }
}

TEST(LogModelBound, AFloodKeepsTheNewestLinesUnderTheBoundWithANote) {
    LogModel m;
    Configure(m, 40);
    m.SetLimit(4096);
    std::string last;
    for (int i = 0; i < 2000; ++i) {
        last = "line " + std::to_string(i) + " of the flood, with some words\r\n";
        m.Append(last);
        ASSERT_LE(m.Length(), 4096u) << i;
    }
    const std::string text(m.Text());
    // The note first, then whole lines, the newest last and in order.
    ASSERT_EQ(text.rfind("--- ", 0), 0u) << text.substr(0, 80);
    const std::size_t noteEnd = text.find('\n') + 1;
    EXPECT_NE(text.find(std::to_string(m.LinesCut()) + " older lines removed"), std::string::npos);
    EXPECT_EQ(text.compare(noteEnd, 5, "line "), 0);
    EXPECT_TRUE(text.ends_with("line 1999 of the flood, with some words\n"));
    int previous = -1;
    for (std::size_t at = noteEnd; at < text.size(); at = text.find('\n', at) + 1) {
        const int n = std::stoi(text.substr(at + 5));
        EXPECT_EQ(n, previous < 0 ? n : previous + 1);
        previous = n;
    }
    // Every line is either kept or counted in the note.
    const int kept = previous - std::stoi(text.substr(noteEnd + 5)) + 1;
    EXPECT_EQ(m.LinesCut() + static_cast<std::uint64_t>(kept), 2000u);
    // The index is still that of the text laid out at once.
    EXPECT_EQ(LinesOf(m), LaidOutAtOnce(text, 40));
    EXPECT_GT(m.RowsCut(), 0u);
}

TEST(LogModelBound, ALineLongerThanTheBoundIsCutInsideAndTheSelectionFollows) {
    LogModel m;
    Configure(m, 0);
    m.SetLimit(1000);
    m.Append(std::string(600, 'a'));
    m.SetSelection(10, 590); // inside what will be cut
    m.Append(std::string(600, 'b'));
    EXPECT_LE(m.Length(), 1000u);
    EXPECT_TRUE(m.Text().ends_with(std::string(600, 'b')));
    EXPECT_EQ(m.Text().rfind("--- 0 older lines removed", 0), 0u);
    EXPECT_LE(m.Cursor(), m.Length());
    EXPECT_LE(m.Anchor(), m.Length());
    // Setting a text over the bound keeps its end.
    m.SetText(std::string(3000, 'c') + "\nend");
    EXPECT_LE(m.Length(), 1000u);
    EXPECT_TRUE(m.Text().ends_with("\nend"));
}

TEST(PageArrayTest, GrowsInsertsAndErasesAcrossManyPages) {
    PageArray<char> a;
    std::string model;
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) {
        const std::string chunk(std::uniform_int_distribution<std::size_t>(1, 4000)(rng),
                                static_cast<char>('a' + i % 26));
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, model.size())(rng);
        a.insert(at, chunk.data(), chunk.size());
        model.insert(at, chunk);
        if (i % 3 == 0) {
            const std::size_t from =
                std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(rng);
            const std::size_t n = std::min<std::size_t>(1000, model.size() - from);
            a.erase(from, n);
            model.erase(from, n);
        }
    }
    ASSERT_GT(model.size(), std::size_t{64} * 1024); // beyond the first mapping
    EXPECT_EQ(std::string(a.data(), a.size()), model);
    a.clear();
    EXPECT_EQ(a.size(), 0u);
    a.push_back('z');
    EXPECT_EQ(std::string(a.data(), a.size()), "z");
}

} // namespace

namespace {

// Damaged frames are ranges of their own, kept as the echoes are: moved by
// edits before them, split by text typed into them, gone with a cut, and
// apart from the echoes beside them.
TEST(LogModelDamaged, DamagedRangesFollowEditsAndCutsApartFromEchoes) {
    using Ranges = std::vector<LogModel::Range>;
    LogModel m;
    m.Append("ok\n");
    m.Append("[damaged] x\n", false, true);
    m.Append("TX\n", true);
    m.Append("[damaged] y\n", false, true);
    m.Append("[damaged] z\n", false, true); // one after another: one range
    EXPECT_EQ(m.DamagedRanges(), (Ranges{{3, 15}, {18, 42}}));
    EXPECT_EQ(m.EchoRanges(), (Ranges{{15, 18}}));
    m.Replace(0, 3, "");
    EXPECT_EQ(m.DamagedRanges(), (Ranges{{0, 12}, {15, 39}}));
    m.Replace(1, 1, "typed");
    EXPECT_EQ(m.DamagedIn(0, 20), (Ranges{{0, 1}, {6, 17}}));
    EXPECT_EQ(m.EchoRanges(), (Ranges{{17, 20}}));
    // Cut at the bound: what stays keeps its range.
    m.SetLimit(30);
    ASSERT_EQ(m.DamagedRanges().size(), 1U);
    const auto [from, to] = m.DamagedRanges()[0];
    EXPECT_EQ(m.Text(from, to), "[damaged] y\n[damaged] z\n");
    ASSERT_EQ(m.EchoRanges().size(), 1U);
    EXPECT_EQ(m.Text(m.EchoRanges()[0].first, m.EchoRanges()[0].second), "TX\n");
    m.SetText("new");
    EXPECT_TRUE(m.DamagedRanges().empty());
}

} // namespace
