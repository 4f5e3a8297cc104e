// The port kind table: which kind a name is, and the port object that each
// open makes of the kind its device's name says.

#include "PostLog.h"
#include "Ser2net.h"
#include "tests/support/PtyPair.h"

#include "serial/CommPort.h"
#include "serial/PortError.h"
#include "serial/PortKind.h"
#include "serial/RemoteAddress.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

TEST(PortKind, TheSchemeDecidesInAnyLetterCase) {
    const PortKind& device = PortKindOf("/dev/ttyUSB0");
    const PortKind& network = PortKindOf("rfc2217://lab:7000");
    ASSERT_NE(&device, &network);
    struct Case {
        const char* name;
        const PortKind* kind;
    };
    const Case cases[] = {
        {"/dev/ttyUSB0", &device},
        {"COM1", &device},
        {"ttyUSB0", &device},
        {"", &device},
        {"rfc2217:/lab:7000", &device},
        {"rfc2217", &device},
        {"telnet://lab:7000", &device},
        {" rfc2217://lab:7000", &device},
        {"/dev/rfc2217://lab:7000", &device},
        {"rfc2217://lab:7000", &network},
        {"RFC2217://lab:7000", &network},
        {"Rfc2217://", &network},    // malformed, but meant as an address
        {"rfc2217://lab", &network}, // the same
    };
    for (const Case& c : cases) {
        EXPECT_EQ(&PortKindOf(c.name), c.kind) << c.name;
    }

    // What the rest of the program asks of each.
    EXPECT_FALSE(device.HasScheme());
    EXPECT_FALSE(device.opensInBackground);
    EXPECT_TRUE(device.hasDeviceIdentity);
    EXPECT_TRUE(device.mayBeSystemConsole);
    EXPECT_EQ(device.nameError("no/such/thing"), "");
    EXPECT_TRUE(network.HasScheme());
    EXPECT_EQ(network.scheme, kRemoteScheme);
    EXPECT_TRUE(network.opensInBackground);
    EXPECT_FALSE(network.hasDeviceIdentity);
    EXPECT_FALSE(network.mayBeSystemConsole);
    EXPECT_EQ(network.nameError("rfc2217://lab:7000"), "");
    EXPECT_NE(network.nameError("rfc2217://lab").find("port number is missing"), std::string::npos);

    // The same error reads as each kind words it.
    EXPECT_EQ(device.errorReason("/dev/ttyUSB0", kErrDeviceRemoved, PortErrorReader::Console),
              PortErrorReason(kErrDeviceRemoved));
    EXPECT_NE(network.errorReason("rfc2217://lab:7000", kErrDeviceRemoved, PortErrorReader::Console)
                  .find("connection lost"),
              std::string::npos);
    EXPECT_EQ(network.errorReason("rfc2217://lab:7000", EACCES, PortErrorReader::CommandLine),
              PortErrorReason(EACCES, PortErrorReader::CommandLine));
}

// The console's one port object opens a device, then a network port, then
// the device again: each open makes the port its device's kind calls for,
// which answers every call until the next open.
TEST(PortKind, EachOpenMakesThePortOfItsDevicesKind) {
    testsupport::PtyPair board{{.raw = true}};
    testsupport::PtyPair served{{.raw = true}};
    Ser2net server;
    std::string why;
    if (!server.Start(served.SlavePath(), 9600, why)) {
        GTEST_SKIP() << why;
    }
    struct stat st {};
    ASSERT_EQ(::stat(board.SlavePath().c_str(), &st), 0);

    const auto port = MakeCommPort();
    const auto carries = [&](const testsupport::PtyPair& pty) {
        const std::uint8_t byte = 0x5A;
        EXPECT_EQ(port->Write(&byte, 1), 1U);
        std::uint8_t got = 0;
        return Eventually([&] { return ::read(pty.Master(), &got, 1) == 1 && got == byte; },
                          5000ms);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(port->Open(board.SlavePath()), 0);
        EXPECT_EQ(port->DeviceNumber(), st.st_rdev);
        EXPECT_FALSE(port->SetRts(true)); // a pty has no modem lines
        EXPECT_TRUE(carries(board));
        // Busy while open, whatever the next name's kind.
        EXPECT_EQ(port->Open(server.Url()), EBUSY);
        port->Close();

        const int error = port->Open(server.Url());
        ASSERT_EQ(error, 0) << PortErrorReason(error);
        EXPECT_EQ(port->DeviceNumber(), 0U);
        EXPECT_TRUE(port->SetRts(true)); // ser2net's device has them
        EXPECT_TRUE(carries(served));
        port->Close();
    }
}

} // namespace
