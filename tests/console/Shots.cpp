// sondrel-shots: saves a PNG of each console window, drawn offscreen.
//   sondrel-shots [--dark] [folder]   (default ./shots)
// --dark draws them in a dark palette; the screen's pixel density comes from
// the platform (QT_SCALE_FACTOR=2, or scripts/screenshots.sh's screens).
// The port names lead to a pseudo-terminal of this program's own, so no real
// serial device is touched.

#include "DarkPalette.h"

#include "console/ComSetupDialog.h"
#include "console/HelpDlg.h"
#include "console/RepeatDialog.h"
#include "console/Sondrel.h"
#include "console/SondrelDlg.h"
#include "link/FrameEncoder.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace {

bool Save(QWidget& window, const QString& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The window with a menu open over it (a menu is a window of its own, which
// a grab of the window leaves out), on one picture as the screen shows them.
bool SaveWithMenu(QWidget& window, QWidget& menu, const QString& folder, const QString& name) {
    QApplication::processEvents();
    const QPixmap under = window.grab();
    const QPixmap over = menu.grab();
    const QRect windowAt(window.mapToGlobal(QPoint(0, 0)), window.size());
    const QRect menuAt(menu.mapToGlobal(QPoint(0, 0)), menu.size());
    const QRect both = windowAt.united(menuAt);
    const qreal scale = under.devicePixelRatio();
    QPixmap canvas(both.size() * scale);
    canvas.setDevicePixelRatio(scale);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.drawPixmap(windowAt.topLeft() - both.topLeft(), under);
        painter.drawPixmap(menuAt.topLeft() - both.topLeft(), over);
    }
    const QString path = QDir(folder).filePath(name);
    if (!canvas.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Runs the event loop until `done` holds, for 5 s at the most.
void WaitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QEventLoop pause;
        QTimer::singleShot(20, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    bool dark = false;
    QString folder = QStringLiteral("shots");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dark") == 0) {
            dark = true;
        } else {
            folder = QString::fromLocal8Bit(argv[i]);
        }
    }

    // A profile of our own that maps COM1 to a pseudo-terminal.
    std::optional<testsupport::PtyPair> pty;
    std::optional<testsupport::TempDir> configDir;
    try {
        pty.emplace(testsupport::PtyOptions{.nonBlockingMaster = false, .openSlave = false});
        configDir.emplace("sondrel-shots");
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string slave = pty->SlavePath();
    const std::string configFolder = configDir->Path().string();
    const char* config = configFolder.c_str();
    setenv("XDG_CONFIG_HOME", config, 1);

    QApplication app(argc, argv);
    if (dark) {
        QApplication::setStyle(QStringLiteral("Fusion"));
        QApplication::setPalette(DarkPalette());
    }
    // A device folder of our own for the setup dialog's list: an adapter with
    // its by-id link, and a second one without.
    const std::string dev = std::string(config) + "/dev";
    const std::string byId = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    std::filesystem::create_directories(dev + "/serial/by-id");
    std::filesystem::create_symlink(slave, dev + "/ttyUSB0");
    std::filesystem::create_symlink(slave, dev + "/ttyACM0");
    std::filesystem::create_symlink("../../ttyUSB0", dev + "/serial/by-id/" + byId);
    const DeviceRoots roots{dev, std::string(config) + "/sys"};
    {
        std::ofstream ini(std::string(config) + "/" + AfxGetAppName().toStdString() + ".ini");
        ini << "[Sondrel]\nCOM=COM1\nBAUD=9600\n[Ports]\nCOM1=" << dev << "/serial/by-id/" << byId
            << "\nCOM2=/nonexistent/COM2\nCOM3=/nonexistent/COM3\nCOM4=/nonexistent/COM4\n";
    }
    const auto printBox = [](const QString& text) {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    };
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }

    bool ok = true;
    CSondrelApp theApp;
    CMyComm& theComm = theApp.theComm;
    {
        CSondrelDlg dlg(theComm, theApp.m_rxFrameState);
        dlg.SetMessageBoxHook(printBox);
        dlg.SetDeviceRoots(roots);
        dlg.Create();
        dlg.TextField().setText(QStringLiteral("Hi"));
        dlg.AppendToLog(
            QStringLiteral("Hello from the other board\r\n48 B7 69 96 0D F2 0A F5 \r\nHel"));
        // Messages sent and echoed (text amid a received line, and hex),
        // then frames (a bad header and stray bytes among them) counted on
        // the status line under the log.
        dlg.AppendEchoToLog("Hi\r\n");
        dlg.AppendToLog(QStringLiteral("lo\r\n"));
        dlg.AppendEchoToLog("48 69 0D 0A ");
        // A damaged frame, a numbered one after a gap and the note that names it.
        dlg.AppendBytesToLog(std::string(kDamagedMark) + "Ping 0?06\n", false, true);
        dlg.AppendToLog(QStringLiteral("Ping 0009\r\n"));
        dlg.AppendNoteToLog("missing 0007, 0008 of \"Ping\"");
        {
            std::vector<std::uint8_t> heard;
            for (int i = 0; i < 12; ++i) {
                const std::string line = "ping " + std::to_string(i) + "\r\n";
                const auto frame =
                    BuildFrame(std::vector<std::uint8_t>(line.begin(), line.end()), 9600);
                heard.insert(heard.end(), frame.begin(), frame.end());
            }
            heard.insert(heard.end(), {'?', '?', 0xAA, 0xAA, 0x05, 0x05});
            for (std::size_t i = 0; i < heard.size(); i += ConsoleSession::kReadChunk) {
                dlg.Session().Render(std::span(heard).subspan(
                    i, std::min(ConsoleSession::kReadChunk, heard.size() - i)));
            }
            dlg.Status().Refresh();
        }
        ok = Save(dlg, folder, QStringLiteral("main.png")) && ok;
        dlg.DrawTxLamp(true);
        dlg.DrawRxLamp(true);
        ok = Save(dlg, folder, QStringLiteral("main-lamps.png")) && ok;
        dlg.DrawTxLamp(false);
        dlg.DrawRxLamp(false);
        auto* off = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_OFF));
        off->click();
        ok = Save(dlg, folder, QStringLiteral("main-off.png")) && ok;
        off->click();
        // Hex display (its fixed-pitch font), frames a line each, and the
        // find bar over the log with the matches of a hex query.
        auto* binary = qobject_cast<QAbstractButton*>(dlg.GetDlgItem(IDC_BINARY));
        binary->click();
        dlg.AppendToLog(QStringLiteral("[18:36:33.214] 41 BE 42 BD 30 CF 0D F2 0A F5 \r\n"
                                       "[18:36:33.230] 43 BC 0D F2 0A F5 \r\n"));
        dlg.Log().OpenFind();
        dlg.Log().FindField().setText(QStringLiteral("0df2"));
        ok = Save(dlg, folder, QStringLiteral("main-find.png")) && ok;
        dlg.Log().FindField().setText(QStringLiteral("0df3"));
        ok = Save(dlg, folder, QStringLiteral("main-find-none.png")) && ok;
        dlg.Log().CloseFind();
        binary->click();
        // A numbered repeat under way: SEND reads STOP, the count on the
        // status line.
        dlg.TextField().setText(QStringLiteral("walk"));
        // Running numbers followed: the status line counts the missing ones.
        dlg.Session().SetRunningNumberCheck(true);
        if (dlg.StartRepeat({.intervalMs = 300, .count = 100, .runningNumber = true})) {
            WaitFor([&] {
                return dlg.Job() != nullptr && dlg.Job()->CurrentProgress().sent >= 3 &&
                       dlg.Status().FullText().contains(QStringLiteral(" of 100"));
            });
            ok = Save(dlg, folder, QStringLiteral("main-repeat.png")) && ok;
            dlg.OnSend();
            WaitFor([&] { return !dlg.JobRunning(); });
        } else {
            std::fprintf(stderr, "the repeat did not start\n");
            ok = false;
        }
        dlg.TextField().setText(QStringLiteral("Hi"));
        // The menu bar's Send menu, opened by its key (Alt+D), its saved
        // messages and history filled in.
        dlg.History().Add({MessageKind::Hex, "FF00"});
        dlg.History().Add({MessageKind::Text, "Ping"});
        dlg.TextField().setFocus();
        QTest::keyClick(&dlg.TextField(), Qt::Key_D, Qt::AltModifier);
        WaitFor([] { return QApplication::activePopupWidget() != nullptr; });
        if (QWidget* menu = QApplication::activePopupWidget()) {
            ok = SaveWithMenu(dlg, *menu, folder, QStringLiteral("main-menu.png")) && ok;
            QTest::keyClick(menu, Qt::Key_Escape);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        } else {
            std::fprintf(stderr, "the Send menu did not open\n");
            ok = false;
        }
        // The log's menu, opened by its key, caught while it is up.
        bool menuSaved = false;
        QTimer::singleShot(200, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                menuSaved = Save(*menu, folder, QStringLiteral("log-menu.png"));
                menu->close();
            }
        });
        dlg.Log().setFocus();
        QContextMenuEvent asked(QContextMenuEvent::Keyboard, QPoint(40, 20),
                                dlg.Log().mapToGlobal(QPoint(40, 20)));
        QApplication::sendEvent(&dlg.Log(), &asked);
        if (!menuSaved) {
            std::fprintf(stderr, "the log's menu did not open\n");
            ok = false;
        }
        dlg.showMaximized();
        QApplication::processEvents();
        ok = Save(dlg, folder, QStringLiteral("main-maximised.png")) && ok;
        dlg.EndDialog(IDCANCEL);
    }
    {
        CComSetupDialog dlg("COM1", 28800, theComm.PortMap());
        dlg.SetDeviceRoots(roots);
        dlg.Create();
        ok = Save(dlg, folder, QStringLiteral("setup.png")) && ok;
        // The device list, opened.
        dlg.DeviceBox().showPopup();
        QApplication::processEvents();
        if (QWidget* popup = dlg.DeviceBox().view()->window(); popup != &dlg) {
            ok = Save(*popup, folder, QStringLiteral("setup-devices.png")) && ok;
        }
        dlg.DeviceBox().hidePopup();
        dlg.EndDialog(IDCANCEL);
    }
    {
        RepeatDialog dlg(RepeatSettings{});
        dlg.show();
        ok = Save(dlg, folder, QStringLiteral("repeat.png")) && ok;
        dlg.reject();
    }
    {
        CHelpDlg dlg;
        dlg.Create();
        ok = Save(dlg, folder, QStringLiteral("info.png")) && ok;
        dlg.EndDialog(IDOK);
    }
    {
        CAboutDlg dlg;
        dlg.Create();
        ok = Save(dlg, folder, QStringLiteral("about.png")) && ok;
        dlg.EndDialog(IDOK);
    }
    theComm.Close();
    pty->CloseMaster();
    return ok ? 0 : 1;
}
