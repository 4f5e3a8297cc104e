// What the operator sends from the keyboard: pasted hex, long messages, the
// history across runs, saved messages on their keys, and every control
// reached without a mouse.

#include "ConsoleFixture.h"
#include "FakeBoard.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QSpinBox>

#include <string>
#include <vector>

namespace {

// Plays the operator against a fake board that stands in for the serial port: simulated clicks and
// keys go into the real dialog, and the results are read back from the bytes the board recorded,
// the texts in the fields and the profile file. Every test begins with StartRaw, which writes the
// profile, opens the window and clears the board's record; only then does what is on the air
// belong to the test. A second run through Stop and StartAgain keeps the profile, so whatever
// comes back there must have been stored.
class MessagesTest : public ConsoleTest {
protected:
    MessagesTest() : ConsoleTest(std::make_unique<FakeBoard>(FakeBoard::Script{})) {}
    void SetUp() override {
        ConsoleTest::SetUp();
        // The board was handed to the base class as a unique_ptr and sits in theComm by now, so
        // this pointer only borrows it. With any other kind of port the cast gives null, and the
        // failed assertion in SetUp keeps the test body from running.
        m_board = dynamic_cast<FakeBoard*>(theComm.m_port.get());
        ASSERT_NE(m_board, nullptr);
    }
    // PACKET unticked: the bytes on the air are the message's own.
    void StartRaw(const std::string& profile = {}) {
        // The extra text comes after the BAUD line, so it can open a section of its own, such as
        // [Send].
        WriteProfile("COM=COM1\nBAUD=9600\n" + profile, "/fake/board1");
        StartAgain();
    }
    // On the profile as the last run left it.
    void StartAgain() {
        Start();
        ASSERT_TRUE(theComm.IsOpen());
        if (m_dlg->Session().Packet()) { // unticked already when the last run left it so
            // The click toggles the box; without the check above, a second run would tick it
            // again.
            QTest::mouseClick(m_dlg->GetDlgItem(IDC_PACKET), Qt::LeftButton);
        }
        ASSERT_FALSE(m_dlg->Session().Packet());
        // Drops whatever starting up left in the record, so that OnAir counts from here.
        m_board->ClearEvents();
    }
    void Send() { ClickSend(); }
    // The click gives the field the focus, and real key events make the length limit and the
    // mirroring into the other field apply. Text already there is not cleared: the keys are added
    // to it.
    void TypeInto(QLineEdit& field, const QString& keys) {
        QTest::mouseClick(&field, Qt::LeftButton);
        QTest::keyClicks(&field, keys);
    }
    static Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
    FakeBoard* m_board = nullptr;
};

TEST_F(MessagesTest, SpacedHexPastedFromTheLogGoesOutAsExactlyThoseBytes) {
    StartRaw();
    QGuiApplication::clipboard()->setText("48 49 0D 0A");
    QTest::mouseClick(&m_dlg->HexField(), Qt::LeftButton);
    QTest::keyClick(&m_dlg->HexField(), Qt::Key_V, Qt::ControlModifier);
    // The paste drops the spaces: eleven characters become eight digits, four bytes.
    EXPECT_EQ(m_dlg->HexField().text(), "48490D0A");
    Send();
    // A hex message goes out with nothing appended, unlike a text message, which gets 0D 0A.
    EXPECT_EQ(m_board->OnAir(), (Bytes{0x48, 0x49, 0x0D, 0x0A}));
    EXPECT_EQ(m_dlg->HexField().text(), "48490D0A");
    EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MessagesTest, MaxBytesFromTheProfileLetsALongTextGoOutWhole) {
    StartRaw("[Send]\nMaxBytes=200\n");
    EXPECT_EQ(m_dlg->TextField().maxLength(), 200);
    // Two digits to a byte: 200 bytes need 400 characters.
    EXPECT_EQ(m_dlg->HexField().maxLength(), 400);
    std::string text;
    // Cycles through a to z, so a lost or shifted stretch shows in the comparison, as it would not
    // with one repeated letter.
    for (int i = 0; text.size() < 200; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    TypeInto(m_dlg->TextField(), QString::fromStdString(text) + "XYZ"); // three past the limit
    EXPECT_EQ(m_dlg->TextField().text().toStdString(), text);
    EXPECT_EQ(m_dlg->TextField().CounterText(), "200 / 200 bytes");
    Send();
    const Bytes onAir = m_board->OnAir();
    // At least 200, not exactly: the line end follows the text and is not counted in the limit. It
    // must stop here if fewer arrived, or begin() + 200 below would run past the end.
    ASSERT_GE(onAir.size(), 200U);
    EXPECT_EQ(Bytes(onAir.begin(), onAir.begin() + 200), Of(text));
}

TEST_F(MessagesTest, SetupSetsMaxBytesForTheFieldsAndTheNextRun) {
    StartRaw();
    // The profile names no MaxBytes, so this is the default.
    EXPECT_EQ(m_dlg->TextField().maxLength(), 20);
    RunSetup([](CComSetupDialog& dlg) {
        auto* spin = qobject_cast<QSpinBox*>(dlg.GetDlgItem(IDC_MAXBYTES));
        ASSERT_NE(spin, nullptr);
        EXPECT_EQ(spin->value(), 20);
        EXPECT_EQ(spin->maximum(), 253);
        EXPECT_EQ(spin->minimum(), 1);
        spin->setValue(64);
        Press(dlg, IDOK);
    });
    // OK takes effect in the open window without a restart, and the hex field follows at twice the
    // value.
    EXPECT_EQ(m_dlg->TextField().maxLength(), 64);
    EXPECT_EQ(m_dlg->HexField().maxLength(), 128);
    EXPECT_NE(ReadProfileText().find("MaxBytes=64"), std::string::npos);
    // Cancel leaves it.
    RunSetup([](CComSetupDialog& dlg) {
        // A value unlike 64, so that a Cancel which still applied it would show.
        qobject_cast<QSpinBox*>(dlg.GetDlgItem(IDC_MAXBYTES))->setValue(5);
        Press(dlg, IDCANCEL);
    });
    EXPECT_EQ(m_dlg->TextField().maxLength(), 64);
}

TEST_F(MessagesTest, UpRecallsSentMessagesIntoTheirOwnFieldAfterARestart) {
    StartRaw();
    TypeInto(m_dlg->TextField(), "Hi");
    Send();
    // Sending leaves the message in the fields; without clearing, the next keys would join it.
    m_dlg->HexField().clear();
    TypeInto(m_dlg->HexField(), "0102");
    Send();
    m_dlg->HexField().clear();
    TypeInto(m_dlg->TextField(), "there");
    Send();
    Stop();
    EXPECT_NE(ReadProfileText().find("[History]"), std::string::npos);

    // The history is now hex 0102 between the texts "Hi" and "there", and this run can know it
    // only from the profile.
    StartAgain();
    CMyEditText& text = m_dlg->TextField();
    text.clear();
    // Never sent: a draft that Down must bring back at the end.
    TypeInto(text, "dra");
    QTest::keyClick(&text, Qt::Key_Up);
    EXPECT_EQ(text.text(), "there");
    EXPECT_EQ(m_dlg->HexField().text(), "7468657265"); // mirrored as if typed
    // Edited, then further back and forward again: the stored one is as sent.
    QTest::keyClicks(&text, "!!");
    // Leaves "there!!" behind. The edit must not reach the history, so Down later shows "there"
    // without the marks.
    QTest::keyClick(&text, Qt::Key_Up);
    EXPECT_EQ(text.text(), "Hi"); // the hex message is not the text field's
    QTest::keyClick(&text, Qt::Key_Up);
    EXPECT_EQ(text.text(), "Hi"); // nothing older: stays
    QTest::keyClick(&text, Qt::Key_Down);
    EXPECT_EQ(text.text(), "there");
    QTest::keyClick(&text, Qt::Key_Down);
    EXPECT_EQ(text.text(), "dra"); // the line being typed comes back

    QTest::mouseClick(&m_dlg->HexField(), Qt::LeftButton);
    QTest::keyClick(&m_dlg->HexField(), Qt::Key_Up);
    // Up here skips the newer "there", which was sent as text.
    EXPECT_EQ(m_dlg->HexField().text(), "0102");
    EXPECT_EQ(m_dlg->HexFocus(), 1);
    Send();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0x01, 0x02}));
}

TEST_F(MessagesTest, SavedMessagesGoOutOnTheirKeysFromAnyControl) {
    // Each entry is the key's digit, then T for text or H for hex, the name and the message.
    StartRaw("[Messages]\n1=T:hello:Hi\n2=H:ping:FF00\n");
    ASSERT_EQ(m_dlg->Saved().Entries().size(), 2U);
    // The log is no message field, so the key has to work for the window as a whole.
    m_dlg->Log().setFocus();
    QTest::keyClick(&m_dlg->Log(), Qt::Key_2, Qt::ControlModifier);
    WaitSent();
    EXPECT_EQ(m_board->OnAir(), (Bytes{0xFF, 0x00}));
    EXPECT_EQ(m_dlg->HexField().text(), "FF00");
    m_board->ClearEvents();
    QWidget* packet = m_dlg->GetDlgItem(IDC_PACKET);
    packet->setFocus();
    QTest::keyClick(packet, Qt::Key_1, Qt::ControlModifier);
    WaitSent();
    EXPECT_EQ(m_board->OnAir(), (Bytes{'H', 'i', 0x0D, 0x0A}));
    EXPECT_EQ(m_dlg->TextField().text(), "Hi");
    EXPECT_EQ(m_dlg->HexFocus(), 0);
    // From inside a field too; a key with no message sends nothing.
    m_board->ClearEvents();
    // Only keys 1 and 2 have entries, so the field also keeps the "Hi" from before.
    QTest::keyClick(&m_dlg->TextField(), Qt::Key_3, Qt::ControlModifier);
    WaitSent();
    EXPECT_TRUE(m_board->OnAir().empty());
    EXPECT_EQ(m_dlg->TextField().text(), "Hi");
}

TEST_F(MessagesTest, TheMessagesMenuListsEachWithItsKeyAndSavesTheFieldsMessage) {
    StartRaw("[Messages]\n1=H:ping:FF00\n");
    QMenu menu;
    m_dlg->AddMessagesMenu(menu);
    QStringList shown;
    for (QAction* a : menu.actions()) {
        shown << a->text();
    }
    // The key follows a tab and is spelled the platform's way, so the expected text is built by
    // QKeySequence too.
    EXPECT_TRUE(shown.contains(QString("ping (hex)\t") +
                               QKeySequence("Ctrl+1").toString(QKeySequence::NativeText)))
        << shown.join('|').toStdString();

    // Saved under a name asked for, into the profile at once.
    TypeInto(m_dlg->TextField(), "Go");
    // Set before the call because SaveCurrentMessage does not return while its name dialog is
    // open; the timer fires inside that dialog's event loop and answers it.
    QTimer::singleShot(50, [] {
        if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            input->setTextValue("go");
            input->accept();
        }
    });
    m_dlg->SaveCurrentMessage();
    ASSERT_EQ(m_dlg->Saved().Entries().size(), 2U);
    // Entries count from 0 but keys from 1: index 1 is written to the profile as "2=".
    EXPECT_EQ(m_dlg->Saved().Entries()[1], (SavedMessage{"go", {MessageKind::Text, "Go"}}));
    EXPECT_NE(ReadProfileText().find("2=T:go:Go"), std::string::npos);
    m_dlg->RemoveSavedMessage(0);
    EXPECT_EQ(ReadProfileText().find("ping"), std::string::npos);
}

// Names in any script: two names outside Latin-1 are two messages, shown
// and kept as typed, and after a restart still two.
TEST_F(MessagesTest, NamesOutsideLatin1StayApartAndComeBack) {
    StartRaw();
    // The third lies beyond the 16-bit range and takes two QChars, so cutting names by the unit
    // would break it.
    const QString names[] = {QStringLiteral("\u65e5\u672c"), QStringLiteral("\u4e2d\u6587"),
                             QStringLiteral("\U0001F642")};
    for (const QString& name : names) {
        // All three share one body, so only the names can tell them apart.
        m_dlg->TextField().clear();
        TypeInto(m_dlg->TextField(), QStringLiteral("message"));
        QTimer::singleShot(50, [name] {
            if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
                input->setTextValue(name);
                input->accept();
            }
        });
        m_dlg->SaveCurrentMessage();
    }
    // Builds a new menu at each call, so it shows the list as it is then.
    const auto shown = [this] {
        QMenu menu;
        m_dlg->AddMessagesMenu(menu);
        QStringList texts;
        for (QAction* a : menu.actions()) {
            texts << a->text();
        }
        return texts.join('|');
    };
    ASSERT_EQ(m_dlg->Saved().Entries().size(), 3U);
    for (const QString& name : names) {
        EXPECT_TRUE(shown().contains(name + " (text)\t")) << shown().toStdString();
    }
    EXPECT_TRUE(m_boxes.empty());
    Stop();
    theComm.Close();
    StartAgain();
    ASSERT_EQ(m_dlg->Saved().Entries().size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        // fromStdString reads UTF-8, so the stored names have to be UTF-8.
        EXPECT_EQ(QString::fromStdString(m_dlg->Saved().Entries()[i].name), names[i]);
    }
}

TEST_F(MessagesTest, EveryControlIsReachedByTabAndMnemonicsAndAboutByF1) {
    StartRaw();
    // Tab goes round in the order of the window's template, the log at its place.
    const std::vector<QWidget*> expected{&m_dlg->TextField(),
                                         &m_dlg->HexField(),
                                         m_dlg->GetDlgItem(IDOK),
                                         m_dlg->GetDlgItem(IDC_SETUP),
                                         m_dlg->GetDlgItem(IDC_OFF),
                                         m_dlg->GetDlgItem(IDC_ECHO),
                                         &m_dlg->Log(),
                                         m_dlg->GetDlgItem(IDC_INFO),
                                         m_dlg->GetDlgItem(IDC_BINARY),
                                         m_dlg->GetDlgItem(IDC_CLEAR),
                                         m_dlg->GetDlgItem(IDC_PACKET),
                                         m_dlg->GetDlgItem(IDC_SEND)};
    // Starts on the last of the expected controls, so the first Tab must wrap round to the text
    // field and the twelfth ends here again, closing the ring.
    m_dlg->GetDlgItem(IDC_SEND)->setFocus();
    for (QWidget* next : expected) {
        // Sent to whichever control has the focus, as a real key would be, so one that swallows
        // Tab is caught.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // Alt and the underlined letter.
    QTest::keyClick(m_dlg.get(), Qt::Key_B, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), &m_dlg->HexField());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_T, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), &m_dlg->TextField());
    // A check box's letter clicks it (shown pressed for a moment first).
    ASSERT_FALSE(m_dlg->EchoOn());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->EchoOn(); }));
    const bool packet = m_dlg->Session().Packet();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    // Compared with the state read before the key, so the check needs no particular starting
    // state.
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->Session().Packet() == !packet; }, 1000));

    // About from the log.
    m_dlg->Log().setFocus();
    QString title;
    // About is modal and holds up the F1 key click below until it is closed, so the timer is set
    // first. If no window opens, the title stays empty and the check fails.
    QTimer::singleShot(50, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            modal->close();
        }
    });
    QTest::keyClick(&m_dlg->Log(), Qt::Key_F1);
    EXPECT_EQ(title, "About Sondrel");
}

} // namespace
