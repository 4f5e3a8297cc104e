#pragma once
// The console's main window in the benchmark's own process: a profile folder
// of its own whose COM1 is a pseudo-terminal the benchmark holds (the board's
// side), or that board served by ser2net over the network, the application,
// and the window once it is on the screen. Message boxes are collected
// instead of shown.

#include "BenchSupport.h"
#include "Ser2netRig.h"

#include "console/SondrelDlg.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class WindowRig {
public:
    // With `remote`, COM1 is rfc2217:// to a ser2net serving the board.
    WindowRig(int& argc, char** argv, std::uint32_t baud, bool remote = false) : m_app(argc, argv) {
        if (remote) {
            m_remote.emplace(baud);
        }
        if (Ok()) {
            m_folder.Write(AfxGetAppName().toStdString(),
                           m_remote ? m_remote->Url() : m_pty.Slave(), baud);
        }
    }
    ~WindowRig() { Close(); }
    WindowRig(const WindowRig&) = delete;
    WindowRig& operator=(const WindowRig&) = delete;

    // Whether the profile folder and the pseudo-terminal are there.
    bool Ok() const { return m_folder.Ok() && m_pty.Ok(); }

    // Creates the window and waits (at most 5 s) until it is exposed.
    CSondrelDlg& Open() {
        m_dlg = std::make_unique<CSondrelDlg>(m_comm, m_rxState);
        m_dlg->SetMessageBoxHook([this](const QString& text) { m_boxes.push_back(text); });
        m_dlg->Create();
        QElapsedTimer timer;
        timer.start();
        while (!(m_dlg->windowHandle() != nullptr && m_dlg->windowHandle()->isExposed()) &&
               timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::processEvents();
        return *m_dlg;
    }

    // Destroys the window and closes its port, before the application goes.
    void Close() {
        m_dlg.reset();
        m_comm.Close();
    }

    // The board's side: what is written here, the console receives.
    int BoardFd() const { return m_remote ? m_remote->Master() : m_pty.Fd(); }
    // ser2net's process when the board is served over the network; 0 otherwise.
    long ServerPid() const { return m_remote ? m_remote->Pid() : 0; }
    const CMyComm& Comm() const { return m_comm; }
    // The message boxes the window has shown.
    const std::vector<QString>& Boxes() const { return m_boxes; }

private:
    ProfileFolder m_folder;
    PtyMaster m_pty;
    std::optional<Ser2netRig> m_remote;
    QApplication m_app;
    std::vector<QString> m_boxes;
    CMyComm m_comm;
    RxFrameState m_rxState;
    std::unique_ptr<CSondrelDlg> m_dlg;
};

} // namespace bench
