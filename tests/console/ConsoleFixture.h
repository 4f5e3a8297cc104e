#pragma once
// What the window tests share: a pseudo-terminal standing in for the board,
// a profile folder of the test's own, recorded message boxes, and waiting
// for posted events.

#include "ConsoleTestSupport.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"

#include "console/ComSetupDialog.h"
#include "console/SondrelDlg.h"
#include "toolkit/Profile.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

// The board's side of the line: the master of a pseudo-terminal whose slave
// the console opens.
class Pty {
public:
    bool Ok() const { return m_master >= 0; }
    const std::string& Slave() const { return m_pty.SlavePath(); }

    void Write(const Bytes& bytes) const {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever the console wrote, until `want` bytes came or the line stayed
    // quiet for `quietMs`. Bytes still wanted are given longer: the console has
    // written them, but the kernel hands them on to this side in a worker of
    // its own, which a busy machine may run late.
    Bytes Read(std::size_t want = SIZE_MAX, int quietMs = 300) const {
        constexpr int kWantedMs = 3000;
        Bytes got;
        for (;;) {
            pollfd p{m_master, POLLIN, 0};
            const int wait = want != SIZE_MAX && got.size() < want ? kWantedMs : quietMs;
            if (got.size() >= want || poll(&p, 1, wait) <= 0) {
                return got;
            }
            std::uint8_t buffer[256];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                return got;
            }
            got.insert(got.end(), buffer, buffer + n);
        }
    }

private:
    testsupport::PtyPair m_pty{{.openSlave = false}}; // non-blocking master
    int m_master = m_pty.Master();
};

class ConsoleTest : public ::testing::Test {
protected:
    // The console's port: as the program's own by default (a real tty, such
    // as the pseudo-terminal below, or a network port by its name), or a
    // scripted board.
    explicit ConsoleTest(std::unique_ptr<CommPort> port = MakeCommPort())
        : theComm(std::move(port)) {}

    void SetUp() override {
        m_folder.emplace("sondrel-console");
        m_dir = m_folder->Path();
        m_savedXdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        // The port's bare names and its sysfs as well; the process table is the real one.
        theComm.SetSystemRoots({(m_dir / "dev").string(), (m_dir / "sysfs").string(), "/proc"});
        m_rxState = RxFrameState{};
        ASSERT_TRUE(m_pty.Ok());
    }

    void TearDown() override {
        m_dlg.reset();
        theComm.Close();
        theComm.SetConsolePaths({});
        theComm.SetSystemRoots({});
        setenv("XDG_CONFIG_HOME", m_savedXdg.c_str(), 1);
        m_folder.reset();
    }

    // Where the test's setup dialogs look for devices: folders of its own.
    DeviceRoots TestRoots() const {
        return {(m_dir / "dev").string(), (m_dir / "sys").string(), (m_dir / "consoles").string()};
    }

    std::filesystem::path ProfilePath() const { return Profile::DefaultPath(); }

    // A profile whose [Ports] lead only to the test's pseudo-terminal or to
    // paths that do not exist, so no real serial device is ever opened.
    void WriteProfile(const std::string& sondrel, const std::string& com1 = {},
                      const std::string& extraPorts = {}) {
        std::ofstream out(ProfilePath());
        if (!sondrel.empty()) {
            out << "[Sondrel]\n" << sondrel;
        }
        out << "[Ports]\n"
            << "COM1=" << (com1.empty() ? m_pty.Slave() : com1) << "\n"
            << extraPorts << "COM2=" << Missing("COM2") << "\nCOM3=" << Missing("COM3")
            << "\nCOM4=" << Missing("COM4") << "\nCOM7=" << m_pty.Slave() << "\n";
    }
    std::string Missing(const std::string& name) const { return (m_dir / ("no-" + name)).string(); }

    std::string ReadProfileText() const { return ReadProfileText(ProfilePath()); }
    static std::string ReadProfileText(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    CSondrelDlg& Start(const CommandLine& options = {}) {
        m_dlg = std::make_unique<CSondrelDlg>(theComm, m_rxState);
        m_dlg->SetCommandLine(options);
        // The setup dialog lists devices from folders of the test's own.
        m_dlg->SetDeviceRoots(TestRoots());
        m_dlg->SetMessageBoxHook([this](const QString& text) { m_boxes.push_back(text); });
        m_dlg->Create();
        EXPECT_TRUE(Activate(*m_dlg));
        return *m_dlg;
    }

    // Clicks SETUP; `act` runs inside the dialog's modal loop and must end it.
    void RunSetup(const std::function<void(CComSetupDialog&)>& act) {
        bool ran = false;
        QTimer::singleShot(50, [&] {
            auto* dlg = dynamic_cast<CComSetupDialog*>(QApplication::activeModalWidget());
            ran = dlg != nullptr;
            if (dlg == nullptr) {
                ADD_FAILURE() << "no setup dialog";
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    modal->close();
                }
                return;
            }
            act(*dlg);
        });
        QTest::mouseClick(m_dlg->GetDlgItem(IDC_SETUP), Qt::LeftButton);
        EXPECT_TRUE(ran);
    }
    static void Press(CComSetupDialog& dlg, int id) {
        QTest::mouseClick(dlg.GetDlgItem(id), Qt::LeftButton);
    }
    // What ends a text-field send, chosen in SETUP.
    void ChooseLineEnd(LineEnd lineEnd) {
        RunSetup([lineEnd](CComSetupDialog& dlg) {
            const int index = dlg.LineEndBox().findText(QString::fromLatin1(LineEndLabel(lineEnd)));
            EXPECT_GE(index, 0);
            dlg.LineEndBox().setCurrentIndex(index);
            Press(dlg, IDOK);
        });
        // Active again, its focus back where it was, before the next click.
        EXPECT_TRUE(Activate(*m_dlg));
    }

    // Clicks one of the window's buttons.
    void Click(int id) { ClickButton(*m_dlg, id); }
    // Clicks SEND and waits until its message has gone out (input to the
    // window waits meanwhile).
    void ClickSend() {
        Click(IDC_SEND);
        WaitSent();
    }
    // Waits until a message SEND (or a key that sends) started has gone out.
    void WaitSent() {
        ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Sending(); }, 60000)) << "still sending";
    }

    // Ends the main window as the close box does.
    void Stop() {
        if (m_dlg) {
            m_dlg->close();
            m_dlg.reset();
        }
    }

    std::optional<testsupport::TempDir> m_folder; // the profile folder, for one test
    std::filesystem::path m_dir;
    std::string m_savedXdg;
    Pty m_pty;
    std::vector<QString> m_boxes;
    // The console's port and decoder state, as the application object holds them.
    CMyComm theComm;
    RxFrameState m_rxState;
    std::unique_ptr<CSondrelDlg> m_dlg;
};
