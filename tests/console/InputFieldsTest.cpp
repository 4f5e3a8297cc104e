// The two linked input fields: filtering, shortcuts, pasting, ESC, limits and
// live mirroring.

#include "ConsoleFixture.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolTip>

#include <functional>

namespace {

class InputFieldsTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        WriteProfile("COM=COM1\nBAUD=9600\n");
        Start();
    }
    CMyEditText& Text() { return m_dlg->TextField(); }
    CMyEditBin& Bin() { return m_dlg->HexField(); }
    // Into a field as the operator does: a click, then keys.
    void TypeInto(QLineEdit& field, const QString& keys) {
        QTest::mouseClick(&field, Qt::LeftButton);
        ASSERT_TRUE(field.hasFocus());
        Keys(field, keys);
    }
    // Characters typed where the field's cursor is.
    static void Keys(QLineEdit& field, const QString& keys) {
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
    EXPECT_FALSE(m_dlg->HexFocus());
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
        EXPECT_EQ(m_dlg->HexFocus(), c.intoHex);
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

TEST_F(InputFieldsTest, BothFieldsAnswerTheLineEditShortcutsAndTypingKeepsItsFilter) {
    struct FieldCase {
        QLineEdit* field;
        QString typed;
        QString replacement; // typed over everything selected
    };
    const FieldCase cases[] = {{&Bin(), "4142", "7"}, {&Text(), "ab", "z"}};
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QLineEdit& field = *c.field;
        field.clear();
        TypeInto(field, c.typed);
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(field.selectedText(), c.typed);
        QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.typed);
        QTest::keyClick(&field, Qt::Key_X, Qt::ControlModifier);
        EXPECT_EQ(field.text(), "");
        QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(field.text(), c.typed);
        QTest::keyClick(&field, Qt::Key_End);
        QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(field.text(), c.typed + c.typed);
        // Ctrl+A, then a character: the whole field is replaced.
        QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
        Keys(field, c.replacement);
        EXPECT_EQ(field.text(), c.replacement);
    }
    // The hex field still takes no other character, with or without Ctrl.
    Bin().clear();
    TypeInto(Bin(), "4g ");
    QKeyEvent bang(QEvent::KeyPress, Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier, "!");
    QApplication::sendEvent(&Bin(), &bang);
    EXPECT_EQ(Bin().text(), "4");
}

// A paste is one step for Ctrl+Z, as the edit's own paste is: one Ctrl+Z
// takes it back and leaves what came before it (typing, or a field cleared
// by removing a selection), the next takes back that. Ctrl+Z and the
// menu's Undo alike.
TEST_F(InputFieldsTest, OneUndoTakesBackAPasteAlone) {
    struct UndoCase {
        const char* what;
        SendField* field;
        QString typed;
        bool clear;     // Ctrl+A and Delete after typing
        QString pasted; // through the field's rules
        QString afterPaste, afterOneUndo, afterTwo;
    };
    const UndoCase cases[] = {
        {"cleared, then pasted", &Text(), "abc", true, "xyz", "xyz", "", "abc"},
        {"typed, then pasted", &Text(), "abc", false, "xyz", "abcxyz", "abc", ""},
        {"hex cleared, then pasted", &Bin(), "4142", true, "43 44", "4344", "", "4142"},
    };
    for (const bool menu : {false, true}) {
        for (const UndoCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (menu ? " (menu)" : " (Ctrl+Z)"));
            SendField& field = *c.field;
            ASSERT_TRUE(Activate(*m_dlg)); // back from the menu before
            field.clear();
            TypeInto(field, c.typed);
            if (c.clear) {
                QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(&field, Qt::Key_Delete);
                ASSERT_EQ(field.text(), "");
            }
            ASSERT_TRUE(field.PasteText(c.pasted));
            EXPECT_EQ(field.text(), c.afterPaste);
            const auto undo = [&] {
                if (!menu) {
                    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
                    return;
                }
                QTimer::singleShot(0, [] {
                    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                    for (QAction* a : popup != nullptr ? popup->actions() : QList<QAction*>()) {
                        if (a->text().startsWith(QLineEdit::tr("&Undo"))) {
                            a->trigger();
                        }
                    }
                    if (popup != nullptr) {
                        popup->close();
                    }
                });
                QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                        field.mapToGlobal(QPoint(5, 5)));
                QApplication::sendEvent(&field, &asked);
            };
            undo();
            EXPECT_EQ(field.text(), c.afterOneUndo);
            undo();
            EXPECT_EQ(field.text(), c.afterTwo);
        }
    }
    // Typing after a paste is a step of its own too.
    Text().clear();
    ASSERT_TRUE(Text().PasteText(QStringLiteral("xyz")));
    Keys(Text(), QStringLiteral("q"));
    QTest::keyClick(&Text(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text().text(), "xyz");
}

// A note of a refused paste goes when a later paste is taken: it no longer
// holds.
TEST_F(InputFieldsTest, AGoodPasteTakesARefusalNoteAway) {
    Bin().setFocus();
    EXPECT_FALSE(Bin().PasteText(QStringLiteral("hello")));
    ASSERT_FALSE(Bin().LastNote().isEmpty());
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), Bin().LastNote());
    EXPECT_TRUE(Bin().PasteText(QStringLiteral("41 42")));
    EXPECT_TRUE(Bin().LastNote().isEmpty());
    EXPECT_TRUE(WaitUntil([] { return !QToolTip::isVisible(); })); // it fades
}

// Every way text gets pasted into a field.
enum class PastePath { CtrlV, ShiftInsert, ContextMenu, Drop };

struct PasteCase {
    const char* before;
    int selectFrom, selectLength; // -1: the cursor at the end, nothing selected
    QString pasted;
    const char* after;
    const char* note; // the note when refused, else empty
};

TEST_F(InputFieldsTest, PastedHexKeepsItsDigitsOrIsRefusedWholeOnEveryPath) {
    const PasteCase cases[] = {
        // As the console's own hex log shows bytes.
        {"", -1, 0, "48 49 0D 0A", "48490D0A", ""},
        {"41", -1, 0, "0x42,\t0X43\n", "414243", ""},
        {"41", -1, 0, "de:ad-be:ef", "41deadbeef", ""},
        // Over a selection: it is replaced.
        {"414243", 2, 2, "ff ee", "41ffee43", ""},
        {"4142", 0, 4, "0x43", "43", ""},
        // Refused: the field stays as it was.
        {"41", -1, 0, "42 4Z", "41", "not pasted: 'Z' is not a hex digit"},
        {"41", -1, 0, "0x1, 0x2", "41", "not pasted: a byte with an odd number of digits"},
        // At the limit (20 bytes): one byte more is too long, a byte that
        // replaces a selected one fits.
        {"000102030405060708090A0B0C0D0E0F101112", -1, 0, "48 49",
         "000102030405060708090A0B0C0D0E0F101112", "too long: 21 of 20 bytes"},
        {"000102030405060708090A0B0C0D0E0F10111213", 38, 2, "48",
         "000102030405060708090A0B0C0D0E0F10111248", ""},
    };
    const std::pair<PastePath, const char*> paths[] = {{PastePath::CtrlV, "Ctrl+V"},
                                                       {PastePath::ShiftInsert, "Shift+Insert"},
                                                       {PastePath::ContextMenu, "context menu"},
                                                       {PastePath::Drop, "drop"}};
    for (const auto& [path, pathName] : paths) {
        for (const PasteCase& c : cases) {
            // A drop goes where it is let go (the end, here), not over a selection.
            if (path == PastePath::Drop && c.selectFrom >= 0) {
                continue;
            }
            const QString& pasted = c.pasted;
            SCOPED_TRACE(std::string(pathName) + ": " + c.before + " + " + pasted.toStdString());
            // A closed menu gives the window back its activation.
            ASSERT_TRUE(Activate(*m_dlg));
            // Typed into the text field first: the paste must take the mode to hex.
            Text().clear();
            Bin().clear();
            TypeInto(Text(), "x");
            Bin().setText(c.before);
            if (c.selectFrom >= 0) {
                Bin().setSelection(c.selectFrom, c.selectLength);
            } else {
                Bin().end(false);
            }
            // In the field, as a right click puts it there; a drop comes from outside.
            if (path != PastePath::Drop) {
                Bin().setFocus();
            }
            QGuiApplication::clipboard()->setText(pasted);
            switch (path) {
            case PastePath::CtrlV:
                QTest::keyClick(&Bin(), Qt::Key_V, Qt::ControlModifier);
                break;
            case PastePath::ShiftInsert:
                QTest::keyClick(&Bin(), Qt::Key_Insert, Qt::ShiftModifier);
                break;
            case PastePath::ContextMenu:
                EXPECT_TRUE(PasteByContextMenu(Bin()));
                break;
            case PastePath::Drop: {
                QMimeData data;
                data.setText(pasted);
                // Let go at the right end, past the digits.
                QDropEvent drop(QPointF(Bin().width() - 2, Bin().height() / 2), Qt::CopyAction,
                                &data, Qt::LeftButton, Qt::NoModifier);
                // Straight to the field: without a drag under way the
                // application passes no drop on.
                static_cast<QObject&>(Bin()).event(&drop);
                break;
            }
            }
            EXPECT_EQ(Bin().text(), c.after);
            EXPECT_EQ(Bin().LastNote(), c.note);
            if (*c.note == '\0') {
                EXPECT_EQ(m_dlg->HexFocus(), 1);
                EXPECT_EQ(m_dlg->focusWidget(), &Bin()); // once the menu has let go
            }
        }
    }
}

TEST_F(InputFieldsTest, ACounterShowsTheBytesNearAndAtTheLimit) {
    TypeInto(Text(), "abcdefghijklmno"); // 15 of 20: nothing shown
    EXPECT_EQ(Text().CounterText(), "");
    Keys(Text(), "p");
    EXPECT_EQ(Text().CounterText(), "16 / 20 bytes");
    EXPECT_EQ(Bin().CounterText(), "16 / 20 bytes"); // the mirror too
    Keys(Text(), "qrstu");
    EXPECT_EQ(Text().CounterText(), "20 / 20 bytes");
    // The counter keeps the text clear of it.
    EXPECT_GT(Text().textMargins().right(), 0);
    Text().clear();
    EXPECT_EQ(Text().CounterText(), "");
    EXPECT_EQ(Text().textMargins().right(), 0);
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
    QTest::keyClick(&m_dlg->Log(), Qt::Key_Escape);
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_EQ(m_dlg->Log().toPlainText(), "kept\n");
}

TEST_F(InputFieldsTest, LimitsStopTypingAndPastingButNotTheMirror) {
    TypeInto(Text(), "abcdefghijklmnopqrstUV");
    EXPECT_EQ(Text().text(), "abcdefghijklmnopqrst");
    EXPECT_EQ(Bin().text().size(), 40);
    TypeInto(Bin(), "0");
    EXPECT_EQ(Bin().text().size(), 40);
    // A paste past the limit is refused whole, saying so.
    Bin().clear();
    QGuiApplication::clipboard()->setText(QString(50, QLatin1Char('7')));
    QTest::keyClick(&Bin(), Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Bin().text(), "");
    EXPECT_EQ(Bin().LastNote(), "too long: 25 of 20 bytes");
}

TEST_F(InputFieldsTest, ClickingIntoTheTextFieldSwitchesTheModeWithoutRewriting) {
    TypeInto(Bin(), "01");
    EXPECT_EQ(Text().text(), "*");
    QTest::mouseClick(&Text(), Qt::LeftButton);
    EXPECT_FALSE(m_dlg->HexFocus());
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
