/*
 * Converts between text, hex digits and bytes. Both decoders walk the digits in pairs and join
 * them with Pair, but each has its own digit rule, so a preview can differ from the bytes sent
 * when the input holds characters that are not hex digits.
 */
#include "HexText.h"

namespace {

std::uint8_t Upper(char c) {
    auto b = static_cast<std::uint8_t>(c);
    return (b >= 'a' && b <= 'z') ? static_cast<std::uint8_t>(b - ('a' - 'A')) : b;
}

// Send rule: anything above '9' counts from 'A' = 10. Values wrap at 8 bits.
std::uint8_t SendDigit(char c) {
    const std::uint8_t u = Upper(c);
    // 'F' is 70 - 55 = 15; ':' gives 3 here but 10 in PreviewDigit.
    return static_cast<std::uint8_t>(u > '9' ? u - 55 : u - 48);
}

// Preview rule: anything from 'A' up counts from 'A' = 10. It differs from the
// send rule only for ':' to '@'.
std::uint8_t PreviewDigit(char c) {
    const std::uint8_t u = Upper(c);
    return static_cast<std::uint8_t>(u >= 'A' ? u - 55 : u - 48);
}

std::uint8_t Pair(std::uint8_t high, std::uint8_t low) {
    // A digit above 15 overflows and wraps: "G0" is 16 * 16 + 0 = 256, stored as 0.
    return static_cast<std::uint8_t>(high * 16 + low);
}

} // namespace

void AppendHexPair(std::string& out, std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
}

std::string TextToHex(std::string_view text) {
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        AppendHexPair(hex, static_cast<std::uint8_t>(c));
    }
    return hex;
}

std::string HexToPreview(std::string_view hex) {
    std::string text;
    text.reserve(hex.size() / 2);
    // Written as i + 1 because size() - 1 would wrap on empty input.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const std::uint8_t v = Pair(PreviewDigit(hex[i]), PreviewDigit(hex[i + 1]));
        text.push_back(v >= 0x20 && v <= 0x7E ? static_cast<char>(v) : '*');
    }
    return text;
}

std::string PadOddHex(std::string_view hex) {
    std::string out(hex);
    if (out.size() % 2 != 0) {
        // Without the '0', HexToBytes would drop the last digit.
        out.insert(out.size() - 1, 1, '0');
    }
    return out;
}

std::vector<std::uint8_t> HexToBytes(std::string_view hex) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(Pair(SendDigit(hex[i]), SendDigit(hex[i + 1])));
    }
    return bytes;
}
