#include "link/HexText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

TEST(HexText, EveryByteValueRoundTrips) {
    for (int v = 0; v < 256; ++v) {
        const std::string text(1, static_cast<char>(v));
        const std::string hex = TextToHex(text);
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", v);
        ASSERT_EQ(hex, expected) << "byte " << v;
        const auto bytes = HexToBytes(hex);
        ASSERT_EQ(bytes.size(), 1u);
        EXPECT_EQ(bytes[0], v);
        // Lower-case digits decode to the same byte.
        std::string lower = hex;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(HexToBytes(lower), bytes) << lower;
        // The preview shows printable ASCII as itself and everything else as '*'.
        const std::string preview = HexToPreview(hex);
        EXPECT_EQ(preview, (v >= 0x20 && v <= 0x7E) ? text : std::string("*")) << "byte " << v;
    }
}

TEST(HexText, TwentyCharactersFillTheFortyDigitField) {
    const std::string text(20, '\xE9');
    const std::string hex = TextToHex(text);
    EXPECT_EQ(hex.size(), 40u);
    EXPECT_EQ(hex.substr(0, 4), "E9E9");
    EXPECT_EQ(TextToHex(""), "");
    EXPECT_EQ(TextToHex("Hi"), "4869");
}

struct DigitCase {
    const char* hex;
    std::vector<std::uint8_t> bytes; // send rule
    const char* preview;             // preview rule
};

// The send and preview rules agree on real digits and differ on ':' to '@'.
TEST(HexText, DigitRules) {
    const DigitCase cases[] = {
        {"4a", {0x4A}, "J"},
        {"4A", {0x4A}, "J"},
        {"G0", {0x00}, "*"}, // 'G' is 16: 16*16 wraps to 0
        {":0", {0x30}, "*"}, // send: ':'-55 = 3 -> 0x30 '0'; preview: ':'-48 = 10 -> 0xA0
        {"@1", {0x91}, "*"}, // send: 9*16+1; preview: 16*16+1 wraps to 0x01
        {"3:", {0x33}, ":"}, // send: 3*16+3; preview: 3*16+10 = 0x3A ':'
        {"zz", {0x53}, "S"}, // 'Z' is 35 by both rules: 35*16+35 = 595 wraps to 0x53
        {"48690D0A", {0x48, 0x69, 0x0D, 0x0A}, "Hi**"},
        {"486", {0x48}, "H"}, // an odd last digit is ignored
        {"4", {}, ""},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexToBytes(c.hex), c.bytes) << c.hex;
        EXPECT_EQ(HexToPreview(c.hex), c.preview) << c.hex;
    }
}

TEST(HexText, PadOddHexInsertsZeroBeforeTheLastDigit) {
    const std::pair<const char*, const char*> cases[] = {
        {"ABC", "AB0C"}, {"7", "07"}, {"abc", "ab0c"}, {"", ""}, {"4869", "4869"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(PadOddHex(in), out) << in;
    }
}

} // namespace
