// The status line's text from the console's facts, and the label that
// shows it: cut to the window's width, whole in its tooltip, refreshed a
// few times a second at most.

#include "console/StatusLine.h"

#include <QApplication>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using State = ConsoleSession::PortState;

StatusFacts Open() {
    StatusFacts f;
    f.port = "COM1";
    f.device = "/dev/ttyUSB0";
    f.baud = 28800;
    f.state = State::Open;
    return f;
}

struct StatusCase {
    const char* what;
    StatusFacts facts;
    std::string line;
};

StatusFacts With(const std::function<void(StatusFacts&)>& change) {
    StatusFacts f = Open();
    change(f);
    return f;
}

TEST(StatusText, FactsInTheOrderAnOperatorLooksForThem) {
    const StatusCase cases[] = {
        {"open, nothing came", Open(),
         "COM1 28800 open \u00B7 frames 0 \u00B7 damaged 0 \u00B7 bad 0 \u00B7 outside 0 B "
         "\u00B7 received 0 B \u00B7 device /dev/ttyUSB0"},
        {"counters", With([](StatusFacts& f) {
             f.counters.bytes = 1234;
             f.counters.frames.frames = 12;
             f.counters.frames.damaged = 4;
             f.counters.frames.badHeaders = 1;
             f.counters.frames.outsideBytes = 30;
         }),
         "COM1 28800 open \u00B7 frames 12 \u00B7 damaged 4 \u00B7 bad 1 \u00B7 outside 30 B "
         "\u00B7 received 1234 B \u00B7 device /dev/ttyUSB0"},
        {"PACKET unticked: bytes only, a device that is the name not named again",
         With([](StatusFacts& f) {
             f.packet = false;
             f.device = "COM1";
             f.counters.bytes = 7;
             f.counters.frames.frames = 3; // from before: not shown
         }),
         "COM1 28800 open \u00B7 received 7 B"},
        {"not open, and why, last", With([](StatusFacts& f) {
             f.packet = false;
             f.state = State::NotOpen;
             f.why = "permission denied";
         }),
         "COM1 28800 not open \u00B7 received 0 B \u00B7 permission denied \u00B7 device "
         "/dev/ttyUSB0"},
        {"a reason is not shown once open", With([](StatusFacts& f) {
             f.packet = false;
             f.why = "stale";
         }),
         "COM1 28800 open \u00B7 received 0 B \u00B7 device /dev/ttyUSB0"},
        {"device removed", With([](StatusFacts& f) {
             f.packet = false;
             f.state = State::DeviceRemoved;
             f.why = "opened again as soon as it is back";
         }),
         "COM1 28800 device removed \u00B7 received 0 B \u00B7 opened again as soon "
         "as it is back \u00B7 device /dev/ttyUSB0"},
        {"connecting", With([](StatusFacts& f) {
             f.packet = false;
             f.state = State::Connecting;
         }),
         "COM1 28800 connecting\u2026 \u00B7 received 0 B \u00B7 device /dev/ttyUSB0"},
        {"numbers checked, a send, a capture, the hint", With([](StatusFacts& f) {
             f.numbersChecked = true;
             f.missing = 3;
             f.progress = "sent 12 of 100";
             f.capture = "/tmp/run.txt";
             f.unframedHint = true;
         }),
         "COM1 28800 open \u00B7 sent 12 of 100 \u00B7 frames 0 \u00B7 damaged 0 \u00B7 bad 0 "
         "\u00B7 outside 0 B \u00B7 received 0 B \u00B7 missing 3 \u00B7 dup 0 \u00B7 capture "
         "/tmp/run.txt \u00B7 receiving unframed bytes \u2013 untick PACKET to see them \u00B7 "
         "device /dev/ttyUSB0"},
    };
    for (const StatusCase& c : cases) {
        const StatusText text = ComposeStatus(c.facts);
        EXPECT_EQ(text.line, c.line) << c.what;
        // The tooltip holds the same facts, one a line.
        std::size_t seps = 0;
        for (std::size_t at = text.line.find(" \u00B7 "); at != std::string::npos;
             at = text.line.find(" \u00B7 ", at + 1)) {
            ++seps;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.tip.begin(), text.tip.end(), '\n')),
                  seps)
            << c.what;
    }
    // The counters in full in the tooltip.
    EXPECT_EQ(ComposeStatus(cases[1].facts).tip,
              "COM1 28800 open\nframes received whole: 12\ndamaged frames (a byte and its "
              "complement differ, or cut short): 4\nframes with a bad header: 1\nbytes outside "
              "frames: 30\nbytes received: 1234\ndevice /dev/ttyUSB0");
}

// A line too narrow for every fact keeps the facts needed first (the port's
// state, the send's progress, the frames whole and damaged, the missing
// numbers), in shorter forms where it must, and lets the others go, the last
// first; an ellipsis says that some went (the tooltip has them).
TEST(StatusText, ANarrowLineKeepsTheFactsNeededFirst) {
    const StatusFacts facts = With([](StatusFacts& f) {
        f.numbersChecked = true;
        f.missing = 3;
        f.progress = "sent 12 of 100 messages, 240 of 2000 bytes";
        f.capture = "/tmp/run.txt";
        f.counters.frames.frames = 12;
        f.counters.frames.damaged = 4;
    });
    const StatusText text = ComposeStatus(facts);
    // One a character (UTF-8 continuation bytes do not count).
    const auto chars = [](std::string_view s) {
        return static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    struct Case {
        int width;
        std::string line;
        std::size_t dropped;
    };
    const Case cases[] = {
        {200, text.line, 0},
        {185,
         "COM1 28800 open \u00B7 sent 12 of 100 messages, 240 of 2000 bytes \u00B7 frames 12 "
         "\u00B7 damaged 4 \u00B7 bad 0 \u00B7 outside 0 B \u00B7 received 0 B \u00B7 missing 3 "
         "\u00B7 dup 0 \u00B7 capture /tmp/run.txt \u2026",
         1},
        {100,
         "COM1 28800 open \u00B7 sent 12 of 100 messages, 240 of 2000 bytes \u00B7 frames 12 "
         "\u00B7 damaged 4 \u00B7 missing 3 \u2026",
         6},
        {60, "COM1 28800 open \u00B7 sent 12 of 100 \u00B7 fr 12 \u00B7 dmg 4 \u00B7 miss 3 \u2026",
         6},
        {40, "open \u00B7 12/100 \u00B7 fr 12 \u00B7 dmg 4 \u00B7 miss 3 \u2026", 6},
        // Narrower than the shortest forms: as short as they go (the label
        // cuts what is left).
        {10, "open \u00B7 12/100 \u00B7 fr 12 \u00B7 dmg 4 \u00B7 miss 3 \u2026", 6},
    };
    for (const Case& c : cases) {
        std::size_t dropped = 99;
        const std::string line = FitStatusLine(text.facts, c.width, chars, &dropped);
        EXPECT_EQ(line, c.line) << c.width;
        EXPECT_EQ(dropped, c.dropped) << c.width;
        if (c.width >= 40) {
            EXPECT_LE(chars(line), c.width);
        }
    }
    EXPECT_EQ(chars(text.line), 186);
}

// The label: a change is shown once after a short while however many come
// meanwhile; a refresh shows it at once; too narrow, the line is cut with an
// ellipsis and the tooltip keeps the whole.
TEST(StatusLine, ChangesAreShownTogetherAndCutToTheWidth) {
    StatusLine line;
    int asked = 0;
    StatusFacts facts = Open();
    line.SetSource([&] {
        ++asked;
        return facts;
    });
    line.resize(2000, 20);
    line.show();
    line.Refresh();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(line.text(), line.FullText());
    EXPECT_TRUE(line.text().contains(QStringLiteral("received 0 B")));

    for (int i = 0; i < 100; ++i) {
        facts.counters.bytes += 10;
        line.Changed();
    }
    EXPECT_EQ(asked, 1) << "nothing composed before the timer";
    EXPECT_TRUE(line.RefreshPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.RefreshPending(); }, 2000));
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(line.text().contains(QStringLiteral("received 1000 B")));

    // A send's count comes with the next refresh; its end at once.
    line.SetStatusProgress(QStringLiteral("sent 12 of 100"));
    EXPECT_TRUE(line.RefreshPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !line.RefreshPending(); }, 2000));
    EXPECT_TRUE(line.FullText().contains(QStringLiteral("sent 12 of 100")));
    line.SetStatusProgress(QString());
    EXPECT_FALSE(line.FullText().contains(QStringLiteral("sent")));

    line.resize(120, 20);
    EXPECT_TRUE(line.text().endsWith(QChar(0x2026))) << line.text().toStdString();
    EXPECT_LE(line.fontMetrics().horizontalAdvance(line.text()), line.contentsRect().width());
    EXPECT_TRUE(line.toolTip().contains(QStringLiteral("bytes received: 1000")));
    EXPECT_FALSE(line.RefreshPending()) << "idle: no timer runs";
}

// A tooltip shown over the line follows it: the count it shows is the one
// the line shows, not the one when it opened.
TEST(StatusLine, TheTooltipShowingIsBroughtUpToDate) {
    StatusLine line;
    StatusFacts facts = Open();
    line.SetSource([&] { return facts; });
    line.resize(400, 20);
    line.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&line));
    line.SetStatusProgress(QStringLiteral("sent 17 of 42"));
    line.Refresh();
    QHelpEvent asked(QEvent::ToolTip, QPoint(5, 5), line.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&line, &asked);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("sent 17 of 42")));

    line.SetStatusProgress(QStringLiteral("sent 27 of 42"));
    line.Refresh();
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("sent 27 of 42")))
        << QToolTip::text().toStdString();
    EXPECT_EQ(QToolTip::text(), line.toolTip());

    // A tooltip of something else is left alone.
    QToolTip::showText(line.mapToGlobal(QPoint(5, 5)), QStringLiteral("another"), nullptr);
    line.SetStatusProgress(QStringLiteral("sent 28 of 42"));
    line.Refresh();
    EXPECT_EQ(QToolTip::text(), QStringLiteral("another"));
    QToolTip::hideText();
}

} // namespace
