// The half-duplex send against a scripted board: what reaches the air, in which
// order the board is keyed, and how long it is given to settle.

#include "FakeBoard.h"

#include "serial/Tick.h"
#include "serial/TransmitMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const kWarning = "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater than "
                             "300bps.\r\n\r\nThis warning will not be repeated.";

class TransmitTest : public ::testing::Test {
protected:
    void Start(std::uint32_t baud, FakeBoard::Script script = {}, bool open = true) {
        auto fake = std::make_unique<FakeBoard>(script);
        board = fake.get();
        comm = std::make_unique<CMyComm>(std::move(fake));
        comm->SetPortMap({{"BOARD", "/fake/board"}});
        comm->SetPortName("BOARD");
        if (open) {
            ASSERT_EQ(comm->Open(), 1);
        }
        comm->SetBaudRate(baud);
        comm->SetRts(1);
        board->ClearEvents();
        g_bLowBaudWarned = 0;
        ops.showWarning = [this](const std::string& t) { board->Note("warn", t); };
        ops.txLamp = [this](int on) { board->Note(on != 0 ? "lamp 1" : "lamp 0"); };
        ops.writeBackHex = [this](const std::string& t) { board->Note("writeback", t); };
        ops.echo = [this](const std::string& t) { board->Note("echo", t); };
    }

    void Send(const TxRequest& request) { TransmitMessage(*comm, request, ops); }

    std::optional<BoardEvent> Find(const std::string& what) const {
        const auto events = board->Events();
        const auto it = std::find_if(events.begin(), events.end(),
                                     [&](const BoardEvent& e) { return e.what == what; });
        return it == events.end() ? std::nullopt : std::optional<BoardEvent>(*it);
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
    TxOperations ops;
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
        Send(
            {.hexText = "4869", .plainText = "Hi", .m_bHexFocus = 0, .m_bPacket = 0, .m_bEcho = 1});

        const std::vector<std::string> expected{"lamp 1", "rts 0", "write", "txempty",
                                                "echo",   "rts 1", "lamp 0"};
        EXPECT_EQ(board->Names(), expected);
        EXPECT_EQ(board->OnAir(), (Bytes{0x48, 0x69, 0x0D, 0x0A}));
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
        Send({.hexText = "00", .plainText = "", .m_bHexFocus = 1, .m_bPacket = 0, .m_bEcho = 0});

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

// What goes on the air for a given field, focus and PACKET setting.
struct MessageCase {
    const char* name;
    TxRequest request;
    std::uint32_t baud;
    const char* writeBack; // nullptr: the field is left alone
    Bytes wire;
    const char* echo;
};

class MessageTest : public TransmitTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(MessageTest, SendsTheseBytes) {
    const MessageCase& c = GetParam();
    Start(c.baud);
    Send(c.request);

    EXPECT_EQ(board->OnAir(), c.wire);
    const auto writeBack = Find("writeback");
    if (c.writeBack == nullptr) {
        EXPECT_FALSE(writeBack.has_value());
    } else {
        ASSERT_TRUE(writeBack.has_value());
        EXPECT_EQ(writeBack->text, c.writeBack);
        // Padded once the board has settled, right before the write.
        EXPECT_GE(TicksBetween("rts 0", "writeback"), 3);
        const auto names = board->Names();
        const auto at = std::find(names.begin(), names.end(), "writeback");
        ASSERT_NE(at + 1, names.end());
        EXPECT_EQ(*(at + 1), "write");
    }
    const auto echo = Find("echo");
    ASSERT_TRUE(echo.has_value());
    EXPECT_EQ(echo->text, c.echo);
}

const Bytes kHiFrame9600{0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x04,
                         0xFB, 0x48, 0xB7, 0x69, 0x96, 0x0D, 0xF2, 0x0A, 0xF5};

INSTANTIATE_TEST_SUITE_P(
    Fields, MessageTest,
    ::testing::Values(
        MessageCase{"OddHexIsPadded", {"ABC", "", 1, 0, 1}, 9600, "AB0C", {0xAB, 0x0C}, "AB0C"},
        MessageCase{"LowerCaseKeptInFieldAndEcho",
                    {"abc", "**", 1, 0, 1},
                    9600,
                    "ab0c",
                    {0xAB, 0x0C},
                    "ab0c"},
        MessageCase{
            "OddHexFramed",
            {"ABC", "", 1, 1, 1},
            9600,
            "AB0C",
            {0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x02, 0xFD, 0xAB, 0x54, 0x0C, 0xF3},
            "AB0C"},
        MessageCase{"TextGetsLineEnd",
                    {"4869", "Hi", 0, 0, 1},
                    9600,
                    nullptr,
                    {0x48, 0x69, 0x0D, 0x0A},
                    "Hi\r\n"},
        MessageCase{"TextFramed", {"4869", "Hi", 0, 1, 1}, 9600, nullptr, kHiFrame9600, "Hi\r\n"},
        MessageCase{
            "HexHasNoLineEnd", {"4869", "Hi", 1, 0, 1}, 9600, nullptr, {0x48, 0x69}, "4869"},
        MessageCase{"LongPreambleAtHighRate",
                    {"00FF", "", 1, 1, 1},
                    115200,
                    nullptr,
                    [] {
                        Bytes b(40, 0x55);
                        b.insert(b.end(), {0xFF, 0xAA, 0xAA, 0x02, 0xFD, 0x00, 0xFF, 0xFF, 0x00});
                        return b;
                    }(),
                    "00FF"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(TransmitTest, LowBaudWarningOncePerRun) {
    Start(300);
    Send({"01", "", 1, 0, 0});
    Send({"02", "", 1, 0, 0});
    auto names = board->Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "warn"), 1);
    ASSERT_TRUE(Find("warn").has_value());
    EXPECT_EQ(Find("warn")->text, kWarning);
    EXPECT_EQ(names.front(), "warn"); // before the lamp goes on
    EXPECT_EQ(g_bLowBaudWarned, 1);
    EXPECT_EQ(board->OnAir(), (Bytes{0x01, 0x02})); // the send went on after the box

    // A new run (flag cleared) warns again at 110; 600 never warns.
    Start(110);
    Send({"01", "", 1, 0, 0});
    EXPECT_TRUE(Find("warn").has_value());
    Start(600);
    Send({"01", "", 1, 0, 0});
    EXPECT_FALSE(Find("warn").has_value());
    EXPECT_EQ(g_bLowBaudWarned, 0);
}

TEST_F(TransmitTest, EmptyFieldDoesNothing) {
    Start(300);
    comm->m_bTxEmpty = 1;
    Send({"", "Hi", 0, 1, 1});
    EXPECT_TRUE(board->Events().empty());
    EXPECT_EQ(g_bLowBaudWarned, 0);
    EXPECT_EQ(comm->m_bTxEmpty.load(), 1);
    EXPECT_EQ(comm->m_bRts, 1);
}

TEST_F(TransmitTest, SendsWhileReceptionIsOff) {
    Start(9600);
    comm->StopReceiving();
    board->ClearEvents();
    Send({"4869", "Hi", 0, 0, 1});
    // The transmitter-empty report still arrives, so the echo and RTS follow it.
    const std::vector<std::string> expected{"lamp 1", "rts 0", "write", "txempty",
                                            "echo",   "rts 1", "lamp 0"};
    EXPECT_EQ(board->Names(), expected);
}

TEST_F(TransmitTest, RtsFollowsTheReportNotTheComputedLineTime) {
    // 100 bytes at 110 baud take 9 s on the line by the rate; this board's
    // transmitter reports empty at once. The board is keyed back to listening
    // after the report and the settle ticks, not after the computed time.
    FakeBoard::Script quick;
    quick.txEmptyAfter = std::chrono::milliseconds(0);
    Start(110, quick);
    g_bLowBaudWarned = 1;
    Send({std::string(200, '5'), "", 1, 0, 0});
    const std::vector<std::string> expected{"lamp 1",  "rts 0", "write",
                                            "txempty", "rts 1", "lamp 0"};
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
        Send({"4869", "Hi", 0, 0, 1});
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

        const auto names = board->Names();
        EXPECT_FALSE(names.empty());
        EXPECT_TRUE(!names.empty() && names.back() == "lamp 0");
        EXPECT_NE(std::find(names.begin(), names.end(), "rts 1"), names.end());
        EXPECT_EQ(std::find(names.begin(), names.end(), "txempty"), names.end());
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

} // namespace
