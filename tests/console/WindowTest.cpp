// Layout from the templates, the menus and boxes, and messages posted from the
// port's watcher thread.

#include "ConsoleFixture.h"

#include "console/ComSetupDialog.h"
#include "console/HelpDlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <thread>

namespace {

struct Expected {
    int id;
    const char* caption; // nullptr: a text the window writes (the status line)
    int x, y, cx, cy;
    enum { Exact, PlaceOnly, PlaceAndWidth } check = Exact;
};

// Pixels of a dialog unit for a font, measured here on their own.
struct Base {
    explicit Base(int pointSize) {
        QFont font(QStringLiteral("Sans Serif"), pointSize);
        font.setStyleHint(QFont::SansSerif);
        const QFontMetrics fm(font);
        x = (fm.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
             1) /
            2;
        y = fm.height();
    }
    QRect Px(int ux, int uy, int ucx, int ucy) const {
        const auto h = [&](int u) { return static_cast<int>(std::lround(u * x / 4.0)); };
        const auto v = [&](int u) { return static_cast<int>(std::lround(u * y / 8.0)); };
        return {h(ux), v(uy), h(ucx), v(ucy)};
    }
    int x, y;
};

QString CaptionOf(QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    return {};
}

// A resizable window starts at its template's size, its smallest. A fixed
// one keeps its size, made wider where its caption needs it, with what the
// template holds in the middle.
void CheckLayout(CDialog& dlg, int pointSize, QSize client, const std::vector<Expected>& table,
                 const std::vector<int>& tabOrder, bool resizable = false) {
    const Base base(pointSize);
    EXPECT_GE(base.x, 4);
    // A menu bar, where there is one, sits above what the template holds.
    const int top = dlg.ClientTop();
    EXPECT_EQ(top, dlg.MenuBar() != nullptr ? dlg.MenuBar()->height() : 0);
    const QSize templateSize =
        base.Px(0, 0, client.width(), client.height()).size() + QSize(0, top);
    int shift = 0;
    if (resizable) {
        EXPECT_EQ(dlg.size(), templateSize);
        EXPECT_EQ(dlg.minimumSize(), templateSize);
        EXPECT_GT(dlg.maximumWidth(), 10000);
    } else {
        const int wide = std::max(templateSize.width(), CaptionWidth(dlg.windowTitle()));
        shift = (wide - templateSize.width()) / 2;
        EXPECT_EQ(dlg.size(), QSize(wide, templateSize.height()));
        EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()); // fixed frame
    }
    const auto& controls = dlg.Controls();
    ASSERT_EQ(controls.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Expected& e = table[i];
        QWidget* w = controls[i].second;
        SCOPED_TRACE(std::string("control ") + std::to_string(e.id) + " " +
                     (e.caption != nullptr ? e.caption : "(text)"));
        EXPECT_EQ(controls[i].first->id, e.id);
        if (e.caption != nullptr) {
            EXPECT_EQ(CaptionOf(w), QString::fromLatin1(e.caption));
        }
        const QRect want = base.Px(e.x, e.y, e.cx, e.cy);
        EXPECT_EQ(w->pos(), want.topLeft() + QPoint(shift, top));
        if (e.check == Expected::Exact) {
            EXPECT_EQ(w->size(), want.size());
        } else if (e.check == Expected::PlaceAndWidth) {
            EXPECT_EQ(w->width(), want.width());
        }
        // What is shown there takes the clicks (group frames lie behind).
        if (qobject_cast<QGroupBox*>(w) == nullptr) {
            QWidget* hit = dlg.childAt(w->geometry().center());
            EXPECT_TRUE(hit == w || w->isAncestorOf(hit));
        }
    }
    // Tab visits the tab stops in template order and nothing else.
    QWidget* first = dlg.GetDlgItem(tabOrder.front());
    QWidget* w = first;
    std::vector<int> seen;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->isVisible() && w->isEnabled() &&
            w->parentWidget() == &dlg) {
            for (const auto& [control, widget] : controls) {
                if (widget == w) {
                    seen.push_back(control->id);
                }
            }
        }
        w = w->nextInFocusChain();
    } while (w != first);
    EXPECT_EQ(seen, tabOrder);
}

class WindowTest : public ConsoleTest {};

TEST_F(WindowTest, MainWindowFollowsItsTemplate) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    // The caption, then the port, its device and the rate.
    EXPECT_EQ(dlg.windowTitle(),
              QString::fromStdString("Sondrel 1.0 (for Tobrin RF Board) \u2013 COM1 " +
                                     m_pty.Slave() + " 9600"));
    EXPECT_FALSE(dlg.windowIcon().isNull());
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    CheckLayout(
        dlg, 8, {270, 242},
        {
            {IDC_SEND, "&SEND", 218, 24, 38, 38},    {IDC_STATIC, "&Text", 20, 28, 15, 8},
            {IDC_EDIT_TEXT, "", 45, 24, 166, 15},    {IDC_STATIC, "&Binary", 19, 52, 21, 8},
            {IDC_EDIT_BIN, "", 45, 49, 166, 15},     {IDOK, "OK", 42, 220, 50, 14},
            {IDC_SETUP, "SET&UP", 109, 220, 50, 14}, {IDC_OFF, "O&FF", 216, 103, 32, 8},
            {IDC_ECHO, "&ECHO", 216, 116, 36, 10},   {IDC_EDIT_RECV, "", 45, 103, 166, 97},
            {IDC_STATIC, "Sending", 7, 7, 256, 69},  {IDC_STATIC, "Receving", 7, 84, 254, 129},
            {IDC_INFO, "I&NFO", 176, 220, 50, 14},   {IDC_BINARY, "B&INARY", 216, 131, 41, 10},
            {IDC_TXD, "", 12, 174, 26, 10},          {IDC_RXD, "", 12, 190, 27, 10},
            {IDC_CLEAR, "&CLEAR", 216, 186, 39, 14}, {IDC_PACKET, "&PACKET", 216, 145, 40, 10},
            {IDC_STATUS, nullptr, 12, 202, 246, 10},
        },
        {IDC_SEND, IDC_EDIT_TEXT, IDC_EDIT_BIN, IDOK, IDC_SETUP, IDC_OFF, IDC_ECHO, IDC_EDIT_RECV,
         IDC_INFO, IDC_BINARY, IDC_CLEAR, IDC_PACKET},
        true);
    EXPECT_TRUE(qobject_cast<QPushButton*>(dlg.GetDlgItem(IDC_SEND))->isDefault());
    EXPECT_TRUE(qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_PACKET))->isChecked());
}

TEST_F(WindowTest, SetupDialogFollowsItsTemplate) {
    CComSetupDialog dlg("COM1", 9600);
    dlg.SetDeviceRoots(TestRoots());
    dlg.Create();
    CheckLayout(dlg, 10, {172, 129},
                {
                    {IDOK, "OK", 34, 108, 50, 14},
                    {IDCANCEL, "Cancel", 89, 108, 50, 14},
                    {IDC_COM1, "COM1", 13, 11, 30, 10},
                    {IDC_COM2, "COM2", 50, 11, 32, 10},
                    {IDC_COM3, "COM3", 89, 11, 30, 10},
                    {IDC_COM4, "COM4", 126, 11, 32, 10},
                    {IDC_STATIC, "&Baud", 13, 30, 30, 8},
                    {IDC_BAUD, "", 47, 28, 78, 49, Expected::PlaceAndWidth},
                    {IDC_STATIC, "&Device", 13, 50, 30, 8},
                    {IDC_DEVICE, "", 47, 48, 112, 70, Expected::PlaceAndWidth},
                    {IDC_STATIC, "&Line end", 13, 70, 32, 8},
                    {IDC_LINE_END, "", 47, 68, 78, 60, Expected::PlaceAndWidth},
                    {IDC_STATIC, "&Max", 13, 88, 33, 8},
                    {IDC_MAXBYTES, "", 47, 86, 60, 14},
                },
                {IDOK, IDCANCEL, IDC_COM1, IDC_BAUD, IDC_DEVICE, IDC_LINE_END, IDC_MAXBYTES});
    // The device box is below the rate list and above the buttons, which it
    // does not cover; the device field can be typed in, the rate list not.
    EXPECT_GT(dlg.DeviceBox().y(), dlg.BaudBox().geometry().bottom());
    EXPECT_LT(dlg.DeviceBox().geometry().bottom(), dlg.LineEndBox().y());
    EXPECT_LT(dlg.LineEndBox().geometry().bottom(), dlg.GetDlgItem(IDOK)->y());
    EXPECT_LE(dlg.GetDlgItem(IDOK)->geometry().bottom(), dlg.height());
    EXPECT_TRUE(dlg.DeviceBox().isEditable());
    EXPECT_FALSE(dlg.BaudBox().isEditable());
    QStringList rates;
    for (int i = 0; i < dlg.BaudBox().count(); ++i) {
        rates << dlg.BaudBox().itemText(i);
    }
    EXPECT_EQ(rates.join(' '),
              "110 300 600 1200 2400 4800 9600 14400 19200 28800 38400 57600 115200");
    dlg.EndDialog(IDCANCEL);
}

TEST_F(WindowTest, InfoAndAboutFollowTheirTemplates) {
    CHelpDlg help;
    help.Create();
    EXPECT_EQ(help.windowTitle(), "Connection Info");
    CheckLayout(
        help, 10, {226, 215},
        {{IDOK, "OK", 88, 194, 50, 14}, {IDC_STATIC, "", 7, 7, 212, 182, Expected::PlaceOnly}},
        {IDOK});
    // The wiring picture stays inside its rectangle and above the OK button.
    const QWidget* picture = help.Controls()[1].second;
    EXPECT_LE(picture->geometry().bottom(), help.GetDlgItem(IDOK)->y());
    help.EndDialog(IDOK);

    CAboutDlg about;
    about.Create();
    EXPECT_EQ(about.windowTitle(), "About Sondrel");
    ASSERT_EQ(about.Controls().size(), 6u);
    // The version the program is built as, as --version gives it.
    EXPECT_EQ(CaptionOf(about.Controls()[1].second), "Sondrel Version " SONDREL_VERSION);
    EXPECT_EQ(std::string(SONDREL_VERSION), "1.0.0.1");
    EXPECT_FALSE(qobject_cast<QLabel*>(about.Controls()[0].second)->pixmap().isNull());
    about.EndDialog(IDOK);
}

// Runs `act` inside the next modal loop.
void InNextModal(const std::function<void(QWidget*)>& act, bool* ran) {
    QTimer::singleShot(50, [act, ran] {
        QWidget* modal = QApplication::activeModalWidget();
        *ran = modal != nullptr;
        if (modal != nullptr) {
            act(modal);
        }
    });
}

TEST_F(WindowTest, AboutItemOfTheWindowMenuAndInfoButtonOpenTheirBoxes) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    ASSERT_NE(dlg.SystemMenu(), nullptr);
    const QList<QAction*> items = dlg.SystemMenu()->actions();
    // And the saved messages', the send tools', the log's and Connection Info.
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[1]->text(), "&Messages");
    EXPECT_EQ(items[2]->text(), "&Send");
    EXPECT_EQ(items[3]->text(), "&Log");
    EXPECT_EQ(items[4]->text(), "Connection &Info");
    EXPECT_EQ(items[0]->text(), "&About Sondrel...");
    EXPECT_EQ(items[0]->data().toUInt(), IDM_ABOUTBOX);

    bool ran = false;
    QString title;
    InNextModal(
        [&](QWidget* w) {
            title = w->windowTitle();
            QTest::keyClick(w, Qt::Key_Return); // OK is the default button
        },
        &ran);
    items[0]->trigger();
    EXPECT_TRUE(ran);
    EXPECT_EQ(title, "About Sondrel");

    InNextModal(
        [&](QWidget* w) {
            title = w->windowTitle();
            QTest::mouseClick(static_cast<CDialog*>(w)->GetDlgItem(IDOK), Qt::LeftButton);
        },
        &ran);
    QTest::mouseClick(dlg.GetDlgItem(IDC_INFO), Qt::LeftButton);
    EXPECT_TRUE(ran);
    EXPECT_EQ(title, "Connection Info");
    EXPECT_TRUE(dlg.isVisible());
}

TEST_F(WindowTest, RightClickOnTheFreeAreaOpensTheWindowMenu) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    const auto rightClick = [&](QPoint at,
                                QContextMenuEvent::Reason reason = QContextMenuEvent::Mouse) {
        QStringList shown;
        bool looked = false;
        QTimer::singleShot(50, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                for (QAction* a : popup->actions()) {
                    shown << a->text();
                }
                popup->close();
            }
            looked = true;
        });
        QWidget* target = dlg.childAt(at) != nullptr ? dlg.childAt(at) : &dlg;
        QContextMenuEvent event(reason, target->mapFrom(&dlg, at), dlg.mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        // A menu's own loop has run the look already; without a menu it is
        // still to come, and must not outlive `shown`.
        EXPECT_TRUE(WaitUntil([&] { return looked; }));
        return shown;
    };
    const QStringList windowMenu{"&About Sondrel...", "&Messages", "&Send", "&Log",
                                 "Connection &Info"};
    EXPECT_EQ(rightClick({3, dlg.ClientTop() + 3}), windowMenu);
    EXPECT_EQ(rightClick(dlg.GetDlgItem(IDC_SEND)->geometry().center()), QStringList{});
    // The menu key (or Shift+F10) on a button or check box opens it too.
    EXPECT_EQ(
        rightClick(dlg.GetDlgItem(IDC_SEND)->geometry().center(), QContextMenuEvent::Keyboard),
        windowMenu);
}

TEST_F(WindowTest, MessageBoxWarnsWithTheProgramNameAndOk) {
    bool ran = false;
    QMessageBox::Icon icon{};
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    InNextModal(
        [&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            icon = box->icon();
            caption = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        },
        &ran);
    EXPECT_EQ(AfxMessageBox(std::string_view("Com Port Open Error!\r\nChange Setup!")), IDOK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(caption, "test_console");
    EXPECT_EQ(text, "Com Port Open Error!\nChange Setup!");
    EXPECT_EQ(buttons, QMessageBox::Ok);
}

// A box opens over the window that asked for it (centred on it), not over
// whichever window is active: with consoles side by side, over its own.
TEST_F(WindowTest, ABoxOpensOverTheWindowThatAsked) {
    QWidget asking;
    auto* field = new QLineEdit(&asking); // owned by `asking`
    asking.resize(300, 200);
    asking.show();
    QWidget other;
    other.resize(300, 200);
    other.show();
    ASSERT_TRUE(Activate(other));
    bool ran = false;
    QWidget* over = nullptr;
    InNextModal(
        [&](QWidget* w) {
            over = w->parentWidget();
            CancelWindow(*w);
        },
        &ran);
    EXPECT_EQ(ShowMessageBox(field, QStringLiteral("There is no message to repeat")), IDOK);
    EXPECT_TRUE(ran);
    EXPECT_EQ(over, &asking);
}

TEST_F(WindowTest, LowBaudWarningComesOncePerRun) {
    WriteProfile("COM=COM1\nBAUD=300\n");
    CSondrelDlg& dlg = Start();
    dlg.TextField().setText("x");
    QTest::mouseClick(dlg.GetDlgItem(IDC_SEND), Qt::LeftButton);
    QTest::mouseClick(dlg.GetDlgItem(IDC_SEND), Qt::LeftButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].startsWith("T : Pulse Width time\r\n"));
    // Both 13-byte frames go out: the second click waited for the first send.
    Bytes got;
    EXPECT_TRUE(WaitUntil(
        [&] {
            const Bytes more = m_pty.Read(SIZE_MAX, 0);
            got.insert(got.end(), more.begin(), more.end());
            return got.size() >= 26;
        },
        20000))
        << got.size();
}

} // namespace
