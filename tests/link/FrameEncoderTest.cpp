/*
 * Pins the frame layout against literal bytes: a run of 0x55 sized by the baud rate, FF AA AA, the
 * length and its complement, then each data byte followed by its complement.
 */
#include "link/FrameEncoder.h"
#include "link/HexText.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameEncoder, PreambleGrowsWithBaudRate) {
    // Every row fits 2 + baud / 3000 in whole numbers: 9600 gives 2 + 3 = 5, and 2999 and 3000
    // straddle the first step.
    const std::pair<std::uint32_t, unsigned> table[] = {
        {110, 2},     {300, 2},   {600, 2},   {1200, 2},   {2400, 2},       {4800, 3},
        {9600, 5},    {14400, 6}, {19200, 8}, {28800, 11}, {38400, 14},     {57600, 21},
        {115200, 40}, {0, 2},     {2999, 2},  {3000, 3},   {4000000, 1335},
    };
    for (const auto& [baud, n] : table) {
        EXPECT_EQ(PreambleLength(baud), n) << baud;
    }
}

TEST(FrameEncoder, HiAt9600ByteForByte) {
    const Bytes frame = BuildFrame(HexToBytes("48690D0A"), 9600);
    const Bytes expected = {0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x04,
                            0xFB, 0x48, 0xB7, 0x69, 0x96, 0x0D, 0xF2, 0x0A, 0xF5};
    EXPECT_EQ(frame, expected);
}

TEST(FrameEncoder, LayoutAndComplements) {
    const Bytes data = {0x00, 0xFF, 0xAA};
    const Bytes frame = BuildFrame(data, 115200);
    // Preamble, five header bytes, two per data byte; asserted because the indexing below relies
    // on it.
    ASSERT_EQ(frame.size(), 40u + 5u + 6u);
    for (unsigned i = 0; i < 40; ++i) {
        ASSERT_EQ(frame[i], 0x55);
    }
    const Bytes tail(frame.begin() + 40, frame.end());
    EXPECT_EQ(tail, (Bytes{0xFF, 0xAA, 0xAA, 0x03, 0xFC, 0x00, 0xFF, 0xFF, 0x00, 0xAA, 0x55}));

    const Bytes empty = BuildFrame({}, 300);
    EXPECT_EQ(empty, (Bytes{0x55, 0x55, 0xFF, 0xAA, 0xAA, 0x00, 0xFF}));
}

// A frame's length byte is always its body's length: up to 255 data bytes a
// frame is built, past that none is and the refusal names the length.
TEST(FrameEncoder, LengthLimit) {
    // 256, 260 and 511 would wrap to 0, 4 and 255 in a length byte.
    for (const std::size_t n : {0u, 1u, 254u, 255u, 256u, 260u, 511u, 1000u}) {
        const Bytes data(n, 0x11);
        const Bytes frame = BuildFrame(data, 300);
        if (n <= kMaxFrameData) {
            EXPECT_FALSE(FrameTooLong(n)) << n;
            ASSERT_EQ(frame.size(), FrameLength(n, 300)) << n;
            // At 300 baud two preamble bytes and FF AA AA come first, so the length sits at index
            // 5.
            EXPECT_EQ(frame[5], n) << n;
            EXPECT_EQ(frame[6], static_cast<std::uint8_t>(~n)) << n;
        } else {
            EXPECT_TRUE(frame.empty()) << n;
            // Asserted, since the next check dereferences the result.
            ASSERT_TRUE(FrameTooLong(n)) << n;
            EXPECT_NE(FrameTooLong(n)->find(std::to_string(n)), std::string::npos)
                << *FrameTooLong(n);
        }
    }
}

} // namespace
