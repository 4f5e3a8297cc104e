// Keeping the receive log through its context menu: Save Log As writes what
// the log holds, byte for byte; Capture to File writes what is appended from
// then on, as it comes, until unticked, the window closes or a write fails;
// Timestamps stamp received lines and chunks.

#include "ConsoleFixture.h"
#include "DarkPalette.h"

#include "console/WindowLook.h"
#include "toolkit/Contrast.h"

#include "../fileio/FileSizeLimit.h"
#include "../logmodel/SavedLogReader.h"

#include <QAbstractButton>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A menu item as shown: its text, and whether it is ticked and can be chosen.
struct Item {
    QString text;
    bool checked = false;
    bool enabled = true;
    bool operator==(const Item&) const = default;
};
void PrintTo(const Item& item, std::ostream* os) {
    *os << item.text.toStdString() << (item.checked ? " (ticked)" : "")
        << (item.enabled ? "" : " (disabled)");
}

enum class Open { RightClick, ShiftF10, MenuKey };

class LogKeepTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        const char* tz = std::getenv("TZ");
        m_savedTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        tzset();
        WriteProfile("COM=COM1\nBAUD=9600\n");
        StartKeeping();
    }
    void TearDown() override {
        ConsoleTest::TearDown();
        if (m_savedTz) {
            setenv("TZ", m_savedTz->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // The window, with the file dialog answered by m_choice and the clock at m_now.
    void StartKeeping() {
        Start();
        ASSERT_TRUE(theComm.IsOpen());
        Keeper().SetFileChooser([this](LogKeeper::FileQuestion question) {
            m_questions.push_back(question);
            return m_choice;
        });
        Keeper().SetClock([this] { return m_now; });
        if (m_dlg->Session().Packet()) {
            Click(IDC_PACKET); // every byte shown as it came (also when kept ticked)
        }
        m_pty.Read(SIZE_MAX, 50);
    }
    LogKeeper& Keeper() { return m_dlg->Keeper(); }
    LogEdit& LogView() { return m_dlg->Log(); }
    std::string LogBytes() { return std::string(LogView().Model().Text()); }

    void SetTime(int h, int m, int s, int ms) {
        using namespace std::chrono;
        m_now = system_clock::time_point(duration_cast<system_clock::duration>(
            hours(24 * 20000) + hours(h) + minutes(m) + seconds(s) + milliseconds(ms)));
    }
    // Received through the port, waiting until the log has grown by `shown` bytes.
    void Receive(const Bytes& bytes, std::size_t shown) {
        const std::size_t before = LogView().Length();
        m_pty.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return LogView().Length() >= before + shown; })) << LogBytes();
    }
    void Receive(const std::string& text, std::size_t shown) {
        Receive(Bytes(text.begin(), text.end()), shown);
    }

    // Opens the log's menu and chooses `choose` (nothing: closes it);
    // returns the items it showed.
    std::vector<Item> Menu(const QString& choose = {}, Open how = Open::RightClick) {
        std::vector<Item> shown;
        bool looked = false;
        QTimer::singleShot(50, [&] {
            looked = true;
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (popup == nullptr) {
                return;
            }
            QAction* chosen = nullptr;
            for (QAction* a : popup->actions()) {
                if (a->isSeparator()) {
                    continue;
                }
                shown.push_back({a->text(), a->isChecked(), a->isEnabled()});
                if (!choose.isEmpty() && a->text() == choose) {
                    chosen = a;
                }
            }
            if (chosen != nullptr) {
                popup->setActiveAction(chosen);
                QTest::keyClick(popup, Qt::Key_Return);
            } else {
                popup->close();
            }
        });
        LogEdit& log = LogView();
        if (how == Open::RightClick) {
            const QPoint at = log.viewport()->rect().center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, log.viewport()->mapToGlobal(at));
            QApplication::sendEvent(log.viewport(), &event);
        } else {
            log.setFocus();
            QTest::keyClick(&log, how == Open::MenuKey ? Qt::Key_Menu : Qt::Key_F10,
                            how == Open::MenuKey ? Qt::NoModifier : Qt::ShiftModifier);
        }
        EXPECT_TRUE(WaitUntil([&] { return looked; }));
        return shown;
    }
    bool CaptureTicked() {
        for (const Item& item : Menu()) {
            if (item.text == "Capture to &File...") {
                return item.checked;
            }
        }
        ADD_FAILURE() << "no capture item";
        return false;
    }

    // Answers the next question box with the button of `text`.
    void AnswerNextBox(const QString& text) {
        auto* poll = new QTimer(m_dlg.get());
        QObject::connect(poll, &QTimer::timeout, [poll, text, this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                return;
            }
            m_question = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (QString(button->text()).remove('&') == QString(text).remove('&')) {
                    button->click();
                }
            }
            poll->deleteLater();
            poll->stop();
        });
        poll->start(20);
    }

    // Descriptors of this process open on `path`.
    static int OpenCount(const fs::path& path) {
        int n = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (fs::read_symlink(fd.path(), ec) == path) {
                ++n;
            }
        }
        return n;
    }

    std::optional<std::string> m_savedTz;
    std::optional<fs::path> m_choice;
    std::vector<LogKeeper::FileQuestion> m_questions;
    std::chrono::system_clock::time_point m_now;
    QString m_question;
};

const std::vector<Item> kMenu = {
    {"Cu&t", false, false},
    {"&Copy", false, false},
    {"&Paste", false, false},
    {"Delete", false, false},
    {"Select All", false, true},
    {"Save Log &As...", false, true},
    {"Capture to &File...", false, true},
    {"Time&stamps", false, true},
    {"&Hex: Data Bytes Only", false, true},
    {"Check &Running Numbers", false, true},
};

TEST_F(LogKeepTest, TheLogsMenuOffersEditingAndKeepingByMouseAndKeyboard) {
    QApplication::clipboard()->clear();
    Receive(std::string("x"), 1);
    // The keys open the log's menu, even where the window has them as shortcuts.
    int windowShortcuts = 0;
    for (const QKeySequence& key :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* shortcut = new QShortcut(key, m_dlg.get());
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++windowShortcuts; });
    }
    for (const Open how : {Open::RightClick, Open::ShiftF10, Open::MenuKey}) {
        EXPECT_EQ(Menu({}, how), kMenu) << static_cast<int>(how);
    }
    EXPECT_EQ(windowShortcuts, 0);
    // The editing items still work from it.
    Menu("Select All");
    EXPECT_EQ(LogView().SelectedText(), "x");
    // An empty log has nothing to save.
    Click(IDC_CLEAR);
    std::vector<Item> empty = kMenu;
    empty[4].enabled = false;
    empty[5].enabled = false;
    EXPECT_EQ(Menu(), empty);
}

// The listener follows running numbers from the log's menu: ticked, kept
// for the next run, and each gap named on a line of its own in the log,
// which a saved log has as the screen shows it.
TEST_F(LogKeepTest, RunningNumbersAreFollowedFromTheLogsMenuAndGapsNamedInTheLog) {
    Menu("Check &Running Numbers");
    EXPECT_TRUE(m_dlg->Session().RunningNumberCheck());
    EXPECT_TRUE(Menu().at(9).checked);
    for (const char* line : {"ping 0001\r\n", "ping 0002\r\n", "ping 0005\r\n"}) {
        Receive(std::string(line), 10);
    }
    const std::string expected =
        "ping 0001\nping 0002\nping 0005\n## missing 0003, 0004 of \"ping\"\n";
    ASSERT_TRUE(WaitUntil([&] { return LogBytes() == expected; })) << LogBytes();
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->Status().FullText().contains("missing 2"); }))
        << m_dlg->Status().FullText().toStdString();
    const fs::path saved = m_dir / "numbers.txt";
    m_choice = saved;
    Keeper().SaveAs();
    EXPECT_EQ(ReadProfileText(saved), expected);

    Stop();
    EXPECT_NE(ReadProfileText().find("RunningNumbers=1"), std::string::npos) << ReadProfileText();
    StartKeeping();
    EXPECT_TRUE(m_dlg->Session().RunningNumberCheck());
    Menu("Check &Running Numbers");
    EXPECT_FALSE(m_dlg->Session().RunningNumberCheck());
    Stop();
    StartKeeping();
    EXPECT_FALSE(m_dlg->Session().RunningNumberCheck());
}

TEST_F(LogKeepTest, SaveWritesExactlyTheLogsBytesAsTextOrAsHex) {
    Bytes all;
    for (int i = 0; i < 256; ++i) {
        all.push_back(static_cast<std::uint8_t>(i));
    }
    // Text: NUL left out, CR and LF each a line end, every other byte itself.
    std::string text;
    for (int i = 1; i < 256; ++i) {
        text.push_back(i == '\r' ? '\n' : static_cast<char>(i));
    }
    Receive(all, text.size());
    ASSERT_EQ(LogBytes(), text);
    const fs::path path = m_dir / "log.txt";
    m_choice = path;
    Menu("Save Log &As...");
    EXPECT_EQ(m_questions, std::vector{LogKeeper::FileQuestion::SaveLog});
    EXPECT_EQ(ReadProfileText(path), text);

    // Hex, saved over the first file.
    Click(IDC_CLEAR);
    Click(IDC_BINARY);
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        static const char digits[] = "0123456789ABCDEF";
        hex += {digits[i >> 4], digits[i & 15], ' '};
    }
    Receive(all, hex.size());
    ASSERT_EQ(LogBytes(), hex);
    Menu("Save Log &As...");
    EXPECT_EQ(ReadProfileText(path), hex);
    EXPECT_TRUE(m_boxes.empty());

    // Cancelled: nothing written.
    m_choice.reset();
    Receive(std::string("more"), 12);
    Menu("Save Log &As...");
    EXPECT_EQ(ReadProfileText(path), hex);
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(LogKeepTest, ASaveThatFailsSaysWhereAndWhy) {
    Receive(std::string("keep me\r\n"), 8);
    const fs::path file = m_dir / "file";
    std::ofstream(file) << "x";
    fs::create_directory(m_dir / "folder");
    struct Case {
        fs::path path;
        const char* reason;
    };
    std::vector<Case> cases = {
        {m_dir / "missing" / "log.txt",
         "no new file can be made in its folder (No such file or directory)"},
        {file / "log.txt", "no new file can be made in its folder (Not a directory)"},
        {m_dir / "folder", "not a regular file"},
    };
    // A folder without write permission stops anyone but root.
    if (::geteuid() != 0) {
        fs::create_directory(m_dir / "readonly");
        ::chmod((m_dir / "readonly").c_str(), 0555);
        cases.push_back({m_dir / "readonly" / "log.txt",
                         "no new file can be made in its folder (Permission denied)"});
    }
    for (const Case& c : cases) {
        m_boxes.clear();
        m_choice = c.path;
        Menu("Save Log &As...");
        ASSERT_EQ(m_boxes.size(), 1u) << c.path;
        EXPECT_EQ(m_boxes[0], QStringLiteral("The log was not saved.\r\n") +
                                  QString::fromStdString(c.path.string()) + ": " + c.reason);
    }
    EXPECT_EQ(ReadProfileText(file), "x");
    EXPECT_EQ(LogBytes(), "keep me\n");
}

TEST_F(LogKeepTest, CaptureGetsWhatIsAppendedFromThenOnAsItComesUntilStopped) {
    Receive(std::string("before\r\n"), 7);
    const fs::path path = m_dir / "capture.txt";
    m_choice = path;
    Menu("Capture to &File...");
    ASSERT_TRUE(Keeper().Capturing());
    EXPECT_EQ(m_questions, std::vector{LogKeeper::FileQuestion::Capture});
    EXPECT_TRUE(CaptureTicked());
    EXPECT_EQ(ReadProfileText(path), "");

    // Received bytes, echoes and lines from anywhere, as the log shows them;
    // each in the file as soon as it is shown.
    std::string expected;
    Receive(std::string("rx\r"), 3);
    expected += "rx\n";
    EXPECT_EQ(ReadProfileText(path), expected);
    Receive(std::string("\nline"), 4); // the LF finishes the CR's line end
    expected += "line";
    EXPECT_EQ(ReadProfileText(path), expected);
    for (int i = 0; i < 2000; ++i) {
        m_dlg->AppendToLog(QString("\r\nappend %1").arg(i));
        expected += "\nappend " + std::to_string(i);
    }
    EXPECT_EQ(ReadProfileText(path), expected);
    EXPECT_EQ(LogBytes(), "before\n" + expected);

    // Chosen again: stopped and closed; later lines stay out.
    Menu("Capture to &File...");
    EXPECT_FALSE(Keeper().Capturing());
    EXPECT_FALSE(CaptureTicked());
    EXPECT_EQ(OpenCount(path), 0);
    m_dlg->AppendToLog("after");
    EXPECT_EQ(ReadProfileText(path), expected);
    EXPECT_TRUE(m_boxes.empty());
}

// A sent message echoed into the log is drawn apart and, in a capture and
// a saved log, each of its lines starts with "TX> "; an echo amid a
// received line takes a line of its own, and received lines stay as they are.
TEST_F(LogKeepTest, EchoedLinesAreMarkedInACaptureAndInASavedLog) {
    Receive(std::string("before\r\n"), 7);
    const fs::path capture = m_dir / "capture.txt";
    m_choice = capture;
    Menu("Capture to &File...");
    ASSERT_TRUE(Keeper().Capturing());

    Receive(std::string("Hel"), 3);
    Click(IDC_ECHO);
    QTest::mouseClick(&m_dlg->TextField(), Qt::LeftButton);
    QTest::keyClicks(&m_dlg->TextField(), "Hi");
    ClickSend();
    m_pty.Read(SIZE_MAX, 50);
    Receive(std::string("lo\r\n"), 3);
    // On screen the echo has a line of its own, and its own range.
    ASSERT_EQ(LogBytes(), "before\nHel\nHi\nlo\n");
    ASSERT_EQ(LogView().Model().EchoRanges().size(), 1U);
    const auto [from, to] = LogView().Model().EchoRanges()[0];
    EXPECT_EQ(LogView().Model().Text(from, to), "Hi\n");

    const std::string marked = "Hel\nTX> Hi\nlo\n";
    EXPECT_EQ(ReadProfileText(capture), marked);
    const fs::path saved = m_dir / "saved.txt";
    m_choice = saved;
    Menu("Save Log &As...");
    EXPECT_EQ(ReadProfileText(saved), "before\n" + marked);
    EXPECT_TRUE(m_boxes.empty());
}

// SEND's echo on screen: a line of its own after a part-line, ended whatever
// the line end, hex spaced as received hex is, stamped as received lines are
// when stamps are on; what arrives next starts a line of its own.
TEST_F(LogKeepTest, AnEchoTakesLinesOfItsOwnStampedAsReceivedLinesAre) {
    struct Case {
        const char* what;
        LineEnd lineEnd;
        bool hexField;
        bool stamps;
        const char* before; // received before the send
        const char* shown;  // the log then
        const char* typed;
        std::string log; // once "lo\r\n" was received after the send
    };
    const Case cases[] = {
        {"text after a part-line", LineEnd::CrLf, false, false, "Hel", "Hel", "hello",
         "Hel\nhello\nlo\n"},
        {"no line end", LineEnd::None, false, false, "", "", "Hi", "Hi\nlo\n"},
        {"CR", LineEnd::Cr, false, false, "x\r\n", "x\n", "Hi", "x\nHi\nlo\n"},
        {"hex", LineEnd::CrLf, true, false, "41", "41", "4869", "41\n48 69 \nlo\n"},
        {"stamped text", LineEnd::Lf, false, true, "ab", "[01:02:03.004] ab", "Hi",
         "[01:02:03.004] ab\n[01:02:03.005] Hi\n[01:02:03.006] lo\n"},
        {"stamped hex", LineEnd::CrLf, true, true, "", "", "0d0a",
         "[01:02:03.005] 0D 0A \n[01:02:03.006] lo\n"},
    };
    Click(IDC_ECHO);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Click(IDC_CLEAR);
        ChooseLineEnd(c.lineEnd);
        Keeper().SetTimestamps(c.stamps);
        SetTime(1, 2, 3, 4);
        m_pty.Write(Bytes(c.before, c.before + std::strlen(c.before)));
        ASSERT_TRUE(WaitUntil([&] { return LogBytes() == c.shown; })) << LogBytes();
        QLineEdit& field = c.hexField ? static_cast<QLineEdit&>(m_dlg->HexField())
                                      : static_cast<QLineEdit&>(m_dlg->TextField());
        QTest::mouseClick(&field, Qt::LeftButton);
        field.selectAll();
        QTest::keyClicks(&field, c.typed);
        SetTime(1, 2, 3, 5);
        ClickSend();
        m_pty.Read(SIZE_MAX, 50);
        SetTime(1, 2, 3, 6);
        m_pty.Write(Bytes{'l', 'o', '\r', '\n'});
        ASSERT_TRUE(WaitUntil([&] { return LogBytes() == c.log; })) << LogBytes();
    }
}

// The log on screen, a capture running from its start and Save Log As at its
// end hold the same lines, each sent or heard as it was: read back by the
// file format's rules, both files give the screen's lines. A mix of
// part-lines, echoes of text, hex and a file, LineEnd None, stamps on and
// off, text and hex display, and heard lines that start with the mark.
TEST_F(LogKeepTest, TheScreenSaveLogAsAndACaptureAgreeLineForLine) {
    const fs::path capture = m_dir / "capture.txt";
    m_choice = capture;
    Menu("Capture to &File...");
    ASSERT_TRUE(Keeper().Capturing());
    Click(IDC_ECHO);
    const auto hear = [&](const Bytes& bytes, const std::string& shownEnd) {
        m_pty.Write(bytes);
        ASSERT_TRUE(WaitUntil([&] { return LogBytes().ends_with(shownEnd); })) << LogBytes();
    };
    const auto hearText = [&](const std::string& text, const std::string& shownEnd) {
        hear(Bytes(text.begin(), text.end()), shownEnd);
    };
    const auto send = [&](QLineEdit& field, const char* typed) {
        QTest::mouseClick(&field, Qt::LeftButton);
        field.selectAll();
        QTest::keyClicks(&field, typed);
        ClickSend();
        m_pty.Read(SIZE_MAX, 50);
    };
    QLineEdit& text = m_dlg->TextField();
    QLineEdit& hex = m_dlg->HexField();

    hearText("Hel", "Hel");
    send(text, "hello");
    hearText("lo\r\nTX> not sent\r\n", "not sent\n");
    ChooseLineEnd(LineEnd::None);
    send(text, "a");
    send(text, "a");
    send(hex, "4869");
    hearText("TX>\\ x\r\n", "x\n");
    ChooseLineEnd(LineEnd::Lf);
    Keeper().SetTimestamps(true);
    SetTime(9, 0, 0, 1);
    hearText("ab", "ab");
    SetTime(9, 0, 0, 2);
    send(text, "Hi");
    SetTime(9, 0, 0, 3);
    hearText("c\r\n", "c\n");
    Click(IDC_BINARY);
    SetTime(9, 0, 0, 4);
    hear({0x41}, "41 \n");
    SetTime(9, 0, 0, 5);
    send(hex, "0d0a");
    SetTime(9, 0, 0, 6);
    hear({0x43}, "43 \n");
    const fs::path file = m_dir / "piece.txt";
    std::ofstream(file, std::ios::binary) << "f\r\n";
    SetTime(9, 0, 0, 7);
    ASSERT_TRUE(m_dlg->SendFile(file));
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->JobRunning(); }));
    m_pty.Read(SIZE_MAX, 50);
    Click(IDC_BINARY);
    Keeper().SetTimestamps(false);
    hearText("end", "end");

    const std::vector<SavedLine> expected = {
        {false, "Hel"},
        {true, "hello"},
        {false, "lo"},
        {false, "TX> not sent"},
        {true, "a"},
        {true, "a"},
        {true, "48 69 "},
        {false, "TX>\\ x"},
        {false, "[09:00:00.001] ab"},
        {true, "[09:00:00.002] Hi"},
        {false, "[09:00:00.003] c"},
        {false, "[09:00:00.004] 41 "},
        {true, "[09:00:00.005] 0D 0A "},
        {false, "[09:00:00.006] 43 "},
        {true, "[09:00:00.007] 66 0D 0A "},
        {false, "end"},
    };
    ASSERT_EQ(LogLines(LogView().Model()), expected);
    const fs::path saved = m_dir / "saved.txt";
    m_choice = saved;
    Menu("Save Log &As...");
    EXPECT_EQ(ReadSavedLog(ReadProfileText(saved)), expected);
    EXPECT_EQ(ReadSavedLog(ReadProfileText(capture)), expected);
    EXPECT_EQ(ReadProfileText(capture), ReadProfileText(saved));
    EXPECT_TRUE(m_boxes.empty());
}

// The echo's colour reads on the log's ground at 4.5:1 or more, in a light
// and a dark palette, with reception on and OFF, and is not the received
// text's colour.
TEST(EchoColour, ReadsOnTheLogInLightAndDarkPalettesAndStandsApart) {
    for (const auto& [name, palette] :
         {std::pair{"light", QApplication::style()->standardPalette()},
          std::pair{"dark", DarkPalette()}}) {
        for (const bool off : {false, true}) {
            const LogColours colours = LogColoursFor(palette, off);
            SCOPED_TRACE(std::string(name) + (off ? " off" : " on"));
            EXPECT_GE(ContrastRatio(colours.echo, colours.base), kReadableContrast);
            EXPECT_NE(colours.echo, colours.text);
            // Told apart from the received text by its hue, not only by its
            // shade: far round the colour circle from the blue, and plainly
            // coloured beside the grey text of OFF.
            const std::string both =
                colours.echo.name().toStdString() + " vs " + colours.text.name().toStdString();
            if (colours.text.hsvHue() < 0) {
                EXPECT_GE(colours.echo.hsvSaturation(), 50) << both;
            } else {
                const int d = std::abs(colours.echo.hsvHue() - colours.text.hsvHue());
                EXPECT_GT(std::min(d, 360 - d), 60) << both;
            }
        }
    }
}

TEST_F(LogKeepTest, ClosingTheWindowEndsTheCapture) {
    const fs::path path = m_dir / "capture.txt";
    m_choice = path;
    Menu("Capture to &File...");
    ASSERT_TRUE(Keeper().Capturing());
    m_dlg->AppendToLog("last\r\n");
    EXPECT_EQ(OpenCount(path), 1);
    m_dlg->close(); // the close box
    EXPECT_EQ(OpenCount(path), 0);
    Stop();
    EXPECT_EQ(ReadProfileText(path), "last\n");
}

TEST_F(LogKeepTest, AnExistingFileIsAppendedToReplacedOrLeftAlone) {
    const fs::path path = m_dir / "capture.txt";
    m_choice = path;
    struct Case {
        const char* answer;
        bool capturing;
        const char* file; // after "new" was appended to the log
    };
    const Case cases[] = {
        {"Cancel", false, "old\n"},
        {"&Append", true, "old\nnew"},
        {"&Replace", true, "new"},
    };
    for (const Case& c : cases) {
        std::ofstream(path) << "old\n";
        m_question.clear();
        AnswerNextBox(c.answer);
        Menu("Capture to &File...");
        EXPECT_EQ(m_question, QString::fromStdString(path.string()) +
                                  " is already there.\nAdd the capture at its end, or replace "
                                  "what it holds?");
        EXPECT_EQ(Keeper().Capturing(), c.capturing) << c.answer;
        m_dlg->AppendToLog("new");
        EXPECT_EQ(ReadProfileText(path), c.file) << c.answer;
        Keeper().StopCapture();
    }
    EXPECT_TRUE(m_boxes.empty());

    // What is no regular file is refused, without a question and without waiting
    // for a reader.
    const fs::path fifo = m_dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& target : {fifo, fs::path("/dev/null"), m_dir}) {
        m_boxes.clear();
        m_choice = target;
        Menu("Capture to &File...");
        EXPECT_FALSE(Keeper().Capturing());
        ASSERT_EQ(m_boxes.size(), 1u) << target;
        EXPECT_EQ(m_boxes[0], QStringLiteral("The capture was not started.\r\n") +
                                  QString::fromStdString(target.string()) + ": not a regular file");
    }
}

TEST_F(LogKeepTest, AWriteThatFailsStopsTheCaptureAndIsReportedOnce) {
    const fs::path path = m_dir / "capture.txt";
    m_choice = path;
    Menu("Capture to &File...");
    ASSERT_TRUE(Keeper().Capturing());
    {
        const FileSizeLimit full(10); // the disk fills up at 10 bytes
        ASSERT_TRUE(full.Ok());
        for (int i = 0; i < 5; ++i) {
            m_dlg->AppendToLog("1234\r\n");
        }
    }
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0],
              QStringLiteral("The capture stopped: the file could not be written.\r\n") +
                  QString::fromStdString(path.string()) +
                  ": File too large\r\nWhat came before is in the file.");
    EXPECT_FALSE(Keeper().Capturing());
    EXPECT_FALSE(CaptureTicked());
    EXPECT_EQ(OpenCount(path), 0);
    // What fitted is there; the log itself lost nothing.
    EXPECT_EQ(ReadProfileText(path), "1234\n1234\n");
    EXPECT_EQ(LogBytes(), "1234\n1234\n1234\n1234\n1234\n");
}

TEST_F(LogKeepTest, TimestampsStampReceivedLinesAndHexChunksAndAreRemembered) {
    Menu("Time&stamps");
    EXPECT_TRUE(Keeper().Timestamps());
    const fs::path path = m_dir / "capture.txt";
    m_choice = path;
    Menu("Capture to &File...");

    // A line in three reads has the stamp of its first; the LF of a CR LF
    // cut between reads starts no line.
    SetTime(14, 3, 7, 123);
    Receive(std::string("ab"), 2);
    SetTime(14, 3, 7, 200);
    Receive(std::string("c\r"), 2);
    SetTime(14, 3, 8, 5);
    Receive(std::string("\nde\n"), 3);
    // Text the log is given other than by a read: no stamp.
    m_dlg->AppendToLog("sent\r\n");
    // Hex: each read a line of its own.
    Click(IDC_BINARY);
    SetTime(23, 59, 59, 999);
    Receive(Bytes{0x41, 0x0D}, 6);
    SetTime(0, 0, 0, 0);
    Receive(Bytes{0x0A}, 3);
    const std::string expected = "[14:03:07.123] abc\n"
                                 "[14:03:08.005] de\n"
                                 "sent\n"
                                 "[23:59:59.999] 41 0D \n"
                                 "[00:00:00.000] 0A \n";
    ASSERT_TRUE(WaitUntil([&] { return LogBytes() == expected; })) << LogBytes();
    EXPECT_EQ(ReadProfileText(path), expected);

    // Kept for the next run, in a section of its own.
    Stop();
    EXPECT_NE(ReadProfileText().find("[Log]\nTimestamps=1\n"), std::string::npos)
        << ReadProfileText();
    StartKeeping();
    EXPECT_TRUE(Keeper().Timestamps());
    EXPECT_EQ(Menu().at(7), (Item{"Time&stamps", true, true}));
    Menu("Time&stamps");
    EXPECT_FALSE(Keeper().Timestamps());
    ASSERT_TRUE(m_dlg->Session().Hex()); // kept too
    Click(IDC_BINARY);
    Receive(std::string("plain\r\n"), 6);
    EXPECT_EQ(LogBytes(), "plain\n");
    Stop();
    EXPECT_NE(ReadProfileText().find("Timestamps=0"), std::string::npos);
    EXPECT_NE(ReadProfileText().find("[Sondrel]\nCOM=COM1\nBAUD=9600\n"), std::string::npos)
        << ReadProfileText();
}

// Hex display of frames shows data and complement pairs, or with the log's
// choice (kept in the profile) the data bytes only, and find matches the
// bytes as shown. A switch of BINARY or of the choice starts a line, and a
// frame that was coming at the switch shows whole in the display chosen.
TEST_F(LogKeepTest, HexShowsPairsOrDataBytesOnlyAndFindsTheBytesAsShown) {
    Click(IDC_PACKET); // frames again
    const Bytes hi = {0x55, 0xFF, 0xAA, 0xAA, 0x02, 0xFD, 'H', 0xB7, 'i', 0x96};
    Receive(hi, 2);
    ASSERT_EQ(LogBytes(), "Hi");
    // Half a frame, BINARY, the rest: a line of its own, the frame whole in hex.
    const std::size_t before = m_dlg->Session().Counters().bytes;
    m_pty.Write(Bytes(hi.begin(), hi.begin() + 7));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Session().Counters().bytes == before + 7; }));
    Click(IDC_BINARY);
    Receive(Bytes(hi.begin() + 7, hi.end()), 12);
    EXPECT_EQ(LogBytes(), "Hi\n48 B7 69 96 ");

    EXPECT_EQ(Menu().at(8), (Item{"&Hex: Data Bytes Only", false, true}));
    Menu("&Hex: Data Bytes Only");
    EXPECT_TRUE(Keeper().HexDataOnly());
    Receive(hi, 6);
    Receive(hi, 6);
    const std::string shown = "Hi\n48 B7 69 96 \n48 69 48 69 ";
    ASSERT_EQ(LogBytes(), shown);
    // Found as shown: pairs where pairs are shown, data bytes side by side
    // where they are.
    LogEdit& log = LogView();
    log.OpenFind();
    const std::size_t dataLine = shown.rfind('\n');
    for (const auto& [query, found, where] :
         {std::tuple{"48b7", "48 B7", std::size_t{3}}, std::tuple{"6948", "69 48", dataLine + 4},
          std::tuple{"48 69 48", "48 69 48", dataLine + 1}}) {
        log.FindField().setText(QString::fromLatin1(query));
        EXPECT_EQ(log.Model().SelectedText(), found) << query;
        EXPECT_EQ(log.Model().Selection().first, where) << query;
    }
    log.CloseFind();

    // Remembered for the next run, and shown so from its start.
    Stop();
    EXPECT_NE(ReadProfileText().find("HexDataOnly=1"), std::string::npos) << ReadProfileText();
    StartKeeping();
    EXPECT_TRUE(Keeper().HexDataOnly());
    EXPECT_EQ(Menu().at(8), (Item{"&Hex: Data Bytes Only", true, true}));
    Click(IDC_PACKET);
    ASSERT_TRUE(m_dlg->Session().Hex()); // kept too
    Receive(hi, 6);
    EXPECT_EQ(LogBytes(), "48 69 ");
    Menu("&Hex: Data Bytes Only");
    Receive(hi, 12);
    EXPECT_EQ(LogBytes(), "48 69 \n48 B7 69 96 ");
    Stop();
    EXPECT_NE(ReadProfileText().find("HexDataOnly=0"), std::string::npos) << ReadProfileText();
}

TEST_F(LogKeepTest, TimestampedHexFramesTakeALineEachHoweverTheReadsCutThem) {
    Menu("Time&stamps");
    Click(IDC_PACKET); // frames again
    Click(IDC_BINARY);
    // "AB" cut after its first data byte and complement; "C" whole after it.
    // A frame shows once it has ended, stamped with the read it began in.
    SetTime(10, 0, 0, 0);
    const Bytes first = {0x55, 0xAA, 0xAA, 0x02, 0xFD, 0x41, 0xBE};
    m_pty.Write(first);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Session().Counters().bytes == first.size(); }));
    EXPECT_EQ(LogBytes(), "");
    SetTime(10, 0, 0, 100);
    Receive(Bytes{0x42, 0xBD, 0x13, 0xAA, 0xAA, 0x01, 0xFE, 0x43, 0xBC}, 15 + 12 + 15 + 7);
    const std::string expected = "[10:00:00.000] 41 BE 42 BD \n"
                                 "[10:00:00.100] 43 BC \n";
    ASSERT_TRUE(WaitUntil([&] { return LogBytes() == expected; })) << LogBytes();

    // Without stamps the frames run on as one stream.
    Menu("Time&stamps");
    Receive(Bytes{0xAA, 0xAA, 0x01, 0xFE, 0x44, 0xBB, 0xAA, 0xAA, 0x01, 0xFE, 0x45, 0xBA}, 12);
    EXPECT_EQ(LogBytes(), expected + "44 BB 45 BA ");
}

} // namespace
