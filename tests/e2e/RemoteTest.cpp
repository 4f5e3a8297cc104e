// A board on another computer: the console's window on board3, served by
// ser2net over RFC 2217, and another console's port object on board1, local.
// Messages go both ways, framed and raw, typed as text and as hex.

#include "AirConsole.h"
#include "Ser2net.h"

#include "console/logic/SendRules.h"
#include "serial/PortError.h"

#include <ostream>

namespace e2e {
namespace {

struct RemoteCase {
    const char* name;
    bool packet;
    bool hex;          // typed into the hex field (shown in hex), else text
    const char* typed; // what the operator types
    Bytes onAir;       // what goes on the air
    QString log;       // what the window's log shows when it arrives
};

void PrintTo(const RemoteCase& c, std::ostream* os) {
    *os << c.name;
}

const Bytes kRaw{0x41, 0xFF, 0x42, 0x0A, 0x00, 0x43, 0xE9};

const RemoteCase kRemoteCases[] = {
    {"FramedText", true, false, "Hi", FrameOf("Hi\r\n"), "Hi\n"},
    {"FramedHex", true, true, "48FF", BuildFrame(Bytes{0x48, 0xFF}, 9600), "48 B7 FF 00 "},
    {"RawText", false, false, "Yo", ToBytes("Yo\r\n"), "Yo\n"},
    {"RawHex", false, true, "41FF420A0043E9", kRaw, "41 FF 42 0A 00 43 E9 "},
};

class RemoteConsoleTest : public AirConsoleTest, public ::testing::WithParamInterface<RemoteCase> {
protected:
    // Board3's link served by ser2net (the test lets go of it first), and the
    // console's profile mapping COM1 to the served address.
    void StartRemoteConsole(std::uint32_t baud) {
        StartAir();
        m_board3.reset();
        std::string why;
        if (!m_server.Start(m_air->Links()[2], baud, why)) {
            GTEST_SKIP() << why;
        }
        {
            std::ofstream out(Profile::DefaultPath());
            out << "[Sondrel]\nCOM=COM1\nBAUD=" << baud << "\n[Ports]\nCOM1=" << m_server.Url()
                << "\n";
        }
        m_dlg = std::make_unique<CSondrelDlg>(theComm, m_rxState);
        m_dlg->Create();
        ASSERT_TRUE(Activate(*m_dlg));
        // A network port connects off the window's thread.
        for (int i = 0; i < 500 && !theComm.IsOpen() && m_boxes.empty(); ++i) {
            QTest::qWait(10);
        }
        ASSERT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
        ASSERT_TRUE(theComm.IsOpen()) << PortErrorReason(theComm.m_nLastError);
        ASSERT_EQ(theComm.m_strDevice, m_server.Url());
        EXPECT_TRUE(m_dlg->windowTitle().contains(QString::fromStdString(m_server.Url())));

        m_local.SetPortName(m_air->Links()[0]);
        ASSERT_EQ(m_local.Open(), 1) << PortErrorReason(m_local.m_nLastError);
        m_local.SetBaudRate(baud);
    }

    void TearDown() override {
        m_local.Close();
        AirConsoleTest::TearDown();
        m_server.Stop();
    }

    // What the local console's port has received, as its window would read it.
    Bytes LocalReceived(std::size_t want) {
        Bytes got;
        WaitUntil([&] {
            std::array<std::uint8_t, 100> buffer{};
            const std::size_t n = m_local.Read(buffer.data(), buffer.size());
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
            return got.size() >= want;
        });
        Settle(100);
        std::array<std::uint8_t, 100> buffer{};
        const std::size_t n = m_local.Read(buffer.data(), buffer.size());
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        return got;
    }

    Ser2net m_server;
    CMyComm m_local;
};

TEST_P(RemoteConsoleTest, MessagesGoBothWays) {
    const RemoteCase& c = GetParam();
    StartRemoteConsole(9600);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    if (!c.packet) {
        Click(IDC_PACKET);
    }
    if (c.hex) {
        Click(IDC_BINARY);
    }

    // From the window on the remote board to the local one, and to board2.
    if (c.hex) {
        TypeInto(m_dlg->HexField(), c.typed);
    } else {
        TypeInto(m_dlg->TextField(), c.typed);
    }
    ClickSend();
    EXPECT_EQ(Hex(LocalReceived(c.onAir.size())), Hex(c.onAir));
    EXPECT_EQ(Hex(m_board2->Read(c.onAir.size())), Hex(c.onAir));
    EXPECT_EQ(Log(), "");

    // From the local console to the window on the remote board.
    SendFields fields;
    fields.hexText = c.hex ? c.typed : Hex(ToBytes(c.typed));
    fields.hexText.erase(std::remove(fields.hexText.begin(), fields.hexText.end(), ' '),
                         fields.hexText.end());
    fields.hexFocus = c.hex;
    fields.packet = c.packet;
    const FieldMessage message = ComposeFieldMessage(fields, LineEnd::CrLf);
    SendThroughTurnaround(m_local, message.bytes, c.packet ? Framing::Framed : Framing::Raw, {});
    EXPECT_TRUE(WaitUntil([&] { return Log() == c.log; })) << Log().toStdString();
    Settle(100);
    EXPECT_EQ(Log(), c.log);
    EXPECT_TRUE(m_boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Messages, RemoteConsoleTest, ::testing::ValuesIn(kRemoteCases),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace e2e
