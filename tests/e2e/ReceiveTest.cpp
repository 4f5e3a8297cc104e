// What the other boards put on the air reaches the console's receive log:
// framed or raw, as text or as hex, in bursts and in pieces, from several
// boards at once.

#include "AirConsole.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {
namespace {

// ---------------------------------------------------------------- displays

struct DisplayCase {
    const char* name;
    bool packet;
    bool binary;
    Bytes sent; // written by board2
    QString log;
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kRawBytes{0x41, 0x0D, 0x42, 0x0A, 0x00, 0x43, 0xE9};

const DisplayCase kDisplayCases[] = {
    {"FramedText", true, false, FrameOf("Hi\r\n"), "Hi\n"},
    {"FramedHex", true, true, FrameOf("Hi\r\n"), "48 B7 69 96 0D F2 0A F5 "},
    // 0x00 is left out of the text display; 0xE9 is Latin-1.
    {"RawText", false, false, kRawBytes, QString("A\nB\nC") + QChar(0xE9)},
    {"RawHex", false, true, kRawBytes, "41 0D 42 0A 00 43 E9 "},
};

class DisplayTest : public AirConsoleTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayTest, BoardBytesShowInTheLog) {
    const DisplayCase& c = GetParam();
    StartAir();
    StartConsole(9600);
    if (!c.packet) {
        Click(IDC_PACKET);
    }
    if (c.binary) {
        Click(IDC_BINARY);
    }
    ASSERT_TRUE(m_board2->Write(c.sent));
    EXPECT_TRUE(WaitUntil([&] { return Log() == c.log; })) << Log().toStdString();
    Settle(100);
    EXPECT_EQ(Log(), c.log);
    // board3 heard the same, and nothing came back to board2.
    EXPECT_EQ(Hex(m_board3->Read(c.sent.size(), 50)), Hex(c.sent));
    EXPECT_EQ(Hex(m_board2->Read(0, 50)), "");
}

INSTANTIATE_TEST_SUITE_P(Displays, DisplayTest, ::testing::ValuesIn(kDisplayCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- one burst

// Eight frames written at once pile up at the console's port before it reads:
// its first read takes 100 bytes (five whole frames and part of the sixth),
// the next the rest. Every frame shows, in order.
class BurstTest : public AirConsoleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BurstTest, FramesPiledUpAtThePortAllShow) {
    const bool hex = GetParam();
    StartAir();
    StartConsole(9600);
    if (hex) {
        Click(IDC_BINARY);
    }
    Bytes burst;
    std::string text;
    std::string hexText;
    for (int i = 1; i <= 8; ++i) {
        const std::string message = "M" + std::to_string(i) + "\r\n";
        const Bytes frame = FrameOf(message);
        burst.insert(burst.end(), frame.begin(), frame.end());
        text += "M" + std::to_string(i) + "\n";
        hexText += HexBody(message);
    }
    ASSERT_EQ(burst.size(), 144U);
    const int readsBefore = RxReads();

    ASSERT_TRUE(m_board2->Write(burst));
    ASSERT_EQ(m_board3->ReadHoldingConsole(burst.size()).size(), burst.size());
    ASSERT_TRUE(HoldUntilWaiting(burst.size())) << theComm.Available();

    const QString expected = QString::fromStdString(hex ? hexText : text);
    EXPECT_TRUE(WaitUntil([&] { return Log() == expected; })) << Log().toStdString();
    Settle(100);
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(RxReads() - readsBefore, 2); // 100 bytes, then 44
    EXPECT_EQ(m_rxState.state, 0);
}

INSTANTIATE_TEST_SUITE_P(Displays, BurstTest, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Hex" : "Text"); });

// ---------------------------------------------------------------- cut frames

// Board2 writes the "Hi" frame in pieces, each read by the console before the
// next is written; the decoder carries the frame across the reads.
struct CutCase {
    const char* name;
    bool hex;
    std::vector<std::size_t> cuts; // piece ends, in bytes of the frame
    std::uint8_t stateAfterFirst;  // decoder state once the first piece is read
    QString logAfterFirst;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::size_t> EveryByte() {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < 18; ++i) {
        cuts.push_back(i);
    }
    return cuts;
}

// The frame: 55 x5, FF, AA AA, 04 FB, 48 B7 69 96 0D F2 0A F5. Nothing of
// it shows before its last byte: only then is it known to be whole.
const CutCase kCutCases[] = {
    {"BetweenTheSyncBytes", false, {7}, 1, ""},
    {"BetweenLengthAndComplement", false, {9}, 3, ""},
    {"AfterTheHeader", true, {10}, 4, ""},
    {"AfterADataByte", false, {11}, 4, ""},
    {"AfterADataByteHex", true, {11}, 4, ""},
    {"AfterAComplementHex", true, {12}, 4, ""},
    {"BeforeTheLastComplement", false, {17}, 4, ""},
    {"EveryByteText", false, EveryByte(), 0, ""},
    {"EveryByteHex", true, EveryByte(), 0, ""},
};

class CutTest : public AirConsoleTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTest, FrameCutAcrossReadsShowsWhole) {
    const CutCase& c = GetParam();
    StartAir();
    StartConsole(9600);
    if (c.hex) {
        Click(IDC_BINARY);
    }
    const Bytes frame = FrameOf("Hi\r\n");
    std::vector<std::size_t> ends = c.cuts;
    ends.push_back(frame.size());
    std::size_t from = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const Bytes piece(frame.begin() + static_cast<std::ptrdiff_t>(from),
                          frame.begin() + static_cast<std::ptrdiff_t>(ends[k]));
        const int readsBefore = RxReads();
        ASSERT_TRUE(m_board2->Write(piece));
        // Through the air (board3 hears it too), then read by the console.
        ASSERT_EQ(m_board3->Read(piece.size(), 0).size(), piece.size());
        ASSERT_TRUE(WaitUntil([&] { return RxReads() > readsBefore && theComm.Available() == 0; }));
        if (k == 0 && ends.size() == 2) {
            // The air writes each byte to board1 before board3, but the kernel
            // hands bytes on to a pseudo-terminal's reader in a worker of its
            // own, so the read above may have taken only the start of the
            // piece. The rest shows in the decoder and the log soon after;
            // then nothing more changes.
            EXPECT_TRUE(WaitUntil([&] {
                return m_rxState.state == c.stateAfterFirst && Log() == c.logAfterFirst;
            })) << int{m_rxState.state}
                << " " << Log().toStdString();
            Settle(50);
            EXPECT_EQ(m_rxState.state, c.stateAfterFirst);
            EXPECT_EQ(Log(), c.logAfterFirst);
        }
        from = ends[k];
    }
    const QString whole = c.hex ? "48 B7 69 96 0D F2 0A F5 " : "Hi\n";
    EXPECT_TRUE(WaitUntil([&] { return Log() == whole; })) << Log().toStdString();
    EXPECT_EQ(m_rxState.state, 0);
}

INSTANTIATE_TEST_SUITE_P(Pieces, CutTest, ::testing::ValuesIn(kCutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- many boards

// True when `got` is the frames, whole, one after another in some order.
bool WholeFramesInSomeOrder(const Bytes& got, std::vector<Bytes> frames) {
    std::sort(frames.begin(), frames.end());
    do {
        Bytes all;
        for (const Bytes& f : frames) {
            all.insert(all.end(), f.begin(), f.end());
        }
        if (all == got) {
            return true;
        }
    } while (std::next_permutation(frames.begin(), frames.end()));
    return false;
}

// All three boards talk at once: the console sends while boards 2 and 3 each
// send a frame. Each board hears the other two, whole; the console shows both.
TEST_F(AirConsoleTest, ManyToManyEveryBoardHearsTheOthers) {
    StartAir();
    StartConsole(9600);
    const Bytes from1 = FrameOf("Hi\r\n");
    const Bytes from2 = FrameOf("B2\r\n");
    const Bytes from3 = FrameOf("B3\r\n");

    TypeInto(m_dlg->TextField(), "Hi");
    ASSERT_TRUE(m_board2->Write(from2));
    ASSERT_TRUE(m_board3->Write(from3));
    ClickSend(); // the other frames arrive while it goes out

    const Bytes at2 = m_board2->Read(from1.size() + from3.size());
    const Bytes at3 = m_board3->Read(from1.size() + from2.size());
    EXPECT_TRUE(WholeFramesInSomeOrder(at2, {from1, from3})) << Hex(at2);
    EXPECT_TRUE(WholeFramesInSomeOrder(at3, {from1, from2})) << Hex(at3);
    EXPECT_TRUE(WaitUntil([&] { return Log() == "B2\nB3\n" || Log() == "B3\nB2\n"; }))
        << Log().toStdString();

    // And the other way round, the raw text of each in turn.
    Click(IDC_PACKET);
    Click(IDC_CLEAR);
    ASSERT_TRUE(m_board3->Write(ToBytes("three ")));
    ASSERT_EQ(m_board2->Read(6).size(), 6U);
    ASSERT_TRUE(m_board2->Write(ToBytes("two")));
    ASSERT_EQ(m_board3->Read(3).size(), 3U);
    EXPECT_TRUE(WaitUntil([&] { return Log() == "three two"; })) << Log().toStdString();
}

// At a real radio's pace the bytes trickle in and frames are cut across
// reads wherever the kernel hands them over (how many reads that takes is
// the scheduler's affair; the decoder's tests cut frames at every byte);
// the log still holds each message once, whole, in order.
TEST_F(AirConsoleTest, AtRadioPaceFramesTrickleInAcrossManyReads) {
    StartAir(9600);
    StartConsole(9600);
    const std::string a = "the first of three....";
    const std::string b = "the second of three...";
    const std::string c = "and the last of three.";
    ASSERT_EQ(a.size(), 22U); // the longest message a console sends
    const Bytes frames = Concat({FrameOf(a), FrameOf(b), FrameOf(c)});
    ASSERT_TRUE(m_board2->Write(frames));
    const QString expected = QString::fromStdString(a + b + c);
    EXPECT_TRUE(WaitUntil([&] { return Log() == expected; })) << Log().toStdString();
}

} // namespace
} // namespace e2e
