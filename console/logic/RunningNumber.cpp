/*
 * Puts running numbers on outgoing messages and finds the gaps in those that arrive. SeeText joins
 * received pieces into lines that EndLine checks, while SeeFrame takes a whole payload at once;
 * both split off the number and pass it with its stem to Count. Count compares it with the last
 * number of the same stream and updates the totals and the list of gaps, which DescribeGap puts
 * into words one by one. Text and hex differ in modulus, so the kind goes along with every number.
 */
#include "console/logic/RunningNumber.h"

#include "link/FrameDecoder.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t kNumberChars = 5; // " NNNN"
// The longest line looked at for a number: longer than any message.
constexpr std::size_t kMaxLine = 512;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

std::string WithRunningNumber(std::string_view text, std::uint32_t number) {
    char digits[8];
    // The modulo keeps this at a space and four digits, which with the terminating null takes 6 of
    // the 8 bytes.
    std::snprintf(digits, sizeof digits, " %04u",
                  static_cast<unsigned>(number % kTextNumberModulus));
    std::string out(text);
    out += digits;
    return out;
}

void AppendRunningNumber(std::vector<std::uint8_t>& bytes, std::uint32_t number) {
    // For example, 300 is appended as 01 2C.
    const std::uint32_t n = number % kHexNumberModulus;
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

std::optional<std::uint32_t> TextRunningNumber(std::string_view line) {
    if (line.size() < kNumberChars) {
        return std::nullopt;
    }
    // The space must stand exactly five from the end: "ping 0042" gives 42, but "ping 10042" has a
    // 1 there and carries no number. A line of just " 0042" passes, with an empty stem.
    const std::string_view tail = line.substr(line.size() - kNumberChars);
    if (tail[0] != ' ') {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (const char c : tail.substr(1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return number;
}

bool RunningNumberGaps::Seen() const {
    return std::ranges::any_of(m_streams, [](const auto& entry) { return entry.second.followed; });
}

void RunningNumberGaps::Count(bool hex, std::string_view stem, std::uint32_t number) {
    const std::uint32_t modulus = hex ? kHexNumberModulus : kTextNumberModulus;
    // The leading letter keeps a text stem and a hex stem of the same bytes apart as two streams.
    std::string key(1, hex ? 'h' : 't');
    key += stem;
    // Ticks once per number, so no two streams share a lastSeen and the oldest is unambiguous.
    ++m_clock;
    auto it = m_streams.find(key);
    if (it == m_streams.end()) {
        if (m_streams.size() >= kMaxStreams) {
            // Forget the stem seen longest ago (a followed one too: its
            // sender has long stopped).
            m_streams.erase(std::ranges::min_element(
                m_streams, {}, [](const auto& entry) { return entry.second.lastSeen; }));
        }
        m_streams.emplace(std::move(key),
                          Stream{.last = number, .followed = false, .lastSeen = m_clock});
        return;
    }
    Stream& s = it->second;
    s.lastSeen = m_clock;
    // Adding the modulus first keeps the unsigned subtraction from going below zero. In text, 2
    // after 9999 gives (2 + 10000 - 9999) % 10000 = 3, so in a followed stream 0000 and 0001 are
    // missing.
    const std::uint32_t ahead = (number + modulus - s.last) % modulus;
    // Tested ahead of the duplicate and gap checks, so a restart changes neither total, and a
    // followed stream stays followed. After 0, 1 is simply the next number and goes on below.
    if (number == 1 && s.last != 0) {
        // The sender started again (or a new run came under an old stem).
        s.last = number;
        return;
    }
    // The number that confirms a stream falls through and is judged like any other: 6 after 3
    // starts the following and at once counts 4 and 5 as missing.
    if (!s.followed) {
        if (ahead >= 1 && ahead <= kConfirmAhead) {
            s.followed = true;
        } else {
            s.last = number;
            return;
        }
    }
    if (ahead == 0) {
        ++m_duplicates;
        return;
    }
    // More than half the range ahead is read as behind: in text, 40 after 50 is 9990 ahead, adds
    // nothing to the missing, and becomes the new last number below.
    if (ahead <= modulus / 2 && ahead > 1) {
        m_missing += ahead - 1;
        // Named until they are taken; past that many at once only counted.
        constexpr std::size_t kMaxGapsHeld = 1000;
        if (m_gaps.size() < kMaxGapsHeld) {
            m_gaps.push_back({.stem = std::string(stem),
                              .hex = hex,
                              .first = (s.last + 1) % modulus,
                              .count = ahead - 1});
        }
    }
    s.last = number;
}

// SeeText stops adding at kMaxLine + 1 characters, so the size alone shows that a line was too
// long. What is held then lacks the line's real end, and no number is read from it.
void RunningNumberGaps::EndLine() {
    if (m_line.size() <= kMaxLine) {
        if (const auto number = TextRunningNumber(m_line)) {
            Count(false, std::string_view(m_line).substr(0, m_line.size() - kNumberChars), *number);
        }
    }
    m_line.clear();
}

void RunningNumberGaps::SeeText(std::string_view text) {
    for (const char c : text) {
        if (IsLineEnd(c)) {
            // The LF of a CR LF pair finds the line already empty and is passed over. A line
            // without its end stays in m_line for the next call.
            if (!m_line.empty()) {
                EndLine();
            }
            continue;
        }
        // A line longer than any message is no message: it is let go, and
        // only its length is kept track of.
        if (m_line.size() <= kMaxLine) {
            m_line += c;
        }
    }
}

void RunningNumberGaps::SeeFrame(std::span<const std::uint8_t> payload) {
    std::string_view line(reinterpret_cast<const char*>(payload.data()), payload.size());
    // Only the text reading drops line ends. The hex reading below uses the whole payload, since
    // 0D or 0A may be part of its number: 00 0A is 10.
    while (!line.empty() && IsLineEnd(line.back())) {
        line.remove_suffix(1);
    }
    if (const auto number = TextRunningNumber(line)) {
        Count(false, line.substr(0, line.size() - kNumberChars), *number);
        return;
    }
    if (payload.size() >= 2) {
        const auto high = payload[payload.size() - 2];
        const auto low = payload[payload.size() - 1];
        const std::string_view stem(reinterpret_cast<const char*>(payload.data()),
                                    payload.size() - 2);
        Count(true, stem, static_cast<std::uint32_t>(high) << 8 | low);
    }
}

// Also drops gaps not yet taken and a half-received line, so take the gaps first if they are still
// to be shown.
void RunningNumberGaps::Reset() {
    *this = RunningNumberGaps();
}

namespace {

std::string NumberText(std::uint32_t number, bool hex) {
    char digits[8];
    std::snprintf(digits, sizeof digits, hex ? "%04X" : "%04u", static_cast<unsigned>(number));
    return digits;
}

} // namespace

std::string DescribeGap(const RunningNumberGaps::Gap& gap) {
    const std::uint32_t modulus = gap.hex ? kHexNumberModulus : kTextNumberModulus;
    std::string text = "missing ";
    constexpr std::uint32_t kListed = 4; // named one by one up to this many
    if (gap.count <= kListed) {
        for (std::uint32_t k = 0; k < gap.count; ++k) {
            // Wraps as the numbers do: three missing from 9999 in text read "9999, 0000, 0001".
            text += (k == 0 ? "" : ", ") + NumberText((gap.first + k) % modulus, gap.hex);
        }
    } else {
        text += NumberText(gap.first, gap.hex) + " to " +
                NumberText((gap.first + gap.count - 1) % modulus, gap.hex) + " (" +
                std::to_string(gap.count) + ")";
    }
    text += " of ";
    if (gap.hex) {
        std::string bytes = RenderRaw(
            std::span(reinterpret_cast<const std::uint8_t*>(gap.stem.data()), gap.stem.size()),
            true);
        if (!bytes.empty()) {
            bytes.pop_back(); // the space after the last pair
        }
        text += "\"" + bytes + "\"";
    } else {
        text += "\"" + gap.stem + "\"";
    }
    return text;
}
