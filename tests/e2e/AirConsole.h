#pragma once
// End-to-end fixture: a running sondrel-air with three boards, the console
// in-process on board1 (its profile maps COM1 to board1's link), and the
// test holding boards 2 and 3 the way two other consoles would.
//
// Every wait keeps the console's event loop running and ends at a deadline.

#include "AirHarness.h"
#include "ConsoleTestSupport.h"

#include "console/SondrelDlg.h"
#include "link/FrameEncoder.h"
#include "toolkit/Profile.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

inline Bytes ToBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// What another console at 9600 baud puts on the air for `text` (PACKET ticked).
inline Bytes FrameOf(std::string_view text) {
    const Bytes data = ToBytes(text);
    return BuildFrame(data, 9600);
}

// The receive log's hex display of a frame body: each data byte, then its
// complement, as "XX ".
inline std::string HexBody(std::string_view text) {
    std::string out;
    std::array<char, 8> cell{};
    for (const char c : text) {
        const auto d = static_cast<std::uint8_t>(c);
        std::snprintf(cell.data(), cell.size(), "%02X %02X ", d, static_cast<std::uint8_t>(~d));
        out += cell.data();
    }
    return out;
}

inline std::string Hex(const Bytes& bytes) {
    std::string out;
    std::array<char, 4> cell{};
    for (const auto b : bytes) {
        std::snprintf(cell.data(), cell.size(), "%02X ", b);
        out += cell.data();
    }
    return out;
}

// One of the boards the test drives: its link opened as a console opens a
// port, the line raw.
class BoardPort {
public:
    explicit BoardPort(const std::string& link) {
        m_fd.Reset(::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        termios t{};
        if (m_fd && ::tcgetattr(m_fd.Get(), &t) == 0) {
            ::cfmakeraw(&t);
            m_raw = ::tcsetattr(m_fd.Get(), TCSANOW, &t) == 0;
        }
    }
    bool Ok() const { return m_fd && m_raw; }

    // Writes all of `bytes`, keeping the console running while the board is full.
    bool Write(const Bytes& bytes, int timeoutMs = 10000) const {
        std::size_t done = 0;
        QElapsedTimer timer;
        timer.start();
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_fd.Get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            }
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_fd.Get(), POLLOUT, 0};
            ::poll(&p, 1, 5);
        }
        return true;
    }

    // What the board received, until `want` bytes came and then nothing more
    // for `quietMs` (so extra bytes show), or until `timeoutMs`. The console
    // keeps running meanwhile.
    Bytes Read(std::size_t want, int quietMs = 150, int timeoutMs = 5000) const {
        Bytes got;
        QElapsedTimer total;
        QElapsedTimer quiet;
        total.start();
        quiet.start();
        while (total.elapsed() < timeoutMs) {
            if (TakeInto(got) > 0) {
                quiet.restart();
            }
            if (got.size() >= want && quiet.elapsed() >= quietMs) {
                break;
            }
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{m_fd.Get(), POLLIN, 0};
            ::poll(&p, 1, 2);
        }
        return got;
    }

    // Waits for `want` bytes WITHOUT letting the console run, so what the air
    // delivers to the console's board meanwhile piles up unread there.
    Bytes ReadHoldingConsole(std::size_t want, int timeoutMs = 3000) const {
        Bytes got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < want && timer.elapsed() < timeoutMs) {
            pollfd p{m_fd.Get(), POLLIN, 0};
            ::poll(&p, 1, 5);
            TakeInto(got);
        }
        return got;
    }

private:
    std::size_t TakeInto(Bytes& got) const {
        std::size_t taken = 0;
        std::array<std::uint8_t, 4096> buf{};
        for (;;) {
            const ssize_t n = ::read(m_fd.Get(), buf.data(), buf.size());
            if (n <= 0) {
                return taken;
            }
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            taken += static_cast<std::size_t>(n);
        }
    }

    UniqueFd m_fd;
    bool m_raw = false;
};

// Counts the receive notifications the console's window handles (one read each).
class RxReadCounter : public QObject {
public:
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        MarkTakenOver(event); // may come from the watcher's thread
        if (event->type() == QueuedCall::EventType() &&
            static_cast<QueuedCall*>(event)->Message() == WM_RX_NOTIFY) {
            ++m_count;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int m_count = 0;
};

class AirConsoleTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t kFastAir = 115200;

    void SetUp() override {
        m_dir = std::make_unique<airtest::TempDir>();
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        m_savedXdg = xdg != nullptr ? xdg : "";
        setenv("XDG_CONFIG_HOME", m_dir->Path().c_str(), 1);
        m_rxState = RxFrameState{};
    }

    void TearDown() override {
        m_dlg.reset();
        theComm.Close();
        m_board2.reset();
        m_board3.reset();
        if (m_air) {
            m_air->Stop(SIGTERM, std::chrono::seconds(3));
            m_air.reset();
        }
        setenv("XDG_CONFIG_HOME", m_savedXdg.c_str(), 1);
        m_dir.reset();
    }

    // sondrel-air with three boards in the test's folder; boards 2 and 3 opened.
    void StartAir(std::uint32_t airBaud = kFastAir, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--boards", "3",
                                      "--baud",   std::to_string(airBaud),
                                      "--dir",    (m_dir->Path() / "air").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        m_air = std::make_unique<airtest::AirProcess>(args);
        ASSERT_TRUE(m_air->Ready()) << m_air->Output();
        ASSERT_EQ(m_air->Links().size(), 3U) << m_air->Output();
        m_board2 = std::make_unique<BoardPort>(m_air->Links()[1]);
        m_board3 = std::make_unique<BoardPort>(m_air->Links()[2]);
        ASSERT_TRUE(m_board2->Ok());
        ASSERT_TRUE(m_board3->Ok());
    }

    // The console on board1, with `baud` in its profile. No port name in the
    // profile leads to a real serial device.
    void StartConsole(std::uint32_t baud) {
        ASSERT_NE(m_air, nullptr);
        {
            std::ofstream out(Profile::DefaultPath());
            const std::string missing = (m_dir->Path() / "no-such-port").string();
            out << "[Sondrel]\nCOM=COM1\nBAUD=" << baud << "\n[Ports]\nCOM1=" << m_air->Links()[0]
                << "\nCOM2=" << missing << "\nCOM3=" << missing << "\nCOM4=" << missing << "\n";
        }
        m_dlg = std::make_unique<CSondrelDlg>(theComm, m_rxState);
        m_dlg->SetMessageBoxHook([this](const QString& text) { m_boxes.push_back(text); });
        m_dlg->Session().installEventFilter(&m_reads);
        m_dlg->Create();
        ASSERT_TRUE(Activate(*m_dlg));
        ASSERT_TRUE(theComm.IsOpen()) << theComm.m_strDevice;
        ASSERT_EQ(theComm.m_strDevice, m_air->Links()[0]);
        ASSERT_EQ(theComm.m_nBaudRate, baud);
        ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
    }

    void Click(int id) { ClickButton(*m_dlg, id); }
    // Clicks SEND and waits until its message has gone out.
    void ClickSend() {
        Click(IDC_SEND);
        ASSERT_TRUE(WaitUntil([&] { return !m_dlg->Sending(); }, 60000)) << "still sending";
    }

    // Clicks into the field (so it takes the focus, as an operator's click
    // does) and types over whatever it held.
    static void TypeInto(QLineEdit& field, const QString& keys) {
        QTest::mouseClick(&field, Qt::LeftButton);
        field.selectAll();
        QTest::keyClicks(&field, keys);
    }

    QString Log() const { return m_dlg->Log().toPlainText(); }
    // Keeps the console from reading until `n` bytes wait at its port.
    bool HoldUntilWaiting(std::size_t n, int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (theComm.Available() < n) {
            if (timer.elapsed() > timeoutMs) {
                return false;
            }
            ::usleep(1000);
        }
        return true;
    }
    int RxReads() const { return m_reads.Count(); }

    std::unique_ptr<airtest::TempDir> m_dir;
    std::string m_savedXdg;
    std::unique_ptr<airtest::AirProcess> m_air;
    std::unique_ptr<BoardPort> m_board2;
    std::unique_ptr<BoardPort> m_board3;
    RxReadCounter m_reads;
    // The console's port and decoder state, as the application object holds them.
    CMyComm theComm;
    RxFrameState m_rxState;
    std::unique_ptr<CSondrelDlg> m_dlg;
    std::vector<QString> m_boxes;
};

} // namespace e2e
