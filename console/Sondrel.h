#pragma once
// The application object: owns the program's one port object and the receive
// decoder's state, and runs the main window with them.

#include "console/logic/CommandLine.h"
#include "link/FrameDecoder.h"
#include "serial/MyComm.h"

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
    // What the command line asked for: the profile, a port and rate for this
    // run, where the main window opens (else where the window manager puts it).
    CommandLine m_options;
};

// The program: reads the command line; answers --help, --version and a bad
// option (exit status 2), and a missing display (1), before anything of the
// window system is set up; else runs the window (RunSondrel).
int SondrelMain(int argc, char** argv);

// The Qt application, then the application object and its main window, with
// the options read. Returns the exit code; 1 when Qt cannot start its platform.
int RunSondrel(const CommandLine& options, char* argv0);
