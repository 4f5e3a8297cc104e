// Runs only against a real serial port with a loopback plug (TX wired to RX),
// named by SONDREL_TEST_PORT, e.g. SONDREL_TEST_PORT=/dev/ttyUSB0.
// Skipped everywhere else, CI included.

#include "PostLog.h"

#include "link/FrameEncoder.h"
#include "serial/LineTermios.h"
#include "serial/MyComm.h"
#include "serial/Turnaround.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

namespace {

using namespace std::chrono_literals;

TEST(HardwareLoop, BytesComeBackAndTheTransmitterEmpties) {
    const char* port = std::getenv("SONDREL_TEST_PORT");
    if (port == nullptr || *port == '\0') {
        GTEST_SKIP() << "set SONDREL_TEST_PORT to a port with a loopback plug";
    }
    CMyComm comm;
    if (comm.ResolveDevice(port) == "/dev/ttyS0") {
        GTEST_SKIP() << "/dev/ttyS0 is the system console on the build machines";
    }
    PostLog posts;
    comm.SetPostFn(posts.Sink());
    comm.SetPortName(port);
    ASSERT_EQ(comm.Open(), 1) << "errno " << comm.m_nLastError;
    for (const std::uint32_t baud : {28800u, 14400u, 9600u}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(comm.SetBaudRate(baud), 1);
        EXPECT_EQ(comm.SetRts(1), 1); // a real port has modem lines

        std::vector<std::uint8_t> message(64);
        std::iota(message.begin(), message.end(), std::uint8_t{0x30});
        comm.m_bTxEmpty = 0;
        ASSERT_EQ(comm.Write(message.data(), message.size()), message.size());
        EXPECT_TRUE(Eventually([&] { return comm.m_bTxEmpty.load() == 1; }, 3000ms));

        std::vector<std::uint8_t> got;
        Eventually(
            [&] {
                std::uint8_t buffer[100];
                const std::size_t n = comm.Read(buffer, sizeof buffer);
                got.insert(got.end(), buffer, buffer + n);
                return got.size() >= message.size();
            },
            3000ms);
        EXPECT_EQ(got, message);
    }

    // A whole send: the frame comes back through the plug.
    comm.SetBaudRate(9600);
    const std::uint8_t hi[] = {'H', 'i', '\r', '\n'};
    const TurnaroundResult sent = SendThroughTurnaround(comm, hi, Framing::Framed);
    EXPECT_EQ(sent.written, BuildFrame(hi, 9600).size());
    EXPECT_TRUE(sent.txEmptyReported);
    EXPECT_FALSE(sent.cutShort);
    EXPECT_EQ(comm.m_bRts, 1);
    EXPECT_EQ(comm.m_bTxEmpty.load(), 1);
}

} // namespace
