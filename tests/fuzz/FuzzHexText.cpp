// The hex text conversions on arbitrary text: bytes to digits and back is the
// identity, the preview and the padding keep their sizes, and digit text of
// any kind (digits or not) decodes to half its length.
#include "FuzzSupport.h"
#include "link/HexText.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

char UpperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Text -> hex -> bytes gives the text's bytes back; the preview shows the
    // printable ones as they are.
    const std::string hex = TextToHex(text);
    Check(hex.size() == 2 * text.size());
    for (const char c : hex) {
        Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    }
    const auto bytes = HexToBytes(hex);
    Check(bytes.size() == text.size());
    const std::string preview = HexToPreview(hex);
    Check(preview.size() == text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        Check(bytes[i] == b);
        Check(preview[i] == (b >= 0x20 && b <= 0x7E ? text[i] : '*'));
    }
    Check(PadOddHex(hex) == hex);

    // The same input as typed digits: anything decodes, to half its length
    // (an odd last digit is ignored, or padded to its own byte).
    Check(HexToBytes(text).size() == text.size() / 2);
    Check(HexToPreview(text).size() == text.size() / 2);
    const std::string padded = PadOddHex(text);
    Check(padded.size() == text.size() + text.size() % 2);
    if (text.size() % 2 != 0) {
        Check(padded.substr(0, text.size() - 1) == text.substr(0, text.size() - 1));
        Check(padded[text.size() - 1] == '0' && padded.back() == text.back());
    }
    Check(HexToBytes(padded).size() == (text.size() + 1) / 2);

    // Real digits survive bytes -> digits unchanged but for their case.
    bool digits = text.size() % 2 == 0;
    for (const char c : text) {
        digits = digits && IsHexDigit(c);
    }
    if (digits) {
        const auto decoded = HexToBytes(text);
        const std::string again = TextToHex(
            std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
        std::string upper(text);
        for (char& c : upper) {
            c = UpperCase(c);
        }
        Check(again == upper);
    }
    return 0;
}
