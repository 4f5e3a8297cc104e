#pragma once
// The running number a repeat send can carry, so that the console at the
// other end (and the operator) sees which messages did not arrive: a text
// message ends in a space and four digits before its line end ("ping 0042\r\n"),
// a hex message in two bytes, big-endian. The first message of a repeat is 1.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The profile's switch for it, in section [Repeat]: 1 makes repeats carry a
// number and has what arrives checked for gaps.
inline constexpr std::string_view kRepeatSection = "Repeat";
inline constexpr std::string_view kRunningNumberKey = "RunningNumber";

// The listener's own switch, in section [Log]: 1 has the running numbers
// in what arrives followed. Without it, [Repeat] RunningNumber decides.
inline constexpr std::string_view kNumberCheckKey = "RunningNumbers";

// A note of the console's own in the log (numbers found missing) starts
// its line with this.
inline constexpr std::string_view kNoteMark = "## ";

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

// Follows the running numbers in what arrives and counts the messages
// missing between them. A numbered stream is known by its message without
// the number (its stem: "ping" for "ping 0042", the bytes before the last two
// of a hex message), so streams of different messages are followed apart and
// traffic without numbers never counts: a stem counts only once one of its
// numbers has followed another closely (1 to kConfirmAhead ahead), which
// identical unnumbered messages (the same "number" each time), the pieces of
// a file (each its own stem) and ordinary text never do. In a followed
// stream a number one past the last is in order, the same number again is a
// duplicate (counted apart), a number up to half the range ahead leaves a gap
// of the numbers between, 1 (not after 0) is the sender starting again, and
// any other number behind is taken as a new run starting there. The first
// number seen of a stream starts it: what came before it is not known.
class RunningNumberGaps {
public:
    // A stem is followed once a number comes at most this far ahead of the
    // one before it.
    static constexpr std::uint32_t kConfirmAhead = 16;
    // Stems remembered at once; the least recently seen is forgotten first.
    static constexpr std::size_t kMaxStreams = 64;

    // Numbers missing in one place of one stream.
    struct Gap {
        std::string stem;        // as received (text) or the bytes (hex)
        bool hex = false;        // a two-byte number, else four digits
        std::uint32_t first = 0; // the first number missing
        std::uint32_t count = 0; // how many in a row from there (wrapping)
    };

    // Received text as it comes, cut anywhere: lines are put together, and
    // a line ending in " NNNN" before its CR or LF carries a number.
    void SeeText(std::string_view text);
    // One received frame's payload: a numbered text line (with or without its
    // line end) counts as text, else its last two bytes are the number of a
    // hex message. Payloads shorter than two bytes carry none.
    void SeeFrame(std::span<const std::uint8_t> payload);

    std::uint64_t Missing() const { return m_missing; }
    std::uint64_t Duplicates() const { return m_duplicates; }
    // The gaps found since the last call, in the order found.
    std::vector<Gap> TakeGaps() { return std::exchange(m_gaps, {}); }
    // A stream is being followed.
    bool Seen() const;
    void Reset();

private:
    struct Stream {
        std::uint32_t last = 0;
        bool followed = false;
        std::uint64_t lastSeen = 0; // when, in numbers seen
    };
    void Count(bool hex, std::string_view stem, std::uint32_t number);
    void EndLine();

    std::map<std::string, Stream, std::less<>> m_streams; // by kind and stem
    std::uint64_t m_clock = 0;
    std::uint64_t m_missing = 0;
    std::uint64_t m_duplicates = 0;
    std::vector<Gap> m_gaps;
    // The line being received, up to the longest a stem is kept.
    std::string m_line;
};

// How a gap reads in the log: "missing 0017, 0018 of \"ping\"", or for a long
// one "missing 0017 to 0042 (26) of \"ping\""; hex stems as hex bytes.
std::string DescribeGap(const RunningNumberGaps::Gap& gap);
