// Ports on another computer: the port object against a real ser2net serving a
// pseudo-terminal (the test holds its master and plays the board), and
// against small in-test servers that misbehave. What every port kind does
// (rate, RTS, bytes both ways, purge, loss) is in PortContractTest.
#include "PostLog.h"
#include "Ser2net.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PtyPair.h"

#include "link/FrameEncoder.h"
#include "serial/LineTermios.h"
#include "serial/LineTime.h"
#include "serial/MyComm.h"
#include "serial/PortError.h"
#include "serial/RemoteCommPort.h"
#include "serial/TelnetComPort.h"
#include "serial/Turnaround.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using testsupport::ProcessCpuSeconds;

// A pseudo-terminal for the board, ser2net serving its slave, and a console's
// port object on the served address.
struct RemoteRig {
    explicit RemoteRig(std::uint32_t serverBaud = 9600) {
        std::string why;
        started = server.Start(slavePath, serverBaud, why);
        skipReason = why;
        comm.SetPortName(server.Url());
        comm.SetPostFn(posts.Sink());
    }
    ~RemoteRig() {
        comm.Close();
        server.Stop();
    }
    RemoteRig(const RemoteRig&) = delete;
    RemoteRig& operator=(const RemoteRig&) = delete;

    void Send(const Bytes& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    Bytes Heard(std::size_t count, std::chrono::milliseconds within = 3000ms) const {
        Bytes got;
        Eventually(
            [&] {
                std::uint8_t buffer[512];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    got.insert(got.end(), buffer, buffer + n);
                }
                return got.size() >= count;
            },
            within);
        return got;
    }

    // What the console receives, as the window reads it (WM_RX_NOTIFY, 100 a read).
    Bytes Received(std::size_t count) {
        Bytes got;
        Eventually(
            [&] {
                std::uint8_t buffer[100];
                const std::size_t n = comm.Read(buffer, sizeof buffer);
                got.insert(got.end(), buffer, buffer + n);
                return got.size() >= count;
            },
            3000ms);
        return got;
    }

    std::uint32_t DeviceRate() const {
        const auto line = ReadLine(slave);
        return line ? line->outputBaud : 0;
    }

    // Its own slave descriptor held open so the board side never sees a
    // hang-up when ser2net closes.
    testsupport::PtyPair pty{{.raw = true}};
    const int master = pty.Master();
    const int slave = pty.Slave();
    const std::string slavePath = pty.SlavePath();
    Ser2net server;
    bool started = false;
    std::string skipReason;
    PostLog posts;
    CMyComm comm; // the default port: local or remote by the name
};

#define REQUIRE_SERVER(rig)                                                                        \
    if (!(rig).started) {                                                                          \
        GTEST_SKIP() << (rig).skipReason;                                                          \
    }

bool RtsChange(const ShimEvent& e, bool& asserted) {
    if (e.what == "MSET") {
        asserted = (e.value & TIOCM_RTS) != 0;
        return true;
    }
    if ((e.what == "MBIS" || e.what == "MBIC") && (e.value & TIOCM_RTS) != 0) {
        asserted = e.what == "MBIS";
        return true;
    }
    return false;
}

// The turnaround at the board: RTS cleared before the first byte reaches the
// device, asserted only once the last byte has had its time on the line
// (bytes handed over together go out one after the other at the line rate).
void TurnaroundHolds(bool framed) {
    RemoteRig rig(9600);
    REQUIRE_SERVER(rig);
    ASSERT_EQ(rig.comm.Open(), 1) << PortErrorReason(rig.comm.m_nLastError);
    ASSERT_EQ(rig.comm.SetBaudRate(9600), 1);
    ASSERT_EQ(rig.comm.SetRts(1), 1);
    for (std::size_t round = 0; round < 3; ++round) {
        rig.server.ClearLog();
        const Bytes data(20 + 40 * round, 0xAA);
        SendThroughTurnaround(rig.comm, data, framed ? Framing::Framed : Framing::Raw);
        const std::size_t expected = framed ? BuildFrame(data, 9600).size() : data.size();
        EXPECT_EQ(rig.Heard(expected).size(), expected);

        bool rts = true;
        std::optional<std::chrono::nanoseconds> cleared;
        std::optional<std::chrono::nanoseconds> asserted;
        std::optional<std::chrono::nanoseconds> firstByte;
        std::chrono::nanoseconds lineFree{};
        std::size_t bytes = 0;
        for (const ShimEvent& e : rig.server.Log()) {
            bool on = false;
            if (RtsChange(e, on)) {
                if (!on && !cleared) {
                    cleared = e.at;
                }
                if (on && !rts) {
                    asserted = e.at;
                }
                rts = on;
            } else if (e.what == "WRITE") {
                EXPECT_FALSE(rts) << "bytes reached the board while RTS was asserted";
                firstByte = firstByte.value_or(e.at);
                lineFree =
                    std::max(lineFree, e.at) + LineTime(static_cast<std::size_t>(e.value), 9600);
                bytes += static_cast<std::size_t>(e.value);
            }
        }
        ASSERT_TRUE(cleared && asserted && firstByte);
        EXPECT_EQ(bytes, expected);
        EXPECT_LT(*cleared, *firstByte);
        EXPECT_GE(*asserted, lineFree) << "RTS asserted while the last byte was on the line";
        std::printf("[ turnaround ] %zu bytes: RTS asserted %.2f ms after the line time\n",
                    expected,
                    std::chrono::duration<double, std::milli>(*asserted - lineFree).count());
    }
}

// The port's own report, without the send sequence's settling delays around
// it: the transmitter counts as empty only once the last byte handed to the
// device has had its line time.
TEST(RemotePort, TheTransmitterEmptiesAfterTheLastBytesLineTime) {
    RemoteRig rig(9600);
    REQUIRE_SERVER(rig);
    auto port = MakeRemoteCommPort();
    ASSERT_EQ(port->Open(rig.server.Url()), 0);
    ASSERT_TRUE(port->Configure({9600, 8, 0, 0}));
    port->SetMask(EV_TXEMPTY);
    for (const std::size_t size : {1U, 16U, 200U}) {
        rig.server.ClearLog();
        const Bytes data(size, 0x55);
        ASSERT_EQ(port->Write(data.data(), data.size()), size);
        std::uint32_t bits = 0;
        while ((bits & EV_TXEMPTY) == 0) {
            bits = port->WaitEvent();
        }
        const auto empty = Clock::now().time_since_epoch();
        EXPECT_EQ(rig.Heard(size).size(), size);
        std::chrono::nanoseconds lineFree{};
        std::size_t bytes = 0;
        for (const ShimEvent& e : rig.server.Log()) {
            if (e.what == "WRITE") {
                lineFree =
                    std::max(lineFree, e.at) + LineTime(static_cast<std::size_t>(e.value), 9600);
                bytes += static_cast<std::size_t>(e.value);
            }
        }
        ASSERT_EQ(bytes, size);
        EXPECT_GE(empty, lineFree);
        std::printf("[ tx empty ] %zu bytes at 9600: reported %.2f ms after the line time "
                    "(margin %.2f ms)\n",
                    size, std::chrono::duration<double, std::milli>(empty - lineFree).count(),
                    std::chrono::duration<double, std::milli>(RemoteTxMargin(9600)).count());
    }
}

TEST(RemotePort, TurnaroundHoldsAtTheBoardRaw) {
    TurnaroundHolds(false);
}

TEST(RemotePort, TurnaroundHoldsAtTheBoardFramed) {
    TurnaroundHolds(true);
}

TEST(RemotePort, ASecondConsoleIsToldThePortIsInUse) {
    RemoteRig rig;
    REQUIRE_SERVER(rig);
    ASSERT_EQ(rig.comm.Open(), 1) << PortErrorReason(rig.comm.m_nLastError);
    CMyComm second;
    second.SetPortName(rig.server.Url());
    EXPECT_EQ(second.Open(), 0);
    EXPECT_EQ(second.m_nLastError, kErrRemoteInUse);
    // The first one carries on.
    EXPECT_EQ(rig.comm.SetRts(1), 1);
}

TEST(RemotePort, AServerThatGoesAwayIsALossAndItsReturnAReconnect) {
    RemoteRig rig(9600);
    REQUIRE_SERVER(rig);
    ASSERT_EQ(rig.comm.Open(), 1) << PortErrorReason(rig.comm.m_nLastError);
    // Known again by its address, having no device number.
    EXPECT_EQ(rig.comm.Identity().kind, DeviceIdentity::Kind::Network);
    ASSERT_EQ(rig.comm.SetBaudRate(57600), 1);
    const std::uint16_t port = rig.server.Port();
    rig.server.Kill();
    ASSERT_TRUE(rig.posts.WaitFor(WM_PORT_LOST, 1));
    EXPECT_TRUE(rig.comm.IsLost());
    // Lost, reported once, and nothing turns meanwhile.
    const double cpu = ProcessCpuSeconds();
    std::this_thread::sleep_for(400ms);
    EXPECT_LT(ProcessCpuSeconds() - cpu, 0.2);
    EXPECT_EQ(rig.posts.Count(WM_PORT_LOST), 1U);
    EXPECT_EQ(rig.comm.Write(reinterpret_cast<const std::uint8_t*>("x"), 1), 0U);

    // As the window does: close, then try about once a second. No call waits
    // for the server (each only starts or looks at an attempt).
    rig.comm.Close();
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(rig.comm.ReopenLost(), 0);
        EXPECT_LT(Clock::now() - start, 500ms);
        std::this_thread::sleep_for(100ms);
    }
    std::string why;
    ASSERT_TRUE(rig.server.Start(rig.slavePath, 9600, why, port)) << why;
    // Each tick starts an attempt unless one runs; its end is adopted.
    ASSERT_TRUE(Eventually(
        [&] {
            rig.comm.ReopenLost();
            return rig.comm.FinishOpen() == 1;
        },
        5000ms));
    EXPECT_EQ(rig.comm.SetBaudRate(rig.comm.m_nBaudRate), 1);
    EXPECT_EQ(rig.comm.SetRts(1), 1);
    EXPECT_EQ(rig.DeviceRate(), 57600U);
    rig.Send({1, 2, 3});
    EXPECT_EQ(rig.Received(3), (Bytes{1, 2, 3}));
}

struct ConnectCase {
    const char* name;
    std::string device;
    std::vector<int> errors; // any of these
};

TEST(RemotePort, AddressesThatLeadNowhereFailWithinTheBoundWithAReason) {
    const std::uint16_t closed = FreeLocalPort();
    const ConnectCase cases[] = {
        {"refused", "rfc2217://127.0.0.1:" + std::to_string(closed), {ECONNREFUSED}},
        // (A machine whose name server does not answer at all runs out of time.)
        {"no such name", "rfc2217://no-such-board.invalid:7000", {kErrHostNotFound, ETIMEDOUT}},
        // A documentation address nobody answers for: no answer in time, no
        // route where the machine has none, or a firewall's refusal.
        {"unreachable",
         "rfc2217://192.0.2.1:7000",
         {ETIMEDOUT, ENETUNREACH, EHOSTUNREACH, ECONNREFUSED}},
        {"malformed", "rfc2217://127.0.0.1", {kErrBadRemoteAddress}},
    };
    for (const ConnectCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = MakeRemoteCommPort(600ms);
        const auto start = Clock::now();
        const int error = port->Open(c.device);
        EXPECT_LT(Clock::now() - start, 600ms + 1500ms);
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end())
            << error << ": " << PortErrorReason(error);
        EXPECT_FALSE(port->IsOpen());
        EXPECT_FALSE(PortErrorReason(error).empty());
    }
}

// A TCP server on 127.0.0.1 that plays one connection by a script.
class ScriptedServer {
public:
    using Script = std::function<void(int fd)>;
    explicit ScriptedServer(Script script) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        ::bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof at);
        ::listen(m_listen, 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &len);
        m_port = ntohs(at.sin_port);
        m_thread = std::jthread([this, script = std::move(script)] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd >= 0) {
                m_fd = fd;
                script(fd);
                ::shutdown(fd, SHUT_RDWR); // the script's end closes the connection
            }
        });
    }
    ~ScriptedServer() {
        m_done = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_fd >= 0) {
            ::shutdown(m_fd, SHUT_RDWR);
        }
        m_thread.join();
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        ::close(m_listen);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    bool Done() const { return m_done; }

private:
    int m_listen = -1;
    std::atomic<int> m_fd{-1};
    std::uint16_t m_port = 0;
    std::atomic<bool> m_done{false};
    std::jthread m_thread;
};

void SendAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A well-behaved start: agree on everything, answer the first rate request.
void GoodStart(int fd) {
    using namespace telnet;
    SendAll(fd, {IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary});
    std::uint8_t buffer[256];
    const auto deadline = Clock::now() + 2s;
    Bytes seen;
    // Until the rate request (IAC SB 44 1 0 0 0 0 IAC SE) has come.
    const Bytes request{IAC, SB, kComPort, kSetBaudRate, 0, 0, 0, 0, IAC, SE};
    while (Clock::now() < deadline &&
           std::search(seen.begin(), seen.end(), request.begin(), request.end()) == seen.end()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            seen.insert(seen.end(), buffer, buffer + n);
        }
    }
    SendAll(fd, {IAC, SB, kComPort, kServerOffset + kSetBaudRate, 0, 0, 0x25, 0x80, IAC, SE});
}

struct HostileCase {
    const char* name;
    ScriptedServer::Script script;
    std::vector<int> errors;
};

TEST(RemotePort, HostileServersAtOpenGiveADefinedError) {
    using namespace telnet;
    const HostileCase cases[] = {
        {"truncated subnegotiation, then closed",
         [](int fd) {
             SendAll(fd, {IAC, DO, kComPort, IAC, SB, kComPort, 101, 0, 0});
         },
         {ECONNRESET}},
        {"endless option flips",
         [](int fd) {
             Bytes flips;
             for (int i = 0; i < 500; ++i) {
                 flips.insert(flips.end(), {IAC, WILL, kSuppressGoAhead, IAC, WONT,
                                            kSuppressGoAhead, IAC, DO, 77});
             }
             SendAll(fd, flips);
             std::this_thread::sleep_for(1s);
         },
         {kErrNotRfc2217}},
        {"huge subnegotiation",
         [](int fd) {
             Bytes huge{IAC, SB, kComPort, 101};
             huge.insert(huge.end(), 1 << 20, 0x42);
             SendAll(fd, huge);
         },
         {kErrNotRfc2217, ECONNRESET}},
        {"refuses COM-PORT",
         [](int fd) {
             SendAll(fd, {IAC, DONT, kComPort});
         },
         {kErrNotRfc2217}},
        // Connected, then nothing: the server is there and does not answer.
        {"silent", [](int) { std::this_thread::sleep_for(1500ms); }, {kErrRemoteNoAnswer}},
        {"agrees but never answers a command",
         [](int fd) {
             SendAll(fd, {IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary});
             std::this_thread::sleep_for(1500ms);
         },
         {kErrRemoteNoAnswer}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        auto port = MakeRemoteCommPort(800ms);
        const auto start = Clock::now();
        const int error = port->Open(server.Url());
        EXPECT_LT(Clock::now() - start, 800ms + 1500ms);
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end())
            << error << ": " << PortErrorReason(error);
        EXPECT_FALSE(port->IsOpen());
    }
}

TEST(RemotePort, HostileServerInSessionIsALoss) {
    using namespace telnet;
    ScriptedServer server([](int fd) {
        GoodStart(fd);
        std::this_thread::sleep_for(100ms);
        Bytes huge{'o', 'k', IAC, SB, kComPort, 105};
        huge.insert(huge.end(), 4096, 1);
        SendAll(fd, huge);
        std::this_thread::sleep_for(500ms);
    });
    PostLog posts;
    CMyComm comm;
    comm.SetPostFn(posts.Sink());
    comm.SetPortName(server.Url());
    ASSERT_EQ(comm.Open(), 1) << PortErrorReason(comm.m_nLastError);
    ASSERT_TRUE(posts.WaitFor(WM_PORT_LOST, 1));
    EXPECT_TRUE(comm.IsLost());
    EXPECT_EQ(comm.SetRts(1), 0);
}

// A board that talks while the window does not read: the port holds a
// bounded window of bytes and lets TCP hold the server back; every byte
// arrives, in order, once the window reads again.
TEST(RemotePort, AFloodIsHeldBackNotDroppedNorGrown) {
    constexpr std::size_t kFlood = 8 * kRemoteReceiveWindow;
    ScriptedServer server([](int fd) {
        GoodStart(fd);
        Bytes flood(kFlood);
        for (std::size_t i = 0; i < flood.size(); ++i) {
            flood[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        Bytes wire;
        telnet::AppendEscaped(flood, wire);
        SendAll(fd, wire);
        std::this_thread::sleep_for(3s);
    });
    auto port = MakeRemoteCommPort(2000ms);
    ASSERT_EQ(port->Open(server.Url()), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(port->Available(), kRemoteReceiveWindow);
    EXPECT_GT(port->Available(), 0U);
    Bytes got;
    Eventually(
        [&] {
            std::uint8_t buffer[4096];
            const std::size_t n = port->Read(buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + n);
            EXPECT_LE(port->Available(), kRemoteReceiveWindow);
            return got.size() >= kFlood;
        },
        5000ms);
    ASSERT_EQ(got.size(), kFlood);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], static_cast<std::uint8_t>(i * 7 + i / 256)) << i;
    }
}

} // namespace

namespace {

// A server on a given local port that takes every connection and then never
// negotiates: it says nothing (stall) or sends bytes that are no greeting
// (garbage). It counts the connections it took and the most it held at once;
// a connection counts as held until the client closes it.
class StallingServer {
public:
    enum class Mode { Stall, Garbage };
    StallingServer(std::uint16_t port, Mode mode) : m_mode(mode), m_port(port) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        m_ok = ::bind(m_listen, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
               ::listen(m_listen, 8) == 0;
        m_thread = std::jthread([this](std::stop_token stop) { Serve(stop); });
    }
    ~StallingServer() {
        m_thread.request_stop();
        m_thread.join();
        ::close(m_listen);
    }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    bool Listening() const { return m_ok; }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    int Accepted() const { return m_accepted; }
    int MostAtOnce() const { return m_mostAtOnce; }

private:
    void Serve(const std::stop_token& stop) {
        std::vector<int> held;
        std::uint8_t junk = 0x5A;
        while (!stop.stop_requested()) {
            std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
            for (const int fd : held) {
                fds.push_back({fd, POLLIN, 0});
            }
            ::poll(fds.data(), fds.size(), 20);
            // Connections the client closed first, then new ones.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                std::uint8_t buffer[512];
                if (::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0 ||
                    (fds[i].revents & (POLLHUP | POLLERR)) != 0) {
                    ::close(fds[i].fd);
                    std::erase(held, fds[i].fd);
                }
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held.push_back(fd);
                    ++m_accepted;
                    m_mostAtOnce = std::max(m_mostAtOnce.load(), static_cast<int>(held.size()));
                }
            }
            if (m_mode == Mode::Garbage) {
                for (const int fd : held) {
                    Bytes noise(64);
                    for (auto& b : noise) {
                        junk = static_cast<std::uint8_t>(junk * 37 + 11);
                        b = junk == telnet::IAC ? 0x20 : junk;
                    }
                    ::send(fd, noise.data(), noise.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
        for (const int fd : held) {
            ::close(fd);
        }
    }

    Mode m_mode;
    std::uint16_t m_port;
    int m_listen = -1;
    bool m_ok = false;
    std::atomic<int> m_accepted{0};
    std::atomic<int> m_mostAtOnce{0};
    std::jthread m_thread;
};

// Runs one call into the port object as the window's thread would, and
// fails when it held that thread for more than a tenth of a second.
template <typename Call> auto WindowCall(const char* what, Call call) {
    const auto start = Clock::now();
    auto result = call();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LE(took, 100ms) << what << " held the window's thread";
    return result;
}

} // namespace

// At start (and at SETUP's OK) a network port connects off the window's
// thread: against a server that takes the connection and then stalls or
// talks nonsense, every call returns at once, the port says it is
// connecting and sends nothing meanwhile, and the attempt's end comes as a
// message whose adoption names the failure.
TEST(RemotePort, AStallingServerNeverHoldsTheWindowAtOpen) {
    for (const auto mode : {StallingServer::Mode::Stall, StallingServer::Mode::Garbage}) {
        SCOPED_TRACE(mode == StallingServer::Mode::Stall ? "stall" : "garbage");
        StallingServer server(FreeLocalPort(), mode);
        ASSERT_TRUE(server.Listening());
        PostLog posts;
        CMyComm comm;
        comm.SetPostFn(posts.Sink());
        comm.SetPortName(server.Url());
        EXPECT_EQ(WindowCall("BeginOpen", [&] { return comm.BeginOpen(); }),
                  CMyComm::OpenStart::Connecting);
        EXPECT_TRUE(comm.IsConnecting());
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_EQ(WindowCall("SetRts", [&] { return comm.SetRts(1); }), 0);
        const std::uint8_t byte = 'x';
        EXPECT_EQ(WindowCall("Write", [&] { return comm.Write(&byte, 1); }), 0U);
        EXPECT_EQ(WindowCall("early FinishOpen", [&] { return comm.FinishOpen(); }), -1);
        ASSERT_TRUE(posts.WaitFor(WM_PORT_OPENED, 1, kRemoteOpenBound + 2000ms));
        EXPECT_EQ(WindowCall("FinishOpen", [&] { return comm.FinishOpen(); }), 0);
        EXPECT_FALSE(comm.IsConnecting());
        EXPECT_FALSE(comm.IsOpen());
        if (mode == StallingServer::Mode::Stall) {
            EXPECT_EQ(comm.m_nLastError, kErrRemoteNoAnswer) << PortErrorReason(comm.m_nLastError);
        } else {
            EXPECT_NE(comm.m_nLastError, 0);
        }
        EXPECT_EQ(server.Accepted(), 1);
        // Closing while an attempt runs ends it at once.
        comm.BeginOpen();
        EXPECT_TRUE(WindowCall("Close while connecting", [&] {
            comm.Close();
            return true;
        }));
        EXPECT_FALSE(comm.IsConnecting());
        EXPECT_TRUE(Eventually([&] { return server.Accepted() == 2; }));
        EXPECT_EQ(server.MostAtOnce(), 1);
    }
}

// A lost network port whose server comes back stalling (or talking
// nonsense), as the window's reconnect timer sees it: every tick returns at
// once, only one connection is ever open at the server, and once the real
// server is back the port is adopted and carries bytes again.
TEST(RemotePort, ReconnectingToAStallingServerNeverHoldsTheWindow) {
    for (const auto mode : {StallingServer::Mode::Stall, StallingServer::Mode::Garbage}) {
        SCOPED_TRACE(mode == StallingServer::Mode::Stall ? "stall" : "garbage");
        RemoteRig rig(9600);
        REQUIRE_SERVER(rig);
        ASSERT_EQ(rig.comm.Open(), 1) << PortErrorReason(rig.comm.m_nLastError);
        ASSERT_EQ(rig.comm.SetBaudRate(19200), 1);
        const std::uint16_t port = rig.server.Port();
        rig.server.Kill();
        ASSERT_TRUE(rig.posts.WaitFor(WM_PORT_LOST, 1));
        rig.comm.Close();

        {
            StallingServer stalling(port, mode);
            ASSERT_TRUE(stalling.Listening());
            // The window's timer, ticking faster than the open's bound, and
            // adopting each attempt's end as it comes.
            const auto until = Clock::now() + kRemoteOpenBound + 1500ms;
            std::size_t adopted = 0;
            while (Clock::now() < until) {
                EXPECT_EQ(WindowCall("ReopenLost", [&] { return rig.comm.ReopenLost(); }), 0);
                if (rig.posts.Count(WM_PORT_OPENED) > adopted) {
                    ++adopted;
                    EXPECT_EQ(WindowCall("FinishOpen", [&] { return rig.comm.FinishOpen(); }), 0);
                }
                std::this_thread::sleep_for(200ms);
            }
            EXPECT_GE(stalling.Accepted(), 1);
            EXPECT_EQ(stalling.MostAtOnce(), 1);
            rig.comm.Close(); // ends the attempt in progress
        }

        std::string why;
        ASSERT_TRUE(rig.server.Start(rig.slavePath, 9600, why, port)) << why;
        int opened = 0;
        const auto until = Clock::now() + 10s;
        while (opened != 1 && Clock::now() < until) {
            WindowCall("ReopenLost", [&] { return rig.comm.ReopenLost(); });
            opened = WindowCall("FinishOpen", [&] { return rig.comm.FinishOpen(); });
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(opened, 1) << PortErrorReason(rig.comm.m_nLastError);
        EXPECT_TRUE(rig.comm.IsOpen());
        // Adopted at the rate the window asked for, and listening.
        EXPECT_EQ(rig.DeviceRate(), 19200U);
        rig.Send({4, 5, 6});
        EXPECT_EQ(rig.Received(3), (Bytes{4, 5, 6}));
    }
}

// What a scripted COM-PORT server does, set by the test while it runs.
struct ServerKnobs {
    // RTS changes are confirmed (else left unanswered, as ser2net does on a
    // device without modem lines; every other command is answered).
    std::atomic<bool> confirmRts{true};
    std::atomic<int> rtsCommands{0};
    // A stalled server: it reads nothing, so commands wait in the connection
    // and are answered, in order, once Resume is called.
    void Stall() { stalled = true; }
    void Resume() {
        stalled = false;
        const char one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.Write(), &one, 1);
    }
    std::atomic<bool> stalled{false};
    // Wakes the server from its wait when it is to read again.
    struct Pipe {
        Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
        ~Pipe() {
            ::close(fds[0]);
            ::close(fds[1]);
        }
        Pipe(const Pipe&) = delete;
        Pipe& operator=(const Pipe&) = delete;
        int Read() const { return fds[0]; }
        int Write() const { return fds[1]; }
        int fds[2] = {-1, -1};
    } wake;
};

// A server that negotiates and answers the COM-PORT commands it is sent, in
// the order sent, as ser2net does (a rate request of 0 with the rate in
// force, 9600).
void AnswerCommands(int fd, ServerKnobs& knobs) {
    using namespace telnet;
    SendAll(fd, {IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary});
    Bytes pending;
    std::uint8_t buffer[512];
    for (;;) {
        // Stalled, the connection is watched only for its end.
        const bool stalled = knobs.stalled;
        std::array<pollfd, 2> p{pollfd{fd, static_cast<short>(stalled ? 0 : POLLIN), 0},
                                pollfd{knobs.wake.Read(), POLLIN, 0}};
        if (::poll(p.data(), p.size(), 3000) <= 0 || (p[0].revents & (POLLHUP | POLLERR)) != 0) {
            return;
        }
        if ((p[1].revents & POLLIN) != 0) {
            char drain[16];
            [[maybe_unused]] const ssize_t d = ::read(knobs.wake.Read(), drain, sizeof drain);
        }
        if (knobs.stalled || (p[0].revents & POLLIN) == 0) {
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        // Whole COM-PORT commands: IAC SB 44 <command> <value...> IAC SE.
        for (;;) {
            const Bytes start{IAC, SB, kComPort};
            const auto at = std::search(pending.begin(), pending.end(), start.begin(), start.end());
            const Bytes end{IAC, SE};
            const auto stop = std::search(at, pending.end(), end.begin(), end.end());
            if (at == pending.end() || stop == pending.end()) {
                break;
            }
            Bytes command(at, stop + 2);
            pending.erase(pending.begin(), stop + 2);
            if (command.size() < 6) {
                continue;
            }
            if (command[3] == kSetControl &&
                (command[4] == kControlRtsOn || command[4] == kControlRtsOff)) {
                ++knobs.rtsCommands;
                if (!knobs.confirmRts) {
                    continue;
                }
            }
            if (command[3] == kSetBaudRate && command.size() == 10 &&
                std::all_of(command.begin() + 4, command.begin() + 8,
                            [](std::uint8_t b) { return b == 0; })) {
                command[6] = 0x25; // asked for the rate in force: 9600
                command[7] = 0x80;
            }
            command[3] = static_cast<std::uint8_t>(command[3] + kServerOffset);
            SendAll(fd, command);
        }
    }
}

// A server that does not confirm RTS changes (it answers the question the
// port asks right behind each change, and not the change) is told once, and
// its later changes are still sent but not waited for. Once it confirms a
// change again, changes are waited for and confirmed again.
TEST(RemotePort, UnconfirmedRtsIsToldOnceAndWaitedForAgainOnceConfirmed) {
    ServerKnobs knobs;
    knobs.confirmRts = false;
    ScriptedServer server([&](int fd) { AnswerCommands(fd, knobs); });
    PostLog posts;
    CMyComm comm;
    comm.SetPostFn(posts.Sink());
    comm.SetPortName(server.Url());
    ASSERT_EQ(comm.Open(), 1) << PortErrorReason(comm.m_nLastError);
    EXPECT_EQ(comm.SetBaudRate(9600), 1); // other commands are answered

    EXPECT_EQ(comm.SetRts(0), 0);
    EXPECT_TRUE(comm.m_port->ControlLinesUnconfirmed());
    ASSERT_TRUE(posts.WaitFor(WM_PORT_NOTICE, 1));

    // Two whole turnarounds: neither waits for the RTS answers.
    for (int i = 0; i < 2; ++i) {
        const auto start = Clock::now();
        const std::uint8_t byte = 'x';
        EXPECT_EQ(comm.SetRts(0), 0);
        EXPECT_EQ(comm.Write(&byte, 1), 1U);
        EXPECT_EQ(comm.SetRts(1), 0);
        EXPECT_LT(Clock::now() - start, kRemoteAckBound / 2);
    }
    EXPECT_TRUE(Eventually([&] { return knobs.rtsCommands == 5; }));

    // It confirms again: the next change, sent without a wait, is confirmed,
    // and from then on each change is waited for and confirmed.
    knobs.confirmRts = true;
    EXPECT_EQ(comm.SetRts(0), 0);
    EXPECT_TRUE(Eventually([&] { return !comm.m_port->ControlLinesUnconfirmed(); }));
    for (const int on : {1, 0, 1}) {
        EXPECT_EQ(comm.SetRts(on), 1);
    }
    EXPECT_FALSE(comm.m_port->ControlLinesUnconfirmed());
    EXPECT_EQ(posts.Count(WM_PORT_NOTICE), 1U);
}

// A server that stalls (answers nothing for a while, here past the port's
// answer time) is no server without control lines: the change goes
// unconfirmed, nothing is told, and once the server answers again every
// change is waited for and confirmed, its own answer for each. Against a
// scripted server that stops reading, and against ser2net stopped with
// SIGSTOP.
TEST(RemotePort, AStalledServerIsNotTakenForOneWithoutControlLines) {
    struct Run {
        const char* name;
        CMyComm* comm;
        PostLog* posts;
        std::function<bool()> stall; // true once the server is stalled
        std::function<void()> resume;
    };
    ServerKnobs knobs;
    ScriptedServer scripted([&](int fd) { AnswerCommands(fd, knobs); });
    PostLog scriptedPosts;
    CMyComm scriptedComm;
    scriptedComm.SetPostFn(scriptedPosts.Sink());
    scriptedComm.SetPortName(scripted.Url());
    std::vector<Run> runs{{"a scripted server that stops reading", &scriptedComm, &scriptedPosts,
                           [&] {
                               knobs.Stall();
                               return true;
                           },
                           [&] { knobs.Resume(); }}};
    // ser2net with the board's modem lines, stopped and continued.
    RemoteRig rig(9600);
    const auto stopped = [&] {
        // Its state in /proc/PID/stat, after the name in parentheses: T.
        return Eventually([&] {
            std::ifstream stat("/proc/" + std::to_string(rig.server.Pid()) + "/stat");
            std::string text;
            std::getline(stat, text);
            const auto close = text.rfind(')');
            return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
        });
    };
    if (rig.started) {
        runs.push_back({"ser2net stopped by SIGSTOP", &rig.comm, &rig.posts,
                        [&] { return ::kill(rig.server.Pid(), SIGSTOP) == 0 && stopped(); },
                        [&] { ::kill(rig.server.Pid(), SIGCONT); }});
    }
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        ASSERT_EQ(run.comm->Open(), 1) << PortErrorReason(run.comm->m_nLastError);
        ASSERT_EQ(run.comm->SetBaudRate(9600), 1);
        EXPECT_EQ(run.comm->SetRts(1), 1);

        ASSERT_TRUE(run.stall());
        // Neither the rate's answers (SETUP's OK) nor the change's come in time.
        EXPECT_EQ(run.comm->SetBaudRate(19200), 0);
        EXPECT_EQ(run.comm->SetRts(0), 0);
        EXPECT_FALSE(run.comm->m_port->ControlLinesUnconfirmed());
        run.resume();
        // The held answers come, each taken for its own command, then each
        // change's own.
        for (const int on : {1, 0, 1}) {
            EXPECT_EQ(run.comm->SetRts(on), 1);
        }
        EXPECT_EQ(run.comm->SetBaudRate(9600), 1);
        EXPECT_FALSE(run.comm->m_port->ControlLinesUnconfirmed());
        EXPECT_EQ(run.posts->Count(WM_PORT_NOTICE), 0U);
        run.comm->Close();
    }
}

// A server that negotiates and then answers nothing more: the new port's
// rate and RTS wait for answers off the window's thread, and a Close (the
// window ending, SETUP choosing another port) ends those waits at once.
TEST(RemotePort, ClosingWhileANewPortIsSetUpDoesNotWaitForItsAnswers) {
    ScriptedServer server([](int fd) {
        GoodStart(fd);
        std::this_thread::sleep_for(3s);
    });
    PostLog posts;
    CMyComm comm;
    comm.SetPostFn(posts.Sink());
    comm.SetPortName(server.Url());
    ASSERT_EQ(comm.BeginOpen(), CMyComm::OpenStart::Connecting);
    std::this_thread::sleep_for(300ms); // negotiated; the rate's answers are awaited
    EXPECT_TRUE(comm.IsConnecting());
    WindowCall("Close", [&] {
        comm.Close();
        return true;
    });
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(posts.Count(WM_PORT_OPENED), 0U);
}
