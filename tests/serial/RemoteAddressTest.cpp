// Network port names: what is an address, and what each malformed one is told.
#include "serial/RemoteAddress.h"
#include "serial/MyComm.h"
#include "serial/PortError.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below. The host decides which half counts: with a host, the parse must
// succeed and give exactly this host and port; without one, only the reason is checked.
struct AddressCase {
    const char* text;
    const char* host; // nullptr: refused
    // Not compared in refused rows, which put 0 here.
    std::uint16_t port;
    // Must be set whenever host is null, since it is passed straight to std::string::find;
    // accepted rows leave it null.
    const char* reason; // a piece of the refusal
};

TEST(RemoteAddress, ParsesOrRefusesWithAReason) {
    // The port rows sit on both sides of each limit: 1 and 65535 parse, 0 and 65536 do not.
    // Leading zeros, a sign, a space or anything after the digits is refused too, so 007000 is not
    // read as 7000. The scheme matches in either case, while the host keeps its own, as Board7
    // shows.
    const AddressCase cases[] = {
        {"rfc2217://lab-pi.local:7000", "lab-pi.local", 7000, nullptr},
        {"RFC2217://Board7:1", "Board7", 1, nullptr},
        {"rfc2217://192.168.1.20:65535", "192.168.1.20", 65535, nullptr},
        {"rfc2217://[::1]:2000", "::1", 2000, nullptr},
        {"rfc2217://[fe80::1:2]:3000", "fe80::1:2", 3000, nullptr},
        {"rfc2217://host", nullptr, 0, "port number is missing"},
        {"rfc2217://host:", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:0", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:65536", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:007000", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:+80", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:80x", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host:80/", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://host: 80", nullptr, 0, "from 1 to 65535"},
        {"rfc2217://:80", nullptr, 0, "host is missing"},
        {"rfc2217://my host:80", nullptr, 0, "not a valid host name"},
        {"rfc2217://-host:80", nullptr, 0, "not a valid host name"},
        {"rfc2217://a..b:80", nullptr, 0, "not a valid host name"},
        {"rfc2217://user@host:80", nullptr, 0, "user name"},
        {"rfc2217://999.1.1.1:80", nullptr, 0, "IPv4"},
        {"rfc2217://1.2.3:80", nullptr, 0, "IPv4"},
        {"rfc2217://::1:80", nullptr, 0, "in brackets"},
        {"rfc2217://[::1:80", nullptr, 0, "closing bracket"},
        {"rfc2217://[::1]", nullptr, 0, "port number is missing"},
        {"rfc2217://[::1]80", nullptr, 0, "port number is missing"},
        {"rfc2217://[nonsense]:80", nullptr, 0, "IPv6"},
        {"rfc2217://[]:80", nullptr, 0, "IPv6"},
        {"telnet://host:80", nullptr, 0, "not a network address"},
    };
    for (const AddressCase& c : cases) {
        // All rows share the same assertions, so the trace is what names the failing address.
        SCOPED_TRACE(c.text);
        const auto parsed = ParseRemoteAddress(c.text);
        if (c.host != nullptr) {
            // Stops before std::get could throw on the wrong alternative. The streamed refusal is
            // evaluated only on failure, so it is not touched when an address was parsed.
            ASSERT_TRUE(std::holds_alternative<RemoteAddress>(parsed))
                << std::get<std::string>(parsed);
            // IPv6 hosts are expected without their brackets: [::1] gives ::1. The outer
            // parentheses keep the comma inside the braces from splitting the macro's arguments.
            EXPECT_EQ(std::get<RemoteAddress>(parsed), (RemoteAddress{c.host, c.port}));
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
            EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos)
                << std::get<std::string>(parsed);
        }
    }
    // A DNS label holds at most 63 characters: these 64 are refused, and substr(1) below leaves
    // 63, which parse.
    const std::string longLabel(64, 'a');
    EXPECT_TRUE(
        std::holds_alternative<std::string>(ParseRemoteAddress("rfc2217://" + longLabel + ":80")));
    EXPECT_TRUE(std::holds_alternative<RemoteAddress>(
        ParseRemoteAddress("rfc2217://" + longLabel.substr(1) + ":80")));
}

// A network address stands where a device path does and is never taken for
// a name under /dev; a malformed one is kept as written, for Open to refuse.
TEST(RemoteAddress, StandsWhereADevicePathStands) {
    const std::map<std::string, std::string> map{{"BOARD", "rfc2217://lab:7000"},
                                                 {"BAD", "rfc2217://lab"}};
    EXPECT_EQ(ResolvePortDevice(map, "BOARD"), "rfc2217://lab:7000");
    // The lookup ignores case, so board finds the BOARD entry.
    EXPECT_EQ(ResolvePortDevice(map, "board"), "rfc2217://lab:7000");
    EXPECT_EQ(ResolvePortDevice(map, "BAD"), "rfc2217://lab");
    // With nothing in the map, an address given directly as the port name comes back unchanged.
    EXPECT_EQ(ResolvePortDevice({}, "rfc2217://[::1]:7000"), "rfc2217://[::1]:7000");
    EXPECT_EQ(DevicePath("rfc2217://lab:7000"), "rfc2217://lab:7000");
    // The contrast to the line above: a bare name does get the /dev/ prefix.
    EXPECT_EQ(DevicePath("ttyUSB0"), "/dev/ttyUSB0");
}

TEST(RemoteAddress, ErrorLinesSayWhatIsWrong) {
    EXPECT_NE(PortErrorLine("BOARD", "rfc2217://lab", kErrBadRemoteAddress)
                  .find("port number is missing"),
              std::string::npos);
    // The same error code is worded by the kind of device: a lost connection for a network
    // address, a removed device for the local path below.
    EXPECT_NE(
        PortErrorLine("BOARD", "rfc2217://lab:7000", kErrDeviceRemoved).find("connection lost"),
        std::string::npos);
    EXPECT_NE(PortErrorLine("BOARD", "/dev/ttyUSB0", kErrDeviceRemoved).find("device removed"),
              std::string::npos);
    // A server that took the connection and answered too slowly is not said
    // to lack a serial port.
    EXPECT_EQ(PortErrorReason(kErrRemoteNoAnswer).rfind("no answer in time", 0), 0U);
    EXPECT_EQ(PortErrorReason(kErrRemoteNoAnswer).find("does not offer"), std::string::npos);
    // The port's own codes and plain errno values go through the same function, so both kinds are
    // checked.
    for (const int error :
         {kErrRemoteInUse, kErrHostNotFound, kErrNotRfc2217, ECONNREFUSED, EHOSTUNREACH, ETIMEDOUT,
          kErrRemoteNoAnswer, kErrConnecting, kErrNoControlLines}) {
        const std::string reason = PortErrorReason(error);
        EXPECT_NE(reason.find(" - "), std::string::npos) << reason; // a remedy follows
    }
}

} // namespace
