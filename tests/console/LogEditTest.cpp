// The receive log widget: the font's widths wrapping its lines, editing by
// hand with keys and the mouse, keeping the end in view, the find bar, and
// the fixed-pitch font of hex display.

#include "ConsoleTestSupport.h"
#include "DarkPalette.h"

#include "console/LogEdit.h"
#include "toolkit/Contrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const LogEdit& log) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < log.LineCount(); ++i) {
        lines.push_back(log.LineText(i).toStdString());
    }
    return lines;
}

// Text like the receive log gets: lines of words, and long hex runs with no
// line end at all.
std::string SampleText(std::mt19937& rng, std::size_t size) {
    static const char* const kPieces[] = {"#0001234 ", "abcdefghij",
                                          "Hello",     " ",
                                          "  ",        "\n",
                                          "4F B0 ",    "0D F2 0A F5 ",
                                          "\n",        "averyveryverylongwordthatcannotfitonaline"};
    std::string text;
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    while (text.size() < size) {
        text += kPieces[pick(rng)];
    }
    return text;
}

// Shown as in the main window: vertical scroll bar always there.
void ShowLog(LogEdit& log) {
    log.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log.resize(280, 160);
    log.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&log));
}

class LogEditTest : public ::testing::Test {
protected:
    void SetUp() override { ShowLog(m_log); }
    // A second log given the whole text at once.
    static std::vector<std::string> LaidOutAtOnce(const QString& text) {
        LogEdit fresh;
        ShowLog(fresh);
        fresh.setPlainText(text);
        return Lines(fresh);
    }
    LogEdit m_log;
};

TEST_F(LogEditTest, LongLinesWrapAtBlanksAndInsideWordsTooLongForALine) {
    const QString words = "one two three four five six seven eight nine ten eleven twelve";
    const QString word(120, QLatin1Char('x'));
    m_log.AppendLatin1((words + "\n" + word).toStdString());

    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_GT(lines.size(), 3u);
    // The words come back line by line, each wrapped line ending with its blank.
    std::string rebuilt;
    std::size_t i = 0;
    for (; !rebuilt.ends_with("twelve"); ++i) {
        ASSERT_LT(i, lines.size());
        EXPECT_TRUE(lines[i].ends_with(' ') || lines[i].ends_with("twelve")) << lines[i];
        rebuilt += lines[i];
    }
    EXPECT_EQ(rebuilt, words.toStdString());
    EXPECT_GT(i, 1u); // wrapped at all
    // The long word is cut anywhere, into lines that each fill the view.
    std::string cut;
    for (; i < lines.size(); ++i) {
        EXPECT_FALSE(lines[i].empty());
        cut += lines[i];
    }
    EXPECT_EQ(cut, word.toStdString());

    // Every line fits the view, blanks at its end aside.
    QFont font = m_log.font();
    font.setKerning(false);
    const QFontMetricsF metrics(font);
    for (const std::string& line : lines) {
        qreal width = 0;
        for (const QChar c : QString::fromStdString(line).trimmed()) {
            width += metrics.horizontalAdvance(c);
        }
        EXPECT_LE(width, m_log.viewport()->width()) << line;
    }
}

TEST_F(LogEditTest, AppendingInAnyPiecesLaysOutAsTheWholeTextAtOnce) {
    std::mt19937 rng(7);
    const std::string text = SampleText(rng, 6000);
    std::uniform_int_distribution<std::size_t> piece(1, 150);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(piece(rng), text.size() - at);
        m_log.AppendLatin1(std::string_view(text).substr(at, n));
        at += n;
    }
    EXPECT_EQ(m_log.toPlainText(), QString::fromStdString(text));
    EXPECT_EQ(Lines(m_log), LaidOutAtOnce(QString::fromStdString(text)));
}

TEST_F(LogEditTest, EditsByHandRelayoutAsTheEditedTextAtOnce) {
    // Typing and deleting anywhere, inside long wrapped lines too: the
    // displayed lines are those of the edited text laid out from scratch.
    std::mt19937 rng(11);
    std::string model = SampleText(rng, 3000);
    m_log.setPlainText(QString::fromStdString(model));
    m_log.setFocus();
    std::uniform_int_distribution<int> action(0, 3);
    for (int step = 0; step < 60; ++step) {
        const std::size_t pos = std::uniform_int_distribution<std::size_t>(0, model.size())(rng);
        m_log.SetSelection(pos, pos);
        switch (action(rng)) {
        case 0:
            QTest::keyClicks(&m_log, "ab cd");
            model.insert(pos, "ab cd");
            break;
        case 1:
            QTest::keyClick(&m_log, Qt::Key_Return);
            model.insert(pos, "\n");
            break;
        case 2:
            QTest::keyClick(&m_log, Qt::Key_Backspace);
            if (pos > 0) {
                model.erase(pos - 1, 1);
            }
            break;
        default:
            QTest::keyClick(&m_log, Qt::Key_Delete);
            if (pos < model.size()) {
                model.erase(pos, 1);
            }
            break;
        }
        ASSERT_EQ(m_log.toPlainText(), QString::fromStdString(model)) << "step " << step;
    }
    EXPECT_EQ(Lines(m_log), LaidOutAtOnce(QString::fromStdString(model)));
}

TEST_F(LogEditTest, SelectCopyCutAndPasteWithTheKeys) {
    m_log.setPlainText("first line\r\nfirst two");
    EXPECT_EQ(m_log.toPlainText(), "first line\nfirst two");
    m_log.setFocus();
    m_log.SetSelection(0, 0);
    QTest::keyClick(&m_log, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&m_log, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m_log.SelectedText(), "fi");
    QTest::keyClick(&m_log, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(m_log.SelectedText(), "first line\nfi");

    QTest::keyClick(&m_log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nfirst two");

    // Typing replaces the selection; End, then Cut of a selection, then Paste.
    QTest::keyClicks(&m_log, "new");
    EXPECT_EQ(m_log.toPlainText(), "new");
    QTest::keyClick(&m_log, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(&m_log, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(m_log.toPlainText(), "");
    QTest::keyClick(&m_log, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(&m_log, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_log.toPlainText(), "newnew");
    EXPECT_EQ(m_log.CursorPosition(), 6u);
}

TEST_F(LogEditTest, CopyOfALongLogIsWholeAndKeepsEightBitCharacters) {
    std::string text;
    for (int i = 0; text.size() < 8'000'000; ++i) {
        text += "line " + std::to_string(i) +
                " caf\xE9 \xB0"
                "C\n";
    }
    m_log.AppendLatin1(text);
    m_log.setFocus();
    QTest::keyClick(&m_log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&m_log, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied.size(), static_cast<qsizetype>(text.size()));
    EXPECT_EQ(copied, QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    EXPECT_TRUE(copied.startsWith(QString::fromUtf8("line 0 caf\u00e9 \u00b0C\n")));
}

TEST_F(LogEditTest, ClickPlacesTheCursorAndDragSelects) {
    m_log.setPlainText("abc\ndef\nghi");
    const int lineHeight = QFontMetrics(m_log.font()).lineSpacing();
    QWidget* view = m_log.viewport();
    // Far right of the second line: its end; then drag to the start of the first.
    QTest::mousePress(view, Qt::LeftButton, {},
                      QPoint(view->width() - 5, lineHeight + lineHeight / 2));
    EXPECT_EQ(m_log.CursorPosition(), 7u);
    QTest::mouseMove(view, QPoint(1, 2));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(1, 2));
    EXPECT_EQ(m_log.SelectedText(), "abc\ndef");
}

// Until the log has caught up with its changes (what is held is shown with
// the next repaint).
bool Settled(const LogEdit& log) {
    return QTest::qWaitFor([&] { return !log.HoldsChanges(); }, 3000);
}

TEST_F(LogEditTest, AppendKeepsTheEndInViewOnlyWhenAskedAndOnlyOnceTheViewIsFull) {
    QScrollBar* bar = m_log.verticalScrollBar();
    m_log.AppendLatin1("one\ntwo\n", true);
    ASSERT_TRUE(Settled(m_log));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->maximum(), 0);
    for (int i = 0; i < 40; ++i) {
        m_log.AppendLatin1("line\n", true);
        ASSERT_TRUE(Settled(m_log));
        EXPECT_EQ(bar->value(), bar->maximum());
    }
    EXPECT_EQ(bar->maximum(), static_cast<int>(m_log.LineCount()) - m_log.VisibleLines());
    bar->setValue(3);
    m_log.AppendLatin1("more\n");
    ASSERT_TRUE(Settled(m_log));
    EXPECT_EQ(bar->value(), 3); // not asked: the view stays
    m_log.AppendLatin1("more\n", true);
    ASSERT_TRUE(Settled(m_log));
    EXPECT_EQ(bar->value(), bar->maximum());
}

// Appends coming faster than the view is repainted are held and shown
// together: the view and its scroll bar move with the next repaint, and a
// last append that nothing follows is shown all the same.
TEST_F(LogEditTest, AppendsInQuickSuccessionAreShownWithTheNextRepaint) {
    QScrollBar* bar = m_log.verticalScrollBar();
    for (int i = 0; i < 30; ++i) {
        m_log.AppendLatin1("line\n", true);
    }
    ASSERT_TRUE(Settled(m_log));
    QElapsedTimer sincePaint;
    sincePaint.start();
    m_log.viewport()->repaint(); // painted just now
    const int before = bar->value();
    m_log.AppendLatin1("held 1\nheld 2\n", true);
    if (sincePaint.elapsed() < LogEdit::kMinPaintIntervalMs) { // unless this thread was held up
        EXPECT_TRUE(m_log.HoldsChanges());
        EXPECT_EQ(bar->value(), before); // not yet
    }
    ASSERT_TRUE(Settled(m_log));
    EXPECT_EQ(bar->value(), before + 2);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(m_log.LineText(static_cast<std::size_t>(bar->value() + m_log.VisibleLines()) - 2),
              "held 2");
}

// Echoed text is drawn in the echo colour, also where it shares a line with
// received text, and received text keeps the log's colour.
TEST_F(LogEditTest, DrawsEchoesInTheirOwnColour) {
    QPalette palette = m_log.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0, 0, 255));
    m_log.setPalette(palette);
    m_log.SetEchoColour(QColor(255, 0, 0));
    m_log.clearFocus(); // no blinking cursor
    // Columns (x) of each line's band where blue or red ink is.
    const auto ink = [&](int line, bool red) {
        const QImage image = m_log.viewport()->grab().toImage();
        const int height = image.height() / m_log.VisibleLines();
        std::vector<int> xs;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = line * height; y < (line + 1) * height && y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                const bool isRed = c.red() > 200 && c.green() < 100 && c.blue() < 100;
                const bool isBlue = c.blue() > 200 && c.red() < 100 && c.green() < 100;
                if (red ? isRed : isBlue) {
                    xs.push_back(x);
                    break;
                }
            }
        }
        return xs;
    };
    m_log.AppendLatin1("HEARD\n");
    m_log.AppendLatin1("SENT\n", false, true);
    m_log.AppendLatin1("AB");
    m_log.AppendLatin1("CD", false, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_log.HoldsChanges(); }, 2000));
    EXPECT_FALSE(ink(0, false).empty());
    EXPECT_TRUE(ink(0, true).empty());
    EXPECT_FALSE(ink(1, true).empty());
    EXPECT_TRUE(ink(1, false).empty());
    // The third line: blue then red, side by side.
    const std::vector<int> blue = ink(2, false);
    const std::vector<int> red = ink(2, true);
    ASSERT_FALSE(blue.empty());
    ASSERT_FALSE(red.empty());
    EXPECT_LT(blue.back(), red.front());
}

TEST_F(LogEditTest, ShowsItsTextInItsColours) {
    QPalette palette = m_log.palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0, 0, 255));
    m_log.setPalette(palette);
    const auto blueRows = [&] {
        const QImage image = m_log.viewport()->grab().toImage();
        int rows = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.blue() > 200 && c.red() < 100 && c.green() < 100) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    m_log.clearFocus(); // no blinking cursor
    EXPECT_EQ(blueRows(), 0);
    m_log.AppendLatin1("HELLO\nWORLD");
    EXPECT_GT(blueRows(), 8); // two lines of capitals
}

TEST_F(LogEditTest, ChangeHandlerHearsAppendsEditsAndClear) {
    int changes = 0;
    m_log.SetChangeHandler([&] { ++changes; });
    m_log.AppendLatin1("a");
    m_log.AppendLatin1("");
    EXPECT_EQ(changes, 1);
    m_log.setFocus();
    QTest::keyClick(&m_log, Qt::Key_B);
    EXPECT_EQ(changes, 2);
    m_log.setPlainText(QString());
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(m_log.LineCount(), 1u);
}

// The log in a dialog with a default button, as in the console's window:
// the find bar's keys must not reach the window (Enter would press the
// button, Esc would close the window).
class LogFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&m_window); // owned by the window
        layout->addWidget(&m_log);
        layout->addWidget(&m_button);
        m_button.setDefault(true);
        QObject::connect(&m_button, &QPushButton::clicked, [this] { ++m_pressed; });
        m_window.resize(420, 220);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        ASSERT_TRUE(Activate(m_window));
    }
    void TearDown() override {
        // The layout does not own them: they go before the window.
        m_log.setParent(nullptr);
        m_button.setParent(nullptr);
    }
    QString Selected() const { return m_log.SelectedText(); }
    std::size_t SelectionStart() const { return m_log.Model().Selection().first; }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }
    // Lets a search that goes in slices finish.
    void Settle() {
        for (int i = 0; i < 1000 && m_log.Searching(); ++i) {
            QApplication::processEvents();
        }
        ASSERT_FALSE(m_log.Searching());
    }

    QDialog m_window;
    LogEdit m_log;
    QPushButton m_button{QStringLiteral("Send")};
    int m_pressed = 0;
};

TEST_F(LogFindTest, KeysOpenFindNextAndPreviousRoundTheEndsAndCloseBackToTheLog) {
    m_log.setPlainText(QStringLiteral("alpha beta\nBETA gamma\nbeta"));
    const std::string text(m_log.Model().Text());
    const std::size_t b1 = text.find("beta"), b2 = text.find("BETA"), b3 = text.rfind("beta");
    m_log.setFocus();
    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(m_log.FindOpen());
    ASSERT_EQ(QApplication::focusWidget(), &m_log.FindField());

    QTest::keyClicks(&m_log.FindField(), QStringLiteral("beta")); // found as it is typed
    EXPECT_EQ(SelectionStart(), b1);
    EXPECT_EQ(Selected(), QStringLiteral("beta"));
    Key(Qt::Key_Return);
    EXPECT_EQ(SelectionStart(), b2); // case ignored
    Key(Qt::Key_F3);
    EXPECT_EQ(SelectionStart(), b3);
    EXPECT_TRUE(m_log.FindStatus().isEmpty());
    Key(Qt::Key_Enter);
    EXPECT_EQ(SelectionStart(), b1);
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("from the top"));
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(SelectionStart(), b3);
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("from the bottom"));
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(SelectionStart(), b2);

    // Ticking Match case looks again from the current match: not "BETA".
    m_log.MatchCaseBox().setChecked(true);
    EXPECT_EQ(SelectionStart(), b3);
    Key(Qt::Key_Return);
    EXPECT_EQ(SelectionStart(), b1);
    m_log.MatchCaseBox().setChecked(false);

    QTest::keyClicks(&m_log.FindField(), QStringLiteral("x"));
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));
    EXPECT_EQ(m_pressed, 0); // Enter never reached the window's default button

    Key(Qt::Key_Escape);
    EXPECT_FALSE(m_log.FindOpen());
    EXPECT_TRUE(m_window.isVisible()); // Esc closed the bar, not the window
    EXPECT_EQ(QApplication::focusWidget(), &m_log);
}

TEST_F(LogFindTest, HexDisplayHasTheFixedPitchFontAndFindsHexDigitsAsBytes) {
    const QFont windowFont = m_log.font();
    m_log.SetHexDisplay(true);
    EXPECT_EQ(m_log.DrawFont().family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    // Every byte "XX " as wide as every other: columns line up.
    const QFontMetricsF metrics(m_log.DrawFont());
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("41 BE ")),
              metrics.horizontalAdvance(QStringLiteral("0D 1F ")));
    EXPECT_EQ(m_log.font(), windowFont); // the find bar keeps the window's font

    m_log.setPlainText(QStringLiteral("[12:00:00.041] 41 BE 42 BD\n1B E4 41 BE"));
    const std::string text(m_log.Model().Text());
    m_log.OpenFind();
    QTest::keyClicks(&m_log.FindField(), QStringLiteral("41be"));
    EXPECT_EQ(SelectionStart(), text.find("41 BE"));
    EXPECT_EQ(Selected(), QStringLiteral("41 BE"));
    Key(Qt::Key_F3);
    EXPECT_EQ(SelectionStart(), text.rfind("41 BE"));
    m_log.FindField().setText(QStringLiteral("00")); // the stamp's digits are no bytes
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));

    // Text display: the window's font again, and digits are text.
    m_log.SetHexDisplay(false);
    EXPECT_EQ(m_log.DrawFont().family(), windowFont.family());
    m_log.FindField().setText(QStringLiteral("41be"));
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));
}

// What the find bar takes is any text, the log Latin-1: a query with a
// character beyond Latin-1 selects nothing and says "no match", in text and
// hex display, however the log is full of the '?' such a character becomes
// elsewhere.
TEST_F(LogFindTest, ACharacterBeyondLatin1FindsNoMatchNotAQuestionMark) {
    m_log.setPlainText(QString::fromLatin1("? a?b ??\n\xE9t\xE9 3F"));
    m_log.OpenFind();
    const QString queries[] = {QStringLiteral("\u20ac"), QStringLiteral("a\u20acb"),
                               QStringLiteral("\u00e9t\u0113"), QStringLiteral("\U0001F642"),
                               QStringLiteral("\u0100\u0101")};
    for (const bool hex : {false, true}) {
        m_log.SetHexDisplay(hex);
        for (const QString& query : queries) {
            SCOPED_TRACE(query.toStdString() + (hex ? " (hex)" : ""));
            m_log.FindField().setText(query);
            Settle();
            EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));
            EXPECT_TRUE(Selected().isEmpty()) << Selected().toStdString();
            Key(Qt::Key_Return);
            Settle();
            EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));
            EXPECT_TRUE(Selected().isEmpty());
        }
    }
    // Its own Latin-1 characters it finds.
    m_log.SetHexDisplay(false);
    m_log.FindField().setText(QStringLiteral("\u00e9t\u00e9"));
    Settle();
    EXPECT_EQ(Selected(), QStringLiteral("\u00e9t\u00e9"));
}

TEST_F(LogFindTest, ALogOfManySlicesIsSearchedBetweenEventsAndTheWindowAnswersMeanwhile) {
    // A little more than two slices of text, the match at its very end.
    std::string text;
    while (text.size() < 2 * LogEdit::kFindSliceBytes + 1000) {
        text += "41 BE 42 BD 30 CF 0D F2 0A F5\n";
    }
    text += "needle";
    m_log.AppendLatin1(text);
    m_log.OpenFind();
    m_log.FindField().setText(QStringLiteral("needle"));
    EXPECT_TRUE(m_log.Searching()); // one slice looked at, the rest to come
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("searching..."));
    Settle();
    EXPECT_EQ(SelectionStart(), text.size() - 6);
    // The view moved to it.
    const auto top = static_cast<std::size_t>(m_log.verticalScrollBar()->value());
    const std::size_t line = m_log.Model().LineOf(SelectionStart());
    EXPECT_GE(line, top);
    EXPECT_LT(line, top + static_cast<std::size_t>(m_log.VisibleLines()));

    m_log.FindField().setText(QStringLiteral("haystack"));
    Settle();
    EXPECT_EQ(m_log.FindStatus(), QStringLiteral("no match"));
}

TEST_F(LogFindTest, MatchesInViewAreTintedReadablyInLightAndDarkAndTheCurrentOneIsSelected) {
    for (const QPalette& palette :
         {QPalette(QApplication::style()->standardPalette()), DarkPalette()}) {
        const QColor tint = LogEdit::MatchBackground(palette);
        EXPECT_NE(tint, palette.color(QPalette::Base));
        EXPECT_GE(ContrastRatio(tint, palette.color(QPalette::Text)), kReadableContrast);
        EXPECT_NE(tint, palette.color(QPalette::Highlight));
    }
    m_log.setPalette(DarkPalette());
    m_log.setPlainText(QStringLiteral("WWWW\n\nWWWW"));
    m_log.OpenFind();
    m_log.FindField().setText(QStringLiteral("wwww"));
    const QColor tint = LogEdit::MatchBackground(m_log.palette());
    const QColor selected = m_log.palette().color(QPalette::Highlight);
    const QImage image = m_log.viewport()->grab().toImage();
    // Count rows holding the tint and the selection's colour: the first line
    // is the current match, the third the other.
    int tinted = 0, highlighted = 0;
    for (int y = 0; y < image.height(); ++y) {
        bool t = false, h = false;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            t = t || c == tint;
            h = h || c == selected;
        }
        tinted += t ? 1 : 0;
        highlighted += h ? 1 : 0;
    }
    EXPECT_GT(tinted, 4);
    EXPECT_GT(highlighted, 4);
    m_log.CloseFind();
    const QImage closed = m_log.viewport()->grab().toImage();
    bool anyTint = false;
    for (int y = 0; y < closed.height() && !anyTint; ++y) {
        for (int x = 0; x < closed.width(); ++x) {
            anyTint = anyTint || closed.pixelColor(x, y) == tint;
        }
    }
    EXPECT_FALSE(anyTint); // no tint once the bar is closed
}

} // namespace
