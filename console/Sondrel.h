#pragma once
// The application object and the program-wide objects.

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
};

extern CSondrelApp theApp;
extern CMyComm theComm;
// The receive decoder's state, kept for the whole run.
extern RxFrameState g_RxFrameState;

// The program: the Qt application, then the main window. Returns the exit code.
int RunSondrel(int argc, char** argv);
