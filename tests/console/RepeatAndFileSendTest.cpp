// The window's repeat and file send on the scripted board: SEND reads STOP
// and stops after the message in flight, the window answers keys while it
// repeats, SETUP and INFO wait, the progress, a too-short interval, a lost
// port, and the files it refuses or asks about first.

#include "ConsoleFixture.h"
#include "FakeBoard.h"

#include "console/RepeatDialog.h"
#include "console/logic/RunningNumber.h"
#include "link/FrameEncoder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimer>

#include <fstream>
#include <string>
#include <vector>

namespace {

class SendToolsTest : public ConsoleTest {
protected:
    SendToolsTest() : ConsoleTest(std::make_unique<FakeBoard>()) {}
    void SetUp() override {
        ConsoleTest::SetUp();
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
        WriteProfile("COM=COM1\nBAUD=115200\n", "/fake/board1");
        Start();
        ASSERT_TRUE(theComm.IsOpen());
        m_board->ClearEvents();
    }
    QAbstractButton* Button(int id) const {
        return qobject_cast<QAbstractButton*>(m_dlg->GetDlgItem(id));
    }
    void SetText(const char* text) {
        m_dlg->TextField().setFocus();
        m_dlg->TextField().setText(QString::fromLatin1(text));
    }
    bool WaitForEnd(int ms = 20000) const {
        return WaitUntil([&] { return !m_dlg->JobRunning(); }, ms);
    }
    std::size_t Writes() const {
        const auto names = m_board->Names();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), "write"));
    }
    FakeBoard* m_board = nullptr;
};

TEST_F(SendToolsTest, RepeatShowsStopAndProgressAndTheWindowAnswersMeanwhile) {
    SetText("Hi");
    QTest::mouseClick(Button(IDC_ECHO), Qt::LeftButton);
    const auto interval = LongestTurnaround(9, Framing::Framed, 115200);
    ASSERT_TRUE(m_dlg->StartRepeat({.intervalMs = static_cast<std::uint32_t>(interval.count()),
                                    .count = 5,
                                    .runningNumber = true}));
    ASSERT_TRUE(m_dlg->JobRunning());
    EXPECT_EQ(Button(IDC_SEND)->text(), "&STOP");
    EXPECT_FALSE(m_dlg->GetDlgItem(IDC_SETUP)->isEnabled());
    EXPECT_FALSE(m_dlg->GetDlgItem(IDC_INFO)->isEnabled());
    // Keys typed while it repeats reach the field; SETUP does not open.
    QTest::keyClicks(&m_dlg->TextField(), "!");
    EXPECT_EQ(m_dlg->TextField().text(), "Hi!");
    m_dlg->OnSetup();
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->Job()->CurrentProgress().sent == 2; }));
    // The count shows in the status line (a few times a second at most).
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->Status().FullText().contains(" of 5"); }));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(Button(IDC_SEND)->text(), "&SEND") << "its key back";
    EXPECT_FALSE(m_dlg->Status().FullText().contains("sent"));
    EXPECT_TRUE(m_dlg->GetDlgItem(IDC_SETUP)->isEnabled());

    Bytes expected;
    QString echo;
    for (int k = 1; k <= 5; ++k) {
        const std::string text = WithRunningNumber("Hi", static_cast<std::uint32_t>(k)) + "\r\n";
        const Bytes frame = BuildFrame(Bytes(text.begin(), text.end()), 115200);
        expected.insert(expected.end(), frame.begin(), frame.end());
        echo +=
            QString::fromStdString(WithRunningNumber("Hi", static_cast<std::uint32_t>(k))) + "\n";
    }
    EXPECT_EQ(m_board->OnAir(), expected);
    EXPECT_TRUE(m_board->Dropped().empty());
    EXPECT_EQ(m_dlg->Log().toPlainText(), echo);
    // Told apart from what arrives, as SEND's echo is (colour, "TX> " when saved).
    const LogModel& log = m_dlg->Log().Model();
    EXPECT_EQ(log.EchoRanges(), (std::vector<LogModel::Range>{{0, log.Length()}}));
    EXPECT_EQ(theComm.m_bRts, 1);
}

// Esc stops a repeat from whichever control has the focus, the fields that
// keep Esc to themselves included, after the message in flight.
TEST_F(SendToolsTest, EscStopsTheRepeatFromEveryControl) {
    for (const int id : {IDC_EDIT_TEXT, IDC_EDIT_BIN, IDC_EDIT_RECV, IDC_SEND, IDC_PACKET, IDC_ECHO,
                         IDC_BINARY, IDC_OFF, IDC_CLEAR, IDOK}) {
        SCOPED_TRACE(id);
        SetText("Hi");
        m_board->ClearEvents();
        ASSERT_TRUE(m_dlg->StartRepeat({.intervalMs = 60000, .count = 0, .runningNumber = false}));
        QWidget* control = m_dlg->GetDlgItem(id);
        ASSERT_NE(control, nullptr);
        control->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return control->hasFocus(); }));
        QTest::keyClick(control, Qt::Key_Escape);
        ASSERT_TRUE(WaitForEnd(5000));
        EXPECT_EQ(Writes(), 1U);
        EXPECT_EQ(theComm.m_bRts, 1);
        EXPECT_TRUE(m_dlg->isVisible()) << "Esc does not end the console";
    }
    // With nothing running, Esc in a field does nothing at all.
    m_dlg->TextField().setFocus();
    QTest::keyClick(&m_dlg->TextField(), Qt::Key_Escape);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->TextField().text(), "Hi");
}

TEST_F(SendToolsTest, SendStopsTheRepeatAfterTheMessageInFlight) {
    SetText("Hi");
    ASSERT_TRUE(m_dlg->StartRepeat({.intervalMs = 150, .count = 0, .runningNumber = false}));
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->IsSending(); }));
    QTest::mouseClick(Button(IDC_SEND), Qt::LeftButton);
    ASSERT_TRUE(WaitForEnd(3000));
    EXPECT_EQ(Writes(), 1U);
    const std::string hi = "Hi\r\n";
    EXPECT_EQ(m_board->OnAir(), BuildFrame(Bytes(hi.begin(), hi.end()), 115200));
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(SendToolsTest, ATooShortIntervalIsRefusedNamingTheShortest) {
    SetText("Hi");
    EXPECT_FALSE(m_dlg->StartRepeat({.intervalMs = 50, .count = 100, .runningNumber = false}));
    EXPECT_FALSE(m_dlg->JobRunning());
    ASSERT_EQ(m_boxes.size(), 1U);
    EXPECT_TRUE(m_boxes[0].contains("every 99 ms")) << m_boxes[0].toStdString();
    EXPECT_TRUE(m_board->Names().empty());
}

// A numbered text repeat carries the number and the line end in its frame:
// up to 255 bytes in all it goes, one more is refused before anything is
// sent (never a frame whose length byte wraps).
TEST_F(SendToolsTest, ANumberedRepeatLongerThanAFrameIsRefused) {
    m_dlg->ApplyMaxBytes(253);
    for (const std::size_t textBytes : {248U, 249U, 253U}) {
        m_boxes.clear();
        m_board->ClearEvents();
        const std::string text(textBytes, 'x');
        SetText(text.c_str());
        const std::size_t data = textBytes + 5 + 2; // " 0001" and CR LF
        const auto interval = LongestTurnaround(data, Framing::Framed, 115200);
        const bool started =
            m_dlg->StartRepeat({.intervalMs = static_cast<std::uint32_t>(interval.count()),
                                .count = 1,
                                .runningNumber = true});
        if (data <= kMaxFrameData) {
            ASSERT_TRUE(started) << data;
            ASSERT_TRUE(WaitForEnd()) << data;
            const std::string sent = WithRunningNumber(text, 1) + "\r\n";
            EXPECT_EQ(m_board->OnAir(), BuildFrame(Bytes(sent.begin(), sent.end()), 115200));
            EXPECT_TRUE(m_boxes.empty()) << data;
        } else {
            EXPECT_FALSE(started) << data;
            EXPECT_FALSE(m_dlg->JobRunning());
            ASSERT_EQ(m_boxes.size(), 1U) << data;
            EXPECT_TRUE(m_boxes[0].contains(QString::number(data))) << m_boxes[0].toStdString();
            EXPECT_TRUE(m_board->Names().empty()) << data;
        }
    }
}

// With nothing in the fields, Repeat says so (from the menu without opening
// its dialog) and nothing starts.
TEST_F(SendToolsTest, RepeatWithEmptyFieldsSaysThereIsNothingToRepeat) {
    SetText("");
    m_dlg->OnRepeat(); // a dialog would wait here for an answer
    EXPECT_FALSE(m_dlg->StartRepeat({.intervalMs = 1000, .count = 0, .runningNumber = false}));
    EXPECT_FALSE(m_dlg->JobRunning());
    ASSERT_EQ(m_boxes.size(), 2U);
    for (const QString& box : m_boxes) {
        EXPECT_TRUE(box.contains("no message to repeat")) << box.toStdString();
    }
    EXPECT_TRUE(m_board->Names().empty());
}

// A file sent below the board's pulse-width limits gets SEND's warning, once.
TEST_F(SendToolsTest, AFileSendAtALowRateIsWarnedOnce) {
    theComm.SetBaudRate(110);
    const auto path = m_dir / "small.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(m_dlg->SendFile(path));
        QTest::mouseClick(Button(IDC_SEND), Qt::LeftButton); // STOP
        ASSERT_TRUE(WaitForEnd());
    }
    ASSERT_EQ(m_boxes.size(), 1U);
    EXPECT_EQ(m_boxes[0].toStdString(), std::string(kLowBaudWarning));
}

TEST_F(SendToolsTest, TheDialogsRunningNumberAlsoHasWhatArrivesChecked) {
    SetText("Hi");
    ASSERT_FALSE(m_dlg->Session().RunningNumberCheck());
    bool answered = false;
    QTimer::singleShot(0, [&] {
        if (auto* dialog = dynamic_cast<RepeatDialog*>(QApplication::activeModalWidget())) {
            dialog->IntervalBox()->setValue(200);
            dialog->CountBox()->setValue(2);
            dialog->RunningNumberBox()->setChecked(true);
            answered = true;
            dialog->accept();
        }
    });
    m_dlg->OnRepeat();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(m_dlg->Session().RunningNumberCheck());
    EXPECT_TRUE(m_dlg->Status().FullText().contains("missing 0"))
        << m_dlg->Status().FullText().toStdString();
    EXPECT_NE(ReadProfileText().find("RunningNumber=1"), std::string::npos);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_dlg->Job()->CurrentProgress().sent, 2U);
}

TEST_F(SendToolsTest, RepeatIsOpenedFilledInAndStartedByKeysAlone) {
    SetText("Hi");
    bool typed = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<RepeatDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            return;
        }
        // The interval first, then Tab to the count and the tick box, Enter.
        const auto focused = [dialog] { return dialog->focusWidget(); };
        const auto keys = [&](const char* text) {
            QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(focused(), text);
        };
        if (focused() == nullptr) {
            return;
        }
        keys("250");
        QTest::keyClick(focused(), Qt::Key_Tab);
        keys("3");
        QTest::keyClick(focused(), Qt::Key_Tab);
        QTest::keyClick(focused(), Qt::Key_Space);
        typed = true;
        QTest::keyClick(focused(), Qt::Key_Return);
    });
    QTest::keyClick(&m_dlg->TextField(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(typed) << "Ctrl+R opened no Repeat dialog";
    ASSERT_TRUE(m_dlg->JobRunning());
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_dlg->Job()->CurrentProgress().sent, 3U);
    const std::string profile = ReadProfileText();
    EXPECT_NE(profile.find("Interval=250"), std::string::npos) << profile;
    EXPECT_NE(profile.find("RunningNumber=1"), std::string::npos) << profile;
}

// A lost port ends a repeat or a file send before its box shows: the box
// finds SEND back and SETUP usable, and says how far the job got.
class LostPortJobTest : public SendToolsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostPortJobTest, EndsTheJobBeforeTheBoxWhichSaysHowFarItGot) {
    const bool file = GetParam();
    QString captionAtBox;
    bool setupAtBox = false;
    m_dlg->SetMessageBoxHook([&](const QString& text) {
        m_boxes.push_back(text);
        captionAtBox = Button(IDC_SEND)->text();
        setupAtBox = m_dlg->GetDlgItem(IDC_SETUP)->isEnabled();
    });
    if (file) {
        const auto path = m_dir / "hundred.bin";
        std::ofstream(path, std::ios::binary) << std::string(100 * 20, 'f');
        ASSERT_TRUE(m_dlg->SendFile(path));
    } else {
        SetText("Hi");
        ASSERT_TRUE(m_dlg->StartRepeat({.intervalMs = 200, .count = 1000, .runningNumber = false}));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Job()->CurrentProgress().sent >= 2; }));
    m_board->HangUp();
    ASSERT_TRUE(WaitForEnd(3000));
    const std::uint64_t sent = m_dlg->Job()->CurrentProgress().sent;
    // The loss may be reported before the job's write fails, or after.
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }, 3000));
    Settle(100);
    ASSERT_EQ(m_boxes.size(), 1U) << m_boxes.back().toStdString();
    const std::optional<std::string> refusal = m_dlg->Session().SendRefusal();
    ASSERT_TRUE(refusal);
    const std::string box = m_boxes[0].toStdString();
    EXPECT_TRUE(box.starts_with(*refusal)) << box;
    const std::string howFar = file ? "sent " + std::to_string(sent) + " of 100 messages, " +
                                          std::to_string(sent * 20) + " of 2000 bytes"
                                    : "sent " + std::to_string(sent) + " of 1000";
    EXPECT_NE(box.find("Sending ended: " + howFar + "."), std::string::npos) << box;
    EXPECT_EQ(captionAtBox, "&SEND") << "the job had not ended when the box showed";
    EXPECT_TRUE(setupAtBox);
    EXPECT_FALSE(m_dlg->Status().FullText().contains("sent"));
}

INSTANTIATE_TEST_SUITE_P(Jobs, LostPortJobTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& paramInfo) {
                             return std::string(paramInfo.param ? "FileSend" : "Repeat");
                         });

TEST_F(SendToolsTest, FilesThatCannotBeSentOrAreLargeAreToldOrAskedFirst) {
    const auto missing = m_dir / "missing.bin";
    EXPECT_FALSE(m_dlg->SendFile(missing));
    ASSERT_EQ(m_boxes.size(), 1U);
    EXPECT_TRUE(m_boxes[0].contains(QString::fromStdString(missing.string())));
    EXPECT_TRUE(m_boxes[0].contains("No such file or directory"));

    // Over 1 MB: asked first; No sends nothing, Yes starts it.
    const auto large = m_dir / "large.bin";
    { std::ofstream create(large); }
    std::filesystem::resize_file(large, 1024 * 1024 + 1);
    std::vector<QString> asked;
    bool answer = false;
    m_dlg->SetAskHook([&](const QString& question) {
        asked.push_back(question);
        return answer;
    });
    EXPECT_FALSE(m_dlg->SendFile(large));
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_TRUE(asked[0].contains("1048577 bytes")) << asked[0].toStdString();
    EXPECT_FALSE(m_dlg->JobRunning());
    EXPECT_TRUE(m_board->Names().empty());
    answer = true;
    EXPECT_TRUE(m_dlg->SendFile(large));
    EXPECT_TRUE(m_dlg->JobRunning());
    ASSERT_TRUE(WaitUntil([&] { return Writes() >= 1; }));
    QTest::mouseClick(Button(IDC_SEND), Qt::LeftButton); // STOP
    ASSERT_TRUE(WaitForEnd(3000));
    // Whole messages of MaxBytes (20) zeros, each in a turnaround of its own.
    const Bytes zeros = BuildFrame(Bytes(20, 0), 115200);
    ASSERT_GE(Writes(), 1U);
    Bytes expected;
    for (std::size_t k = 0; k < Writes(); ++k) {
        expected.insert(expected.end(), zeros.begin(), zeros.end());
    }
    EXPECT_EQ(m_board->OnAir(), expected);

    // A small file is not asked about.
    const auto small = m_dir / "small.bin";
    std::ofstream(small) << "0123456789";
    asked.clear();
    m_board->ClearEvents();
    EXPECT_TRUE(m_dlg->SendFile(small));
    ASSERT_TRUE(WaitForEnd());
    EXPECT_TRUE(asked.empty());
    const std::string digits = "0123456789";
    EXPECT_EQ(m_board->OnAir(), BuildFrame(Bytes(digits.begin(), digits.end()), 115200));
}

// With ECHO ticked when it starts, each piece of a file shows as it leaves,
// on a line of its own, as text or as hex as BINARY shows what arrives; a
// CR LF the pieces cut in two is one line end.
TEST_F(SendToolsTest, AFileSendIsEchoedPieceByPieceAsTextOrHex) {
    const auto path = m_dir / "lines.txt";
    // 21 bytes: two pieces of MaxBytes (20), the CR LF cut between them.
    std::ofstream(path, std::ios::binary) << "line one\r\nline two!\r\n";
    struct Case {
        const char* what;
        bool echo;
        bool binary;
        bool untickOnceStarted;
        const char* log;
    };
    const Case cases[] = {
        {"text", true, false, false, "line one\nline two!\n"},
        {"hex", true, true, false,
         "6C 69 6E 65 20 6F 6E 65 0D 0A 6C 69 6E 65 20 74 77 6F 21 0D \n0A \n"},
        {"ECHO unticked", false, false, false, ""},
        {"ECHO unticked once it started", true, false, true, "line one\nline two!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(Button(IDC_CLEAR), Qt::LeftButton);
        if (m_dlg->EchoOn() != c.echo) {
            QTest::mouseClick(Button(IDC_ECHO), Qt::LeftButton);
        }
        if (m_dlg->Session().Hex() != c.binary) {
            QTest::mouseClick(Button(IDC_BINARY), Qt::LeftButton);
        }
        ASSERT_TRUE(m_dlg->SendFile(path));
        if (c.untickOnceStarted) {
            QTest::mouseClick(Button(IDC_ECHO), Qt::LeftButton);
        }
        ASSERT_TRUE(WaitForEnd());
        EXPECT_EQ(m_dlg->Job()->CurrentProgress().sent, 2U);
        const LogModel& log = m_dlg->Log().Model();
        EXPECT_EQ(log.Text(), c.log);
        // Told apart from what arrives, its whole text.
        if (!log.Empty()) {
            EXPECT_EQ(log.EchoRanges(), (std::vector<LogModel::Range>{{0, log.Length()}}));
        }
    }
}

} // namespace
