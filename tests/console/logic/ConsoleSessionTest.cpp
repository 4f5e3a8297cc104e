// The console session without a window: the port opened, lost and got back,
// and received bytes becoming log text, against the scripted board.

#include "FakeBoard.h"
#include "tests/console/logic/WaitUntil.h"

#include "console/logic/ConsoleSession.h"
#include "console/logic/RunningNumber.h"
#include "link/FrameEncoder.h"
#include "serial/PortError.h"
#include "tests/support/PtyPair.h"
#include "tests/support/TempDir.h"
#include "toolkit/core/QueuedCall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts the port's reports as they reach the session.
class PostCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        MarkTakenOver(event); // posted from the watcher's thread
        if (event->type() == QueuedCall::EventType()) {
            ++(static_cast<QueuedCall*>(event)->Message() == WM_PORT_LOST ? lost : rx);
        }
        return QObject::eventFilter(watched, event);
    }
    int rx = 0;
    int lost = 0;
};

Bytes Frame(char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return {0xAA, 0xAA, 0x01, 0xFE, b, static_cast<std::uint8_t>(~b)};
}

class SessionTest : public ::testing::Test {
protected:
    explicit SessionTest(BoardScript script = {}) {
        auto board = std::make_unique<FakeBoard>(script);
        m_board = board.get();
        m_comm = std::make_unique<CMyComm>(std::move(board));
    }

    void SetUp() override {
        fs::create_directories(m_dir / "dev");
        Plug();
        m_comm->SetSystemRoots({(m_dir / "dev").string(), (m_dir / "sysfs").string(), "/proc"});
        m_comm->SetPortMap({{"COM1", Dev()}});
        MakeSession();
    }

    void TearDown() override {
        m_session.reset();
        m_comm->Close();
    }

    void MakeSession() {
        m_session = std::make_unique<ConsoleSession>(
            *m_comm, m_rxState,
            ConsoleSession::Observer{
                .received =
                    [this](std::string_view text, bool hex, const FrameBounds*) {
                        m_texts.push_back((hex ? "hex:" : "") + std::string(text));
                    },
                .stateChanged = [this] { ++m_stateChanges; },
                .error = [this](const std::string& text) { m_errors.push_back(text); },
                .rxActivity = [this] { ++m_activity; },
                .note = [this](const std::string& note) { m_notes.push_back(note); },
            });
        m_session->installEventFilter(&m_posts);
    }

    std::string Dev() const { return (m_dir / "dev" / "ttyUSB0").string(); }
    // The device link made (again), as udev or the board's program makes it.
    void Plug() const {
        std::error_code ec;
        fs::remove(Dev(), ec);
        fs::create_symlink(m_pty.SlavePath(), Dev());
    }

    // The board's calls since `from`, by name.
    std::vector<std::string> NamesSince(std::size_t from) const {
        const std::vector<std::string> names = m_board->Names();
        return {names.begin() + static_cast<std::ptrdiff_t>(std::min(from, names.size())),
                names.end()};
    }
    // The RTS state the board was last given, if any.
    std::optional<bool> LastRts() const {
        std::optional<bool> rts;
        for (const std::string& name : m_board->Names()) {
            if (name == "rts 1" || name == "rts 0") {
                rts = name == "rts 1";
            }
        }
        return rts;
    }

    // Hangs the board up and waits until the session has handled the loss.
    void Lose() {
        const int before = m_posts.lost;
        m_board->HangUp();
        ASSERT_TRUE(WaitUntil([&] { return m_posts.lost > before; }, 3000));
    }

    // A device that comes back by itself: nothing to change in SETUP.
    std::string Removed() const {
        return "Com Port Lost!\r\nThe device will come back by itself.\r\nCOM1 (" + Dev() +
               "): device removed - it is opened again as soon as it is back";
    }

    testsupport::TempDir m_folder{"sondrel-session"};
    const fs::path& m_dir = m_folder.Path();
    // A real character device for the port's device path to lead to (the
    // board behind it is the scripted one).
    testsupport::PtyPair m_pty{{.openSlave = false}};
    FakeBoard* m_board = nullptr; // owned by m_comm
    std::unique_ptr<CMyComm> m_comm;
    RxFrameState m_rxState;
    PostCounter m_posts;
    std::unique_ptr<ConsoleSession> m_session;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_notes;
    int m_stateChanges = 0;
    int m_activity = 0;
};

// ------------------------------------------------------------- opening

TEST_F(SessionTest, OpensAtTheRateWithTheBoardListening) {
    EXPECT_TRUE(m_session->OpenPort("COM1", 14400));
    EXPECT_EQ(m_comm->m_strDevice, Dev());
    EXPECT_EQ(m_board->Baud(), 14400u);
    EXPECT_EQ(LastRts(), true);
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::Open);
    EXPECT_EQ(m_session->SendRefusal(), std::nullopt);
    EXPECT_TRUE(m_errors.empty());
    EXPECT_GE(m_stateChanges, 1);
}

// The port and rate a run starts on, from the profile or the command line.
TEST_F(SessionTest, StartsOnTheProfilesPortAndRateUnlessTheCommandLineSaysOtherwise) {
    struct Case {
        const char* what;
        std::string sondrel; // the [Sondrel] section's lines
        std::optional<std::string> runPort;
        std::optional<std::uint32_t> runBaud;
        std::string port;
        std::uint32_t baud;
        std::optional<std::string> refused = {}; // the profile's BAUD, when it is no rate
    };
    const std::string com2 = "COM2=" + Dev() + "\n";
    const Case cases[] = {
        {"the profile's", "COM=COM2\nBAUD=14400\n", {}, {}, "COM2", 14400},
        {"no entries", "", {}, {}, "COM1", 28800},
        {"a rate SETUP does not offer", "COM=COM2\nBAUD=12345\n", {}, {}, "COM2", 12345},
        {"the lowest rate", "COM=COM2\nBAUD=50\n", {}, {}, "COM2", 50},
        {"no rate", "COM=COM2\nBAUD=49\n", {}, {}, "COM2", 28800, "49"},
        {"junk", "COM=COM2\nBAUD=junk\n", {}, {}, "COM2", 28800, "junk"},
        {"the command line's", "COM=COM2\nBAUD=14400\n", "COM1", 300, "COM1", 300},
        {"the command line's over junk", "COM=COM2\nBAUD=junk\n", {}, 300, "COM2", 300, "junk"},
        {"a device on the command line", "COM=COM2\nBAUD=9600\n", Dev(), {}, Dev(), 9600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = m_dir / "profile.ini";
        {
            std::ofstream out(file);
            out << "[Sondrel]\n" << c.sondrel << "[Ports]\nCOM1=" << Dev() << "\n" << com2;
        }
        m_errors.clear();
        EXPECT_TRUE(m_session->OpenAtStart(IniFile(file), "Sondrel", c.runPort, c.runBaud));
        EXPECT_EQ(m_comm->m_strPort, c.port);
        EXPECT_EQ(m_comm->m_strDevice, Dev());
        EXPECT_EQ(m_board->Baud(), c.baud);
        EXPECT_EQ(m_session->RefusedRate(), c.refused);
        EXPECT_TRUE(m_errors.empty());
    }
}

class RefusingBoardTest : public SessionTest {
protected:
    RefusingBoardTest() : SessionTest(BoardScript{.openError = EACCES}) {}
};

TEST_F(RefusingBoardTest, APortThatWillNotOpenIsToldOnceAndRefusesToSend) {
    EXPECT_FALSE(m_session->OpenPort("COM1", 9600));
    const std::string why = PortErrorText("COM1", Dev(), EACCES);
    EXPECT_EQ(m_errors, std::vector<std::string>{why});
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::NotOpen);
    EXPECT_EQ(m_session->SendRefusal(), why);
    // The name and rate are kept for the title and for SETUP.
    EXPECT_EQ(m_comm->m_strPort, "COM1");
    EXPECT_EQ(m_comm->m_nBaudRate, 9600u);
    EXPECT_FALSE(m_session->Reconnecting());
}

// ------------------------------------------------------------- a lost device

TEST_F(SessionTest, ALossIsToldOnceAndOnlyTheSameDeviceComesBackAsItWas) {
    for (const bool off : {false, true}) {
        SCOPED_TRACE(off ? "OFF ticked" : "receiving");
        m_errors.clear();
        Plug();
        ASSERT_TRUE(m_session->OpenPort("COM1", 14400));
        m_session->SetReceiveOff(off);

        Lose();
        EXPECT_EQ(m_errors, std::vector<std::string>{Removed()});
        EXPECT_FALSE(m_comm->IsOpen()); // let go, so the name is free for the device
        EXPECT_TRUE(m_session->Reconnecting());
        EXPECT_EQ(m_session->State(), ConsoleSession::PortState::DeviceRemoved);
        EXPECT_EQ(m_session->SendRefusal(), Removed());

        // A report that comes again, or late, changes nothing.
        m_session->OnPortLost();
        EXPECT_EQ(m_errors.size(), 1u);

        // The link left as it was leads to a terminal that is not the board's.
        const std::size_t mark = m_board->Names().size();
        m_session->ReopenLostPort();
        EXPECT_FALSE(m_comm->IsOpen());
        EXPECT_TRUE(m_session->Reconnecting());
        EXPECT_TRUE(NamesSince(mark).empty());

        // Made again: opened at the same rate, listening, OFF kept.
        Plug();
        const int changes = m_stateChanges;
        m_session->ReopenLostPort();
        EXPECT_TRUE(m_comm->IsOpen());
        EXPECT_FALSE(m_session->Reconnecting());
        EXPECT_EQ(m_session->State(), ConsoleSession::PortState::Open);
        EXPECT_EQ(m_board->Baud(), 14400u);
        EXPECT_EQ(LastRts(), true);
        EXPECT_EQ((m_board->Mask() & EV_RXCHAR) != 0, !off);
        EXPECT_GT(m_stateChanges, changes);
        EXPECT_EQ(m_errors.size(), 1u);
        m_session->SetReceiveOff(false);
    }
}

// A pseudo-terminal named by its own path never comes back (its number goes
// to the next one made): the box says so, nothing is retried, and the port
// stays closed saying why.
TEST_F(SessionTest, APseudoTerminalByItsOwnPathIsGoneForGood) {
    m_comm->SetPortMap({{"COM1", m_pty.SlavePath()}});
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    Lose();
    const std::string gone = PortErrorText("COM1", m_pty.SlavePath(), kErrDeviceGone);
    EXPECT_EQ(m_errors, std::vector<std::string>{gone});
    EXPECT_NE(gone.find("does not come back"), std::string::npos) << gone;
    EXPECT_FALSE(m_comm->IsOpen());
    EXPECT_FALSE(m_session->Reconnecting());
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::DeviceRemoved);
    EXPECT_TRUE(m_session->DeviceGone());
    EXPECT_EQ(m_session->SendRefusal(), gone);
    m_session->OnPortLost(); // a late report changes nothing
    EXPECT_EQ(m_errors.size(), 1U);
    // SETUP chooses a device that is there.
    Plug();
    ASSERT_EQ(m_comm->RunSetup([&](std::string&, std::uint32_t&) {
        m_comm->SetPortMap({{"COM1", Dev()}});
        return true;
    }),
              1);
    m_session->SetupDone(1);
    EXPECT_FALSE(m_session->DeviceGone());
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::Open);
}

TEST_F(SessionTest, TheTimerTriesAgainUntilTheDeviceIsBack) {
    m_session->SetReconnectInterval(std::chrono::milliseconds(10));
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    Lose();
    Settle(100); // several attempts, none of them opens
    EXPECT_FALSE(m_comm->IsOpen());
    EXPECT_TRUE(m_session->Reconnecting());
    Plug();
    EXPECT_TRUE(WaitUntil([&] { return m_comm->IsOpen() && !m_session->Reconnecting(); }, 3000));
    EXPECT_EQ(m_errors.size(), 1u);
}

TEST_F(SessionTest, SetupThatReopensEndsTheWaitAndAFailedOneSaysWhy) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    Lose();
    ASSERT_TRUE(m_session->Reconnecting());
    // SETUP's OK opened the port itself.
    Plug();
    ASSERT_EQ(m_comm->RunSetup([](std::string&, std::uint32_t&) { return true; }), 1);
    m_session->SetupDone(1);
    EXPECT_FALSE(m_session->Reconnecting());
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::Open);
    EXPECT_EQ(LastRts(), true);
    // SETUP's OK onto a name that leads nowhere.
    ASSERT_EQ(m_comm->RunSetup([](std::string& port, std::uint32_t&) {
        port = "NOWHERE";
        return true;
    }),
              0);
    m_session->SetupDone(0);
    ASSERT_EQ(m_errors.size(), 2u);
    EXPECT_EQ(m_errors[1], PortErrorText("NOWHERE", "", ENOENT));
    EXPECT_EQ(m_session->State(), ConsoleSession::PortState::NotOpen);
}

// ------------------------------------------------------------- while a send runs

TEST_F(SessionTest, WhatComesDuringASendIsHandledAfterIt) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    m_session->BeginSend();
    m_board->Feed(Frame('B'));
    ASSERT_TRUE(WaitUntil([&] { return m_posts.rx > 0; }, 3000));
    Lose();
    m_session->ReopenLostPort(); // the send has the port to itself
    EXPECT_TRUE(m_texts.empty());
    EXPECT_TRUE(m_errors.empty());
    EXPECT_TRUE(m_comm->IsOpen());

    // What was read before the loss, then the loss: nothing is dropped.
    m_session->EndSend();
    EXPECT_FALSE(m_session->Sending());
    EXPECT_EQ(m_errors, std::vector<std::string>{Removed()});
    EXPECT_TRUE(m_session->Reconnecting());
    EXPECT_EQ(m_texts, std::vector<std::string>{"B"});
}

TEST_F(SessionTest, ReadsReachTheObserverAsLogTextWithTheLamp) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    m_board->Feed(Frame('A'));
    ASSERT_TRUE(WaitUntil([&] { return !m_texts.empty(); }, 3000));
    EXPECT_EQ(m_texts, std::vector<std::string>{"A"});
    EXPECT_EQ(m_activity, 1);
    m_session->SetHex(true);
    m_board->Feed(Frame('B'));
    ASSERT_TRUE(WaitUntil([&] { return m_texts.size() == 2; }, 3000));
    EXPECT_EQ(m_texts[1], "hex:42 BD ");
}

// A gap found in what a read brought is told as a note after that read's
// text, once, and only while the numbers are followed.
TEST_F(SessionTest, GapsAreToldAsNotesAfterTheTextThatShowedThem) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    const auto frame = [](std::uint32_t n) {
        const std::string line = WithRunningNumber("ping", n) + "\r\n";
        return BuildFrame(Bytes(line.begin(), line.end()), 9600);
    };
    const auto shown = [&](std::uint32_t n) {
        std::string all;
        for (const std::string& text : m_texts) {
            all += text;
        }
        return all.find(WithRunningNumber("ping", n)) != std::string::npos;
    };
    m_board->Feed(frame(1));
    m_board->Feed(frame(4));
    ASSERT_TRUE(WaitUntil([&] { return shown(4); }, 3000));
    EXPECT_TRUE(m_notes.empty()) << "not followed";

    m_session->SetRunningNumberCheck(true);
    for (const std::uint32_t n : {5U, 6U, 9U}) {
        m_board->Feed(frame(n));
        ASSERT_TRUE(WaitUntil([&] { return shown(n); }, 3000));
    }
    EXPECT_EQ(m_notes, std::vector<std::string>{"missing 0007, 0008 of \"ping\""});
    EXPECT_EQ(m_session->RunningNumbers().Missing(), 2U);
}

// A session that goes with reports still queued for it: they are dropped
// (the sanitizer builds see a report reach a session that is gone), and the
// port's reports go nowhere from then on.
TEST_F(SessionTest, ReportsQueuedForASessionThatIsGoneAreDropped) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    m_session->BeginSend(); // nothing is read: the reports stay queued
    for (int i = 0; i < 20; ++i) {
        m_board->Feed(Frame('x'));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_posts.rx > 0; }, 3000));
    m_board->Feed(Frame('y'));
    m_session.reset();
    m_board->HangUp();
    Settle(100);
    EXPECT_TRUE(m_texts.empty());
    EXPECT_TRUE(m_errors.empty());
}

// ------------------------------------------------------------- the unframed hint

// Reads with PACKET ticked, and whether the title's hint shows after each.
struct HintCase {
    const char* what;
    std::vector<Bytes> reads;
    std::vector<bool> hint;
};

TEST_F(SessionTest, UnframedBytesAreHintedAfter64UntilAFrameComes) {
    const Bytes noise40(40, 0x55);
    const Bytes noise63(63, 0x00);
    const HintCase cases[] = {
        {"63 bytes are not enough", {noise63}, {false}},
        {"64 over two reads", {noise40, Bytes(24, 0x11)}, {false, true}},
        {"a frame clears it", {noise40, noise40, Frame('A')}, {false, true, false}},
        {"a frame begun keeps it off", {noise40, {0xAA, 0xAA}, noise40}, {false, false, false}},
        {"counted anew after a frame", {noise40, Frame('A'), noise40}, {false, false, false}},
        {"a header that does not match counts",
         {noise40, {0xAA, 0xAA, 0x05, 0x05}, Bytes(20, 0x01)},
         {false, false, true}},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.what);
        m_rxState = RxFrameState{};
        m_session->SetPacket(false);
        m_session->SetPacket(true);
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            m_session->Render(c.reads[i]);
            EXPECT_EQ(m_session->UnframedHint(), c.hint[i]) << "after read " << i;
        }
    }
}

TEST_F(SessionTest, TheHintIsToldOnceAndGoesWithPacketUnticked) {
    const int before = m_stateChanges;
    for (int i = 0; i < 10; ++i) {
        m_session->Render(Bytes(30, 0x55));
    }
    EXPECT_TRUE(m_session->UnframedHint());
    EXPECT_EQ(m_stateChanges, before + 1);
    // Unticked: gone, and the bytes show as they came, never hinted at.
    m_session->SetPacket(false);
    EXPECT_FALSE(m_session->UnframedHint());
    EXPECT_EQ(m_stateChanges, before + 2);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(m_session->Render(Bytes{'o', 'k'}), "ok");
    }
    EXPECT_FALSE(m_session->UnframedHint());
    // Ticked again: counted from nothing.
    m_session->SetPacket(true);
    m_session->Render(Bytes(63, 0x55));
    EXPECT_FALSE(m_session->UnframedHint());
}

// ------------------------------------------------------------- counters

// What the board sends is counted as it is read: frames, a header that does
// not match, bytes outside frames, every byte; CLEAR starts them again and
// PACKET unticked counts bytes only.
TEST_F(SessionTest, ReceiveCountersFollowWhatTheBoardSends) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    const Bytes badHeader = {0xAA, 0xAA, 0x05, 0x05};
    const Bytes noise = {'n', 'o', '!'};
    Bytes all = Frame('A');
    all.insert(all.end(), noise.begin(), noise.end());
    all.insert(all.end(), badHeader.begin(), badHeader.end());
    const Bytes b = Frame('B');
    all.insert(all.end(), b.begin(), b.end());
    m_board->Feed(all);
    ASSERT_TRUE(WaitUntil([&] { return m_session->Counters().bytes == all.size(); }, 3000));
    const auto& c = m_session->Counters();
    EXPECT_EQ(c.frames.frames, 2U);
    EXPECT_EQ(c.frames.badHeaders, 1U);
    EXPECT_EQ(c.frames.outsideBytes, noise.size());

    m_session->ResetCounters();
    EXPECT_EQ(m_session->Counters().bytes, 0U);
    EXPECT_EQ(m_session->Counters().frames.frames, 0U);

    m_session->SetPacket(false);
    m_board->Feed(Frame('C'));
    ASSERT_TRUE(WaitUntil([&] { return m_session->Counters().bytes == 6; }, 3000));
    EXPECT_EQ(m_session->Counters().frames.frames, 0U);
}

// Damaged frames are counted apart from whole ones, shown marked in the
// display chosen (hex as data and complement pairs, or the data bytes only),
// and a frame whose bytes stop coming is shown, cut short, once none has come
// for the frame gap; during a send, after it.
TEST_F(SessionTest, DamagedAndCutShortFramesAreShownMarkedAndCounted) {
    ASSERT_TRUE(m_session->OpenPort("COM1", 9600));
    m_session->SetFrameGap(std::chrono::milliseconds(20));
    // What the reads showed, however they were cut (all of it in hex).
    const auto shown = [&] {
        std::string all;
        for (const std::string& t : m_texts) {
            EXPECT_TRUE(t.starts_with("hex:")) << t;
            all += t.substr(4);
        }
        return all;
    };
    const Bytes hello = BuildFrame(Bytes{'H', 'e', 'l', 'l', 'o'}, 9600);
    Bytes hit = Frame('A');
    hit.back() ^= 0x10;
    m_session->SetHex(true);
    m_session->SetHexDataOnly(true);
    m_board->Feed(hit);
    m_board->Feed(Frame('B'));
    m_board->Feed(Bytes(hello.begin(), hello.end() - 5));
    ASSERT_TRUE(WaitUntil([&] { return m_session->Counters().frames.damaged == 2; }, 3000));
    EXPECT_EQ(shown(), "[damaged] 41 42 [damaged] 48 65 6C ");
    EXPECT_EQ(m_session->Counters().frames.frames, 1U);
    EXPECT_FALSE(FrameOpen(m_rxState));

    // The cut waits for the end of a send.
    m_texts.clear();
    m_session->SetHexDataOnly(false);
    m_session->Render(Bytes(hello.begin(), hello.end() - 2));
    m_session->BeginSend();
    m_session->CutFrameShort();
    EXPECT_TRUE(shown().empty());
    m_session->EndSend();
    EXPECT_EQ(shown(), "[damaged] 48 B7 65 9A 6C 93 6C 93 ");
    EXPECT_EQ(m_session->Counters().frames.damaged, 3U);
}

// A damaged frame's running number is not taken for one: its number counts
// as missing, as that of a frame that never came.
TEST_F(SessionTest, ADamagedFrameCarriesNoRunningNumber) {
    m_session->SetRunningNumberCheck(true);
    for (const std::uint32_t n : {1U, 2U, 3U}) {
        Bytes payload = {0x10};
        AppendRunningNumber(payload, n);
        Bytes frame = BuildFrame(payload, 9600);
        if (n == 2) {
            frame[frame.size() - 2] ^= 0x40; // the low byte of the number: 0x42
        }
        m_session->Render(frame);
    }
    EXPECT_EQ(m_session->Counters().frames.damaged, 1U);
    EXPECT_EQ(m_session->RunningNumbers().Missing(), 1U);
}

// Running numbers are checked only while asked: in frames (hex numbers, and
// numbered text lines), in raw text, cut anywhere; CLEAR forgets them.
TEST_F(SessionTest, MissingRunningNumbersAreCountedWhileChecked) {
    const auto hexFrame = [](std::uint32_t n) {
        Bytes payload = {0x10};
        AppendRunningNumber(payload, n);
        return BuildFrame(payload, 9600);
    };
    const auto textFrame = [](std::uint32_t n) {
        const std::string line = WithRunningNumber("ping", n) + "\r\n";
        return BuildFrame(Bytes(line.begin(), line.end()), 9600);
    };
    const auto readAll = [&](const std::vector<Bytes>& frames, std::size_t cut) {
        Bytes all;
        for (const Bytes& f : frames) {
            all.insert(all.end(), f.begin(), f.end());
        }
        for (std::size_t i = 0; i < all.size(); i += cut) {
            m_session->Render(std::span(all).subspan(i, std::min(cut, all.size() - i)));
        }
    };
    readAll({hexFrame(1), hexFrame(4)}, 100);
    EXPECT_EQ(m_session->RunningNumbers().Missing(), 0U) << "not checked";

    m_session->SetRunningNumberCheck(true);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
        SCOPED_TRACE(cut);
        m_session->ResetCounters();
        m_session->SetHex(cut == 7); // the display does not matter
        readAll({hexFrame(0x00FE), hexFrame(0x0100), hexFrame(0x0101), hexFrame(0x0104)}, cut);
        EXPECT_EQ(m_session->RunningNumbers().Missing(), 3U);
        m_session->ResetCounters();
        readAll({textFrame(8), textFrame(9), textFrame(11)}, cut);
        EXPECT_EQ(m_session->RunningNumbers().Missing(), 1U);
    }
    m_session->SetHex(false);
    m_session->ResetCounters();
    m_session->SetPacket(false);
    const std::string raw = "a 0001\r\na 0002\r\na 0006\r\n";
    for (const char ch : raw) {
        m_session->Render(Bytes{static_cast<std::uint8_t>(ch)});
    }
    EXPECT_EQ(m_session->RunningNumbers().Missing(), 3U);
    m_session->ResetCounters();
    EXPECT_EQ(m_session->RunningNumbers().Missing(), 0U);
    EXPECT_FALSE(m_session->RunningNumbers().Seen());
}

} // namespace
