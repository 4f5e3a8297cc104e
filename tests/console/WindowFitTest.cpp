// A window that fits a desktop: the main window resized, maximised and put
// back where it was; colours that read in light and dark palettes; pictures
// drawn for the screen's pixels; SETUP over its console, whole, labelled and
// worked by keyboard.

#include "ConsoleFixture.h"
#include "DarkPalette.h"

#include "console/HelpDlg.h"
#include "toolkit/Contrast.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {

class WindowFitTest : public ConsoleTest {
protected:
    QRect At(int id) const { return m_dlg->GetDlgItem(id)->geometry(); }
    Profile SavedProfile() const { return Profile(ProfilePath()); }
    void WritePlacement(const std::string& window) {
        WriteProfile("COM=COM1\nBAUD=9600\n");
        std::ofstream(ProfilePath(), std::ios::app) << "[Window]\n" << window;
    }
    QRect ScreenArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

TEST_F(WindowFitTest, GrowingTheWindowGivesTheLogTheRoomAndKeepsTheButtonsAtTheirEdges) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    const QSize smallest = dlg.size();
    EXPECT_EQ(dlg.minimumSize(), smallest);
    std::map<int, QRect> before;
    for (const int id : {IDC_EDIT_RECV, IDC_EDIT_TEXT, IDC_SEND, IDC_CLEAR, IDC_PACKET, IDOK,
                         IDC_SETUP, IDC_INFO, IDC_TXD}) {
        before[id] = At(id);
    }
    const QSize growth(200, 150);
    dlg.resize(smallest + growth);
    Settle(50);
    ASSERT_EQ(dlg.size(), smallest + growth);
    EXPECT_EQ(At(IDC_EDIT_RECV), before[IDC_EDIT_RECV].adjusted(0, 0, 200, 150)) << "the log";
    EXPECT_EQ(At(IDC_EDIT_TEXT), before[IDC_EDIT_TEXT].adjusted(0, 0, 200, 0)) << "wider";
    EXPECT_EQ(At(IDC_SEND), before[IDC_SEND].translated(200, 0)) << "right column";
    EXPECT_EQ(At(IDC_PACKET), before[IDC_PACKET].translated(200, 0));
    EXPECT_EQ(At(IDC_CLEAR), before[IDC_CLEAR].translated(200, 150)) << "bottom right";
    EXPECT_EQ(At(IDOK), before[IDOK].translated(0, 150)) << "bottom row";
    EXPECT_EQ(At(IDC_SETUP), before[IDC_SETUP].translated(100, 150)) << "bottom middle";
    EXPECT_EQ(At(IDC_INFO), before[IDC_INFO].translated(200, 150));
    EXPECT_EQ(At(IDC_TXD), before[IDC_TXD].translated(0, 150)) << "lamps at the bottom";
    // The log shows more lines, and wider ones.
    EXPECT_GT(dlg.Log().viewport()->height(), before[IDC_EDIT_RECV].height());

    // Never smaller than the template, and back where everything was.
    dlg.resize(100, 80);
    Settle(50);
    EXPECT_EQ(dlg.size(), smallest);
    for (const auto& [id, rect] : before) {
        EXPECT_EQ(At(id), rect) << id;
    }

    // Maximised (by the window manager; offscreen, by Qt itself): the same.
    dlg.showMaximized();
    const bool grown =
        WaitUntil([&] { return dlg.isMaximized() && dlg.width() > smallest.width(); }, 2000);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        ASSERT_TRUE(grown);
    }
    if (grown) {
        const QSize room = dlg.size() - smallest;
        EXPECT_EQ(At(IDC_EDIT_RECV).size(), before[IDC_EDIT_RECV].size() + room);
        EXPECT_EQ(At(IDC_CLEAR).bottomRight(),
                  before[IDC_CLEAR].bottomRight() + QPoint(room.width(), room.height()));
    }
}

TEST_F(WindowFitTest, PlaceAndSizeAreKeptInASectionOfTheirOwn) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    Start();
    const QRect place(40, 50, m_dlg->width() + 120, m_dlg->height() + 60);
    m_dlg->setGeometry(place);
    Settle(50);
    Stop();
    const Profile profile = SavedProfile();
    EXPECT_EQ(profile.GetSection("Window"),
              (std::map<std::string, std::string>{{"X", "40"},
                                                  {"Y", "50"},
                                                  {"Width", std::to_string(place.width())},
                                                  {"Height", std::to_string(place.height())},
                                                  {"Maximized", "0"}}));
    EXPECT_EQ(profile.GetSection("Sondrel"),
              (std::map<std::string, std::string>{{"COM", "COM1"}, {"BAUD", "9600"}}));
    theComm.Close();

    Start();
    EXPECT_EQ(m_dlg->geometry(), place);
    // Maximised, it keeps the size it had before, and comes back maximised.
    m_dlg->showMaximized();
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->isMaximized(); }));
    Stop();
    EXPECT_EQ(SavedProfile().GetString("Window", "Maximized", ""), "1");
    EXPECT_EQ(SavedProfile().GetString("Window", "Width", ""), std::to_string(place.width()));
    theComm.Close();
    Start();
    EXPECT_TRUE(m_dlg->isMaximized());
    EXPECT_EQ(m_dlg->normalGeometry(), place);
}

TEST_F(WindowFitTest, AKeptPlaceOffEveryScreenOrUnreadableIsNotUsed) {
    QRect desktop;
    int widest = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        desktop |= screen->availableGeometry();
        widest = std::max(widest, screen->availableGeometry().width());
    }
    Start();
    const QSize smallest = m_dlg->size();
    const QPoint usual = m_dlg->pos(); // where a window goes without a kept place
    Stop();
    theComm.Close();
    const std::vector<std::string> cases{
        // A screen that was unplugged.
        "X=" + std::to_string(desktop.right() + 100) +
            "\nY=10\nWidth=600\nHeight=500\nMaximized=0\n",
        // Larger than any screen.
        "X=0\nY=0\nWidth=" + std::to_string(widest + 1) + "\nHeight=500\nMaximized=0\n",
        // Smaller than the window can be.
        "X=10\nY=10\nWidth=50\nHeight=50\nMaximized=0\n",
        "X=ten\nY=10\nWidth=600\nHeight=500\nMaximized=0\n",
        "X=10\nY=10\nWidth=600\nMaximized=0\n",
    };
    for (const std::string& window : cases) {
        SCOPED_TRACE(window);
        WritePlacement(window);
        Start();
        EXPECT_EQ(m_dlg->size(), smallest);
        EXPECT_EQ(m_dlg->pos(), usual);
        EXPECT_FALSE(m_dlg->isMaximized());
        Stop();
        theComm.Close();
    }
}

TEST_F(WindowFitTest, TheCommandLinesPlaceWinsOverTheKeptOne) {
    WritePlacement("X=200\nY=150\nWidth=600\nHeight=520\nMaximized=1\n");
    CommandLine options;
    options.position = WindowPosition{30, 40};
    Start(options);
    EXPECT_EQ(m_dlg->geometry(), QRect(30, 40, 600, 520)) << "the kept size at the given place";
    EXPECT_FALSE(m_dlg->isMaximized());
    Stop();
    theComm.Close();
    // A size given as well is that size, but never smaller than the window can be.
    for (const auto& [asked, want] :
         {std::pair{QSize(700, 560), QSize(700, 560)}, std::pair{QSize(10, 800), QSize()}}) {
        options.position = WindowPosition{30, 40, asked.width(), asked.height()};
        Start(options);
        const QSize expected =
            want.isValid() ? want
                           : QSize(m_dlg->minimumWidth(), std::min(800, ScreenArea().height()));
        EXPECT_EQ(m_dlg->size(), expected);
        EXPECT_EQ(m_dlg->geometry().x(), 30);
        // Moved up where it would reach past the screen's bottom (this
        // platform's frame may shift it by its own few pixels).
        EXPECT_LE(m_dlg->geometry().y(), 40);
        Stop();
        theComm.Close();
    }
    // Larger than the screen, or off it: fitted to the screen, and kept so.
    for (const WindowPosition asked :
         {WindowPosition{0, 0, 100000, 100000}, WindowPosition{100000, 100000, 640, 560}}) {
        options.position = asked;
        Start(options);
        // On the screen and no larger than it; where the window's frame
        // goes is the platform's business.
        const auto onTheScreen = [&](const QRect& r) {
            for (const QScreen* screen : QGuiApplication::screens()) {
                const QRect area = screen->availableGeometry();
                if (r.width() <= area.width() && r.height() <= area.height() &&
                    area.contains(r.center())) {
                    return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(onTheScreen(m_dlg->geometry()))
            << asked.x << "," << asked.y << " " << asked.width << "x" << asked.height;
        Stop();
        theComm.Close();
        const auto kept = SavedProfile().GetSection("Window");
        EXPECT_TRUE(onTheScreen(QRect(std::stoi(kept.at("X")), std::stoi(kept.at("Y")),
                                      std::stoi(kept.at("Width")), std::stoi(kept.at("Height")))))
            << asked.x << "," << asked.y << " " << asked.width << "x" << asked.height;
    }
}

// The largest contrast any drawn pixel of the picture's name (right of the
// lamp) has with the ground.
double NameContrast(const QLabel* picture, const QColor& ground) {
    const QImage image = picture->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const int lampEnd = std::min(image.height(), image.width() / 3);
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = lampEnd + 1; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 255) {
                best = std::max(best, ContrastRatio(c, ground));
            }
        }
    }
    return best;
}

TEST_F(WindowFitTest, LogOffGroundAndLampNamesReadInLightAndDarkPalettes) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    const QPalette light = QApplication::palette();
    ASSERT_GT(light.color(QPalette::Base).lightness(), 200) << "Qt's default palette is light";
    auto* off = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_OFF));
    for (const auto& [name, palette] :
         {std::pair{"light", light}, std::pair{"dark", DarkPalette()}}) {
        SCOPED_TRACE(name);
        QApplication::setPalette(palette); // as a desktop's change of theme does
        Settle(50);
        const QPalette log = dlg.Log().palette();
        EXPECT_EQ(log.color(QPalette::Base), palette.color(QPalette::Base));
        EXPECT_GE(ContrastRatio(log.color(QPalette::Text), log.color(QPalette::Base)),
                  kReadableContrast);
        // Blue-ish still.
        EXPECT_GT(log.color(QPalette::Text).blue(), log.color(QPalette::Text).red() + 40);

        off->click();
        const QPalette greyed = dlg.Log().palette();
        EXPECT_GE(ContrastRatio(greyed.color(QPalette::Text), greyed.color(QPalette::Base)),
                  kReadableContrast);
        EXPECT_GE(ContrastRatio(greyed.color(QPalette::Base), palette.color(QPalette::Base)), 1.3)
            << "the OFF ground stands apart from the usual one";
        off->click();
        EXPECT_EQ(dlg.Log().palette().color(QPalette::Base), palette.color(QPalette::Base));

        const QColor window = palette.color(QPalette::Window);
        for (const int id : {IDC_TXD, IDC_RXD}) {
            auto* lamp = qobject_cast<QLabel*>(dlg.GetDlgItem(id));
            EXPECT_GE(NameContrast(lamp, window), kReadableContrast) << id;
        }
        dlg.DrawTxLamp(true);
        EXPECT_TRUE(LampLit(qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_TXD))));
        EXPECT_GE(NameContrast(qobject_cast<QLabel*>(dlg.GetDlgItem(IDC_TXD)), window),
                  kReadableContrast);
        dlg.DrawTxLamp(false);
    }
    QApplication::setPalette(light);
}

// Run with two screens, the second at 200 % (tests/console/two-screens.json);
// skipped with one.
TEST_F(WindowFitTest, PicturesAreDrawnAgainOnAScreenOfAnotherPixelDensity) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2 || screens[0]->devicePixelRatio() == screens[1]->devicePixelRatio()) {
        GTEST_SKIP() << "needs two screens of different pixel densities";
    }
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    CHelpDlg help(&dlg);
    help.Create();
    const auto check = [&](qreal scale) {
        for (const int id : {IDC_TXD, IDC_RXD}) {
            auto* lamp = qobject_cast<QLabel*>(dlg.GetDlgItem(id));
            EXPECT_EQ(lamp->pixmap().devicePixelRatio(), scale) << id;
            EXPECT_EQ(lamp->pixmap().size(), lamp->size() * scale) << id;
        }
        auto* wiring = qobject_cast<QLabel*>(help.Controls()[1].second);
        EXPECT_EQ(wiring->pixmap().devicePixelRatio(), scale);
        EXPECT_GE(wiring->pixmap().width(), wiring->contentsRect().width() * scale * 0.9);
    };
    for (QScreen* screen : screens) {
        SCOPED_TRACE(screen->name().toStdString());
        const QPoint inside = screen->availableGeometry().topLeft() + QPoint(20, 20);
        dlg.move(inside);
        help.move(inside);
        ASSERT_TRUE(WaitUntil([&] { return dlg.screen() == screen && help.screen() == screen; }));
        Settle(20);
        check(screen->devicePixelRatio());
    }
    help.EndDialog(IDOK);
}

// -------------------------------------------------------------------- SETUP

TEST_F(WindowFitTest, SetupOpensOverItsConsoleWithItsWholeCaption) {
    WriteProfile("COM=COM1\nBAUD=9600\n");
    CSondrelDlg& dlg = Start();
    // Away from the middle of the screen, where a box without an owner goes.
    dlg.move(ScreenArea().topLeft() + QPoint(10, 10));
    Settle(50);
    QRect setup;
    QString caption;
    RunSetup([&](CComSetupDialog& s) {
        setup = s.frameGeometry();
        caption = s.windowTitle();
        Press(s, IDCANCEL);
    });
    // Centred over the console. Before a window manager has framed it, Qt
    // allows for a frame of its guess (up to 10 by 40 pixels, and halves round).
    const QPoint gap = setup.center() - dlg.frameGeometry().center();
    EXPECT_LE(std::abs(gap.x()), 12) << setup.x() << "," << setup.y();
    EXPECT_LE(std::abs(gap.y()), 42) << setup.x() << "," << setup.y();
    EXPECT_GT((setup.center() - ScreenArea().center()).manhattanLength(), 200)
        << "not over the middle of the screen";
    EXPECT_EQ(caption, "Comm Setup(N81:No parity, 8 bit data, 1 stop bit)");
    // Wide enough for the caption in a bold title font, with room for the
    // window's buttons.
    QFont title = QApplication::font();
    title.setBold(true);
    const QFontMetrics fm(title);
    EXPECT_GE(setup.width(), fm.horizontalAdvance(caption) + 3 * fm.height());
}

TEST_F(WindowFitTest, SetupsPortButtonsAndRateListWorkByKeyboard) {
    WriteProfile("COM=COM3\nBAUD=9600\n");
    Start();
    RunSetup([&](CComSetupDialog& dlg) {
        ASSERT_TRUE(Activate(dlg));
        const auto focused = [] { return QApplication::focusWidget(); };
        const auto key = [&](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
            QTest::keyClick(focused(), k, m);
        };
        dlg.GetDlgItem(IDCANCEL)->setFocus();
        // Tab enters the group at the ticked button.
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), dlg.GetDlgItem(IDC_COM3));
        // The arrows move within it and tick as they go.
        key(Qt::Key_Right);
        EXPECT_EQ(focused(), dlg.GetDlgItem(IDC_COM4));
        EXPECT_TRUE(qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_COM4))->isChecked());
        EXPECT_EQ(dlg.Port(), "COM4");
        EXPECT_EQ(dlg.DeviceBox().currentText().toStdString(), Missing("COM4"));
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        EXPECT_EQ(focused(), dlg.GetDlgItem(IDC_COM2));
        EXPECT_EQ(dlg.Port(), "COM2");
        // Tab leaves the group for the rate list; back-tab returns to the ticked button.
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), &dlg.BaudBox());
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), dlg.GetDlgItem(IDC_COM2));
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), dlg.GetDlgItem(IDCANCEL));

        // The labels' mnemonics reach the rate list and the device field.
        key(Qt::Key_B, Qt::AltModifier);
        EXPECT_EQ(focused(), &dlg.BaudBox());
        key(Qt::Key_D, Qt::AltModifier);
        EXPECT_TRUE(focused() == &dlg.DeviceBox() || focused() == dlg.DeviceBox().lineEdit());
        key(Qt::Key_B, Qt::AltModifier);
        key(Qt::Key_Down); // the next rate
        EXPECT_EQ(dlg.BaudBox().currentText(), "14400");
        Press(dlg, IDOK);
    });
    EXPECT_EQ(theComm.m_strPort, "COM2");
    EXPECT_EQ(theComm.m_nBaudRate, 14400u);
}

TEST_F(WindowFitTest, SetupShowsALongDevicePathWithItsMiddleLeftOut) {
    const std::string longPath =
        (m_dir / "dev/serial/by-id/usb-Some_Vendor_Long_Adapter_Name_0123456789ABCDEF-if00-port0")
            .string();
    WriteProfile("COM=COM2\nBAUD=9600\n", {}, "COM2=" + longPath + "\n");
    Start();
    RunSetup([&](CComSetupDialog& dlg) {
        QLineEdit* edit = dlg.DeviceBox().lineEdit();
        ASSERT_NE(edit, nullptr);
        const QString full = QString::fromStdString(longPath);
        EXPECT_EQ(edit->text(), full);
        EXPECT_EQ(dlg.DeviceBox().toolTip(), full);
        const QString shown = dlg.ShownDevice();
        ASSERT_NE(shown, full);
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(full.left(4))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral("port0"))) << shown.toStdString();
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(shown), edit->width());
        // While being edited, the whole path is there to edit.
        edit->setFocus();
        EXPECT_EQ(edit->text(), full);
        // A short one is shown whole, and its tooltip follows what is typed.
        Press(dlg, IDC_COM1);
        EXPECT_EQ(dlg.ShownDevice(), QString::fromStdString(m_pty.Slave()));
        edit->setText(QStringLiteral("/dev/ttyUSB7"));
        EXPECT_EQ(dlg.DeviceBox().toolTip(), "/dev/ttyUSB7");
        Press(dlg, IDCANCEL);
    });
}

} // namespace
