#pragma once
// The running number a repeat send can carry, so that the console at the
// other end (and the operator) sees which messages did not arrive: a text
// message ends in a space and four digits before its line end ("ping 0042\r\n"),
// a hex message in two bytes, big-endian. The first message of a repeat is 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The profile's switch for it, in section [Repeat]: 1 makes repeats carry a
// number and has what arrives checked for gaps.
inline constexpr std::string_view kRepeatSection = "Repeat";
inline constexpr std::string_view kRunningNumberKey = "RunningNumber";

// Numbers wrap: 9999 is followed by 0000 in text, 65535 by 0 in hex.
inline constexpr std::uint32_t kTextNumberModulus = 10000;
inline constexpr std::uint32_t kHexNumberModulus = 65536;

// `text` and " NNNN", the number modulo 10000 in four digits.
std::string WithRunningNumber(std::string_view text, std::uint32_t number);
// The number modulo 65536 appended to `bytes` as two bytes, high byte first.
void AppendRunningNumber(std::vector<std::uint8_t>& bytes, std::uint32_t number);

// The number a line carries: its last five characters (line end already
// taken off) a space and four digits.
std::optional<std::uint32_t> TextRunningNumber(std::string_view line);

// Counts the messages missing from the running numbers of what arrives.
// A number one past the last is in order, the same number again a duplicate
// (not counted), a number up to half the range ahead leaves a gap of the
// numbers between, and anything else (a 1 not after 0, a number behind) is
// taken as a new run starting there.
class RunningNumberGaps {
public:
    // Received text as it comes, cut anywhere: lines are put together, and
    // a line ending in " NNNN" before its CR or LF carries a number.
    void SeeText(std::string_view text);
    // One received frame's payload: a numbered text line (with or without its
    // line end) counts as text, else its last two bytes are the number of a
    // hex message. Payloads shorter than two bytes carry none.
    void SeeFrame(std::span<const std::uint8_t> payload);

    std::uint64_t Missing() const { return m_missing; }
    // A number has arrived since the start or the last Reset.
    bool Seen() const { return m_text.last || m_hex.last; }
    void Reset();

private:
    struct Sequence {
        std::optional<std::uint32_t> last;
    };
    void Count(Sequence& sequence, std::uint32_t number, std::uint32_t modulus);
    void EndLine();

    Sequence m_text;
    Sequence m_hex;
    std::uint64_t m_missing = 0;
    // The end of the line being received: no more than a number's five
    // characters are ever needed.
    std::string m_lineTail;
};
