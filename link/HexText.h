#pragma once
// Conversions between the operator's text, hexadecimal digit text and bytes.
// Text is bytes: one char is one byte value 0-255, whatever its sign.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The two upper-case digits of a byte ("%02X"), appended.
void AppendHexPair(std::string& out, std::uint8_t byte);

// Every byte as two upper-case digits ("Hi" -> "4869").
std::string TextToHex(std::string_view text);

// Digit pairs shown as characters: printable ASCII as itself, anything else as '*'.
// An odd last digit is ignored. Used to mirror the hex field into the text field.
std::string HexToPreview(std::string_view hex);

// An odd-length digit string gets a '0' before its last digit ("ABC" -> "AB0C").
std::string PadOddHex(std::string_view hex);

// Digit pairs to bytes. Characters that are not hex digits are decoded
// arithmetically, not rejected (the send rule); an odd last digit is ignored.
std::vector<std::uint8_t> HexToBytes(std::string_view hex);
