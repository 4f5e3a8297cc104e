// The Telnet/COM-PORT client as byte logic: negotiation against the greeting
// ser2net sends, data in both directions with 0xFF escaped, acknowledgements,
// and servers that misbehave.
#include "serial/TelnetComPort.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

struct Feed {
    ComPortSession session;
    Bytes data;
    Bytes out;
    void operator()(const Bytes& in) { session.Receive(in, data, out); }
};

// What ser2net 4.3 greets with, and what it sends once COM-PORT is agreed.
const Bytes kGreeting{
    IAC, WILL, kSuppressGoAhead, IAC, DO,   kSuppressGoAhead, IAC, WILL, kEcho,   IAC, DONT, kEcho,
    IAC, DO,   kBinary,          IAC, WILL, kBinary,          IAC, DO,   kComPort};

TEST(TelnetComPort, AgreesWithTheServersGreetingAndRefusesEcho) {
    Feed f;
    Bytes start;
    f.session.Start(start);
    EXPECT_EQ(start, (Bytes{IAC, WILL, kComPort, IAC, WILL, kBinary, IAC, DO, kBinary}));
    f(kGreeting);
    EXPECT_TRUE(f.session.Ready());
    EXPECT_TRUE(f.data.empty());
    // SGA accepted both ways, echo refused; the answers to our own requests
    // (binary, COM-PORT) and the DONT for an option that is off get none.
    EXPECT_EQ(f.out,
              (Bytes{IAC, DO, kSuppressGoAhead, IAC, WILL, kSuppressGoAhead, IAC, DONT, kEcho}));
    // The same greeting again changes nothing and is not answered.
    f.out.clear();
    f(Bytes{IAC, WILL, kSuppressGoAhead, IAC, DO, kBinary, IAC, DO, kComPort});
    EXPECT_TRUE(f.out.empty());
}

TEST(TelnetComPort, RefusesUnknownOptionsAndNotReadyWithoutBinary) {
    Feed f;
    Bytes start;
    f.session.Start(start);
    f(Bytes{IAC, DO, 24, IAC, WILL, 31, IAC, DO, kComPort, IAC, WONT, kBinary, IAC, DO, kBinary});
    EXPECT_EQ(f.out, (Bytes{IAC, WONT, 24, IAC, DONT, 31}));
    EXPECT_FALSE(f.session.Ready());
    EXPECT_TRUE(f.session.Refused());
}

TEST(TelnetComPort, EndlessOptionFlipsAreCutOff) {
    Feed f;
    Bytes start;
    f.session.Start(start);
    Bytes flips;
    for (int i = 0; i < 1000; ++i) {
        flips.insert(flips.end(), {IAC, WILL, kSuppressGoAhead, IAC, WONT, kSuppressGoAhead});
    }
    f(flips);
    EXPECT_TRUE(f.session.Failed());
    EXPECT_LE(f.out.size(), 3 * kMaxNegotiations);
    // Refusals count too: a server repeating an unwanted offer gets no endless answers.
    Feed g;
    Bytes offers;
    for (int i = 0; i < 1000; ++i) {
        offers.insert(offers.end(), {IAC, DO, 99});
    }
    g(offers);
    EXPECT_TRUE(g.session.Failed());
    EXPECT_LE(g.out.size(), 3 * kMaxNegotiations);
}

TEST(TelnetComPort, EveryByteValuePassesBothWays) {
    Bytes all(256);
    std::iota(all.begin(), all.end(), 0);
    Bytes wire;
    AppendEscaped(all, wire);
    EXPECT_EQ(wire.size(), 257U);
    // Split at every point, so an IAC pair across two reads is covered.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        Feed f;
        f(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut)));
        f(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end()));
        ASSERT_EQ(f.data, all) << "cut at " << cut;
    }
}

TEST(TelnetComPort, RecordsAcknowledgementsAndNotices) {
    Feed f;
    const auto rate = RateBytes(115200);
    Bytes in{IAC,     SB,  kComPort, kServerOffset + kSetBaudRate, rate[0], rate[1], rate[2],
             rate[3], IAC, SE};
    in.insert(in.end(), {IAC, SB, kComPort, kServerOffset + kSetControl, kControlRtsOn, IAC, SE});
    in.insert(in.end(), {'a', IAC, 241 /* NOP */, 'b'});
    in.insert(in.end(), {IAC, SB, kComPort, kServerOffset + kNotifyModemState, 0xbb, IAC, SE});
    in.insert(in.end(), {IAC, SB, kComPort, kServerOffset + kNotifyLineState, 0x60, IAC, SE});
    // A value of 0xFF arrives doubled inside the subnegotiation.
    in.insert(in.end(), {IAC, SB, kComPort, kServerOffset + kSetDataSize, IAC, IAC, IAC, SE});
    f(in);
    EXPECT_EQ(f.data, (Bytes{'a', 'b'}));
    EXPECT_EQ(f.session.AckCount(kSetBaudRate), 1U);
    EXPECT_EQ(f.session.AckValue(kSetBaudRate), 115200U);
    EXPECT_EQ(f.session.AckCount(kSetControl), 1U);
    EXPECT_EQ(f.session.AckValue(kSetControl), kControlRtsOn);
    EXPECT_EQ(f.session.ModemState(), 0xbb);
    EXPECT_EQ(f.session.LineStateCount(), 1U);
    EXPECT_EQ(f.session.LineState(), 0x60);
    EXPECT_EQ(f.session.AckValue(kSetDataSize), 0xFFU);
    EXPECT_EQ(f.session.AckCount(kNotifyModemState), 0U); // notices are no acknowledgements
    EXPECT_FALSE(f.session.Failed());
}

TEST(TelnetComPort, BrokenSubnegotiations) {
    // A command inside a subnegotiation ends it unfinished; data goes on.
    Feed f;
    f(Bytes{IAC, SB, kComPort, kServerOffset + kSetControl, 11, IAC, WILL, 99, 'x'});
    EXPECT_EQ(f.session.AckCount(kSetControl), 0U);
    EXPECT_EQ(f.out, (Bytes{IAC, DONT, 99}));
    EXPECT_EQ(f.data, (Bytes{'x'}));
    // Other options' subnegotiations and short ones are passed over.
    Feed g;
    g(Bytes{IAC, SB, 24, 1, IAC, SE, IAC, SB, IAC, SE, IAC, SB, kComPort, IAC, SE, 'y'});
    EXPECT_EQ(g.data, (Bytes{'y'}));
    EXPECT_FALSE(g.session.Failed());
    // An overlong one is a protocol error, and nothing more is taken.
    Feed h;
    Bytes huge{IAC, SB, kComPort, kServerOffset + kSetBaudRate};
    huge.insert(huge.end(), 100000, 7);
    h(huge);
    EXPECT_TRUE(h.session.Failed());
    h(Bytes{'z'});
    EXPECT_TRUE(h.data.empty());
}

TEST(TelnetComPort, CommandsEscapeTheirValues) {
    Bytes out;
    AppendComCommand(kSetBaudRate, RateBytes(0x01FF02FF), out);
    EXPECT_EQ(out,
              (Bytes{IAC, SB, kComPort, kSetBaudRate, 0x01, IAC, IAC, 0x02, IAC, IAC, IAC, SE}));
}

} // namespace
