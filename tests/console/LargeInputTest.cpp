// The window given far more than it is made for: a megabyte pasted into the
// send fields, and find in a log at its size bound. Each says what it did
// with it (a note, a match, "no match") and sends or loses nothing unseen.
// How long the window was held is printed and recorded, never asserted.

#include "ConsoleFixture.h"

#include "console/logic/PasteRules.h"

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class LargeInputTest : public ConsoleTest {
protected:
    CMyEditText& Text() { return m_dlg->TextField(); }
    CMyEditBin& Bin() { return m_dlg->HexField(); }
    LogEdit& Log() { return m_dlg->Log(); }

    static void Report(const std::string& what, double ms) {
        std::printf("[ measured ] %s: %.1f ms\n", what.c_str(), ms);
        ::testing::Test::RecordProperty(what, std::to_string(ms));
    }
};

enum class PastePath { CtrlV, ContextMenu };

// Pastes the clipboard into `field` by the keys or by the field's menu.
void Paste(SendField& field, PastePath path) {
    field.setFocus();
    if (path == PastePath::CtrlV) {
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        return;
    }
    EXPECT_TRUE(PasteByContextMenu(field)) << "no Paste in the menu";
}

// A megabyte of text and two of hex digits with spaces, into each field, by
// Ctrl+V and by the menu, at the default limit and the highest: refused
// whole with the reason at the field, which keeps what it held; nothing goes
// to the board.
TEST_F(LargeInputTest, AMegabytePasteIsRefusedWithANoteAndNothingIsSent) {
    QString text;
    while (text.size() < (1 << 20)) {
        text += QStringLiteral("Hello, radio! ");
    }
    text.truncate(1 << 20);
    QString hex;
    for (int i = 0; hex.size() < (2 << 20); ++i) {
        hex += QStringLiteral("%1 ").arg(i & 0xFF, 2, 16, QLatin1Char('0'));
    }
    hex.truncate(2 << 20); // ends in a whole byte: 699051 bytes and a blank
    const int hexBytes = static_cast<int>(FilterHexPaste(hex).digits.size() / 2);
    ASSERT_EQ(hexBytes, 699051);

    for (const int maxBytes : {kDefaultMaxBytes, kMaxMaxBytes}) {
        WriteProfile("COM=COM1\nBAUD=9600\n[Send]\nMaxBytes=" + std::to_string(maxBytes) + "\n");
        Start();
        struct Case {
            SendField* field;
            const char* name;
            const QString* pasted;
            QString note;
        };
        const Case cases[] = {
            {&Text(), "text field, 1 MiB of text", &text,
             TooLongNote(1 + (1 << 20), maxBytes)}, // the field's "H" and the paste
            {&Text(), "text field, 2 MiB of hex", &hex, TooLongNote(1 + (2 << 20), maxBytes)},
            {&Bin(), "Binary, 1 MiB of text", &text,
             QStringLiteral("not pasted: 'H' is not a hex digit")},
            {&Bin(), "Binary, 2 MiB of hex", &hex, TooLongNote(1 + hexBytes, maxBytes)},
        };
        for (const PastePath path : {PastePath::CtrlV, PastePath::ContextMenu}) {
            for (const Case& c : cases) {
                const std::string name =
                    std::string(c.name) +
                    (path == PastePath::CtrlV ? " by Ctrl+V" : " by the menu") + ", MaxBytes " +
                    std::to_string(maxBytes);
                SCOPED_TRACE(name);
                ASSERT_TRUE(Activate(*m_dlg));
                // A byte in the field already: the paste would come after it.
                c.field->setText(c.field == &Bin() ? QStringLiteral("48") : QStringLiteral("H"));
                c.field->end(false);
                const QString before = c.field->text();
                SendField& other = c.field == &Bin() ? static_cast<SendField&>(Text())
                                                     : static_cast<SendField&>(Bin());
                const QString mirrored = other.text();
                QGuiApplication::clipboard()->setText(*c.pasted);

                QElapsedTimer held;
                held.start();
                Paste(*c.field, path);
                Report(name, static_cast<double>(held.nsecsElapsed()) / 1e6);

                EXPECT_EQ(c.field->text(), before);
                EXPECT_EQ(other.text(), mirrored);
                EXPECT_EQ(c.field->LastNote(), c.note);
            }
        }
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
        EXPECT_TRUE(m_pty.Read(SIZE_MAX, 200).empty()) << "sent to the board";
        Stop();
    }
}

// Fills the log to `bound` with copies of `line`, then `last`: where `last`
// begins.
std::size_t FillLog(LogEdit& log, const std::string& line, const std::string& last,
                    std::size_t bound) {
    log.setPlainText(QString());
    std::string chunk;
    while (chunk.size() + line.size() <= (1 << 20)) {
        chunk += line;
    }
    while (log.Length() + chunk.size() + last.size() <= bound) {
        log.AppendLatin1(chunk);
    }
    const std::size_t at = log.Length();
    log.AppendLatin1(last);
    return at;
}

struct FindCase {
    const char* name;
    bool hexDisplay;
    QString typed;
    std::size_t found; // SIZE_MAX: no match
};

// The two kinds of full log the find is given.
enum class FullLog {
    Lines,  // a million stamped lines
    Stream, // hex without line ends or stamps
};

std::string FullLogName(const ::testing::TestParamInfo<FullLog>& param) {
    return param.param == FullLog::Lines ? "Lines" : "Stream";
}

class FindInAFullLogTest : public LargeInputTest, public ::testing::WithParamInterface<FullLog> {};

// Logs at the default bound (128 MB): a million stamped lines, or one
// stream of hex without line ends (hex display without time stamps) of a
// board sending its preamble byte over and over. Ctrl+F and a query, text
// and hex, at the end of the log and nowhere in it, and a query of
// thousands of bytes that the log nearly matches everywhere. Each search
// ends with the match selected or "no match", and the log is as it was;
// meanwhile a timer of the window's keeps ticking (the longest gap between
// two ticks is printed). The two logs are two tests, which run side by side.
TEST_P(FindInAFullLogTest, EndsAndTheWindowKeepsTicking) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    const std::size_t bound = std::size_t{128} << 20;
    const QString almost = QString(8000, QLatin1Char('5')) + QStringLiteral("56");

    std::vector<FindCase> cases;
    if (GetParam() == FullLog::Lines) {
        std::string line = "[12:00:00.000]";
        while (line.size() < 125) {
            line += " 55";
        }
        line += " \n";
        const std::size_t stamped =
            FillLog(Log(), line, "[12:00:01.000] 43 BC 0D F2 0A F5 \n", bound) + 15;
        ASSERT_GE(Log().LineCount(), 1'000'000U);
        cases = {
            {"lines, text, at the end", false, QStringLiteral("43 bc 0d"), stamped},
            {"lines, text, absent", false, QStringLiteral("zebra"), SIZE_MAX},
            {"lines, hex, at the end", true, QStringLiteral("43BC0D"), stamped},
            {"lines, hex, absent", true, QStringLiteral("0102"), SIZE_MAX},
            {"lines, hex, 4001 bytes, absent", true, almost, SIZE_MAX},
        };
    } else {
        Log().SetHexDisplay(true); // what a board's hex display fills it with
        const std::size_t streamed = FillLog(Log(), "55 ", "43 BC 0D ", bound) - 3;
        cases = {
            {"stream, hex, at the end", true, QStringLiteral("55 43 BC"), streamed},
            {"stream, hex, 4001 bytes, absent", true, almost, SIZE_MAX},
            {"stream, text, 8002 characters, absent", false, almost, SIZE_MAX},
        };
    }

    const std::size_t end = Log().Length();
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log().SetHexDisplay(c.hexDisplay);
        Log().SetSelection(0, 0);
        ASSERT_TRUE(Activate(*m_dlg));
        QTest::keyClick(m_dlg.get(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(Log().FindOpen());
        ASSERT_EQ(QApplication::focusWidget(), &Log().FindField());

        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 worstGap = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worstGap = std::max(worstGap, now - lastTick);
            lastTick = now;
        });
        Log().FindField().clear(); // a query left from the last case
        clock.start();
        ticker.start();
        // As typed all at once (a paste into the bar): one search.
        Log().FindField().setText(c.typed);
        while (Log().Searching()) {
            QApplication::processEvents();
        }
        const qint64 whole = clock.nsecsElapsed();
        worstGap = std::max(worstGap, whole - lastTick);
        ticker.stop();
        Report(std::string("find ") + c.name + ", whole search", static_cast<double>(whole) / 1e6);
        Report(std::string("find ") + c.name + ", longest gap between ticks",
               static_cast<double>(worstGap) / 1e6);

        if (c.found == SIZE_MAX) {
            EXPECT_EQ(Log().FindStatus(), QStringLiteral("no match"));
        } else {
            EXPECT_EQ(Log().FindStatus(), QString());
            EXPECT_EQ(Log().Model().Selection().first, c.found);
        }
        QTest::keyClick(&Log().FindField(), Qt::Key_Escape);
        EXPECT_FALSE(Log().FindOpen());
    }
    EXPECT_EQ(Log().Length(), end) << "the log lost or gained text";
}

INSTANTIATE_TEST_SUITE_P(LargeInputTest, FindInAFullLogTest,
                         ::testing::Values(FullLog::Lines, FullLog::Stream), FullLogName);

} // namespace
