#include "console/Sondrel.h"

#include "console/SondrelDlg.h"

#include <QApplication>
#include <QPoint>
#include <QRegularExpression>

#include <optional>
#include <string_view>

namespace {

// Where the window manager's "-geometry [WxH]+X+Y" option asked the window to
// be; a dialog would otherwise centre itself on the screen, so two consoles
// started side by side would cover each other.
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
    CSondrelDlg dlg(theComm, m_rxFrameState);
    if (m_requestedPosition) {
        dlg.move(*m_requestedPosition);
    }
    dlg.DoModal();
    // The window is closed: the program ends.
    return 0;
}

int RunSondrel(int argc, char** argv) {
    // Read before QApplication takes the option out of the arguments.
    const std::optional<QPoint> position = GeometryOption(argc, argv);
    QApplication app(argc, argv);
    // Made once the program runs (the port object sets up its wake-up
    // descriptors), gone before the QApplication.
    CSondrelApp theApp;
    theApp.m_requestedPosition = position;
    return theApp.InitInstance();
}
