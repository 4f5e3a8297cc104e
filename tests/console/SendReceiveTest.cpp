// SEND puts the exact bytes on the air around one turnaround of the board;
// received bytes reach the log.

#include "ConsoleFixture.h"
#include "FakeBoard.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <csignal>

#include <functional>
#include <utility>
#include <vector>

namespace {

const Bytes kHiFrame9600{0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x04,
                         0xFB, 0x48, 0xB7, 0x69, 0x96, 0x0D, 0xF2, 0x0A, 0xF5};

// What the window tests here do as an operator would.
class OperatorTest : public ConsoleTest {
protected:
    using ConsoleTest::ConsoleTest;
    QString Log() const { return m_dlg->Log().toPlainText(); }
    QString Status() const { return m_dlg->Status().FullText(); }
    void TypeInto(QLineEdit& field, const QString& keys) {
        QTest::mouseClick(&field, Qt::LeftButton);
        QTest::keyClicks(&field, keys);
    }
};

class SendReceiveTest : public OperatorTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        WriteProfile("COM=COM1\nBAUD=9600\n");
        Start();
        ASSERT_TRUE(theComm.IsOpen());
        ASSERT_EQ(theComm.m_strDevice, m_pty.Slave());
        m_pty.Read(SIZE_MAX, 50); // nothing is expected; drop anything left over
    }
};

// SEND through a scripted board: what goes on the air (written while RTS is
// cleared) and the order the board is keyed in, without a tty in between.
class WindowSendTest : public OperatorTest {
protected:
    explicit WindowSendTest(FakeBoard::Script script = {})
        : OperatorTest(std::make_unique<FakeBoard>(script)) {}
    void SetUp() override {
        OperatorTest::SetUp();
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
        StartOnBoard("COM=COM1\nBAUD=9600\n");
    }
    void StartOnBoard(const std::string& sondrel) {
        WriteProfile(sondrel, "/fake/board1");
        Start();
        ASSERT_TRUE(theComm.IsOpen());
        m_board->ClearEvents();
    }
    // The board keyed to transmit around exactly one write, and back to listening.
    void ExpectOneTurnaround() const {
        EXPECT_EQ(m_board->Names(),
                  (std::vector<std::string>{"rts 0", "write", "txempty", "rts 1"}));
        EXPECT_TRUE(m_board->Dropped().empty());
    }
    bool TxdLit() const { return LampLit(qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_TXD))); }
    FakeBoard* m_board = nullptr;
};

TEST_F(WindowSendTest, TextIsSentFramedWithALineEnd) {
    TypeInto(m_dlg->TextField(), "Hi");
    ClickSend();
    EXPECT_EQ(m_board->OnAir(), kHiFrame9600);
    ExpectOneTurnaround();
    EXPECT_FALSE(TxdLit());
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(WindowSendTest, EnterInTheTextFieldSendsRawWhenPacketIsOff) {
    Click(IDC_PACKET);
    EXPECT_FALSE(m_dlg->Session().Packet());
    TypeInto(m_dlg->TextField(), "Hi");
    QTest::keyClick(&m_dlg->TextField(), Qt::Key_Return);
    WaitSent();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0x48, 0x69, 0x0D, 0x0A}));
    ExpectOneTurnaround();
    EXPECT_TRUE(m_dlg->isVisible());
}

TEST_F(WindowSendTest, OddHexIsPaddedWrittenBackAndEchoedAsReceivedHexShows) {
    Click(IDC_PACKET);
    Click(IDC_ECHO);
    TypeInto(m_dlg->HexField(), "abc");
    QTest::keyClick(&m_dlg->HexField(), Qt::Key_Enter);
    WaitSent();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0xAB, 0x0C}));
    EXPECT_EQ(m_dlg->HexField().text(), "ab0c");
    EXPECT_EQ(m_dlg->TextField().text(), "**");
    EXPECT_EQ(Log(), "AB 0C \n");
}

TEST_F(WindowSendTest, EchoOfTextEndsTheLineEvenWithReceptionOff) {
    Click(IDC_ECHO);
    Click(IDC_OFF);
    m_board->ClearEvents();
    TypeInto(m_dlg->TextField(), "Hi");
    ClickSend();
    EXPECT_EQ(m_board->OnAir(), kHiFrame9600);
    ExpectOneTurnaround();
    EXPECT_EQ(Log(), "Hi\n");
}

TEST_F(WindowSendTest, EmptyFieldSendsNothingAndLightsNoLamp) {
    auto* txd = qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_TXD));
    const QImage before = txd->pixmap().toImage();
    ClickSend();
    EXPECT_TRUE(m_board->Names().empty()); // RTS untouched, nothing written
    EXPECT_EQ(txd->pixmap().toImage(), before);
    EXPECT_TRUE(m_boxes.empty());
}

// A board whose transmitter takes 400 ms to report empty: a send the
// window has to live through.
class SlowSendTest : public WindowSendTest {
protected:
    SlowSendTest() : WindowSendTest(SlowBoard()) {}
    static FakeBoard::Script SlowBoard() {
        FakeBoard::Script script;
        script.txEmptyAfter = std::chrono::milliseconds(400);
        return script;
    }
    // What the window looked like 100 ms into a SEND.
    struct During {
        bool sending = false;
        bool txdLit = false;
        QString log;
    };
    During ClickSendAndLook(const std::function<void()>& meanwhile = {}) {
        During seen;
        Click(IDC_SEND); // returns with the message on its way
        seen.sending = m_dlg->IsSending();
        seen.txdLit = WaitUntil([&] { return TxdLit(); }); // painted while the sequence waits
        if (meanwhile) {
            meanwhile();
        }
        Settle(50);
        seen.log = Log();
        WaitSent();
        return seen;
    }
};

TEST_F(SlowSendTest, TheWindowLivesThroughASendAndHandlesWhatCameAfterIt) {
    TypeInto(m_dlg->TextField(), "Hi");
    // Heard during the send: shown after it.
    const During seen = ClickSendAndLook([&] { m_board->Feed(kHiFrame9600); });
    EXPECT_TRUE(seen.sending);
    EXPECT_TRUE(seen.txdLit); // painted while the sequence waits
    EXPECT_EQ(seen.log, "");
    EXPECT_FALSE(m_dlg->IsSending());
    EXPECT_EQ(m_board->OnAir(), kHiFrame9600);
    ExpectOneTurnaround();
    EXPECT_FALSE(TxdLit());
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; })) << Log().toStdString();
}

// Keys typed and clicks made while SEND's message is out wait, and arrive in
// their order once it has gone: the message sent is the one SEND took.
TEST_F(SlowSendTest, InputDuringASendWaitsAndArrivesAfterIt) {
    TypeInto(m_dlg->TextField(), "Hi");
    Click(IDC_SEND);
    ASSERT_TRUE(m_dlg->Sending());
    QTest::keyClicks(&m_dlg->TextField(), "!?");
    Click(IDC_ECHO);
    EXPECT_EQ(m_dlg->TextField().text(), "Hi");
    EXPECT_FALSE(m_dlg->EchoOn());
    WaitSent();
    EXPECT_EQ(m_board->OnAir(), kHiFrame9600);
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->TextField().text() == "Hi!?" && m_dlg->EchoOn(); }))
        << m_dlg->TextField().text().toStdString();
    ExpectOneTurnaround();
}

TEST_F(SlowSendTest, AStopSignalCutsASendShortAndEndsWithTheBoardListening) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // A profile without the window's place: the one saved at the end holds it.
        Stop();
        theComm.Close();
        StartOnBoard("COM=COM1\nBAUD=28800\n");
        TypeInto(m_dlg->TextField(), "Hi");
        // Raised once the message is written and waits for the transmitter
        // (on a loaded machine the write may come later than 100 ms in).
        const During seen = ClickSendAndLook([this, signal] {
            EXPECT_TRUE(WaitUntil([&] {
                const auto names = m_board->Names();
                return std::find(names.begin(), names.end(), "write") != names.end();
            }));
            std::raise(signal);
        });
        EXPECT_TRUE(seen.sending);
        // Cut short: written, but not waited out (the transmitter reports
        // empty only 400 ms after the write); RTS asserted at once.
        const auto names = m_board->Names();
        EXPECT_EQ(names, (std::vector<std::string>{"rts 0", "write", "rts 1"}));
        EXPECT_EQ(theComm.m_bRts, 1);
        // Then the window ended as OK ends it, saving the profile.
        EXPECT_FALSE(m_dlg->isVisible());
        EXPECT_NE(ReadProfileText().find("[Window]"), std::string::npos) << ReadProfileText();
    }
}

TEST_F(WindowSendTest, LineEndComesFromTheProfileAndFromSetup) {
    Stop();
    theComm.Close();
    StartOnBoard("COM=COM1\nBAUD=9600\n[Send]\nLineEnd=lf\n");
    Click(IDC_PACKET);
    Click(IDC_ECHO);
    TypeInto(m_dlg->TextField(), "Hi");
    ClickSend();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0x48, 0x69, 0x0A}));
    EXPECT_EQ(m_dlg->HexField().text(), "4869"); // the preview has no line end
    EXPECT_EQ(Log(), "Hi\n");

    // SETUP shows the choice and keeps a new one, for this run and the next.
    RunSetup([](CComSetupDialog& dlg) {
        EXPECT_EQ(dlg.LineEndBox().currentText(), "LF");
        QStringList offered;
        for (int i = 0; i < dlg.LineEndBox().count(); ++i) {
            offered << dlg.LineEndBox().itemText(i);
        }
        EXPECT_EQ(offered, (QStringList{"CR LF", "LF", "CR", "None"}));
        dlg.LineEndBox().setCurrentIndex(3);
        Press(dlg, IDOK);
    });
    EXPECT_NE(ReadProfileText().find("LineEnd=None"), std::string::npos) << ReadProfileText();
    m_board->ClearEvents();
    ClickSend();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0x48, 0x69}));
}

TEST_F(SendReceiveTest, FramesArriveAsTextOrAsHexAcrossReads) {
    m_pty.Write(kHiFrame9600);
    ASSERT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; })) << Log().toStdString();

    Click(IDC_BINARY);
    Click(IDC_CLEAR);
    // Split inside the header and inside the body.
    m_pty.Write(Bytes(kHiFrame9600.begin(), kHiFrame9600.begin() + 7));
    Settle();
    m_pty.Write(Bytes(kHiFrame9600.begin() + 7, kHiFrame9600.begin() + 12));
    Settle();
    m_pty.Write(Bytes(kHiFrame9600.begin() + 12, kHiFrame9600.end()));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "48 B7 69 96 0D F2 0A F5 "; }))
        << Log().toStdString();
    EXPECT_EQ(m_rxState.state, 0);
}

TEST_F(SendReceiveTest, RawBytesShowAsTheyCame) {
    Click(IDC_PACKET);
    m_pty.Write({0x41, 0x0D, 0x42});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "A\nB"; })) << Log().toStdString();
    Click(IDC_BINARY); // hex from the start of a line
    m_pty.Write({0x41, 0x0D, 0x42});
    EXPECT_TRUE(WaitUntil([&] { return Log() == "A\nB\n41 0D 42 "; })) << Log().toStdString();
}

TEST_F(SendReceiveTest, OffGreysTheLogAndStopsTheDisplayUntilUnticked) {
    const QColor normalBase = m_dlg->Log().palette().color(QPalette::Base);
    EXPECT_EQ(m_dlg->Log().palette().color(QPalette::Text), QColor(0, 0, 255));
    Click(IDC_OFF);
    const QColor grey = m_dlg->Log().palette().color(QPalette::Base);
    EXPECT_LT(grey.lightness(), normalBase.lightness() - 30) << "greyed at a glance";
    m_pty.Write(kHiFrame9600);
    // At the port (so unticking OFF below must discard them), not shown.
    ASSERT_TRUE(WaitUntil([this] { return theComm.Available() == kHiFrame9600.size(); }))
        << theComm.Available();
    Settle(400);
    EXPECT_EQ(Log(), "");

    Click(IDC_OFF);
    EXPECT_EQ(m_dlg->Log().palette().color(QPalette::Base), normalBase);
    EXPECT_EQ(m_dlg->Log().palette().color(QPalette::Text), QColor(0, 0, 255));
    Settle(100);
    EXPECT_EQ(Log(), ""); // what came while OFF was discarded
    m_pty.Write(kHiFrame9600);
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; })) << Log().toStdString();
}

TEST_F(SendReceiveTest, ClearKeepsTheDecoderInsideAFrame) {
    m_pty.Write(Bytes(kHiFrame9600.begin(), kHiFrame9600.begin() + 14)); // "H" and "i"
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Session().Counters().bytes == 14; }));
    m_dlg->AppendToLog("before");
    Click(IDC_CLEAR);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(m_rxState.state, 4);
    // The frame shows whole once its last byte has come.
    m_pty.Write(Bytes(kHiFrame9600.begin() + 14, kHiFrame9600.end()));
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; })) << Log().toStdString();
}

TEST_F(SendReceiveTest, LineEndsStartOneLineEachAlsoWhenSplit) {
    m_dlg->AppendToLog("a\r\nb\rc\nd\r");
    m_dlg->AppendToLog("\ne");
    m_dlg->AppendToLog("\r");
    m_dlg->AppendToLog("");
    m_dlg->AppendToLog("\n");
    m_dlg->AppendToLog("\n");
    EXPECT_EQ(Log(), "a\nb\nc\nd\ne\n\n");
}

TEST_F(SendReceiveTest, LongLogKeepsItsEndInView) {
    QScrollBar* bar = m_dlg->Log().verticalScrollBar();
    m_dlg->AppendToLog("one\r\ntwo\r\n");
    EXPECT_EQ(bar->value(), 0);
    for (int i = 0; i < 40; ++i) {
        m_dlg->AppendToLog(QString("line %1\r\n").arg(i));
        EXPECT_EQ(bar->value(), bar->maximum());
    }
    EXPECT_GT(bar->maximum(), 0);
}

TEST_F(SendReceiveTest, ScrolledUpTheLogStaysWhereItIsUntilScrolledBackToTheEnd) {
    QScrollBar* bar = m_dlg->Log().verticalScrollBar();
    for (int i = 0; i < 40; ++i) {
        m_dlg->AppendToLog(QString("line %1\r\n").arg(i));
    }
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Log().HoldsChanges(); }));
    bar->setValue(5); // the operator reads older lines
    const QString top = m_dlg->Log().LineText(5);
    m_pty.Write(kHiFrame9600);
    ASSERT_TRUE(WaitUntil([&] { return Log().endsWith("Hi\n"); }));
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Log().HoldsChanges(); }));
    EXPECT_EQ(bar->value(), 5);
    EXPECT_EQ(m_dlg->Log().LineText(static_cast<std::size_t>(bar->value())), top);

    bar->setValue(bar->maximum()); // back at the end: following again
    m_pty.Write(kHiFrame9600);
    ASSERT_TRUE(WaitUntil([&] { return Log().endsWith("Hi\nHi\n"); }));
    ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Log().HoldsChanges(); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(SendReceiveTest, UnframedBytesWithPacketTickedAreExplainedOnTheStatusLine) {
    const QString hint = QStringLiteral("receiving unframed bytes");
    EXPECT_FALSE(Status().contains(hint));
    m_pty.Write(Bytes(100, 'x')); // plain text from a board that does not frame
    EXPECT_TRUE(WaitUntil([&] { return Status().contains(hint); })) << Status().toStdString();
    EXPECT_EQ(Log(), "");
    m_pty.Write(kHiFrame9600);
    EXPECT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; }));
    EXPECT_FALSE(Status().contains(hint));
    m_pty.Write(Bytes(100, 'x'));
    EXPECT_TRUE(WaitUntil([&] { return Status().contains(hint); }));
    EXPECT_FALSE(m_dlg->windowTitle().contains(hint)); // the title keeps to port and rate
    Click(IDC_PACKET);                                 // unticked: the bytes show, the hint goes
    EXPECT_FALSE(Status().contains(hint));
}

// The status line under the log counts what came until CLEAR, a few times
// a second, and the title keeps to the port and its rate.
TEST_F(SendReceiveTest, TheStatusLineCountsWhatCameUntilClear) {
    EXPECT_TRUE(Status().contains(QStringLiteral(" 9600 open \u00B7 frames 0 \u00B7")))
        << Status().toStdString();
    Bytes stream = kHiFrame9600;
    for (const std::uint8_t b : Bytes{'-', '-', 0xAA, 0xAA, 0x05, 0x05}) {
        stream.push_back(b);
    }
    m_pty.Write(stream);
    const QString counted = QStringLiteral("frames 1 \u00B7 damaged 0 \u00B7 bad 1 \u00B7 "
                                           "outside 2 B \u00B7 received %1 B")
                                .arg(stream.size());
    EXPECT_TRUE(WaitUntil([&] { return Status().contains(counted); })) << Status().toStdString();
    EXPECT_FALSE(m_dlg->windowTitle().contains(QStringLiteral("frames")));
    Click(IDC_CLEAR);
    EXPECT_TRUE(Status().contains(
        QStringLiteral("frames 0 \u00B7 damaged 0 \u00B7 bad 0 \u00B7 outside 0 B \u00B7 "
                       "received 0 B")))
        << Status().toStdString();
}

// A console whose port did not open.
class ClosedPortTest : public ConsoleTest {};

TEST_F(ClosedPortTest, TheStatusLineSaysSoAndSendSendsNothingButSaysWhy) {
    WriteProfile("COM=COM2\nBAUD=9600\n");
    Start();
    ASSERT_FALSE(theComm.IsOpen());
    EXPECT_TRUE(m_dlg->windowTitle().endsWith(QStringLiteral("COM2 ") +
                                              QString::fromStdString(Missing("COM2")) +
                                              QStringLiteral(" 9600")))
        << m_dlg->windowTitle().toStdString();
    EXPECT_TRUE(m_dlg->Status().FullText().startsWith(QStringLiteral("COM2 9600 not open")))
        << m_dlg->Status().FullText().toStdString();
    ASSERT_EQ(m_boxes.size(), 1u); // at start
    auto* txd = qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_TXD));
    const QImage dark = txd->pixmap().toImage();
    QTest::mouseClick(&m_dlg->TextField(), Qt::LeftButton);
    QTest::keyClicks(&m_dlg->TextField(), "Hi");
    QTest::mouseClick(m_dlg->GetDlgItem(IDC_SEND), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1], m_boxes[0]); // the same reason as at start
    EXPECT_EQ(txd->pixmap().toImage(), dark);
}

TEST_F(SendReceiveTest, LampsLightRedAndGoBackToWhite) {
    auto* txd = qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_TXD));
    auto* rxd = qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_RXD));
    for (auto [label, draw] :
         {std::pair{txd, &CSondrelDlg::DrawTxLamp}, std::pair{rxd, &CSondrelDlg::DrawRxLamp}}) {
        EXPECT_EQ(LampColour(label), QColor(Qt::white)); // out at start
        (m_dlg.get()->*draw)(1);
        EXPECT_TRUE(LampLit(label)) << LampColour(label).name().toStdString();
        (m_dlg.get()->*draw)(0);
        EXPECT_EQ(LampColour(label), QColor(Qt::white));
    }
}

// Whether a lamp was lit each time its hold timer ran out (seen by the
// application, before the timer itself).
class LampAtTimeout : public QObject {
public:
    LampAtTimeout(const QTimer& timer, std::function<bool()> lit)
        : m_timer(timer), m_lit(std::move(lit)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~LampAtTimeout() override { QCoreApplication::instance()->removeEventFilter(this); }
    LampAtTimeout(const LampAtTimeout&) = delete;
    LampAtTimeout& operator=(const LampAtTimeout&) = delete;
    const std::vector<bool>& Seen() const { return m_seen; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_timer && event->type() == QEvent::Timer) {
            m_seen.push_back(m_lit());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QTimer& m_timer;
    std::function<bool()> m_lit;
    std::vector<bool> m_seen;
};

// The RXD lamp lights when data arrive, stays lit while they keep coming and
// goes out by itself soon after the last of them; OFF leaves it alone.
TEST_F(SendReceiveTest, RxdLampShowsArrivalsAndGoesOutAfterwards) {
    auto* rxd = qobject_cast<QLabel*>(m_dlg->GetDlgItem(IDC_RXD));
    const auto lit = [&] { return LampLit(rxd); };
    const LampAtTimeout atTimeout(m_dlg->RxLampTimer(), lit);
    EXPECT_FALSE(lit());
    m_pty.Write(kHiFrame9600);
    ASSERT_TRUE(WaitUntil([&] { return Log() == "Hi\n"; }));
    // Lit still; or, when this thread was held up past the lamp's hold time,
    // lit until its hold timer ran out.
    EXPECT_TRUE(lit() || (!atTimeout.Seen().empty() && atTimeout.Seen().front()));
    EXPECT_TRUE(WaitUntil([&] { return !lit(); }, 1000));

    Click(IDC_OFF);
    m_pty.Write(kHiFrame9600);
    ASSERT_TRUE(WaitUntil([this] { return theComm.Available() == kHiFrame9600.size(); }))
        << theComm.Available();
    EXPECT_FALSE(WaitUntil(lit, 300)); // dark all along
}

} // namespace
