// Every tool in reach: the menu bar by keys alone, the menu key and Shift+F10
// on every control, the history's list, the switches kept from one run to the
// next, and the status line at the window's smallest size.

#include "ConsoleFixture.h"

#include "console/HelpDlg.h"
#include "console/RepeatDialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QToolTip>

#include <map>
#include <set>

namespace {

class WindowMenusTest : public ConsoleTest {
protected:
    // Keys typed one after the other: the first to the window's focus, each
    // next to the menu it opened (when one did).
    static void Type(const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>>& keys) {
        for (const auto& [key, mods] : keys) {
            QWidget* to = QApplication::activePopupWidget();
            if (to == nullptr) {
                to = QApplication::focusWidget();
            }
            ASSERT_NE(to, nullptr);
            QTest::keyClick(to, key, mods);
        }
    }

    // What the next modal window is (its class, by a test of it), closed at once.
    struct Modal {
        bool seen = false;
        QString kind;
        QWidget* parent = nullptr;
    };
    static void CatchNextModal(Modal& modal) {
        QTimer::singleShot(50, [&modal] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr) {
                return;
            }
            modal.seen = true;
            modal.parent = w->parentWidget();
            if (qobject_cast<QFileDialog*>(w) != nullptr) {
                modal.kind = "file";
            } else if (qobject_cast<QInputDialog*>(w) != nullptr) {
                modal.kind = "input";
            } else if (dynamic_cast<RepeatDialog*>(w) != nullptr) {
                modal.kind = "repeat";
            } else if (dynamic_cast<CHelpDlg*>(w) != nullptr) {
                modal.kind = "info";
            } else if (dynamic_cast<CAboutDlg*>(w) != nullptr) {
                modal.kind = "about";
            } else if (w->objectName() == QStringLiteral("keysBox")) {
                modal.kind = "keys";
            } else {
                modal.kind = w->metaObject()->className();
            }
            CancelWindow(*w);
        });
    }

    // The items of a menu and of its submenus (filled as they open), without
    // their mnemonics and keys.
    static std::set<QString> ItemsIn(QMenu& menu) {
        std::set<QString> items;
        emit menu.aboutToShow();
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) {
                continue;
            }
            QString text = action->text().section(QLatin1Char('\t'), 0, 0);
            text.remove(QLatin1Char('&'));
            text.replace(QStringLiteral("..."), QStringLiteral("\u2026"));
            if (QMenu* sub = action->menu()) {
                const std::set<QString> inner = ItemsIn(*sub);
                items.insert(inner.begin(), inner.end());
            } else {
                items.insert(text);
            }
        }
        return items;
    }

    // The menu the keyboard opens on `control` (the menu key or Shift+F10):
    // its top items (text as shown, key after a tab) and the whole tree.
    struct Opened {
        QStringList top;
        std::set<QString> all;
    };
    static Opened MenuKeyOn(QWidget& control, Qt::Key key, Qt::KeyboardModifiers mods) {
        Opened opened;
        bool looked = false;
        QTimer::singleShot(50, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions()) {
                    if (!a->isSeparator()) {
                        opened.top << a->text().section(QLatin1Char('\t'), 0, 0);
                    }
                }
                opened.all = ItemsIn(*menu);
                menu->close();
            }
            looked = true;
        });
        // The window's keys need the window active: back from the menu before.
        EXPECT_TRUE(Activate(*control.window()));
        control.setFocus(Qt::TabFocusReason);
        QTest::keyClick(&control, key, mods);
        EXPECT_TRUE(WaitUntil([&] { return looked; }));
        return opened;
    }
};

// Every tool the console has, as its menu item reads.
const std::set<QString> kEveryTool{
    "Save Log As\u2026",
    "Capture to File\u2026",
    "Send File\u2026",
    "Repeat\u2026",
    "Find\u2026",
    "Timestamps",
    "Hex: Data Bytes Only",
    "Check Running Numbers",
    "Connection Info",
    "About Sondrel\u2026",
    "Save current message as\u2026",
};

TEST_F(WindowMenusTest, TheMenuBarReachesEveryToolByKeysAlone) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    QMenuBar* bar = dlg.MenuBar();
    ASSERT_NE(bar, nullptr);
    // Above the template's controls, which keep their places under it.
    EXPECT_EQ(bar->geometry().top(), 0);
    EXPECT_EQ(dlg.ClientTop(), bar->height());
    EXPECT_GE(dlg.GetDlgItem(IDC_SEND)->y(), bar->geometry().bottom());
    QStringList titles;
    for (QAction* a : bar->actions()) {
        titles << a->text();
        ASSERT_NE(a->menu(), nullptr);
    }
    EXPECT_EQ(titles, QStringList({"Fi&le", "Sen&d", "&View", "&Help"}));
    std::set<QString> all;
    for (QAction* a : bar->actions()) {
        const std::set<QString> items = ItemsIn(*a->menu());
        all.insert(items.begin(), items.end());
    }
    for (const QString& tool : kEveryTool) {
        EXPECT_TRUE(all.count(tool) == 1) << tool.toStdString();
    }

    // Each item shows its key, and that key does what the item does.
    std::map<QString, QString> keys;
    for (QAction* a : bar->actions()) {
        emit a->menu()->aboutToShow();
        for (QAction* item : a->menu()->actions()) {
            if (item->text().contains(QLatin1Char('\t'))) {
                keys[item->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'))] =
                    item->text().section(QLatin1Char('\t'), 1);
            }
        }
    }
    EXPECT_EQ(keys["Save Log As\u2026"], "Ctrl+S");
    EXPECT_EQ(keys["Repeat\u2026"], "Ctrl+R");
    EXPECT_EQ(keys["Send File\u2026"], "Ctrl+Shift+F");
    EXPECT_EQ(keys["Find\u2026"], "Ctrl+F");
    EXPECT_EQ(keys["About Sondrel\u2026"], "F1");
    EXPECT_EQ(keys["Quit"], "Ctrl+Q");

    dlg.TextField().setText(QStringLiteral("Hi"));
    dlg.AppendToLog(QStringLiteral("heard\r\n"));
    std::vector<LogKeeper::FileQuestion> asked;
    dlg.Keeper().SetFileChooser([&](LogKeeper::FileQuestion question) {
        asked.push_back(question);
        return std::optional<std::filesystem::path>();
    });
    const auto alt = [](Qt::Key key) {
        return std::pair{key, Qt::KeyboardModifiers(Qt::AltModifier)};
    };
    const auto key = [](Qt::Key k) { return std::pair{k, Qt::KeyboardModifiers(Qt::NoModifier)}; };

    // Items that open a dialog over the window.
    struct DialogCase {
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        const char* opens;
    };
    const DialogCase dialogs[] = {
        {{alt(Qt::Key_L), key(Qt::Key_F)}, "file"},                  // File, Send File
        {{alt(Qt::Key_D), key(Qt::Key_R)}, "repeat"},                // Send, Repeat
        {{alt(Qt::Key_D), key(Qt::Key_F)}, "file"},                  // Send, Send File
        {{alt(Qt::Key_D), key(Qt::Key_M), key(Qt::Key_S)}, "input"}, // Messages, Save current
        {{alt(Qt::Key_H), key(Qt::Key_I)}, "info"},                  // Help, Connection Info
        {{alt(Qt::Key_H), key(Qt::Key_K)}, "keys"},                  // Help, Keys
        {{alt(Qt::Key_H), key(Qt::Key_A)}, "about"},                 // Help, About
        {{key(Qt::Key_F10), key(Qt::Key_Right), key(Qt::Key_R)}, "repeat"}, // F10, then arrows
    };
    for (const DialogCase& c : dialogs) {
        SCOPED_TRACE(c.opens);
        Modal modal;
        CatchNextModal(modal);
        ASSERT_TRUE(Activate(dlg)); // back from the dialog before
        dlg.TextField().setFocus();
        Type(c.keys);
        EXPECT_TRUE(WaitUntil([&] { return modal.seen; }));
        EXPECT_EQ(modal.kind, QString::fromLatin1(c.opens));
        EXPECT_EQ(modal.parent, &dlg) << "opens over the window that asked";
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    // Items that act at once.
    ASSERT_TRUE(Activate(dlg));
    Type({alt(Qt::Key_L), key(Qt::Key_A)});
    Type({alt(Qt::Key_L), key(Qt::Key_C)});
    EXPECT_EQ(asked,
              (std::vector{LogKeeper::FileQuestion::SaveLog, LogKeeper::FileQuestion::Capture}));
    const bool stamps = dlg.Keeper().Timestamps();
    const bool dataOnly = dlg.Keeper().HexDataOnly();
    const bool numbers = dlg.Session().RunningNumberCheck();
    Type({alt(Qt::Key_V), key(Qt::Key_S)});
    Type({alt(Qt::Key_V), key(Qt::Key_H)});
    Type({alt(Qt::Key_V), key(Qt::Key_R)});
    EXPECT_NE(dlg.Keeper().Timestamps(), stamps);
    EXPECT_NE(dlg.Keeper().HexDataOnly(), dataOnly);
    EXPECT_NE(dlg.Session().RunningNumberCheck(), numbers);
    Type({alt(Qt::Key_V), key(Qt::Key_F)});
    EXPECT_TRUE(dlg.Log().FindOpen());
    EXPECT_TRUE(dlg.Log().FindField().hasFocus());
    dlg.Log().CloseFind();
    // The history: its newest message of either kind, into its field.
    dlg.History().Add({MessageKind::Hex, "414243"});
    dlg.TextField().setFocus();
    Type({alt(Qt::Key_D), key(Qt::Key_H), key(Qt::Key_Return)});
    EXPECT_EQ(dlg.HexField().text(), "414243");
    EXPECT_EQ(dlg.TextField().text(), "ABC");
    EXPECT_TRUE(dlg.HexField().hasFocus());
    EXPECT_TRUE(dlg.HexFocus());

    // File, Quit ends the console as OK does.
    Type({alt(Qt::Key_L), key(Qt::Key_Q)});
    EXPECT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
}

// The keys the menus name that no control had before: Ctrl+S and Ctrl+Q
// from any control, F10 to the menu bar.
TEST_F(WindowMenusTest, TheMenusNewKeysWorkFromAnyControl) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    std::vector<LogKeeper::FileQuestion> asked;
    dlg.Keeper().SetFileChooser([&](LogKeeper::FileQuestion question) {
        asked.push_back(question);
        return std::optional<std::filesystem::path>();
    });
    // An empty log has nothing to save: nothing is asked.
    QTest::keyClick(&dlg.TextField(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked.empty());
    dlg.AppendToLog(QStringLiteral("heard\r\n"));
    for (const int id : {IDC_EDIT_TEXT, IDC_EDIT_BIN, IDC_EDIT_RECV, IDC_ECHO, IDC_CLEAR}) {
        QWidget* control = dlg.GetDlgItem(id);
        control->setFocus();
        QTest::keyClick(control, Qt::Key_S, Qt::ControlModifier);
    }
    EXPECT_EQ(asked, std::vector<LogKeeper::FileQuestion>(5, LogKeeper::FileQuestion::SaveLog));

    ASSERT_TRUE(Activate(dlg));
    dlg.HexField().setFocus();
    QTest::keyClick(&dlg.HexField(), Qt::Key_F10);
    auto* first = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, dlg.MenuBar()->actions().front()->menu()); // File
    QTest::keyClick(first, Qt::Key_Escape);
    QTest::keyClick(dlg.MenuBar(), Qt::Key_Escape);

    ASSERT_TRUE(Activate(dlg));
    QWidget* packet = dlg.GetDlgItem(IDC_PACKET);
    packet->setFocus();
    QTest::keyClick(packet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(WaitUntil([&] { return !dlg.isVisible(); }));
    EXPECT_EQ(dlg.result(), IDOK);
}

TEST_F(WindowMenusTest, ShiftF10AndTheMenuKeyOpenEachControlsMenu) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    dlg.AppendToLog(QStringLiteral("heard\r\n"));
    const QStringList windowMenu{"&About Sondrel...", "&Messages", "&Send", "&Log",
                                 "Connection &Info"};
    const std::set<QString> fieldTools{"Repeat\u2026", "Send File\u2026",
                                       "Save current message as\u2026", "Paste"};
    const std::set<QString> logTools{"Save Log As\u2026",    "Capture to File\u2026", "Timestamps",
                                     "Hex: Data Bytes Only", "Check Running Numbers", "Copy"};
    struct Case {
        int id;
        const std::set<QString>* tools; // nullptr: the window's menu, with every tool
    };
    const Case cases[] = {
        {IDC_SEND, nullptr},   {IDC_EDIT_TEXT, &fieldTools}, {IDC_EDIT_BIN, &fieldTools},
        {IDOK, nullptr},       {IDC_SETUP, nullptr},         {IDC_OFF, nullptr},
        {IDC_ECHO, nullptr},   {IDC_EDIT_RECV, &logTools},   {IDC_INFO, nullptr},
        {IDC_BINARY, nullptr}, {IDC_CLEAR, nullptr},         {IDC_PACKET, nullptr},
    };
    for (const auto& [key, mods] :
         {std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)},
          std::pair{Qt::Key_Menu, Qt::KeyboardModifiers()}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.id) + (key == Qt::Key_Menu ? " menu key" : " Shift+F10"));
            const Opened opened = MenuKeyOn(*dlg.GetDlgItem(c.id), key, mods);
            ASSERT_FALSE(opened.top.isEmpty());
            const std::set<QString>& want = c.tools != nullptr ? *c.tools : kEveryTool;
            if (c.tools == nullptr) {
                EXPECT_EQ(opened.top, windowMenu);
            }
            for (const QString& tool : want) {
                EXPECT_TRUE(opened.all.count(tool) == 1) << tool.toStdString();
            }
        }
    }
    // The find bar's field has its own.
    dlg.Log().OpenFind();
    const Opened find = MenuKeyOn(dlg.Log().FindField(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(find.all.count(QStringLiteral("Paste")) == 1);
}

TEST_F(WindowMenusTest, AltDownDropsTheFieldsHistoryDownAsAList) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    dlg.History().Add({MessageKind::Text, "one"});
    dlg.History().Add({MessageKind::Hex, "4142"});
    dlg.History().Add({MessageKind::Text, "t&wo"});
    struct Case {
        SendField* field;
        QStringList shown; // newest first, of the field's kind
        int downs;         // Down presses before Enter
        QString text, hex; // the fields after it
    };
    const Case cases[] = {
        {&dlg.TextField(), {"t&&wo", "one"}, 2, "one", "6F6E65"},
        {&dlg.HexField(), {"4142"}, 1, "AB", "4142"},
    };
    for (const Case& c : cases) {
        QStringList shown;
        QRect listAt;
        QTimer::singleShot(50, [&] {
            auto* list = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (list == nullptr) {
                return;
            }
            listAt = list->geometry();
            for (QAction* a : list->actions()) {
                shown << a->text();
            }
            for (int i = 0; i < c.downs; ++i) {
                QTest::keyClick(list, Qt::Key_Down);
            }
            QTest::keyClick(list, Qt::Key_Return);
        });
        ASSERT_TRUE(Activate(dlg));
        c.field->setFocus();
        QTest::keyClick(c.field, Qt::Key_Down, Qt::AltModifier);
        EXPECT_EQ(shown, c.shown);
        // Under its field.
        EXPECT_EQ(listAt.top(), c.field->mapToGlobal(QPoint(0, c.field->height())).y());
        EXPECT_EQ(dlg.TextField().text(), c.text);
        EXPECT_EQ(dlg.HexField().text(), c.hex);
        EXPECT_TRUE(c.field->hasFocus());
    }
}

// ECHO, BINARY and PACKET come back as they were at exit; without a profile
// they start as they always did (ECHO and BINARY clear, PACKET ticked).
TEST_F(WindowMenusTest, ARestartKeepsTheSwitches) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    const auto ticks = [](CSondrelDlg& dlg) {
        std::vector<bool> shown;
        for (const int id : {IDC_ECHO, IDC_BINARY, IDC_PACKET}) {
            shown.push_back(qobject_cast<QAbstractButton*>(dlg.GetDlgItem(id))->isChecked());
        }
        return shown;
    };
    CSondrelDlg& first = Start();
    EXPECT_EQ(ticks(first), (std::vector{false, false, true}));
    for (const int id : {IDC_ECHO, IDC_BINARY, IDC_PACKET}) {
        QTest::mouseClick(first.GetDlgItem(id), Qt::LeftButton);
    }
    Stop();
    // In a section of their own: [Sondrel] keeps the port and rate alone.
    EXPECT_EQ(
        Profile(ProfilePath()).GetSection("Switches"),
        (std::map<std::string, std::string>{{"ECHO", "1"}, {"BINARY", "1"}, {"PACKET", "0"}}));
    EXPECT_EQ(Profile(ProfilePath()).GetSection("Sondrel"),
              (std::map<std::string, std::string>{{"COM", "COM1"}, {"BAUD", "115200"}}));

    CSondrelDlg& second = Start();
    EXPECT_EQ(ticks(second), (std::vector{true, true, false}));
    EXPECT_TRUE(second.EchoOn());
    EXPECT_TRUE(second.Session().Hex());
    EXPECT_FALSE(second.Session().Packet());
    // What the switches drive follows them: the log in its hex font, and
    // bytes shown raw as hex.
    EXPECT_EQ(second.Log().DrawFont().family(),
              QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    m_pty.Write({'H', 'i'});
    EXPECT_TRUE(WaitUntil([&] { return second.Log().toPlainText().contains("48 69"); }))
        << second.Log().toPlainText().toStdString();
    // The echo of a send, shown as hex.
    second.TextField().setText(QStringLiteral("x"));
    QTest::mouseClick(second.GetDlgItem(IDC_SEND), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return second.Log().Model().EchoRanges().size() == 1; }));
    Stop();
}

// At the smallest size (the first size) the status line shows the port's
// state, a send's progress and the frame counters, whole, however large the
// numbers and however much else there is to say; the rest is in its tooltip.
TEST_F(WindowMenusTest, TheStatusLineAtTheSmallestSizeShowsWhatIsNeededFirst) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    ASSERT_EQ(dlg.size(), dlg.minimumSize());
    StatusFacts facts;
    dlg.Status().SetSource([&] { return facts; });
    facts.port = "COM1";
    facts.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    facts.baud = 115200;
    facts.counters.bytes = 123456789;
    facts.counters.frames.frames = 1234567;
    facts.counters.frames.damaged = 123456;
    facts.counters.frames.badHeaders = 1234;
    facts.numbersChecked = true;
    facts.missing = 12345;
    facts.duplicates = 12;
    facts.capture = "/home/someone/captures/a-long-night-of-pings.txt";
    struct Case {
        ConsoleSession::PortState state;
        const char* word;
        std::string progress;
        std::vector<std::string> shown; // the numbers the line must show
    };
    const Case cases[] = {
        {ConsoleSession::PortState::Open, "open", "", {"1234567", "123456", "12345"}},
        {ConsoleSession::PortState::DeviceRemoved,
         "device removed",
         "sent 99999 of 100000 messages, 19999980 of 20000000 bytes",
         {"99999", "100000", "1234567", "123456", "12345"}},
        {ConsoleSession::PortState::Connecting,
         "connecting\u2026",
         "sent 9999 of 10000",
         {"9999", "10000", "1234567", "123456", "12345"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        facts.state = c.state;
        facts.why = c.state == ConsoleSession::PortState::Open ? "" : "opened again soon";
        dlg.Status().SetStatusProgress(QString::fromStdString(c.progress));
        dlg.Status().Refresh();
        const QString line = dlg.Status().text();
        EXPECT_LE(dlg.Status().fontMetrics().horizontalAdvance(line),
                  dlg.Status().contentsRect().width());
        EXPECT_TRUE(line.contains(QString::fromUtf8(c.word))) << line.toStdString();
        for (const std::string& number : c.shown) {
            EXPECT_TRUE(line.contains(QString::fromStdString(" " + number)) ||
                        line.contains(QString::fromStdString("/" + number)) ||
                        line.startsWith(QString::fromStdString(number)))
                << number << " in " << line.toStdString();
        }
        // The rest went whole, to the tooltip (which has everything).
        EXPECT_TRUE(line.endsWith(QStringLiteral(" \u2026"))) << line.toStdString();
        EXPECT_TRUE(dlg.Status().toolTip().contains(QStringLiteral("capturing to")));
    }
    // Wider, more of the rest shows.
    const QString narrow = dlg.Status().text();
    dlg.resize(dlg.width() * 3, dlg.height());
    EXPECT_TRUE(WaitUntil([&] { return dlg.Status().text().size() > narrow.size(); }));
}

// At the smallest size the find bar's notes show whole (the field gives way
// to them), and a query that finds nothing lets the last match go.
TEST_F(WindowMenusTest, TheFindBarsNotesShowWholeAndNoMatchLetsTheOldMatchGo) {
    WriteProfile("COM=COM1\nBAUD=115200\n");
    CSondrelDlg& dlg = Start();
    LogEdit& log = dlg.Log();
    dlg.AppendToLog(QStringLiteral("alpha beta\r\ngamma alpha\r\n"));
    log.OpenFind();
    const auto note = [&]() -> QLabel* {
        for (QLabel* label : log.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == log.FindStatus()) {
                return label;
            }
        }
        return nullptr;
    };
    log.FindField().setText(QStringLiteral("alpha"));
    EXPECT_EQ(log.SelectedText(), "alpha");
    const auto whole = [&] {
        QApplication::processEvents(); // the bar's layout
        QLabel* shown = note();
        ASSERT_NE(shown, nullptr);
        EXPECT_GE(shown->width(), shown->sizeHint().width()) << "cut: " << shown->width();
    };
    log.FindNext();
    log.FindNext();
    EXPECT_EQ(log.FindStatus(), "from the top");
    whole();
    log.FindPrevious();
    EXPECT_EQ(log.FindStatus(), "from the bottom");
    whole();
    log.FindField().setText(QStringLiteral("alphabet"));
    EXPECT_EQ(log.FindStatus(), "no match");
    EXPECT_EQ(log.SelectedText(), "");
    whole();
}

} // namespace
