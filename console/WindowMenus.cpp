// The main window's menus: the menu bar (File, Send, View, Help), the window's
// own menu (a right click on its free area, or the menu key on a button), the
// history's list, and the menu key (or Shift+F10) on every control.
//
// Each item shows its key after a tab; the keys themselves belong to the
// window (they work from any control, menu open or not), so an item never
// holds a second copy of one.

#include "console/SondrelDlg.h"

#include "res/Images.h"
#include "toolkit/Toolkit.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QVariant>

#include <functional>
#include <memory>

namespace {

// The window's keys that the menus name (made when asked for: a standard
// key's sequence comes from the platform, which the application brings).
QKeySequence SaveLogKey() {
    return QKeySequence(QStringLiteral("Ctrl+S"));
}
QKeySequence QuitKey() {
    return QKeySequence(QStringLiteral("Ctrl+Q"));
}
QKeySequence RepeatKey() {
    return QKeySequence(QStringLiteral("Ctrl+R"));
}
QKeySequence SendFileKey() {
    return QKeySequence(QStringLiteral("Ctrl+Shift+F"));
}
QKeySequence FindKey() {
    return QKeySequence(QKeySequence::Find);
}
QKeySequence FindNextKey() {
    return QKeySequence(Qt::Key_F3);
}
QKeySequence FindPreviousKey() {
    return QKeySequence(Qt::SHIFT | Qt::Key_F3);
}
QKeySequence AboutKey() {
    return QKeySequence(Qt::Key_F1);
}
QKeySequence MenuBarKey() {
    return QKeySequence(Qt::Key_F10);
}

// An item with its key shown after a tab (the key is the window's).
QAction* AddItem(QMenu& menu, const QString& text, const QKeySequence& key, QObject* context,
                 std::function<void()> run) {
    QString shown = text;
    if (!key.isEmpty()) {
        shown += QLatin1Char('\t') + key.toString(QKeySequence::NativeText);
    }
    return menu.addAction(shown, context, std::move(run));
}

QAction* AddTick(QMenu& menu, const QString& text, bool ticked, QObject* context,
                 std::function<void()> run) {
    QAction* item = menu.addAction(text, context, std::move(run));
    item->setCheckable(true);
    item->setChecked(ticked);
    return item;
}

// A message as a menu shows it: its text (an '&' shown as one) or its digits.
QString MenuText(const Message& message) {
    constexpr qsizetype kShown = 40;
    QString text = FromBytes(message.content);
    for (QChar& c : text) {
        if (!c.isPrint()) {
            c = QChar(0x00B7); // a control character, shown as a dot
        }
    }
    if (text.size() > kShown) {
        text = text.left(kShown - 1) + QChar(0x2026);
    }
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A menu whose items are made as it opens, so that what they show (ticks,
// what can be chosen now) is as things are then.
QMenu* AddFreshMenu(QMenu& parent, const QString& title, std::function<void(QMenu&)> fill) {
    QMenu* menu = parent.addMenu(title);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fill = std::move(fill)] {
        menu->clear();
        fill(*menu);
    });
    return menu;
}

QMenu* AddFreshMenu(QMenuBar& bar, const QString& title, std::function<void(QMenu&)> fill) {
    QMenu* menu = bar.addMenu(title);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, fill = std::move(fill)] {
        menu->clear();
        fill(*menu);
    });
    return menu;
}

} // namespace

void CSondrelDlg::BuildMenuBar() {
    // Its mnemonics are letters the window's controls leave free (Alt+F is
    // OFF's, Alt+S SEND's); F10 opens it too.
    auto* bar = new QMenuBar; // owned by the window (SetMenuBar)
    bar->setObjectName(QStringLiteral("menuBar"));
    AddFreshMenu(*bar, QStringLiteral("Fi&le"), [this](QMenu& menu) { AddFileMenu(menu); });
    AddFreshMenu(*bar, QStringLiteral("Sen&d"), [this](QMenu& menu) { AddSendMenu(menu); });
    AddFreshMenu(*bar, QStringLiteral("&View"), [this](QMenu& menu) { AddViewMenu(menu); });
    AddFreshMenu(*bar, QStringLiteral("&Help"), [this](QMenu& menu) { AddHelpMenu(menu); });
    SetMenuBar(bar);
}

void CSondrelDlg::AddFileMenu(QMenu& menu) {
    AddLogFileItems(menu);
    menu.addSeparator();
    AddItem(menu, QStringLiteral("Send &File\u2026"), SendFileKey(), this, [this] {
        OnSendFile();
    })->setEnabled(SendToolsIdle());
    menu.addSeparator();
    AddItem(menu, QStringLiteral("&Quit"), QuitKey(), this, [this] { OnOK(); });
}

void CSondrelDlg::AddSendMenu(QMenu& menu) {
    const bool idle = SendToolsIdle();
    AddItem(menu, QStringLiteral("&Repeat\u2026"), RepeatKey(), this, [this] {
        OnRepeat();
    })->setEnabled(idle);
    AddItem(menu, QStringLiteral("Send &File\u2026"), SendFileKey(), this, [this] {
        OnSendFile();
    })->setEnabled(idle);
    menu.addSeparator();
    AddFreshMenu(menu, QStringLiteral("&Messages"), [this](QMenu& sub) { AddMessagesMenu(sub); });
    AddFreshMenu(menu, QStringLiteral("&History"),
                 [this](QMenu& sub) { AddHistoryMenu(sub, std::nullopt); });
}

void CSondrelDlg::AddViewMenu(QMenu& menu) {
    AddItem(menu, QStringLiteral("&Find\u2026"), FindKey(), this,
            [this] { m_editRecv.OpenFind(); });
    AddItem(menu, QStringLiteral("Find &Next"), FindNextKey(), this,
            [this] { m_editRecv.FindNext(); });
    AddItem(menu, QStringLiteral("Find &Previous"), FindPreviousKey(), this,
            [this] { m_editRecv.FindPrevious(); });
    menu.addSeparator();
    AddLogViewItems(menu);
}

void CSondrelDlg::AddLogViewItems(QMenu& menu) {
    AddTick(menu, QStringLiteral("Time&stamps"), m_logKeeper.Timestamps(), this,
            [this] { m_logKeeper.SetTimestamps(!m_logKeeper.Timestamps()); });
    AddTick(menu, QStringLiteral("&Hex: Data Bytes Only"), m_logKeeper.HexDataOnly(), this,
            [this] { m_logKeeper.SetHexDataOnly(!m_logKeeper.HexDataOnly()); })
        ->setToolTip(
            QStringLiteral("In hex display, each frame's data bytes without their complements"));
    AddNumberCheckItem(menu);
}

void CSondrelDlg::AddHelpMenu(QMenu& menu) {
    AddItem(menu, QStringLiteral("Connection &Info"), {}, this, [this] {
        OnInfo();
    })->setEnabled(!JobRunning());
    AddItem(menu, QStringLiteral("&Keys"), {}, this, [this] { ShowKeys(); });
    menu.addSeparator();
    AddItem(menu, QStringLiteral("&About Sondrel\u2026"), AboutKey(), this,
            [this] { OnSysCommand(IDM_ABOUTBOX); });
}

bool CSondrelDlg::SendToolsIdle() const {
    return !JobRunning() && !m_session.Sending();
}

void CSondrelDlg::AddHistoryMenu(QMenu& menu, std::optional<MessageKind> kind) {
    // Newest first, as Up brings them back; each into its field, as if typed.
    bool any = false;
    for (const Message& message : m_history.Entries()) {
        if (kind && message.kind != *kind) {
            continue;
        }
        QString text = MenuText(message);
        if (!kind) {
            text += message.kind == MessageKind::Hex ? QStringLiteral(" (hex)")
                                                     : QStringLiteral(" (text)");
        }
        menu.addAction(text, this, [this, message] { RecallMessage(message); });
        any = true;
    }
    if (!any) {
        menu.addAction(QStringLiteral("(nothing sent yet)"))->setEnabled(false);
    }
}

void CSondrelDlg::RecallMessage(const Message& message) {
    m_history.EndBrowsing();
    const bool hex = message.kind == MessageKind::Hex;
    QWidget& field = hex ? static_cast<QWidget&>(m_editBin) : m_editText;
    if (PutMessage(message)) {
        field.setFocus(Qt::PopupFocusReason);
        m_bHexFocus = hex;
    }
}

void CSondrelDlg::ShowHistoryList(bool hex) {
    // Dropped down under the field, as a combo box's list.
    SendField& field = hex ? static_cast<SendField&>(m_editBin) : m_editText;
    QMenu list(&field);
    list.setObjectName(QStringLiteral("historyList"));
    AddHistoryMenu(list, hex ? MessageKind::Hex : MessageKind::Text);
    list.setMinimumWidth(field.width());
    list.exec(field.mapToGlobal(QPoint(0, field.height())));
}

void CSondrelDlg::OpenFocusedMenu() {
    // The focused control's own menu, where a keyboard asked for it: at the
    // text cursor in an edit, else at the control's middle. A control without
    // one (a button, a check box) passes the request on to the window.
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr || focus->window() != this) {
        focus = this;
    }
    QPoint at = focus->rect().center();
    if (focus->testAttribute(Qt::WA_InputMethodEnabled)) {
        const QRect cursor = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        if (cursor.isValid() && focus->rect().contains(cursor.bottomLeft())) {
            at = cursor.bottomLeft();
        }
    }
    QContextMenuEvent asked(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
    QApplication::sendEvent(focus, &asked);
}

void CSondrelDlg::ShowKeys() {
    static const char* const kKeys[][2] = {
        {"Alt+S, Enter in a field", "SEND (STOP while a repeat or file send runs)"},
        {"Esc", "stops a repeat or file send after the message in flight"},
        {"Up, Down", "the field's earlier messages"},
        {"Alt+Down", "the field's earlier messages as a list"},
        {"Ctrl+1 \u2026 Ctrl+9, Ctrl+0, Ctrl+-, Ctrl+=", "send a saved message"},
        {"Ctrl+R", "Repeat\u2026"},
        {"Ctrl+Shift+F", "Send File\u2026"},
        {"Ctrl+S", "Save Log As\u2026"},
        {"Ctrl+F, F3, Shift+F3", "find in the log, next, previous"},
        {"Alt+T, Alt+B", "the Text and Binary fields"},
        {"Alt+F, E, I, P", "OFF, ECHO, BINARY, PACKET"},
        {"Alt+C, U, N", "CLEAR, SETUP, INFO"},
        {"F10, Alt+L, D, V, H", "the menu bar and its menus"},
        {"Shift+F10, Menu", "the menu of the control that has the focus"},
        {"F1", "About"},
        {"Ctrl+Q", "quit (as OK)"},
    };
    QString text = QStringLiteral("<table cellspacing=\"2\">");
    for (const auto& [key, what] : kKeys) {
        text += QStringLiteral("<tr><td><b>%1</b></td><td>&nbsp;&nbsp;%2</td></tr>")
                    .arg(QString::fromUtf8(key).toHtmlEscaped(),
                         QString::fromUtf8(what).toHtmlEscaped());
    }
    text += QStringLiteral("</table>");
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Keys"), text, QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("keysBox"));
    box.setTextFormat(Qt::RichText);
    box.exec();
}

void CSondrelDlg::BuildWindowMenu() {
    // Window managers keep the title-bar menu to themselves: the About item
    // lives in a menu of the window's own, with the tools (so that the menu
    // key on a button reaches every one of them).
    const QString about = LoadStringResource(IDS_ABOUTBOX);
    if (about.isEmpty()) {
        return;
    }
    m_sysMenu = new QMenu(this); // owned by the window
    QAction* item = m_sysMenu->addAction(about);
    item->setData(IDM_ABOUTBOX);
    connect(item, &QAction::triggered, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    // Its key (F1) is the window's.
    item->setShortcut(AboutKey());
    item->setShortcutContext(Qt::WidgetShortcut);
    AddFreshMenu(*m_sysMenu, QStringLiteral("&Messages"),
                 [this](QMenu& menu) { AddMessagesMenu(menu); });
    AddFreshMenu(*m_sysMenu, QStringLiteral("&Send"), [this](QMenu& menu) {
        AddSendToolsMenu(menu);
        AddFreshMenu(menu, QStringLiteral("&History"),
                     [this](QMenu& sub) { AddHistoryMenu(sub, std::nullopt); });
    });
    AddFreshMenu(*m_sysMenu, QStringLiteral("&Log"), [this](QMenu& menu) {
        AddLogFileItems(menu);
        menu.addSeparator();
        AddViewMenu(menu);
    });
    m_sysMenu->addAction(QStringLiteral("Connection &Info"), this, [this] { OnInfo(); });
}

void CSondrelDlg::AddLogFileItems(QMenu& menu) {
    AddItem(menu, QStringLiteral("Save Log &As\u2026"), SaveLogKey(), this, [this] {
        m_logKeeper.SaveAs();
    })->setEnabled(!m_editRecv.Model().Empty());
    AddTick(menu, QStringLiteral("&Capture to File\u2026"), m_logKeeper.Capturing(), this,
            [this] { m_logKeeper.ToggleCapture(); });
}

void CSondrelDlg::AddMenuKeys() {
    const auto add = [this](const QKeySequence& key, std::function<void()> run) {
        AddWindowKey(key, std::move(run));
    };
    add(SaveLogKey(), [this] {
        if (!m_editRecv.Model().Empty()) {
            m_logKeeper.SaveAs();
        }
    });
    add(QuitKey(), [this] { OnOK(); });
    add(MenuBarKey(), [this] {
        if (QMenuBar* bar = MenuBar(); bar != nullptr && !bar->actions().isEmpty()) {
            bar->setActiveAction(bar->actions().front());
        }
    });
    add(QKeySequence(Qt::SHIFT | Qt::Key_F10), [this] { OpenFocusedMenu(); });
    add(QKeySequence(Qt::Key_Menu), [this] { OpenFocusedMenu(); });
}
