// The real port layer against pseudo-terminals. The port opens the slave side,
// as it would a serial device; the test holds the master and plays the board.
//
// The test also keeps a slave descriptor of its own open, for two reasons that
// hold on Linux: while no slave descriptor is open the master reads EIO and
// polls POLLHUP, so without it the board side would see a hang-up whenever the
// port is closed; and the slave's line settings live with the pair, so the
// test reads them back through its own descriptor. Closing the master hangs up
// every slave descriptor, the port's and the test's: that is the unplug case.
//
// A pty has no modem lines (RTS answers ENOTTY) and no line status register,
// so these cases also cover the port's fallbacks for both. What every port
// kind does (rate, bytes both ways, the transmitter's line time, purge, loss)
// is in PortContractTest; these are the tty's own and the port object's.

#include "PostLog.h"
#include "tests/support/CpuTime.h"
#include "tests/support/PtyPair.h"

#include "serial/LineTermios.h"
#include "serial/LineTime.h"
#include "serial/MyComm.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <numeric>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// One pseudo-terminal pair and a port object mapped onto its slave.
struct PtyRig {
    PtyRig() {
        comm.SetPortMap({{"COM7", slavePath}});
        comm.SetPortName("COM7");
        comm.SetPostFn(posts.Sink());
    }
    ~PtyRig() { comm.Close(); }
    PtyRig(const PtyRig&) = delete;
    PtyRig& operator=(const PtyRig&) = delete;

    void CloseMaster() {
        pty.CloseMaster();
        master = -1;
    }

    // The board transmits.
    void Send(const Bytes& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the board has heard, waiting up to a second for count bytes.
    Bytes Heard(std::size_t count) const {
        Bytes got;
        Eventually(
            [&] {
                std::uint8_t buffer[256];
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n > 0) {
                    got.insert(got.end(), buffer, buffer + n);
                }
                return got.size() >= count;
            },
            1000ms);
        return got;
    }

    testsupport::PtyPair pty; // both sides non-blocking
    int master = pty.Master();
    const int slave = pty.Slave();
    const std::string slavePath = pty.SlavePath();
    PostLog posts;
    CMyComm comm;
};

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0x20});
    return b;
}

using testsupport::ProcessCpuSeconds;

void RatesReadBackRawAndWithoutFlowControl(PtyRig& rig) {
    // Settings a previous user may have left behind.
    termios dirty{};
    ASSERT_EQ(tcgetattr(rig.slave, &dirty), 0);
    dirty.c_cflag |= CRTSCTS | HUPCL;
    dirty.c_iflag |= IXON | IXOFF | ICRNL;
    dirty.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(rig.slave, TCSANOW, &dirty), 0);

    ASSERT_EQ(rig.comm.Open(), 1);
    EXPECT_EQ(rig.comm.m_strDevice, rig.slavePath);
    for (const std::uint32_t baud : {28800u, 14400u, 115200u, 110u}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(rig.comm.SetBaudRate(baud), 1);
        const auto line = ReadLine(rig.slave);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->outputBaud, baud);
        EXPECT_EQ(line->inputBaud, baud);
        EXPECT_EQ(line->dataBits, 8u);
        EXPECT_FALSE(line->parity);
        EXPECT_FALSE(line->twoStopBits);
        EXPECT_FALSE(line->hardwareFlow);
        EXPECT_FALSE(line->softwareFlow);
        EXPECT_FALSE(line->hangUpOnClose);
        EXPECT_TRUE(line->receiverOn);
        EXPECT_TRUE(line->ignoreModemCtl);
        EXPECT_FALSE(line->canonical);
        EXPECT_FALSE(line->echo);
        EXPECT_FALSE(line->outputProcessing);
        EXPECT_FALSE(line->inputTranslation);
    }
    // No modem lines on a pty: SetRts says so and the port keeps working.
    EXPECT_EQ(rig.comm.SetRts(1), 0);
    EXPECT_EQ(rig.comm.m_bRts, 1);
    const Bytes message{0x0D, 0x0A, 0x11, 0x13, 0xFF};
    EXPECT_EQ(rig.comm.Write(message.data(), message.size()), message.size());
    EXPECT_EQ(rig.Heard(message.size()), message); // raw: no CR/LF mapping, XON/XOFF pass
}

void SecondOpenOfTheSamePortFails(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    CMyComm second;
    second.SetPortMap(rig.comm.PortMap());
    second.SetPortName("COM7");
    EXPECT_EQ(second.Open(), 0);
    EXPECT_EQ(second.m_nLastError, EBUSY);
    EXPECT_FALSE(second.m_watcherRunning.load());

    // The first one is unharmed; once it closes, the port is free again.
    ASSERT_EQ(rig.comm.SetBaudRate(9600), 1);
    rig.Send({0x42});
    EXPECT_TRUE(rig.posts.WaitFor(WM_RX_NOTIFY, 1));
    rig.comm.Close();
    EXPECT_EQ(second.Open(), 1);
}

void ReadOf100LeavesTheRestReported(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(115200), 1);
    rig.Send(Pattern(300));
    ASSERT_TRUE(rig.posts.WaitFor(WM_RX_NOTIFY, 1));
    ASSERT_TRUE(Eventually([&] { return rig.comm.m_port->Available() == 300; }));

    std::uint8_t buffer[100];
    Bytes got;
    for (std::size_t notes = 2; notes <= 3; ++notes) {
        ASSERT_EQ(rig.comm.Read(buffer, 100), 100u);
        got.insert(got.end(), buffer, buffer + 100);
        // Announced again, by the read or by the watcher if it got there first.
        EXPECT_TRUE(rig.posts.WaitFor(WM_RX_NOTIFY, notes));
        EXPECT_EQ(rig.posts.Count(WM_RX_NOTIFY), notes);
    }
    ASSERT_EQ(rig.comm.Read(buffer, 100), 100u);
    got.insert(got.end(), buffer, buffer + 100);
    EXPECT_EQ(got, Pattern(300));
    EXPECT_EQ(rig.posts.Count(WM_RX_NOTIFY), 3u);
}

// Reads as the window does: one read of 100 for each notification.
struct Reader {
    PtyRig& rig;
    std::size_t handled = 0;
    Bytes got;

    void HandleNotifications() {
        while (rig.posts.Count(WM_RX_NOTIFY) > handled) {
            ++handled;
            std::uint8_t buffer[100];
            const std::size_t n = rig.comm.Read(buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + n);
        }
    }
    bool GetsAll(std::size_t count) {
        return Eventually([&] {
            HandleNotifications();
            return got.size() >= count;
        });
    }
};

// After reporting an arrival the port rests before it reports the next, so a
// steady stream costs a notification per rest, not one per write; bytes that
// come during a rest are reported when it ends, without waiting for more.
void ArrivalsDuringARestAreReportedWhenItEnds(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(115200), 1);
    Reader reader{rig, 0, {}};
    // One byte, read, then one more at once: inside the rest. Nothing else
    // arrives, yet the second is announced.
    rig.Send({0x01});
    ASSERT_TRUE(reader.GetsAll(1));
    rig.Send({0x02});
    ASSERT_TRUE(reader.GetsAll(2)) << "an arrival during the rest was never announced";
    EXPECT_EQ(reader.got, (Bytes{0x01, 0x02}));

    // A byte a millisecond for 300 ms, each its own write.
    const Bytes stream = Pattern(300);
    const std::size_t notesBefore = rig.posts.Count(WM_RX_NOTIFY);
    const auto start = Clock::now();
    for (const std::uint8_t b : stream) {
        rig.Send({b});
        std::this_thread::sleep_for(1ms);
        reader.HandleNotifications();
    }
    ASSERT_TRUE(reader.GetsAll(2 + stream.size()));
    const auto elapsed = Clock::now() - start;
    EXPECT_EQ(Bytes(reader.got.begin() + 2, reader.got.end()), stream);
    // Reports are at least a rest apart: at most one per rest begun.
    const std::size_t notes = rig.posts.Count(WM_RX_NOTIFY) - notesBefore;
    const auto rests = static_cast<std::size_t>(elapsed / kRxReportGap) + 1;
    EXPECT_LE(notes, rests) << "over " << elapsed / 1ms << " ms";
    EXPECT_GE(notes, 2u);
}

void StopReceivingSilencesArrivalsNotTheTransmitter(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(115200), 1);
    rig.comm.StopReceiving();
    rig.Send({1, 2, 3});

    const Bytes message = Pattern(20);
    rig.comm.m_bTxEmpty = 0;
    ASSERT_EQ(rig.comm.Write(message.data(), message.size()), message.size());
    EXPECT_TRUE(Eventually([&] { return rig.comm.m_bTxEmpty.load() == 1; }));
    EXPECT_EQ(rig.Heard(message.size()), message);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rig.posts.Count(WM_RX_NOTIFY), 0u);

    rig.comm.ResumeReceiving();
    EXPECT_EQ(rig.comm.m_port->Available(), 0u); // what came while off is discarded
    rig.Send({4});
    EXPECT_TRUE(rig.posts.WaitFor(WM_RX_NOTIFY, 1));
}

// A caller that waits on the port's descriptor itself takes over from the
// watcher: the watcher ends, nothing is posted (arrivals, the loss), the
// transmitter is waited for on the caller's thread, and the next open has
// a watcher again.
void HandWatchToCallerEndsTheWatcher(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(115200), 1);
    ASSERT_TRUE(rig.comm.HandWatchToCaller());
    EXPECT_FALSE(rig.comm.m_watcherRunning.load());
    const int fd = rig.comm.m_port->ReadableFd();
    ASSERT_GE(fd, 0);

    rig.Send({1, 2, 3});
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    std::uint8_t buffer[8];
    EXPECT_EQ(rig.comm.Read(buffer, sizeof buffer), 3u);

    const Bytes message = Pattern(20);
    rig.comm.m_bTxEmpty = 0;
    const auto start = Clock::now();
    ASSERT_EQ(rig.comm.Write(message.data(), message.size()), message.size());
    EXPECT_TRUE(rig.comm.WaitTxEmpty(Clock::now() + 5s));
    EXPECT_GE(Clock::now() - start, LineTime(message.size(), 115200));
    EXPECT_EQ(rig.Heard(message.size()), message);

    rig.CloseMaster();
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(rig.comm.Read(buffer, sizeof buffer), 0u);
    EXPECT_TRUE(rig.comm.IsLost());
    EXPECT_EQ(rig.posts.Count(WM_RX_NOTIFY), 0u);
    EXPECT_EQ(rig.posts.Count(WM_PORT_LOST), 0u);
    rig.comm.Close();
}

void CloseReleasesTheWatcherQuickly(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(300), 1);
    // Even with a transmitter check pending far in the future.
    const Bytes message = Pattern(30);
    ASSERT_EQ(rig.comm.Write(message.data(), message.size()), message.size());
    const auto start = Clock::now();
    rig.comm.Close();
    EXPECT_LT(Clock::now() - start, 500ms); // not the second the line still needs
    EXPECT_FALSE(rig.comm.m_watcherRunning.load());
    EXPECT_FALSE(rig.comm.IsOpen());
    // The port is free for the next open.
    EXPECT_EQ(rig.comm.Open(), 1);
    // Closing right after opening, before the watcher has begun to wait, must
    // still end it (a mask change made just before its wait once went unseen
    // and Close() hung).
    for (int i = 0; i < 300; ++i) {
        rig.comm.Close();
        ASSERT_EQ(rig.comm.Open(), 1);
    }
    rig.comm.Close();
    EXPECT_FALSE(rig.comm.m_watcherRunning.load());
}

void UnpluggedPortLeavesTheProcessIdle(PtyRig& rig) {
    ASSERT_EQ(rig.comm.Open(), 1);
    ASSERT_EQ(rig.comm.SetBaudRate(9600), 1);
    rig.CloseMaster();
    ASSERT_TRUE(rig.posts.WaitFor(WM_PORT_LOST, 1));
    EXPECT_TRUE(rig.comm.IsLost());
    EXPECT_TRUE(rig.comm.IsOpen()); // until the console closes it

    std::uint8_t buffer[100] = {};
    EXPECT_EQ(rig.comm.Read(buffer, 100), 0u);
    EXPECT_EQ(rig.comm.Write(buffer, 10), 0u);
    EXPECT_EQ(rig.comm.SetRts(0), 0);

    // The watcher must block, not turn: CPU time over a second stays near zero.
    const double before = ProcessCpuSeconds();
    std::this_thread::sleep_for(1s);
    const double used = ProcessCpuSeconds() - before;
    ::testing::Test::RecordProperty("idle_cpu_us_after_hangup", static_cast<int>(used * 1e6));
    EXPECT_LT(used, 0.05);
    EXPECT_EQ(rig.posts.Count(WM_PORT_LOST), 1u);
    EXPECT_EQ(rig.posts.Count(WM_RX_NOTIFY), 0u);

    const auto start = Clock::now();
    rig.comm.Close();
    EXPECT_LT(Clock::now() - start, 500ms); // does not wait on the gone device
    EXPECT_FALSE(rig.comm.m_watcherRunning.load());
    // The device is gone for good: a reopen fails and says so.
    EXPECT_EQ(rig.comm.Open(), 0);
    EXPECT_NE(rig.comm.m_nLastError, 0);
}

void DevicesThatAreNotPorts(PtyRig& rig) {
    rig.comm.SetPortName("/dev/null");
    EXPECT_EQ(rig.comm.Open(), 0);
    EXPECT_EQ(rig.comm.m_nLastError, ENOTTY);
    rig.comm.SetPortName("/dev/nonexistent-sondrel-port");
    EXPECT_EQ(rig.comm.Open(), 0);
    EXPECT_EQ(rig.comm.m_nLastError, ENOENT);
    EXPECT_EQ(rig.comm.m_strDevice, "/dev/nonexistent-sondrel-port");
    rig.comm.SetPortName("LPT1");
    EXPECT_EQ(rig.comm.Open(), 0);
    EXPECT_EQ(rig.comm.m_nLastError, ENOENT);
    EXPECT_FALSE(rig.comm.m_watcherRunning.load());
}

struct PtyCase {
    const char* name;
    void (*run)(PtyRig&);
};

void PrintTo(const PtyCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyPortTest : public ::testing::TestWithParam<PtyCase> {};

TEST_P(PtyPortTest, Behaves) {
    PtyRig rig;
    if (HasFailure()) {
        return;
    }
    GetParam().run(rig);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PtyPortTest,
    ::testing::Values(
        PtyCase{"RatesReadBackRawAndWithoutFlowControl", RatesReadBackRawAndWithoutFlowControl},
        PtyCase{"SecondOpenOfTheSamePortFails", SecondOpenOfTheSamePortFails},
        PtyCase{"ReadOf100LeavesTheRestReported", ReadOf100LeavesTheRestReported},
        PtyCase{"ArrivalsDuringARestAreReportedWhenItEnds",
                ArrivalsDuringARestAreReportedWhenItEnds},
        PtyCase{"StopReceivingSilencesArrivalsNotTheTransmitter",
                StopReceivingSilencesArrivalsNotTheTransmitter},
        PtyCase{"HandWatchToCallerEndsTheWatcher", HandWatchToCallerEndsTheWatcher},
        PtyCase{"CloseReleasesTheWatcherQuickly", CloseReleasesTheWatcherQuickly},
        PtyCase{"UnpluggedPortLeavesTheProcessIdle", UnpluggedPortLeavesTheProcessIdle},
        PtyCase{"DevicesThatAreNotPorts", DevicesThatAreNotPorts}),
    [](const auto& tp) { return std::string(tp.param.name); });

} // namespace
