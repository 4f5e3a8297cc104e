/*
 * Puts running numbers on outgoing messages and counts the numbers missing among received ones.
 * Text carries a space and four decimal digits, binary data two bytes with the high one first.
 * Received text streams and whole frames both end in Count, which keeps a separate sequence for
 * each form but one shared total of missing numbers.
 */
#include "console/RunningNumber.h"

#include <cstdio>

namespace {

constexpr std::size_t kNumberChars = 5; // " NNNN"

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

} // namespace

std::string WithRunningNumber(std::string_view text, std::uint32_t number) {
    char digits[8];
    std::snprintf(digits, sizeof digits, " %04u",
                  static_cast<unsigned>(number % kTextNumberModulus));
    std::string out(text);
    out += digits;
    return out;
}

void AppendRunningNumber(std::vector<std::uint8_t>& bytes, std::uint32_t number) {
    const std::uint32_t n = number % kHexNumberModulus;
    bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    bytes.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

// Takes exactly the last five characters, so "abc 0042" gives 42, while "abc 42" and "abc0042"
// give nothing.
std::optional<std::uint32_t> TextRunningNumber(std::string_view line) {
    if (line.size() < kNumberChars) {
        return std::nullopt;
    }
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

void RunningNumberGaps::Count(Sequence& sequence, std::uint32_t number, std::uint32_t modulus) {
    // A 1 after anything but 0 starts a new run and counts no gap; after 0 it is simply the next
    // number.
    if (sequence.last && !(number == 1 && *sequence.last != 0)) {
        // Adding the modulus first keeps the unsigned difference from going below zero across a
        // wrap. From 7 to 10 it is 3 ahead, so 2 are missing; more than half the modulus ahead is
        // taken as a late number and adds nothing.
        const std::uint32_t ahead = (number + modulus - *sequence.last) % modulus;
        if (ahead == 0) {
            return; // the same message again
        }
        if (ahead <= modulus / 2) {
            m_missing += ahead - 1;
        }
    }
    sequence.last = number;
}

void RunningNumberGaps::EndLine() {
    if (const auto number = TextRunningNumber(m_lineTail)) {
        Count(m_text, *number, kTextNumberModulus);
    }
    m_lineTail.clear();
}

// Only the last five characters of the open line are kept between calls, so a number split over
// two reads is still found. The empty tail makes CR LF end a line once.
void RunningNumberGaps::SeeText(std::string_view text) {
    for (const char c : text) {
        if (IsLineEnd(c)) {
            if (!m_lineTail.empty()) {
                EndLine();
            }
            continue;
        }
        if (m_lineTail.size() == kNumberChars) {
            m_lineTail.erase(0, 1);
        }
        m_lineTail += c;
    }
}

void RunningNumberGaps::SeeFrame(std::span<const std::uint8_t> payload) {
    std::string_view line(reinterpret_cast<const char*>(payload.data()), payload.size());
    while (!line.empty() && IsLineEnd(line.back())) {
        line.remove_suffix(1);
    }
    if (const auto number = TextRunningNumber(line)) {
        Count(m_text, *number, kTextNumberModulus);
        return;
    }
    // Without a text number, the last two bytes of the untrimmed payload are the number: 01 2C
    // gives 300.
    if (payload.size() >= 2) {
        const auto high = payload[payload.size() - 2];
        const auto low = payload[payload.size() - 1];
        Count(m_hex, static_cast<std::uint32_t>(high) << 8 | low, kHexNumberModulus);
    }
}

void RunningNumberGaps::Reset() {
    m_text = {};
    m_hex = {};
    m_missing = 0;
    m_lineTail.clear();
}
