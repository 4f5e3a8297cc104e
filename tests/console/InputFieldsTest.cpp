// The two linked input fields: filtering, ESC, limits and live mirroring.

#include "ConsoleFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

namespace {

class InputFieldsTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        WriteProfile("COM=COM1\nBAUD=9600\n");
        Start();
    }
    CMyEditText& Text() { return m_dlg->m_editText; }
    CMyEditBin& Bin() { return m_dlg->m_editBin; }
    // Into a field as the operator does: a click, then keys.
    void TypeInto(QLineEdit& field, const QString& keys) {
        QTest::mouseClick(&field, Qt::LeftButton);
        ASSERT_TRUE(field.hasFocus());
        for (QChar c : keys) {
            // Key events as the keyboard makes them, any character included.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&field, &release);
        }
    }
};

TEST_F(InputFieldsTest, SendHasTheFocusAtStartAndNoFieldModeIsSet) {
    EXPECT_EQ(m_dlg->focusWidget(), m_dlg->GetDlgItem(IDC_SEND));
    EXPECT_FALSE(m_dlg->m_bHexFocus);
}

struct MirrorCase {
    bool intoHex;
    QString typed;
    QString text;
    QString hex;
};

TEST_F(InputFieldsTest, TypingInEitherFieldMirrorsIntoTheOther) {
    const MirrorCase cases[] = {
        {false, "Hi", "Hi", "4869"},
        {true, "48690", "Hi", "48690"}, // the odd last digit is ignored
        {true, "4", "", "4"},
        {true, "41", "A", "41"},
        {true, "4a", "J", "4a"}, // lower case stays lower case
        {true, "0141", "*A", "0141"},
        {false, QString::fromLatin1("\xE9"), QString::fromLatin1("\xE9"), "E9"},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        Text().clear();
        Bin().clear();
        TypeInto(c.intoHex ? static_cast<QLineEdit&>(Bin()) : Text(), c.typed);
        EXPECT_EQ(m_dlg->m_bHexFocus, c.intoHex);
        EXPECT_EQ(Text().text(), c.text);
        EXPECT_EQ(Bin().text(), c.hex);
    }
}

TEST_F(InputFieldsTest, HexFieldTakesOnlyDigitsAndBackspace) {
    TypeInto(Bin(), "4G Z,.x!-1");
    EXPECT_EQ(Bin().text(), "41");
    QTest::keyClick(&Bin(), Qt::Key_Backspace);
    EXPECT_EQ(Bin().text(), "4");
    EXPECT_EQ(Text().text(), "");
    QTest::keyClicks(&Bin(), "0123456789ABCDEFabcdef");
    EXPECT_EQ(Bin().text(), "40123456789ABCDEFabcdef");
}

TEST_F(InputFieldsTest, ControlKeysDoNothingInTheHexFieldButShiftInsertPastes) {
    TypeInto(Bin(), "41");
    QGuiApplication::clipboard()->setText("zz42");
    Bin().selectAll();
    for (Qt::Key key : {Qt::Key_C, Qt::Key_V, Qt::Key_X, Qt::Key_Z, Qt::Key_A}) {
        QTest::keyClick(&Bin(), key, Qt::ControlModifier);
    }
    Bin().deselect();
    Bin().end(false);
    EXPECT_EQ(Bin().text(), "41");
    QTest::keyClick(&Bin(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Bin().text(), "41zz42"); // pasting is not filtered
    // The text field keeps its own editing keys.
    Text().clear();
    TypeInto(Text(), "ab");
    Text().selectAll();
    QTest::keyClick(&Text(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Text().text(), "");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "ab");
}

TEST_F(InputFieldsTest, EscInAFieldNeitherClosesTheWindowNorReachesTheField) {
    for (QLineEdit* field : {static_cast<QLineEdit*>(&Text()), static_cast<QLineEdit*>(&Bin())}) {
        TypeInto(*field, "4");
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_TRUE(m_dlg->isVisible());
        EXPECT_EQ(field->text(), "4");
        field->clear();
    }
    // Nor anywhere else: one stray key would throw the whole log away.
    m_dlg->AppendToLog("kept\r\n");
    for (const int id : {IDC_SEND, IDC_PACKET, IDC_CLEAR, IDOK}) {
        QTest::keyClick(m_dlg->GetDlgItem(id), Qt::Key_Escape);
        EXPECT_TRUE(m_dlg->isVisible()) << id;
    }
    QTest::keyClick(&m_dlg->m_editRecv, Qt::Key_Escape);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->m_editRecv.toPlainText(), "kept\n");
}

TEST_F(InputFieldsTest, LimitsStopTypingAndPastingButNotTheMirror) {
    TypeInto(Text(), "abcdefghijklmnopqrstUV");
    EXPECT_EQ(Text().text(), "abcdefghijklmnopqrst");
    EXPECT_EQ(Bin().text().size(), 40);
    TypeInto(Bin(), "0");
    EXPECT_EQ(Bin().text().size(), 40);
    Bin().clear();
    QGuiApplication::clipboard()->setText(QString(50, QLatin1Char('7')));
    QTest::keyClick(&Bin(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Bin().text(), QString(40, QLatin1Char('7')));
}

TEST_F(InputFieldsTest, ClickingIntoTheTextFieldSwitchesTheModeWithoutRewriting) {
    TypeInto(Bin(), "01");
    EXPECT_EQ(Text().text(), "*");
    QTest::mouseClick(&Text(), Qt::LeftButton);
    EXPECT_FALSE(m_dlg->m_bHexFocus);
    EXPECT_EQ(Bin().text(), "01");
    // Typing now rebuilds the digits from the text as shown.
    Text().end(false);
    QTest::keyClicks(&Text(), "B");
    EXPECT_EQ(Bin().text(), "2A42");
}

TEST_F(InputFieldsTest, CharacterOutsideLatin1BecomesAQuestionMark) {
    TypeInto(Text(), QString::fromUtf8("x\u20ACy"));
    EXPECT_EQ(Text().text(), "x?y");
    EXPECT_EQ(Bin().text(), "783F79");
}

} // namespace
