#pragma once
// The application object: owns the program's one port object and the receive
// decoder's state, and runs the main window with them.

#include "link/FrameDecoder.h"
#include "serial/MyComm.h"

#include <QPoint>

#include <optional>

class CSondrelApp {
public:
    CSondrelApp() = default;
    CSondrelApp(const CSondrelApp&) = delete;
    CSondrelApp& operator=(const CSondrelApp&) = delete;
    virtual ~CSondrelApp();

    // Runs the main window modally; 0 ends the program when it closes. Needs
    // the QApplication to exist.
    virtual int InitInstance();

    // The one serial port of the program; closed when the application object goes.
    CMyComm theComm;
    // The receive decoder's state, kept for the whole run.
    RxFrameState m_rxFrameState;
    // Where the main window opens (else where the window manager puts it).
    std::optional<QPoint> m_requestedPosition;
};

// The program: the Qt application, then the application object and its main
// window. Returns the exit code.
int RunSondrel(int argc, char** argv);
