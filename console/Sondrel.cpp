#include "console/Sondrel.h"

#include "console/SondrelDlg.h"

#include <QApplication>

// Constructed in this order before the program runs, destroyed in reverse
// order at exit; the port object's destructor closes the port.
CSondrelApp theApp;
CMyComm theComm;
RxFrameState g_RxFrameState;

CSondrelApp::~CSondrelApp() = default;

int CSondrelApp::InitInstance() {
    CSondrelDlg dlg;
    dlg.DoModal();
    // The window is closed: the program ends.
    return 0;
}

int RunSondrel(int argc, char** argv) {
    QApplication app(argc, argv);
    return theApp.InitInstance();
}
