#include "console/Sondrel.h"

#include "console/SondrelDlg.h"

#include <QApplication>
#include <QPoint>
#include <QRegularExpression>

#include <optional>
#include <string_view>

// Constructed in this order before the program runs, destroyed in reverse
// order at exit; the port object's destructor closes the port.
CSondrelApp theApp;
CMyComm theComm;
RxFrameState g_RxFrameState;

namespace {

// Where the window manager's "-geometry [WxH]+X+Y" option asked the window to
// be; a dialog would otherwise centre itself on the screen, so two consoles
// started side by side would cover each other.
std::optional<QPoint> g_requestedPosition;

std::optional<QPoint> GeometryOption(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg != "-geometry" && arg != "--geometry") {
            continue;
        }
        static const QRegularExpression kSpec(R"(^(?:\d+x\d+)?\+(\d+)\+(\d+)$)");
        const auto match = kSpec.match(QString::fromLatin1(argv[i + 1]));
        if (match.hasMatch()) {
            return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
        }
    }
    return std::nullopt;
}

} // namespace

CSondrelApp::~CSondrelApp() = default;

int CSondrelApp::InitInstance() {
    CSondrelDlg dlg;
    if (g_requestedPosition) {
        dlg.move(*g_requestedPosition);
    }
    dlg.DoModal();
    // The window is closed: the program ends.
    return 0;
}

int RunSondrel(int argc, char** argv) {
    // Read before QApplication takes the option out of the arguments.
    g_requestedPosition = GeometryOption(argc, argv);
    QApplication app(argc, argv);
    return theApp.InitInstance();
}
