// The console's one sender against the scripted board: SEND's message, a
// repeat and a file send, what each refuses before the board is keyed, the
// low-rate warning once, the write-back and echo, and one Stop for all.

#include "FakeBoard.h"
#include "tests/console/logic/WaitUntil.h"
#include "tests/support/TempDir.h"

#include "console/logic/ConsoleSession.h"
#include "console/logic/Sender.h"
#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"
#include "serial/MyComm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a sender on a scripted board and logs its callbacks by name in call order, so that a test
// can compare a whole sequence at once. PortCalls gives the matching log from the board's side.
// Start must come first in each test and may be called again for a new board; WaitEnded then runs
// the event loop until the finished callback has come.
class SenderTest : public ::testing::Test {
protected:
    void Start(std::uint32_t baud, BoardScript script = {}, bool open = true) {
        // The sender and the session are built on the old port, so both go before `comm` is
        // replaced below, the sender first because it also uses the session.
        sender.reset();
        session.reset();
        FakePort port = OpenFakePort(baud, script, open);
        board = port.board;
        comm = std::move(port.comm);
        ASSERT_EQ(port.opened, open);
        session = std::make_unique<ConsoleSession>(*comm, rxState);
        Sender::Observer observer;
        observer.warn = [this](const std::string& t) { Told("warn", t); };
        observer.started = [this](Sender::Kind) { Told("started"); };
        observer.txLamp = [this](bool on) { Told(on ? "lamp 1" : "lamp 0"); };
        observer.writeBack = [this](const std::string& t) { Told("writeback", t); };
        observer.echo = [this](const std::string& t) { Told("echo", t); };
        observer.finished = [this](const Sender::Ended& e) {
            Told("finished");
            ended = e;
        };
        sender = std::make_unique<Sender>(*comm, *session, std::move(observer));
        told.clear();
        // WaitEnded looks at nothing but this value, so one left from an earlier run would end the
        // next wait at once.
        ended.reset();
    }

    void Told(std::string what, std::string text = {}) {
        told.push_back(what);
        texts.push_back(std::move(text));
    }
    std::string TextOf(const std::string& what) const {
        const auto it = std::find(told.begin(), told.end(), what);
        return it == told.end() ? "(none)" : texts[static_cast<std::size_t>(it - told.begin())];
    }
    // The board's own events (the port calls), in their order.
    std::vector<std::string> PortCalls() const {
        std::vector<std::string> names = board->Names();
        // Opening the port belongs to the setup. Without this, a test that expects an untouched
        // board could not compare with an empty list.
        std::erase_if(names, [](const std::string& n) { return n == "open"; });
        return names;
    }
    void WaitEnded() {
        // The limit is generous because some sends run at 300 baud; a passing test waits no longer
        // than the send takes.
        ASSERT_TRUE(WaitUntil([&] { return ended.has_value(); }, 60000)) << "no end";
        EXPECT_FALSE(sender->Running());
    }

    RxFrameState rxState;
    // Not owned here; Start replaces it together with `comm`.
    FakeBoard* board = nullptr;
    // Declared before the session and the sender, which are built on it, so that it is destroyed
    // after them.
    std::unique_ptr<CMyComm> comm;
    std::unique_ptr<ConsoleSession> session;
    std::unique_ptr<Sender> sender;
    std::vector<std::string> told;
    std::vector<std::string> texts;
    std::optional<Sender::Ended> ended;
};

TEST_F(SenderTest, WarningPaddingAndEchoKeepTheirPlaces) {
    Start(300);
    ASSERT_FALSE(sender->SendMessage({"ABC", "", true, false, true}));
    WaitEnded();
    // The warning before the board is keyed; the rest in the sequence's order.
    EXPECT_EQ(told, (std::vector<std::string>{"warn", "started", "lamp 1", "writeback", "echo",
                                              "lamp 0", "finished"}));
    // RTS 0 keys the board and RTS 1 returns it to listening. The wait for an empty transmitter
    // has to stand between the write and RTS 1, or the board would stop sending with bytes still
    // to go.
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"rts 0", "write", "txempty", "rts 1"}));
    EXPECT_EQ(TextOf("writeback"), "AB0C");
    EXPECT_EQ(TextOf("echo"), "AB 0C ");
    EXPECT_EQ(board->OnAir(), (Bytes{0xAB, 0x0C}));
    EXPECT_EQ(ended->end, SendJob::End::Done);
    EXPECT_EQ(ended->error, "");

    // The second send at the same low rate: no warning, no write-back, no echo.
    told.clear();
    // Without this WaitEnded would return on the end of the first send.
    ended.reset();
    board->ClearEvents();
    // An even number of digits needs no padding, hence no write-back, and the last field, now
    // false, turns the echo off.
    ASSERT_FALSE(sender->SendMessage({"4869", "Hi", true, false, false}));
    WaitEnded();
    EXPECT_EQ(told, (std::vector<std::string>{"started", "lamp 1", "lamp 0", "finished"}));
    EXPECT_EQ(PortCalls(), (std::vector<std::string>{"rts 0", "write", "txempty", "rts 1"}));
}

TEST_F(SenderTest, EmptyHexFieldDoesNothingNotEvenWarn) {
    Start(300);
    // The hex field decides whether there is anything to send, even with the focus on the text
    // field, so "Hi" alone sends nothing. The empty result here means "not refused", not
    // "started", which is why Running is checked as well. The warning is not used up either,
    // although 300 is a rate that calls for it.
    EXPECT_FALSE(sender->SendMessage({"", "Hi", false, true, true}));
    EXPECT_FALSE(sender->Running());
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(PortCalls().empty());
    EXPECT_FALSE(sender->LowBaudWarned());
    EXPECT_EQ(comm->m_bRts, 1);
}

TEST_F(SenderTest, LowRateWarningOncePerSenderAndOnlyAt110And300) {
    Start(9600);
    EXPECT_FALSE(sender->TakeLowBaudWarning(600));
    EXPECT_FALSE(sender->TakeLowBaudWarning(150)); // below 300, yet not one of the two
    EXPECT_FALSE(sender->LowBaudWarned());
    const auto first = sender->TakeLowBaudWarning(300);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater than "
                      "300bps.\r\n\r\nThis warning will not be repeated.");
    EXPECT_FALSE(sender->TakeLowBaudWarning(300));
    // One flag covers both rates: the warning given for 300 also silences 110.
    EXPECT_FALSE(sender->TakeLowBaudWarning(110));
    // The next run (a new window, a new sender) warns again.
    Sender next(*comm, *session, {});
    // The flag belongs to the sender, so sharing the port and session with the first one does not
    // matter. The text is returned to the caller, so an observer without callbacks is enough.
    EXPECT_TRUE(next.TakeLowBaudWarning(110));
}

// The longest message a frame carries goes whole; one byte more is refused
// before the board is keyed, and said, whichever field it came from.
TEST_F(SenderTest, AMessageLongerThanAFrameIsRefusedNotCut) {
    struct Case {
        std::size_t hexBytes;
        bool hexFocus;
        bool sent;
    };
    // With the focus on hex the limit is 255 bytes. With it on text the CR LF counts too: 253 + 2
    // = 255 still goes, 254 + 2 = 256 is refused.
    for (const Case c : {Case{255, true, true}, Case{256, true, false}, Case{253, false, true},
                         Case{254, false, false}}) {
        Start(9600);
        // Two digits make one byte, so the message is `hexBytes` times 0x44.
        const std::string hex(c.hexBytes * 2, '4');
        const auto refusal = sender->SendMessage({hex, "", c.hexFocus, true, true});
        const std::size_t data = c.hexBytes + (c.hexFocus ? 0 : 2);
        if (c.sent) {
            EXPECT_FALSE(refusal) << data;
            WaitEnded();
            const Bytes air = board->OnAir();
            ASSERT_EQ(air.size(), FrameLength(data, 9600)) << data;
            // The data count is a single byte at offset 8 on the air, so 255 is the most it can
            // hold. The size check above has to pass before this index is used.
            EXPECT_EQ(air[8], data) << data;
        } else {
            ASSERT_TRUE(refusal) << data;
            // The refusal gives the length with the line end: 254 bytes in the field are reported
            // as 256.
            EXPECT_NE(refusal->find(std::to_string(data)), std::string::npos) << *refusal;
            EXPECT_NE(refusal->find("Nothing was sent."), std::string::npos) << *refusal;
            EXPECT_FALSE(sender->Running());
            EXPECT_TRUE(PortCalls().empty()) << data;
            EXPECT_EQ(comm->m_bRts, 1);
        }
    }
}

// What each kind refuses before the board is keyed: nothing starts, nothing
// is warned of, and the reason is given.
TEST_F(SenderTest, EachKindIsRefusedBeforeTheBoardIsKeyed) {
    testsupport::TempDir folder("sondrel-sender");
    const auto file = folder.File("ten.bin");
    std::ofstream(file, std::ios::binary) << "0123456789";
    struct Case {
        const char* name;
        bool open;
        // Takes the sender as an argument because the table is built before Start has made the one
        // each case runs on.
        std::function<std::optional<std::string>(Sender&)> start;
        const char* reason;
    };
    const RepeatSettings every10ms{10, 5, false};
    const Case cases[] = {
        {"SEND, port not open", false,
         [](Sender& s) {
             return s.SendMessage({"4869", "", true, true, false});
         },
         "Com Port Open Error!"},
        {"repeat, port not open", false,
         [&](Sender& s) {
             return s.Repeat({"4869", "", true, true, false}, every10ms);
         },
         "Com Port Open Error!"},
        {"file, port not open", false, [&](Sender& s) { return s.SendFile(file, 20, true, false); },
         "Com Port Open Error!"},
        {"repeat, empty fields", true,
         [&](Sender& s) {
             // Unlike SEND, which quietly does nothing with an empty field, a repeat gives a
             // reason.
             return s.Repeat({"", "", true, true, false}, every10ms);
         },
         "no message to repeat"},
        {"repeat, interval shorter than a send", true,
         [&](Sender& s) {
             // 200 digits are 100 bytes, which need more than three seconds at 300 baud against an
             // interval of 10 ms.
             return s.Repeat({std::string(200, 'A'), "", true, true, false}, every10ms);
         },
         "shorter than one send"},
        {"repeat, running number makes it too long", true,
         [&](Sender& s) {
             // 508 digits are 254 bytes, which fit in a frame until the number's two bytes make
             // them 256. At 300 baud they would also take longer than the 5000 ms interval, so the
             // expected reason shows that the length is checked first.
             return s.Repeat({std::string(508, 'A'), "", true, true, false},
                             RepeatSettings{5000, 5, true});
         },
         "running number is part"},
        {"file, missing", true,
         [&](Sender& s) { return s.SendFile(folder.File("missing"), 20, true, false); },
         "No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // At 300 baud a low-rate warning is due, so the empty `told` below proves that the refusal
        // comes before the warning.
        Start(300, {}, c.open);
        const auto refusal = c.start(*sender);
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.reason), std::string::npos) << *refusal;
        EXPECT_FALSE(sender->Running());
        EXPECT_TRUE(told.empty()) << "no warning, no start";
        EXPECT_TRUE(PortCalls().empty());
    }
}

// One Stop for every kind: after the message in flight, the message goes
// whole; now, it is cut short with the board listening again.
TEST_F(SenderTest, OneStopEndsEachKind) {
    testsupport::TempDir folder("sondrel-sender");
    const auto file = folder.File("hundred.bin");
    // Sent 20 bytes at a time this makes five messages, so 20 bytes on the air mean that the stop
    // took hold after the first.
    std::ofstream(file, std::ios::binary) << std::string(100, 'x');
    const SendFields fields{"414243", "ABC", true, false, false};
    struct Case {
        Sender::Kind kind;
        Sender::StopMode mode;
        SendJob::End end;
        std::size_t onAir; // bytes
    };
    using K = Sender::Kind;
    using M = Sender::StopMode;
    using E = SendJob::End;
    // A single message stopped with AfterMessage ends as Stopped, not Done, even though all its 3
    // bytes went out. With Now nothing reaches the air in any kind.
    for (const Case c :
         {Case{K::Message, M::AfterMessage, E::Stopped, 3},
          Case{K::Repeat, M::AfterMessage, E::Stopped, 3},
          Case{K::File, M::AfterMessage, E::Stopped, 20}, Case{K::Message, M::Now, E::CutShort, 0},
          Case{K::Repeat, M::Now, E::CutShort, 0}, Case{K::File, M::Now, E::CutShort, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + static_cast<int>(c.mode));
        Start(9600);
        // The repeat has a count of 0, so it has no end of its own and just the stop can finish
        // it.
        const auto refusal = c.kind == K::Message ? sender->SendMessage(fields)
                             : c.kind == K::Repeat
                                 ? sender->Repeat(fields, RepeatSettings{1000, 0, false})
                                 : sender->SendFile(file, 20, false, false);
        // The streamed part is evaluated only if the assertion fails, so an empty refusal is not
        // dereferenced.
        ASSERT_FALSE(refusal) << *refusal;
        ASSERT_TRUE(sender->Running());
        EXPECT_EQ(sender->CurrentKind(), c.kind);
        // Asked at once: the first message has been handed to the job's
        // thread and is in flight.
        sender->Stop(c.mode);
        WaitEnded();
        EXPECT_EQ(ended->end, c.end);
        EXPECT_EQ(ended->kind, c.kind);
        EXPECT_EQ(board->OnAir().size(), c.onAir);
        EXPECT_EQ(comm->m_bRts, 1);
        EXPECT_EQ(told.back(), "finished");
        // `ended` keeps just the latest result, so a second finished callback would show up only
        // in this count.
        EXPECT_EQ(std::count(told.begin(), told.end(), "finished"), 1);
    }
}

} // namespace
