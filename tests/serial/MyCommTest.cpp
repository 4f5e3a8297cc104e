// The port object over the scripted board: naming, opening, the watcher's
// reports, receive gating and the setup dialog's consequences.

#include "FakeBoard.h"
#include "PostLog.h"

#include "serial/MyComm.h"
#include "serial/PortError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <numeric>

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

struct ResolveCase {
    const char* name;
    const char* expected;
};

class ResolveTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveTest, NameLeadsToDevice) {
    CMyComm comm(std::make_unique<FakeBoard>());
    comm.SetPortMap({{"COM3", "/dev/ttyUSB0"},
                     {"Radio", "/dev/serial/by-id/usb-radio"},
                     {"Bare", "ttyACM2"},
                     {"Relative", "serial/by-id/usb-radio"}});
    EXPECT_EQ(comm.ResolveDevice(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ResolveTest,
    ::testing::Values(ResolveCase{"/dev/ttyACM1", "/dev/ttyACM1"},
                      ResolveCase{"COM3", "/dev/ttyUSB0"}, // the map wins over the COMn rule
                      ResolveCase{"Radio", "/dev/serial/by-id/usb-radio"},
                      // Profile keys compare without regard to case.
                      ResolveCase{"RADIO", "/dev/serial/by-id/usb-radio"},
                      ResolveCase{"com3", "/dev/ttyUSB0"}, ResolveCase{"COM1", "/dev/ttyS0"},
                      ResolveCase{"COM2", "/dev/ttyS1"}, ResolveCase{"com4", "/dev/ttyS3"},
                      ResolveCase{"COM10", "/dev/ttyS9"}, ResolveCase{"COM0", ""},
                      ResolveCase{"COM", ""}, ResolveCase{"COM01", ""}, ResolveCase{"COM1x", ""},
                      ResolveCase{"COM-1", ""}, ResolveCase{"COM99999999999", ""},
                      ResolveCase{"LPT1", ""}, ResolveCase{"ttyUSB0", ""}, ResolveCase{"", ""},
                      // A device that is not an absolute path is one in /dev, as SETUP takes it.
                      ResolveCase{"Bare", "/dev/ttyACM2"},
                      ResolveCase{"relative", "/dev/serial/by-id/usb-radio"}));

// A port object over a fake board, with its posts collected.
class CommTest : public ::testing::Test {
protected:
    explicit CommTest(FakeBoard::Script script = {}) {
        auto fake = std::make_unique<FakeBoard>(script);
        board = fake.get();
        comm = std::make_unique<CMyComm>(std::move(fake));
        comm->SetPortMap({{"BOARD", "/fake/board"}, {"OTHER", "/fake/other"}});
        comm->SetPostFn(posts.Sink());
        comm->SetPortName("BOARD");
    }

    FakeBoard* board = nullptr;
    std::unique_ptr<CMyComm> comm;
    PostLog posts;
};

TEST_F(CommTest, StartsClosedWithItsDefaults) {
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(comm->m_bOpened.load(), 0);
    EXPECT_EQ(comm->m_bTxEmpty.load(), 1);
    EXPECT_FALSE(comm->m_watcherRunning.load());
    EXPECT_EQ(comm->m_nBaudRate, 57600u);
    EXPECT_EQ(CMyComm().m_strPort, "COM1");
    // Nothing works on a closed port, and nothing breaks.
    std::uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(comm->Read(b, 4), 0u);
    EXPECT_EQ(comm->Write(b, 4), 0u);
    EXPECT_EQ(comm->ApplyState(), 0);
    EXPECT_EQ(comm->SetBaudRate(28800), 0);
    EXPECT_EQ(comm->m_nBaudRate, 28800u); // kept for the next open
    EXPECT_EQ(comm->SetRts(1), 0);
    EXPECT_EQ(comm->m_bRts, 1);
}

TEST_F(CommTest, OpenStartsTheWatcherAndCloseEndsIt) {
    ASSERT_EQ(comm->Open(), 1);
    EXPECT_EQ(comm->m_nLastError, 0);
    EXPECT_EQ(comm->m_strDevice, "/fake/board");
    EXPECT_EQ(comm->m_strPort, "BOARD");
    EXPECT_TRUE(comm->IsOpen());
    EXPECT_EQ(comm->m_bOpened.load(), 1);
    EXPECT_TRUE(comm->m_watcherRunning.load());
    EXPECT_EQ(board->Mask(), EV_RXCHAR | EV_TXEMPTY | EV_ERR);

    ASSERT_EQ(comm->SetBaudRate(14400), 1);
    const LineSettings line = board->Line();
    EXPECT_EQ(line.baud, 14400u);
    EXPECT_EQ(line.byteSize, 8);
    EXPECT_EQ(line.parity, 0);
    EXPECT_EQ(line.stopBits, 0);

    comm->Close();
    EXPECT_FALSE(comm->IsOpen());
    EXPECT_EQ(comm->m_bOpened.load(), 0);
    EXPECT_FALSE(comm->m_watcherRunning.load());
    const auto closes = [&] {
        const auto n = board->Names();
        return std::count(n.begin(), n.end(), "close");
    };
    EXPECT_EQ(closes(), 1);
    comm->Close(); // on a closed port: nothing more reaches the device
    EXPECT_EQ(closes(), 1);

    // Reopening works and starts a fresh watcher.
    ASSERT_EQ(comm->Open(), 1);
    EXPECT_TRUE(comm->m_watcherRunning.load());
}

// A network name opens on a thread of its own (here over the scripted
// board, which answers at once): the port counts as connecting, not open,
// until the window adopts the end, and it comes up at the rate asked for
// and listening. A message with no attempt behind it changes nothing.
TEST(BeginOpen, ANetworkPortIsAdoptedWhenItsOpenHasEnded) {
    for (const int deviceError : {0, ECONNREFUSED}) {
        SCOPED_TRACE(deviceError);
        auto fake = std::make_unique<FakeBoard>(FakeBoard::Script{.openError = deviceError});
        FakeBoard* board = fake.get();
        PostLog posts;
        CMyComm comm(std::move(fake));
        comm.SetPostFn(posts.Sink());
        comm.SetPortMap({{"LAB", "rfc2217://127.0.0.1:7001"}});
        comm.SetPortName("LAB");
        comm.SetBaudRate(19200);
        ASSERT_EQ(comm.BeginOpen(), CMyComm::OpenStart::Connecting);
        ASSERT_TRUE(posts.WaitFor(WM_PORT_OPENED, 1));
        // Ended, but not adopted yet: nothing reaches the port from here.
        EXPECT_TRUE(comm.IsConnecting());
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_EQ(comm.SetRts(0), 0);
        EXPECT_EQ(comm.m_watcherRunning.load(), false);
        if (deviceError != 0) {
            EXPECT_EQ(comm.FinishOpen(), 0);
            EXPECT_EQ(comm.m_nLastError, deviceError);
            EXPECT_FALSE(comm.IsOpen());
        } else {
            EXPECT_EQ(comm.FinishOpen(), 1);
            EXPECT_TRUE(comm.IsOpen());
            EXPECT_TRUE(comm.m_watcherRunning.load());
            EXPECT_EQ(board->Line().baud, 19200U);
            // Opened, set to the rate and listening, in that order; the
            // window's SetRts(0) meanwhile never reached the board.
            auto names = board->Names();
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [](const std::string& n) {
                                           return n != "open" && !n.starts_with("configure") &&
                                                  !n.starts_with("rts");
                                       }),
                        names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"open", "configure 19200", "rts 1"}));
        }
        EXPECT_FALSE(comm.IsConnecting());
        EXPECT_EQ(comm.FinishOpen(), -1); // a second look adopts nothing
        EXPECT_EQ(posts.Count(WM_PORT_OPENED), 1U);
    }
}

struct OpenFailureCase {
    const char* name;
    const char* port;
    int deviceError; // what the device answers
    int expectedError;
    bool deviceTried;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ReportsWhyAndStartsNothing) {
    const OpenFailureCase& c = GetParam();
    auto fake = std::make_unique<FakeBoard>(FakeBoard::Script{.openError = c.deviceError});
    FakeBoard* board = fake.get();
    CMyComm comm(std::move(fake));
    comm.SetPortMap({{"BOARD", "/fake/board"}});
    comm.SetPortName(c.port);
    EXPECT_EQ(comm.Open(), 0);
    EXPECT_EQ(comm.m_nLastError, c.expectedError);
    EXPECT_EQ(comm.m_strPort, c.port);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.m_bOpened.load(), 0);
    EXPECT_FALSE(comm.m_watcherRunning.load());
    const auto names = board->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "open"), c.deviceTried ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, OpenFailureTest,
    ::testing::Values(OpenFailureCase{"NameLeadsNowhere", "LPT1", 0, ENOENT, false},
                      OpenFailureCase{"InUse", "BOARD", EBUSY, EBUSY, true},
                      OpenFailureCase{"NoPermission", "BOARD", EACCES, EACCES, true},
                      OpenFailureCase{"NotATerminal", "BOARD", ENOTTY, ENOTTY, true}),
    [](const auto& tp) { return std::string(tp.param.name); });

// The system console is never opened, whichever way the open comes: the first
// one (COM1 without a device of its own means /dev/ttyS0), SETUP's OK, or a
// name mapped to a link that leads to it. The kernel's word on what the
// console is comes from files of the test's own; the real /dev is only looked
// at, never opened.
TEST(SystemConsole, IsRefusedOnEveryOpen) {
    const testsupport::TempDir folder("sondrel-console");
    const std::filesystem::path& root = folder.Path();
    std::filesystem::create_directories(root / "sys" / "console");
    std::filesystem::create_directories(root / "dev");
    std::ofstream(root / "sys" / "console" / "active") << "ttyS0\n";
    std::ofstream(root / "consoles") << "ttyS0 -W- (EC p a) 4:64\n";
    std::filesystem::create_symlink("/dev/ttyS0", root / "dev" / "radio");

    auto fake = std::make_unique<FakeBoard>();
    FakeBoard* board = fake.get();
    CMyComm comm(std::move(fake));
    comm.SetConsolePaths({"/dev", (root / "sys").string(), (root / "consoles").string()});
    const auto opens = [&] {
        const auto n = board->Names();
        return std::count(n.begin(), n.end(), "open");
    };

    comm.SetPortName("COM1");
    EXPECT_EQ(comm.Open(), 0);
    EXPECT_EQ(comm.m_nLastError, kErrSystemConsole);
    EXPECT_EQ(comm.m_strDevice, "/dev/ttyS0");
    EXPECT_FALSE(comm.m_watcherRunning.load());
    // SETUP's OK tries a port that failed again, and is refused again.
    EXPECT_EQ(comm.RunSetup([](std::string&, std::uint32_t&) { return true; }), 0);
    EXPECT_EQ(comm.m_nLastError, kErrSystemConsole);
    comm.SetPortMap({{"COM2", (root / "dev" / "radio").string()}});
    EXPECT_EQ(comm.RunSetup([](std::string& port, std::uint32_t&) {
        port = "COM2";
        return true;
    }),
              0);
    EXPECT_EQ(comm.m_nLastError, kErrSystemConsole);
    EXPECT_EQ(opens(), 0);

    // Any other port opens as before.
    comm.SetPortMap({{"COM1", "fake:board"}});
    comm.SetPortName("COM1");
    EXPECT_EQ(comm.Open(), 1);
    EXPECT_EQ(comm.m_nLastError, 0);
    EXPECT_EQ(opens(), 1);
    comm.Close();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

Bytes Pattern(std::size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    return b;
}

TEST_F(CommTest, OneNotificationInFlightAndTheRestReportedAgain) {
    ASSERT_EQ(comm->Open(), 1);
    board->Feed(Pattern(300));
    ASSERT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 1));
    // More arrivals while the first notification is unhandled add none.
    board->Feed(Pattern(10));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 1u);

    // Each read of 100 that leaves bytes behind announces them again at once.
    std::uint8_t buffer[100];
    Bytes got;
    for (std::size_t expected = 2; expected <= 4; ++expected) {
        ASSERT_EQ(comm->Read(buffer, 100), 100u);
        got.insert(got.end(), buffer, buffer + 100);
        EXPECT_EQ(posts.Count(WM_RX_NOTIFY), expected);
    }
    ASSERT_EQ(comm->Read(buffer, 100), 10u);
    EXPECT_EQ(got, Pattern(300));
    // Nothing left: nothing announced; nothing waiting: 0 at once.
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 4u);
    EXPECT_EQ(comm->Read(buffer, 100), 0u);
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 4u);

    // The next arrival is reported again.
    board->Feed({0x41});
    EXPECT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 5));
}

// A wait may return for bytes that the handler of the notification before has
// read meanwhile (it reads all that waits). Such a report is not announced:
// the window would be woken for an empty read. The next arrival still is.
TEST_F(CommTest, AnArrivalAlreadyReadIsNotAnnounced) {
    ASSERT_EQ(comm->Open(), 1);
    board->ReportStaleArrival();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 0u);

    board->Feed({0x41});
    ASSERT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 1));
    std::uint8_t b[4]{};
    EXPECT_EQ(comm->Read(b, sizeof b), 1u);
    board->ReportStaleArrival();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 1u);
    board->Feed({0x42});
    EXPECT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 2));
}

TEST_F(CommTest, StopReceivingSilencesArrivalsButNotTheTransmitter) {
    ASSERT_EQ(comm->Open(), 1);
    comm->SetBaudRate(115200);
    board->Feed({1, 2, 3});
    ASSERT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 1));

    // As the window does with OFF ticked: stop instead of reading.
    comm->StopReceiving();
    EXPECT_EQ(board->Mask(), EV_TXEMPTY | EV_ERR);
    EXPECT_EQ(board->Available(), 0u); // pending input discarded
    board->Feed({4, 5, 6});
    std::uint8_t b[3] = {7, 8, 9};
    comm->m_bTxEmpty = 0;
    ASSERT_EQ(comm->Write(b, 3), 3u);
    EXPECT_TRUE(Eventually([&] { return comm->m_bTxEmpty.load() == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts.Count(WM_RX_NOTIFY), 1u);

    comm->ResumeReceiving();
    EXPECT_EQ(board->Mask(), EV_RXCHAR | EV_TXEMPTY | EV_ERR);
    EXPECT_EQ(board->Available(), 0u);
    board->Feed({10});
    EXPECT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 2));
}

// A port without a descriptor of its own keeps its watcher.
TEST_F(CommTest, AWatcherIsKeptWithoutADescriptor) {
    EXPECT_FALSE(comm->HandWatchToCaller()); // not open
    ASSERT_EQ(comm->Open(), 1);
    EXPECT_FALSE(comm->HandWatchToCaller());
    EXPECT_TRUE(comm->m_watcherRunning.load());
    board->Feed({1});
    EXPECT_TRUE(posts.WaitFor(WM_RX_NOTIFY, 1));
}

TEST_F(CommTest, LostDeviceIsReportedOnceAndStillCloses) {
    ASSERT_EQ(comm->Open(), 1);
    board->HangUp();
    ASSERT_TRUE(posts.WaitFor(WM_PORT_LOST, 1));
    EXPECT_TRUE(comm->IsLost());
    // Mask changes wake the watcher again; the loss is not reported twice.
    comm->StopReceiving();
    comm->ResumeReceiving();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(posts.Count(WM_PORT_LOST), 1u);
    comm->Close();
    EXPECT_FALSE(comm->m_watcherRunning.load());
    EXPECT_FALSE(comm->IsOpen());
}

// The setup dialog's outcome and what the port object does with it.
struct SetupCase {
    const char* name;
    bool openFirst;
    bool ok;          // the dialog was closed with OK
    const char* port; // what the operator chose
    std::uint32_t baud;
    bool remap;    // the profile now maps BOARD elsewhere
    int openError; // what the device answers to a reopen
    int result;
    bool reopened;
};

class SetupTest : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupTest, ReopensOnlyWhenItMust) {
    const SetupCase& c = GetParam();
    auto fake = std::make_unique<FakeBoard>();
    FakeBoard* board = fake.get();
    CMyComm comm(std::move(fake));
    comm.SetPortMap({{"BOARD", "/fake/board"}, {"OTHER", "/fake/other"}});
    comm.SetPortName("BOARD");
    comm.m_nBaudRate = 9600;
    if (c.openFirst) {
        ASSERT_EQ(comm.Open(), 1);
    }
    if (c.remap) {
        comm.SetPortMap({{"BOARD", "/fake/moved"}});
    }
    board->ClearEvents();

    std::string shownPort;
    std::uint32_t shownBaud = 0;
    const int result = comm.RunSetup([&](std::string& port, std::uint32_t& baud) {
        shownPort = port;
        shownBaud = baud;
        port = c.port;
        baud = c.baud;
        return c.ok;
    });
    EXPECT_EQ(shownPort, "BOARD");
    EXPECT_EQ(shownBaud, 9600u);
    EXPECT_EQ(result, c.result);
    const auto names = board->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "open"), c.reopened ? 1 : 0);
    EXPECT_EQ(comm.m_strPort, c.ok ? c.port : "BOARD");
    EXPECT_EQ(comm.m_nBaudRate, c.ok ? c.baud : 9600u);
    if (c.ok && comm.IsOpen()) {
        EXPECT_EQ(board->Baud(), c.baud); // the rate applies at once
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialog, SetupTest,
    ::testing::Values(
        SetupCase{"Cancel", true, false, "OTHER", 300, false, 0, 1, false},
        SetupCase{"RateOnly", true, true, "BOARD", 38400, false, 0, 1, false},
        SetupCase{"OtherPort", true, true, "OTHER", 9600, false, 0, 1, true},
        SetupCase{"SameNameMappedElsewhere", true, true, "BOARD", 9600, true, 0, 1, true},
        SetupCase{"SameNameWhileClosedRetries", false, true, "BOARD", 9600, false, 0, 1, true},
        SetupCase{"PortThatLeadsNowhere", true, true, "COM0", 9600, false, 0, 0, false}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(SetupLost, OkReopensAPortWhoseDeviceWentAway) {
    auto fake = std::make_unique<FakeBoard>();
    FakeBoard* board = fake.get();
    CMyComm comm(std::move(fake));
    comm.SetPortMap({{"BOARD", "/fake/board"}});
    comm.SetPortName("BOARD");
    ASSERT_EQ(comm.Open(), 1);
    board->HangUp();
    ASSERT_TRUE(comm.IsLost());
    ASSERT_TRUE(comm.IsOpen()); // still held until closed
    board->ClearEvents();
    // OK without touching anything: the device is back, so it is opened again.
    EXPECT_EQ(comm.RunSetup([](std::string&, std::uint32_t&) { return true; }), 1);
    const auto names = board->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "open"), 1);
    EXPECT_FALSE(comm.IsLost());
}

TEST(SetupFailure, ClosedPortThatStillFailsReportsIt) {
    auto fake = std::make_unique<FakeBoard>(FakeBoard::Script{.openError = EBUSY});
    CMyComm comm(std::move(fake));
    comm.SetPortMap({{"BOARD", "/fake/board"}});
    comm.SetPortName("BOARD");
    EXPECT_EQ(comm.Open(), 0);
    // OK without touching anything: the port is tried again and the failure shown.
    EXPECT_EQ(comm.RunSetup([](std::string&, std::uint32_t&) { return true; }), 0);
    EXPECT_EQ(comm.m_nLastError, EBUSY);
}

} // namespace
