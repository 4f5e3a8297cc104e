// SEND on the console puts the exact message on the air: both other boards
// receive the same bytes (one-to-many), framed or raw, with the preamble the
// console's baud rate asks for.

#include "AirConsole.h"

#include <ostream>

namespace e2e {
namespace {

const Bytes kHiBody{0xFF, 0xAA, 0xAA, 0x04, 0xFB, 0x48, 0xB7, 0x69, 0x96, 0x0D, 0xF2, 0x0A, 0xF5};

Bytes Preamble(std::size_t n) {
    return Bytes(n, 0x55);
}

enum class Field { Text, Hex };
enum class Trigger { SendButton, EnterKey };

struct SendCase {
    const char* name;
    std::uint32_t baud; // in the console's profile
    bool packet;
    Field field;
    const char* keys;    // typed into the field
    const char* hexSent; // the hex field when SEND runs (mirrored or padded)
    Trigger trigger;
    Bytes wire; // what boards 2 and 3 must receive, exactly
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

const SendCase kSendCases[] = {
    {"TextFramed9600", 9600, true, Field::Text, "Hi", "4869", Trigger::SendButton,
     Concat({Preamble(5), kHiBody})},
    {"TextRawByEnter", 9600, false, Field::Text, "Hi", "4869", Trigger::EnterKey,
     Bytes{0x48, 0x69, 0x0D, 0x0A}},
    {"TextFramed115200", 115200, true, Field::Text, "Hi", "4869", Trigger::EnterKey,
     Concat({Preamble(40), kHiBody})},
    {"TextFramed1200", 1200, true, Field::Text, "Hi", "4869", Trigger::SendButton,
     Concat({Preamble(2), kHiBody})},
    // Typed in the hex field: no line end; an odd digit count is padded
    // before the last digit, in the field too.
    {"HexFramedOddDigits", 9600, true, Field::Hex, "abc", "ab0c", Trigger::SendButton,
     Concat({Preamble(5), {0xFF, 0xAA, 0xAA, 0x02, 0xFD, 0xAB, 0x54, 0x0C, 0xF3}})},
    {"HexFramedZeroAndFF", 9600, true, Field::Hex, "00FF", "00FF", Trigger::EnterKey,
     Concat({Preamble(5), {0xFF, 0xAA, 0xAA, 0x02, 0xFD, 0x00, 0xFF, 0xFF, 0x00}})},
    {"HexRawByEnter", 9600, false, Field::Hex, "00ff55aa", "00ff55aa", Trigger::EnterKey,
     Bytes{0x00, 0xFF, 0x55, 0xAA}},
};

class SendTest : public AirConsoleTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, BothOtherBoardsReceiveTheExactBytes) {
    const SendCase& c = GetParam();
    StartAir();
    StartConsole(c.baud);
    if (!c.packet) {
        Click(IDC_PACKET);
    }
    ASSERT_EQ(m_dlg->Session().Packet(), c.packet);

    QLineEdit& field = c.field == Field::Text ? static_cast<QLineEdit&>(m_dlg->TextField())
                                              : static_cast<QLineEdit&>(m_dlg->HexField());
    TypeInto(field, c.keys);
    if (c.trigger == Trigger::SendButton) {
        ClickSend();
    } else {
        QTest::keyClick(&field, Qt::Key_Return);
    }
    EXPECT_EQ(m_dlg->HexField().text(), c.hexSent);

    EXPECT_EQ(Hex(m_board2->Read(c.wire.size())), Hex(c.wire));
    EXPECT_EQ(Hex(m_board3->Read(c.wire.size())), Hex(c.wire));
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(Log(), ""); // the console's own board hears nothing of it
}

INSTANTIATE_TEST_SUITE_P(Messages, SendTest, ::testing::ValuesIn(kSendCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Messages sent one after another arrive whole and in order, with nothing
// left over from the one before; the field typed in last decides the line end.
TEST_F(AirConsoleTest, SuccessiveSendsArriveInOrder) {
    StartAir();
    StartConsole(9600);
    TypeInto(m_dlg->TextField(), "Hi");
    ClickSend();

    TypeInto(m_dlg->HexField(), "0102");
    EXPECT_EQ(m_dlg->TextField().text(), "**");
    ClickSend();

    TypeInto(m_dlg->TextField(), "Yo");
    EXPECT_EQ(m_dlg->HexField().text(), "596F");
    QTest::keyClick(&m_dlg->TextField(), Qt::Key_Return);

    const Bytes expected = Concat({FrameOf("Hi\r\n"), FrameOf("\x01\x02"), FrameOf("Yo\r\n")});
    EXPECT_EQ(Hex(m_board2->Read(expected.size())), Hex(expected));
    EXPECT_EQ(Hex(m_board3->Read(expected.size())), Hex(expected));
}

} // namespace
} // namespace e2e
