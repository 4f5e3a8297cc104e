// What every port kind does the same, run over each: the POSIX port on a
// pseudo-terminal, the remote port through ser2net serving one, and the
// scripted board the console's tests put behind the port layer (so that what
// those tests learn from it holds for the real ports). Each rig holds the far
// end as well: the board's side of the line, which sends, hears what was
// written, tells the rate and RTS where it can, and unplugs.
//
// The real kinds are made as the console makes them (MakeCommPort: the port
// kind table picks the implementation by the device's name). What only one
// kind does is tested in its own file (PosixPortTest, RemotePortTest,
// MyCommTest).

#include "FakeBoard.h"
#include "PostLog.h"
#include "Ser2net.h"
#include "tests/support/PtyPair.h"

#include "serial/CommPort.h"
#include "serial/LineTermios.h"
#include "serial/LineTime.h"
#include "serial/PortError.h"
#include "serial/PortKind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Reads the board's side of a pseudo-terminal until count bytes have come
// (or a few seconds have passed).
Bytes ReadMaster(int master, std::size_t count) {
    Bytes got;
    Eventually(
        [&] {
            std::uint8_t buffer[512];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                got.insert(got.end(), buffer, buffer + n);
            }
            return got.size() >= count;
        },
        5000ms);
    return got;
}

void WriteMaster(int master, const Bytes& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The board's side of a pseudo-terminal, which the two real kinds' rigs
// reach the port through: the test holds the master, and a slave descriptor
// of its own through which it reads the line settings back.
struct PtyBoardSide {
    explicit PtyBoardSide(testsupport::PtyOptions options = {}) : pty(options) {}

    testsupport::PtyPair pty;

    void Send(const Bytes& bytes) { WriteMaster(pty.Master(), bytes); }
    Bytes Heard(std::size_t count) const { return ReadMaster(pty.Master(), count); }
    std::uint32_t Rate() const {
        const auto line = ReadLine(pty.Slave());
        return line ? line->outputBaud : 0;
    }
};

// A device on this computer: the port opens the slave of a pseudo-terminal.
// A pty has no modem lines.
struct PtyRig : PtyBoardSide {
    static constexpr const char* kName = "Pty";
    static constexpr bool kModemLines = false;
    static constexpr bool kReadableFd = true;

    std::string skip; // why the rig cannot run; empty when it can
    std::string device = pty.SlavePath();
    std::unique_ptr<CommPort> port = MakeCommPort();

    const PortKind& Kind() const { return PortKindOf(device); }
    std::optional<bool> Rts() const { return std::nullopt; }
    void Unplug() { pty.CloseMaster(); }
    // A port and a name that does not lead to a device.
    std::pair<std::unique_ptr<CommPort>, std::string> Missing() const {
        return {MakeCommPort(), "/dev/nonexistent-sondrel-port"};
    }
    std::uint64_t DeviceNumber() const {
        struct stat st {};
        return ::stat(device.c_str(), &st) == 0 ? st.st_rdev : 0;
    }
};

// A port on another computer: ser2net serves a pseudo-terminal whose master
// the test holds; the modem-line library ser2net runs with logs each RTS
// change it makes on the device.
struct RemoteRig : PtyBoardSide {
    static constexpr const char* kName = "Remote";
    static constexpr bool kModemLines = true;
    static constexpr bool kReadableFd = true;

    RemoteRig() : PtyBoardSide({.raw = true}) {
        if (!server.Start(pty.SlavePath(), 9600, skip)) {
            skip = skip.empty() ? "ser2net did not start" : skip;
        }
        device = server.Url();
    }

    std::string skip;
    Ser2net server;
    std::string device;
    std::unique_ptr<CommPort> port = MakeCommPort();

    const PortKind& Kind() const { return PortKindOf(device); }
    // The last RTS change ser2net made on the device.
    std::optional<bool> Rts() const {
        std::optional<bool> rts;
        for (const ShimEvent& e : server.Log()) {
            if (e.what == "MSET") {
                rts = (e.value & TIOCM_RTS) != 0;
            } else if ((e.what == "MBIS" || e.what == "MBIC") && (e.value & TIOCM_RTS) != 0) {
                rts = e.what == "MBIS";
            }
        }
        return rts;
    }
    void Unplug() { server.Kill(); }
    std::pair<std::unique_ptr<CommPort>, std::string> Missing() const {
        return {MakeCommPort(), "rfc2217://127.0.0.1:" + std::to_string(FreeLocalPort())};
    }
    std::uint64_t DeviceNumber() const { return 0; }
};

// The scripted board: it stands for a device that opens at once and has no
// device number. It puts written bytes on the air only while RTS is cleared.
constexpr PortKind kScriptedBoard{
    .scheme = {},
    .make = nullptr,
    .opensInBackground = false,
    .hasDeviceIdentity = false,
    .mayBeSystemConsole = false,
    .nameError = nullptr,
    .errorReason = nullptr,
};

struct FakeRig {
    static constexpr const char* kName = "FakeBoard";
    static constexpr bool kModemLines = true;
    static constexpr bool kReadableFd = false; // its bytes come through WaitEvent alone

    FakeRig() {
        auto fake = std::make_unique<FakeBoard>();
        board = fake.get();
        port = std::move(fake);
    }

    std::string skip;
    std::string device = "/fake/board";
    FakeBoard* board = nullptr; // owned by port
    std::unique_ptr<CommPort> port;

    const PortKind& Kind() const { return kScriptedBoard; }
    void Send(const Bytes& bytes) { board->Feed(bytes); }
    Bytes Heard(std::size_t count) const {
        Bytes got;
        Eventually(
            [&] {
                got = board->Heard();
                return got.size() >= count;
            },
            5000ms);
        return got;
    }
    std::uint32_t Rate() const { return board->Baud(); }
    std::optional<bool> Rts() const { return board->Rts(); }
    void Unplug() { board->HangUp(); }
    std::pair<std::unique_ptr<CommPort>, std::string> Missing() const {
        return {std::make_unique<FakeBoard>(BoardScript{.openError = ENOENT}), "/fake/missing"};
    }
    std::uint64_t DeviceNumber() const { return 0; }
};

// Runs the watcher's wait on a thread of its own until a wait returns one of
// `bits` (a return without them, such as a mask change's, waits again), and
// gives what that wait returned. 0 when none came within the time; the wait
// is then released by setting `mask` again.
std::uint32_t WaitFor(CommPort& port, std::uint32_t mask, std::uint32_t bits,
                      std::chrono::milliseconds within = 5000ms) {
    std::promise<std::uint32_t> result;
    auto future = result.get_future();
    std::atomic<bool> over{false};
    std::jthread waiter([&] {
        std::uint32_t got = 0;
        while (!over && (got & bits) == 0) {
            got = port.WaitEvent();
        }
        result.set_value((got & bits) != 0 ? got : 0);
    });
    if (future.wait_for(within) != std::future_status::ready) {
        over = true;
        port.SetMask(mask);
    }
    waiter.join();
    return future.get();
}

// Every byte value, and each next to its neighbours: 0..255, then 255..0
// (0xFF beside 0xFF, which a Telnet link must escape).
Bytes EveryByte() {
    Bytes all(512);
    std::iota(all.begin(), all.begin() + 256, 0);
    std::iota(all.begin() + 256, all.end(), 0);
    std::reverse(all.begin() + 256, all.end());
    return all;
}

// Reads until count bytes have come (or a few seconds have passed).
Bytes ReadPort(CommPort& port, std::size_t count) {
    Bytes got;
    Eventually(
        [&] {
            std::uint8_t buffer[100];
            const std::size_t n = port.Read(buffer, sizeof buffer);
            got.insert(got.end(), buffer, buffer + n);
            return got.size() >= count;
        },
        5000ms);
    return got;
}

constexpr std::uint32_t kAll = EV_RXCHAR | EV_TXEMPTY | EV_ERR;

template <class Rig> class PortContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_rig.skip.empty()) {
            GTEST_SKIP() << m_rig.skip;
        }
    }

    // Opens the rig's device at the rate, with the watcher's mask.
    void Open(std::uint32_t baud = 9600) {
        const int error = port().Open(m_rig.device);
        ASSERT_EQ(error, 0) << PortErrorReason(error);
        ASSERT_TRUE(port().Configure({baud, 8, 0, 0}));
        port().SetMask(kAll);
    }

    CommPort& port() { return *m_rig.port; }

    Rig m_rig;
};

struct KindNames {
    template <class Rig> static std::string GetName(int) { return Rig::kName; }
};

using Kinds = ::testing::Types<PtyRig, RemoteRig, FakeRig>;
TYPED_TEST_SUITE(PortContract, Kinds, KindNames);

// Open, close, open again; a stopped open as the kind says; the device
// number as the kind says.
TYPED_TEST(PortContract, OpensClosesAndOpensAgain) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    EXPECT_FALSE(port.IsOpen());
    ASSERT_NO_FATAL_FAILURE(this->Open());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_FALSE(port.IsLost());
    EXPECT_FALSE(port.ControlLinesUnconfirmed());
    EXPECT_EQ(port.DeviceNumber(), rig.DeviceNumber());
    EXPECT_EQ(port.DeviceNumber() != 0, rig.Kind().hasDeviceIdentity);

    port.Close();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.DeviceNumber(), 0U);
    port.Close(); // a second close does nothing

    // A stop requested before the open: a kind that opens in the background
    // gives up at once, one that opens at once need not look.
    std::stop_source stop;
    stop.request_stop();
    const int stopped = port.OpenStoppable(rig.device, stop.get_token());
    if (rig.Kind().opensInBackground) {
        EXPECT_EQ(stopped, ECANCELED);
        EXPECT_FALSE(port.IsOpen());
    } else {
        EXPECT_EQ(stopped, 0);
        EXPECT_TRUE(port.IsOpen());
        port.Close();
    }
    // Unstopped, it opens as Open does, and carries bytes.
    ASSERT_EQ(port.OpenStoppable(rig.device, {}), 0);
    ASSERT_TRUE(port.Configure({9600, 8, 0, 0}));
    rig.Send({0x42});
    EXPECT_EQ(ReadPort(port, 1), Bytes{0x42});
}

// Configure sets the rate the device runs at; RTS goes where it is set,
// where the kind has modem lines, and says so where it has none.
TYPED_TEST(PortContract, SetsTheRateAndRts) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open());
    for (const std::uint32_t baud : {115200U, 57600U, 1200U, 9600U}) {
        SCOPED_TRACE(baud);
        EXPECT_TRUE(port.Configure({baud, 8, 0, 0}));
        EXPECT_EQ(rig.Rate(), baud);
    }
    for (const bool asserted : {false, true, false}) {
        SCOPED_TRACE(asserted);
        EXPECT_EQ(port.SetRts(asserted), TypeParam::kModemLines);
        if (TypeParam::kModemLines) {
            EXPECT_EQ(rig.Rts(), std::optional<bool>(asserted));
        }
    }
    EXPECT_FALSE(port.ControlLinesUnconfirmed());
}

// What is written reaches the board, what the board sends is read, every
// byte value unchanged; a read takes what is there and never waits for more.
TYPED_TEST(PortContract, EveryByteValuePassesBothWays) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open(115200));
    std::uint8_t buffer[100];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0U); // a blocking read would hang here
    EXPECT_EQ(port.Available(), 0U);

    port.SetRts(false); // the board transmits
    const Bytes all = EveryByte();
    EXPECT_EQ(port.Write(all.data(), all.size()), all.size());
    EXPECT_EQ(rig.Heard(all.size()), all);

    rig.Send(all);
    EXPECT_NE(WaitFor(port, kAll, EV_RXCHAR) & EV_RXCHAR, 0U);
    EXPECT_EQ(ReadPort(port, all.size()), all);
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0U);
}

// The watcher's wait ends for each arrival, also one that comes right after
// a report (while the port rests from reporting), with nothing after it.
TYPED_TEST(PortContract, EachArrivalEndsTheWait) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open(115200));
    for (const std::uint8_t byte : Bytes{0x01, 0x02, 0x03}) {
        SCOPED_TRACE(byte);
        rig.Send({byte});
        ASSERT_NE(WaitFor(port, kAll, EV_RXCHAR) & EV_RXCHAR, 0U) << "an arrival went unreported";
        EXPECT_EQ(ReadPort(port, 1), Bytes{byte});
    }
    // Arrivals outside the mask are not reported, and do not end the wait.
    port.SetMask(EV_TXEMPTY | EV_ERR);
    rig.Send({0x04});
    ASSERT_TRUE(Eventually([&] { return port.Available() == 1; }, 5000ms));
    EXPECT_EQ(WaitFor(port, EV_TXEMPTY | EV_ERR, EV_RXCHAR, 200ms), 0U);
}

// Whether a descriptor polls readable (or hung up) within the time.
bool PollsReadable(int fd, std::chrono::milliseconds within) {
    pollfd p{fd, POLLIN, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, static_cast<int>(within.count()));
    } while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// A loop that waits on many ports waits on their descriptors: readable while
// bytes wait, not readable once a read has taken them all, readable again for
// bytes that come after any read (a stream of single bytes read as they
// come, so that reads and arrivals cross: a lost wake-up leaves the loop
// waiting with bytes there), and readable for a hang-up, for good, also
// once nothing is left to read.
TYPED_TEST(PortContract, TheReadableDescriptorFollowsWhatWaits) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    EXPECT_EQ(port.ReadableFd(), -1); // not open
    ASSERT_NO_FATAL_FAILURE(this->Open(115200));
    const int fd = port.ReadableFd();
    if (!TypeParam::kReadableFd) {
        EXPECT_EQ(fd, -1);
        return;
    }
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(PollsReadable(fd, 0ms));
    std::uint8_t buffer[64];

    rig.Send({1, 2, 3});
    ASSERT_TRUE(PollsReadable(fd, 5000ms)) << "bytes wait, and the descriptor says nothing";
    EXPECT_EQ(ReadPort(port, 3), (Bytes{1, 2, 3}));
    EXPECT_FALSE(PollsReadable(fd, 0ms)) << "readable with nothing to read";

    constexpr std::size_t kStream = 200;
    Bytes got;
    {
        std::jthread board([&] {
            for (std::size_t i = 0; i < kStream; ++i) {
                rig.Send({static_cast<std::uint8_t>(i)});
            }
        });
        while (got.size() < kStream) {
            ASSERT_TRUE(PollsReadable(fd, 5000ms))
                << "waiting with " << got.size() << " of " << kStream << " bytes read";
            const std::size_t n = port.Read(buffer, 7);
            got.insert(got.end(), buffer, buffer + n);
        }
    }
    Bytes sent(kStream);
    std::iota(sent.begin(), sent.end(), 0);
    EXPECT_EQ(got, sent);
    EXPECT_FALSE(PollsReadable(fd, 0ms));

    // The hang-up alone wakes the loop, and keeps it seeing the loss.
    rig.Unplug();
    ASSERT_TRUE(PollsReadable(fd, 5000ms)) << "the loss never showed on the descriptor";
    EXPECT_TRUE(
        Eventually([&] { return port.Read(buffer, sizeof buffer) == 0 && port.IsLost(); }, 5000ms));
    EXPECT_TRUE(PollsReadable(fd, 0ms));
    EXPECT_EQ(port.ReadableFd(), fd);
    port.Close();
    EXPECT_EQ(port.ReadableFd(), -1);
}

// A mask change ends a wait in progress with 0, and one made before the wait
// began ends the next wait (the watcher may be between two waits when the
// port object closes).
TYPED_TEST(PortContract, AMaskChangeEndsTheWait) {
    CommPort& port = this->port();
    ASSERT_NO_FATAL_FAILURE(this->Open());
    port.SetMask(kAll);
    std::promise<std::uint32_t> result;
    auto future = result.get_future();
    std::jthread waiter([&] { result.set_value(port.WaitEvent()); });
    // Before the wait began or during it: either way it returns 0.
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "a wait ended on nothing";
    EXPECT_EQ(future.get(), 0U);
    waiter.join();

    std::promise<std::uint32_t> next;
    auto nextFuture = next.get_future();
    std::jthread second([&] { next.set_value(port.WaitEvent()); });
    port.SetMask(kAll);
    ASSERT_EQ(nextFuture.wait_for(5s), std::future_status::ready)
        << "a mask change did not end the wait";
    EXPECT_EQ(nextFuture.get(), 0U);
}

// The transmitter counts as empty no sooner than the written bytes' time on
// the line at the set rate.
TYPED_TEST(PortContract, TheTransmitterEmptiesAfterTheLineTime) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open(2400));
    port.SetRts(false);
    const Bytes message(60, 0x55); // 250 ms at 2400 baud
    const auto start = Clock::now();
    ASSERT_EQ(port.Write(message.data(), message.size()), message.size());
    ASSERT_NE(WaitFor(port, kAll, EV_TXEMPTY) & EV_TXEMPTY, 0U);
    EXPECT_GE(Clock::now() - start, LineTime(message.size(), 2400));
    EXPECT_EQ(rig.Heard(message.size()), message);
}

// A purge of the input throws away what has arrived and not been read; the
// port carries on.
TYPED_TEST(PortContract, PurgeThrowsAwayWhatWaits) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open(115200));
    rig.Send({1, 2, 3, 4, 5});
    ASSERT_TRUE(Eventually([&] { return port.Available() == 5; }, 5000ms));
    port.PurgeInput();
    EXPECT_EQ(port.Available(), 0U);
    std::uint8_t buffer[8];
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0U);
    port.PurgeOutput();
    // A command the device answers after the purges (a server handles them
    // in order), so what comes next is not purged with them.
    ASSERT_TRUE(port.Configure({115200, 8, 0, 0}));
    rig.Send({6});
    EXPECT_EQ(ReadPort(port, 1), Bytes{6});
    port.SetRts(false);
    const Bytes message{7, 8, 9};
    EXPECT_EQ(port.Write(message.data(), message.size()), message.size());
    EXPECT_EQ(rig.Heard(message.size()), message);
}

// A device that goes away (unplugged, its server gone) is reported once, as
// EV_ERR; then the port neither reads nor writes, its wait blocks until
// woken, and it still closes.
TYPED_TEST(PortContract, ALostDeviceIsReportedOnce) {
    CommPort& port = this->port();
    auto& rig = this->m_rig;
    ASSERT_NO_FATAL_FAILURE(this->Open());
    rig.Unplug();
    ASSERT_NE(WaitFor(port, kAll, EV_ERR) & EV_ERR, 0U) << "the loss was never reported";
    EXPECT_TRUE(port.IsLost());
    EXPECT_TRUE(port.IsOpen()); // until closed

    std::uint8_t buffer[10] = {};
    EXPECT_EQ(port.Read(buffer, sizeof buffer), 0U);
    EXPECT_EQ(port.Write(buffer, sizeof buffer), 0U);
    EXPECT_FALSE(port.SetRts(true));

    // The next wait does not report the loss again: it blocks until the
    // mask changes. (The pause lets the wait begin; without it the test
    // could only pass more often, never fail wrongly.)
    std::promise<std::uint32_t> result;
    auto future = result.get_future();
    std::jthread waiter([&] { result.set_value(port.WaitEvent()); });
    std::this_thread::sleep_for(50ms);
    port.SetMask(kAll);
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(future.get(), 0U);
    waiter.join();

    port.Close();
    EXPECT_FALSE(port.IsOpen());
}

// An open that fails says why with a reason the error box words (not the
// system's bare text), and leaves a port on which every call is harmless.
TYPED_TEST(PortContract, AFailedOpenSaysWhyAndLeavesThePortClosed) {
    auto [port, device] = this->m_rig.Missing();
    const int error = port->Open(device);
    ASSERT_NE(error, 0);
    const std::string reason = PortErrorReason(error);
    EXPECT_NE(reason, std::system_category().message(error));
    EXPECT_NE(reason.find(" - "), std::string::npos) << reason; // a remedy follows
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(port->IsLost());
    EXPECT_FALSE(port->Configure({9600, 8, 0, 0}));
    EXPECT_FALSE(port->SetRts(true));
    std::uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(port->Write(buffer, sizeof buffer), 0U);
    EXPECT_EQ(port->Read(buffer, sizeof buffer), 0U);
    EXPECT_EQ(port->Available(), 0U);
    EXPECT_EQ(port->DeviceNumber(), 0U);
    port->PurgeInput();
    port->PurgeOutput();
    port->SetMask(kAll);
    EXPECT_EQ(port->WaitEvent(), 0U); // closed: returns at once
    port->Close();
}

} // namespace
