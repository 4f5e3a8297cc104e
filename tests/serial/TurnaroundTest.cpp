// The half-duplex send against a scripted board: what reaches the air, in which
// order the board is keyed, how long it is given to settle, and a send cut
// short by a stop request (on the scripted board and on a pseudo-terminal,
// whose queue is really discarded).

#include "FakeBoard.h"

#include "link/FrameEncoder.h"
#include "serial/LineTime.h"
#include "serial/Tick.h"
#include "serial/Turnaround.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class TransmitTest : public ::testing::Test {
protected:
    void Start(std::uint32_t baud, FakeBoard::Script script = {}, bool open = true) {
        FakePort port = OpenFakePort(baud, script, open);
        board = port.board;
        comm = std::move(port.comm);
        ASSERT_EQ(port.opened, open);
        hooks.txLamp = [this](bool on) { board->Note(on ? "lamp 1" : "lamp 0"); };
        hooks.settled = [this] { board->Note("settled"); };
        hooks.drained = [this] { board->Note("drained"); };
    }

    TurnaroundResult Send(const Bytes& data, Framing framing = Framing::Raw,
                          const std::stop_token& stop = {}) {
        return SendThroughTurnaround(*comm, data, framing, hooks, stop);
    }

    std::int64_t TicksBetween(const std::string& from, const std::string& to) const {
        const auto events = board->Events();
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        bool seenA = false;
        bool seenB = false;
        for (const auto& e : events) {
            if (!seenA && e.what == from) {
                a = e.tick;
                seenA = true;
            } else if (seenA && !seenB && e.what == to) {
                b = e.tick;
                seenB = true;
            }
        }
        EXPECT_TRUE(seenA && seenB) << from << " then " << to;
        return static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a);
    }

    FakeBoard* board = nullptr;
    std::unique_ptr<CMyComm> comm;
    TurnaroundHooks hooks;
};

// The sequence's waits are counted in tick changes or bounded in time; a
// wake-up the scheduler delays only ever makes them longer. So a lower bound
// holds for every send, while an upper bound need hold for one of a few sends:
// one send held up on a busy machine does not fail the test, a sequence that
// always waits too long still does. `send` starts afresh, sends, checks what
// must hold every time and returns what exceeded an upper bound (empty: none).
::testing::AssertionResult WithinUpperBoundsOnceIn(int sends,
                                                   const std::function<std::string()>& send) {
    std::string over;
    for (int i = 0; i < sends; ++i) {
        const std::string why = send();
        if (why.empty()) {
            return ::testing::AssertionSuccess();
        }
        over += "\n  send " + std::to_string(i + 1) + ": " + why;
    }
    return ::testing::AssertionFailure() << "over an upper bound in every send:" << over;
}

constexpr int kSends = 3;

// "" when value <= most, else what went over.
std::string AtMost(const char* what, std::int64_t value, std::int64_t most) {
    return value <= most
               ? std::string()
               : std::string(what) + " " + std::to_string(value) + " > " + std::to_string(most);
}

TEST_F(TransmitTest, KeysTheBoardAroundTheMessage) {
    EXPECT_TRUE(WithinUpperBoundsOnceIn(kSends, [&] {
        Start(9600);
        const TurnaroundResult sent = Send({0x48, 0x69, 0x0D, 0x0A});

        const std::vector<std::string> expected{"lamp 1",  "rts 0",   "settled", "write",
                                                "txempty", "drained", "rts 1",   "lamp 0"};
        EXPECT_EQ(board->Names(), expected);
        EXPECT_EQ(board->OnAir(), (Bytes{0x48, 0x69, 0x0D, 0x0A}));
        EXPECT_EQ(sent.written, 4u);
        EXPECT_TRUE(sent.txEmptyReported);
        EXPECT_FALSE(sent.cutShort);
        EXPECT_TRUE(board->Dropped().empty());
        EXPECT_EQ(comm->m_bRts, 1);
        EXPECT_EQ(comm->m_bTxEmpty.load(), 1);
        // The board settles for three tick changes with RTS cleared before the write.
        const auto settle = TicksBetween("rts 0", "write");
        EXPECT_GE(settle, 3);
        return AtMost("ticks from rts 0 to the write", settle, 5);
    }));
}

// Ticks between the transmitter going empty and RTS going back up.
struct SettleCase {
    std::uint32_t baud;
    std::int64_t ticks;
};

class SettleTest : public TransmitTest, public ::testing::WithParamInterface<SettleCase> {};

TEST_P(SettleTest, BoardFinishesBeforeItListensAgain) {
    const auto [baud, ticks] = GetParam();
    EXPECT_TRUE(WithinUpperBoundsOnceIn(kSends, [&] {
        Start(baud);
        Send({0x00});

        const auto after = TicksBetween("txempty", "rts 1");
        EXPECT_GE(after, ticks);
        const auto before = TicksBetween("rts 0", "write");
        EXPECT_GE(before, 3);
        // A late wake-up may pass a boundary, never many.
        const std::string over = AtMost("ticks from txempty to rts 1", after, ticks + 2);
        return over.empty() ? AtMost("ticks from rts 0 to the write", before, 5) : over;
    }));
}

INSTANTIATE_TEST_SUITE_P(Bauds, SettleTest,
                         ::testing::Values(SettleCase{2400, 3}, SettleCase{1200, 3},
                                           SettleCase{600, 15}, SettleCase{300, 15},
                                           SettleCase{110, 27}),
                         [](const auto& tp) { return std::to_string(tp.param.baud); });

// What goes on the air for given bytes, raw or framed.
struct WireCase {
    const char* name;
    Bytes data;
    Framing framing;
    std::uint32_t baud;
    Bytes wire;
};

class WireTest : public TransmitTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(WireTest, SendsTheseBytesInOneWrite) {
    const WireCase& c = GetParam();
    Start(c.baud);
    const TurnaroundResult sent = Send(c.data, c.framing);

    EXPECT_EQ(board->OnAir(), c.wire);
    EXPECT_EQ(sent.written, c.wire.size());
    const auto names = board->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "write"), 1);
}

const Bytes kHiFrame9600{0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x04,
                         0xFB, 0x48, 0xB7, 0x69, 0x96, 0x0D, 0xF2, 0x0A, 0xF5};

INSTANTIATE_TEST_SUITE_P(
    Framings, WireTest,
    ::testing::Values(
        WireCase{"Raw", {0xAB, 0x0C}, Framing::Raw, 9600, {0xAB, 0x0C}},
        WireCase{"Framed", {0x48, 0x69, 0x0D, 0x0A}, Framing::Framed, 9600, kHiFrame9600},
        WireCase{"RawBytesThatLookLikeAFrameStayRaw",
                 {0x55, 0xFF, 0xAA, 0xAA},
                 Framing::Raw,
                 9600,
                 {0x55, 0xFF, 0xAA, 0xAA}},
        WireCase{"LongPreambleAtHighRate",
                 {0x00, 0xFF},
                 Framing::Framed,
                 115200,
                 [] {
                     Bytes b(40, 0x55);
                     b.insert(b.end(), {0xFF, 0xAA, 0xAA, 0x02, 0xFD, 0x00, 0xFF, 0xFF, 0x00});
                     return b;
                 }()}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TransmitTest, NoBytesDoNothing) {
    Start(300);
    comm->m_bTxEmpty = 1;
    const TurnaroundResult sent = Send({}, Framing::Framed);
    EXPECT_TRUE(board->Events().empty());
    EXPECT_EQ(sent.written, 0u);
    EXPECT_FALSE(sent.cutShort);
    EXPECT_EQ(comm->m_bTxEmpty.load(), 1);
    EXPECT_EQ(comm->m_bRts, 1);
}

// Framed, a message longer than a frame carries is refused whole: no lamp,
// no RTS change, no write. Raw, the same bytes go as they are.
TEST_F(TransmitTest, AMessageLongerThanAFrameIsNeverFramed) {
    Start(115200);
    const Bytes big(256, 0x41);
    const TurnaroundResult framed = Send(big, Framing::Framed);
    EXPECT_TRUE(framed.tooLong);
    EXPECT_TRUE(board->Events().empty());
    EXPECT_EQ(framed.written, 0u);
    EXPECT_EQ(comm->m_bRts, 1);

    const TurnaroundResult raw = Send(big, Framing::Raw);
    EXPECT_FALSE(raw.tooLong);
    EXPECT_EQ(board->OnAir(), big);
}

TEST_F(TransmitTest, SendsWhileReceptionIsOff) {
    Start(9600);
    comm->StopReceiving();
    board->ClearEvents();
    Send({0x48, 0x69});
    // The transmitter-empty report still arrives, so the rest follows it.
    const std::vector<std::string> expected{"lamp 1",  "rts 0",   "settled", "write",
                                            "txempty", "drained", "rts 1",   "lamp 0"};
    EXPECT_EQ(board->Names(), expected);
}

TEST_F(TransmitTest, RtsFollowsTheReportNotTheComputedLineTime) {
    // 100 bytes at 110 baud take 9 s on the line by the rate; this board's
    // transmitter reports empty at once. The board is keyed back to listening
    // after the report and the settle ticks, not after the computed time.
    FakeBoard::Script quick;
    quick.txEmptyAfter = std::chrono::milliseconds(0);
    Start(110, quick);
    hooks = {};
    Send(Bytes(100, 0x55));
    const std::vector<std::string> expected{"rts 0", "write", "txempty", "rts 1"};
    EXPECT_EQ(board->Names(), expected);
    const std::int64_t lineTimeTicks = 100 * 10 * 64 / 110; // 581
    EXPECT_GE(TicksBetween("txempty", "rts 1"), 27);
    EXPECT_LT(TicksBetween("write", "rts 1"), lineTimeTicks);
}

// Sends for which no transmitter-empty report comes: the sequence must end.
struct NoReportCase {
    const char* name;
    bool open;
    FakeBoard::Script script;
    bool waitsForReport; // the write took bytes on an open port: waits out the bound
};

class NoReportTest : public TransmitTest, public ::testing::WithParamInterface<NoReportCase> {};

TEST_P(NoReportTest, SequenceStillEnds) {
    const NoReportCase& c = GetParam();
    EXPECT_TRUE(WithinUpperBoundsOnceIn(kSends, [&] {
        Start(9600, c.script, c.open);
        const auto start = Clock::now();
        const TurnaroundResult sent = Send({0x48, 0x69, 0x0D, 0x0A});
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

        const auto names = board->Names();
        EXPECT_FALSE(names.empty());
        EXPECT_TRUE(!names.empty() && names.back() == "lamp 0");
        EXPECT_NE(std::find(names.begin(), names.end(), "rts 1"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "txempty"), names.end());
        // The line is taken as drained all the same: the rest of the sequence runs.
        EXPECT_NE(std::find(names.begin(), names.end(), "drained"), names.end());
        EXPECT_FALSE(sent.txEmptyReported);
        EXPECT_FALSE(sent.cutShort);
        if (c.waitsForReport) {
            // Four bytes at 9600 baud plus one second.
            EXPECT_GE(ms, 1000);
            return AtMost("ms for the send", ms, 2499);
        }
        return AtMost("ms for the send", ms, 899);
    }));
}

INSTANTIATE_TEST_SUITE_P(
    Ports, NoReportTest,
    ::testing::Values(NoReportCase{"ClosedPort", false, {}, false},
                      NoReportCase{"WriteTookNothing", true, {.acceptWrites = false}, false},
                      NoReportCase{"ReportNeverComes", true, {.reportTxEmpty = false}, true}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A stop request at each point of the sequence: the board is keyed back to
// listening (RTS asserted, lamp out) and what follows the point is skipped.
struct CutCase {
    const char* name;
    const char* stopAt; // the hook that requests the stop
    std::vector<std::string> events;
    std::size_t written;
};

class CutShortTest : public TransmitTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShortTest, BoardListensAgainAndTheRestIsSkipped) {
    const CutCase& c = GetParam();
    Start(9600);
    std::stop_source stop;
    const auto note = [this, &c, &stop](const char* what) {
        board->Note(what);
        if (std::string(what) == c.stopAt) {
            stop.request_stop();
        }
    };
    hooks.txLamp = [note](bool on) { note(on ? "lamp 1" : "lamp 0"); };
    hooks.settled = [note] { note("settled"); };
    hooks.drained = [note] { note("drained"); };

    const TurnaroundResult sent = Send({0x48, 0x69}, Framing::Raw, stop.get_token());
    EXPECT_TRUE(sent.cutShort);
    EXPECT_EQ(sent.written, c.written);
    EXPECT_EQ(board->Names(), c.events);
    EXPECT_EQ(comm->m_bRts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CutShortTest,
    ::testing::Values(CutCase{"WhileSettling", "lamp 1", {"lamp 1", "rts 0", "rts 1", "lamp 0"}, 0},
                      CutCase{"WhileDraining",
                              "settled",
                              {"lamp 1", "rts 0", "settled", "write", "rts 1", "lamp 0"},
                              2},
                      CutCase{"WhileTheBoardFinishes",
                              "drained",
                              {"lamp 1", "rts 0", "settled", "write", "txempty", "drained", "rts 1",
                               "lamp 0"},
                              2}),
    [](const auto& tp) { return std::string(tp.param.name); });

// A framed message at 110 baud, stopped while it is on the line: the stop
// wakes the waiting sequence (it ends soon after, not when the line would be
// done), and what has not gone out yet is discarded, so the board puts only
// the start of the frame on the air, and nothing more after the stop.
TEST_F(TransmitTest, AStopDiscardsWhatHasNotLeft) {
    Start(110);
    const Bytes data{0x48, 0x69, 0x0D, 0x0A};
    const Bytes frame = BuildFrame(data, 110); // 18 bytes, 1.6 s
    std::stop_source request;
    std::jthread requester([this, &request] {
        const auto giveUp = Clock::now() + 5s;
        while (board->OnAir().empty() && Clock::now() < giveUp) {
            std::this_thread::sleep_for(5ms);
        }
        std::this_thread::sleep_for(300ms); // about three bytes on the line
        request.request_stop();
    });
    const auto start = Clock::now();
    const TurnaroundResult sent = Send(data, Framing::Framed, request.get_token());
    const auto took = Clock::now() - start;
    requester.join();
    EXPECT_TRUE(sent.cutShort);
    EXPECT_LT(took, LineTime(frame.size(), 110) * 3 / 4);
    EXPECT_EQ(sent.written, frame.size());
    EXPECT_EQ(comm->m_bRts, 1);

    const Bytes atStop = board->Heard();
    std::this_thread::sleep_for(300ms);
    const Bytes later = board->Heard();
    EXPECT_EQ(later, atStop) << "bytes kept going out after the stop";
    EXPECT_LT(later.size(), frame.size());
    EXPECT_TRUE(std::equal(later.begin(), later.end(), frame.begin())) << "not the frame's start";
    const auto names = board->Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "rts 1");
    EXPECT_EQ(names.back(), "lamp 0");
    EXPECT_EQ(std::find(names.begin(), names.end(), "drained"), names.end());
}

// The longest turnaround, from the same ticks and frame the sequence uses:
// every settle tick whole, and the bytes actually written on the line.
TEST(LongestTurnaroundTest, TicksAndTheBytesWrittenAtTheRate) {
    for (const std::uint32_t baud : {110U, 300U, 1200U, 9600U, 115200U}) {
        for (const std::size_t n : {std::size_t{1}, std::size_t{20}, std::size_t{255}}) {
            SCOPED_TRACE(std::to_string(baud) + " baud, " + std::to_string(n) + " bytes");
            const Bytes data(n, 0x5A);
            EXPECT_EQ(WireBytes(n, Framing::Framed, baud), BuildFrame(data, baud).size());
            EXPECT_EQ(WireBytes(n, Framing::Raw, baud), n);
        }
    }
    struct Case {
        std::size_t bytes;
        Framing framing;
        std::uint32_t baud;
        long ms;
    };
    const Case cases[] = {
        // 6 ticks (93.75 ms) and 53 frame bytes (4.6 ms).
        {4, Framing::Framed, 115200, 99},
        // 6 ticks and 4 bytes (4.17 ms).
        {4, Framing::Raw, 9600, 98},
        // 18 ticks (281.25 ms) below 1200 baud and 1 byte (16.7 ms).
        {1, Framing::Raw, 600, 298},
        // 30 ticks (468.75 ms) below 300 baud and 9 frame bytes (818.2 ms).
        {1, Framing::Framed, 110, 1287},
        {0, Framing::Framed, 9600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " baud, " + std::to_string(c.bytes) + " bytes");
        EXPECT_EQ(LongestTurnaround(c.bytes, c.framing, c.baud).count(), c.ms);
    }
}

} // namespace
