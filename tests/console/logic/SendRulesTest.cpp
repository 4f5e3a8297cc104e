// The send fields' rules without a window: padding, line end and echo of what
// SEND composes, the line end as the profile spells it, the low-rate warning
// once per run, and their places in the sequence against the scripted board.

#include "FakeBoard.h"

#include "console/logic/SendRules.h"
#include "link/FrameEncoder.h"
#include "serial/MyComm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the fields compose into, by focus, padding and line end.
struct ComposeCase {
    const char* name;
    SendFields fields;
    LineEnd lineEnd;
    Bytes bytes;
    std::optional<std::string> writeBack;
    std::string echo;
};

class ComposeTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeTest, FieldsBecomeTheseBytes) {
    const ComposeCase& c = GetParam();
    const FieldMessage m = ComposeFieldMessage(c.fields, c.lineEnd);
    EXPECT_EQ(m.bytes, c.bytes);
    EXPECT_EQ(m.writeBack, c.writeBack);
    EXPECT_EQ(m.echo, c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ComposeTest,
    ::testing::Values(
        ComposeCase{
            "OddHexIsPadded", {"ABC", "", 1}, LineEnd::CrLf, {0xAB, 0x0C}, "AB0C", "AB 0C "},
        // The field keeps the letter case typed; the echo shows the bytes as
        // received hex shows them.
        ComposeCase{"LowerCaseKeptInTheField",
                    {"abc", "**", 1},
                    LineEnd::CrLf,
                    {0xAB, 0x0C},
                    "ab0c",
                    "AB 0C "},
        ComposeCase{
            "HexHasNoLineEnd", {"4869", "Hi", 1}, LineEnd::CrLf, {0x48, 0x69}, {}, "48 69 "},
        ComposeCase{
            "TextCrLf", {"4869", "Hi", 0}, LineEnd::CrLf, {0x48, 0x69, 0x0D, 0x0A}, {}, "Hi\r\n"},
        ComposeCase{"TextLf", {"4869", "Hi", 0}, LineEnd::Lf, {0x48, 0x69, 0x0A}, {}, "Hi\n"},
        ComposeCase{"TextCr", {"4869", "Hi", 0}, LineEnd::Cr, {0x48, 0x69, 0x0D}, {}, "Hi\r"},
        ComposeCase{"TextNone", {"4869", "Hi", 0}, LineEnd::None, {0x48, 0x69}, {}, "Hi"},
        // The text field's preview of an odd hex entry: padded, then the line end.
        ComposeCase{
            "OddHexWithTextFocus", {"414", "A", 0}, LineEnd::Lf, {0x41, 0x04, 0x0A}, "4104", "A\n"},
        ComposeCase{"EmptyHexSendsNothing", {"", "Hi", 0}, LineEnd::CrLf, {}, {}, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(LineEndTest, ProfileValuesInAnyCaseAndUnknownAsDefault) {
    const std::vector<std::pair<const char*, LineEnd>> cases{
        {"CRLF", LineEnd::CrLf}, {"crlf", LineEnd::CrLf}, {"LF", LineEnd::Lf},
        {"lf", LineEnd::Lf},     {"Cr", LineEnd::Cr},     {"NONE", LineEnd::None},
        {"none", LineEnd::None}, {"", LineEnd::CrLf},     {"CR LF", LineEnd::CrLf},
        {"LFX", LineEnd::CrLf},  {"C", LineEnd::CrLf},    {"\r\n", LineEnd::CrLf},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(ParseLineEnd(text), want) << '"' << text << '"';
    }
    // What is written reads back as the same choice.
    for (const LineEnd end : kLineEndChoices) {
        EXPECT_EQ(ParseLineEnd(LineEndName(end)), end) << LineEndName(end);
    }
}

TEST(LowBaudWarningTest, OncePerRulesObjectAndOnlyAt110And300) {
    CSendRules run;
    EXPECT_FALSE(run.TakeLowBaudWarning(600));
    EXPECT_FALSE(run.TakeLowBaudWarning(150)); // below 300, yet not one of the two
    EXPECT_FALSE(run.LowBaudWarned());
    const auto first = run.TakeLowBaudWarning(300);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater than "
                      "300bps.\r\n\r\nThis warning will not be repeated.");
    EXPECT_FALSE(run.TakeLowBaudWarning(300));
    EXPECT_FALSE(run.TakeLowBaudWarning(110));
    // The next run (a new window, a new object) warns again.
    CSendRules next;
    EXPECT_TRUE(next.TakeLowBaudWarning(110));
}

// SEND's whole sequence against the scripted board.
class FieldSendTest : public ::testing::Test {
protected:
    void Start(std::uint32_t baud) {
        FakePort port = OpenFakePort(baud);
        board = port.board;
        comm = std::move(port.comm);
        ASSERT_TRUE(port.opened);
        ops.showWarning = [this](const std::string& t) { board->Note("warn", t); };
        ops.txLamp = [this](int on) { board->Note(on != 0 ? "lamp 1" : "lamp 0"); };
        ops.writeBackHex = [this](const std::string& t) { board->Note("writeback", t); };
        ops.echo = [this](const std::string& t) { board->Note("echo", t); };
    }

    std::string Text(const std::string& what) const {
        const auto events = board->Events();
        const auto it = std::find_if(events.begin(), events.end(),
                                     [&](const BoardEvent& e) { return e.what == what; });
        return it == events.end() ? "(none)" : it->text;
    }

    FakeBoard* board = nullptr;
    std::unique_ptr<CMyComm> comm;
    FieldSendOps ops;
    CSendRules rules;
};

TEST_F(FieldSendTest, WarningPaddingAndEchoKeepTheirPlaces) {
    Start(300);
    rules.Send(*comm, {"ABC", "", 1, 0, 1}, ops);
    const std::vector<std::string> expected{"warn",    "lamp 1", "rts 0", "writeback", "write",
                                            "txempty", "echo",   "rts 1", "lamp 0"};
    EXPECT_EQ(board->Names(), expected);
    EXPECT_EQ(Text("writeback"), "AB0C");
    EXPECT_EQ(Text("echo"), "AB 0C ");
    EXPECT_EQ(board->OnAir(), (Bytes{0xAB, 0x0C}));

    // The second send at the same low rate: no warning, no write-back, no echo.
    board->ClearEvents();
    rules.Send(*comm, {"4869", "Hi", 1, 0, 0}, ops);
    const std::vector<std::string> quiet{"lamp 1", "rts 0", "write", "txempty", "rts 1", "lamp 0"};
    EXPECT_EQ(board->Names(), quiet);
}

TEST_F(FieldSendTest, EmptyHexFieldDoesNothingNotEvenWarn) {
    Start(300);
    rules.Send(*comm, {"", "Hi", 0, 1, 1}, ops);
    EXPECT_TRUE(board->Events().empty());
    EXPECT_FALSE(rules.LowBaudWarned());
    EXPECT_EQ(comm->m_bRts, 1);
}

// The longest message a frame carries goes whole; one byte more is refused
// before the board is keyed, and said, whichever field it came from.
TEST_F(FieldSendTest, AMessageLongerThanAFrameIsRefusedNotCut) {
    struct Case {
        std::size_t hexBytes;
        int hexFocus;
        bool sent;
    };
    for (const Case c :
         {Case{255, 1, true}, Case{256, 1, false}, Case{253, 0, true}, Case{254, 0, false}}) {
        Start(9600);
        const std::string hex(c.hexBytes * 2, '4');
        const TurnaroundResult result = rules.Send(*comm, {hex, "", c.hexFocus, 1, 1}, ops);
        const std::size_t data = c.hexBytes + (c.hexFocus != 0 ? 0 : 2);
        if (c.sent) {
            EXPECT_FALSE(result.tooLong) << data;
            const Bytes air = board->OnAir();
            ASSERT_EQ(air.size(), FrameLength(data, 9600)) << data;
            EXPECT_EQ(air[8], data) << data;
        } else {
            EXPECT_TRUE(result.tooLong) << data;
            EXPECT_EQ(board->Names(), (std::vector<std::string>{"warn"})) << data;
            EXPECT_NE(Text("warn").find(std::to_string(data)), std::string::npos) << Text("warn");
            EXPECT_EQ(comm->m_bRts, 1);
        }
    }
}

// "Hi" typed in the text field, framed at 9600 baud, for each line end.
struct WireCase {
    LineEnd lineEnd;
    Bytes data; // the frame's data bytes
    const char* echo;
};

class LineEndWireTest : public FieldSendTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(LineEndWireTest, TheFrameCarriesTheChosenLineEnd) {
    const WireCase& c = GetParam();
    Start(9600);
    rules.m_lineEnd = c.lineEnd;
    rules.Send(*comm, {"4869", "Hi", 0, 1, 1}, ops);
    Bytes frame{0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA};
    frame.push_back(static_cast<std::uint8_t>(c.data.size()));
    frame.push_back(static_cast<std::uint8_t>(~c.data.size()));
    for (const std::uint8_t b : c.data) {
        frame.push_back(b);
        frame.push_back(static_cast<std::uint8_t>(~b));
    }
    EXPECT_EQ(board->OnAir(), frame);
    EXPECT_EQ(Text("echo"), c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, LineEndWireTest,
    ::testing::Values(WireCase{LineEnd::CrLf, {0x48, 0x69, 0x0D, 0x0A}, "Hi\r\n"},
                      WireCase{LineEnd::Lf, {0x48, 0x69, 0x0A}, "Hi\n"},
                      WireCase{LineEnd::Cr, {0x48, 0x69, 0x0D}, "Hi\r"},
                      WireCase{LineEnd::None, {0x48, 0x69}, "Hi"}),
    [](const auto& tp) { return std::string(LineEndName(tp.param.lineEnd)); });

} // namespace
