#pragma once
// A log of frames sent over a faulty air, held against what the air says
// became of each frame (tools/air/FrameReport): every frame that arrived
// whole on a line of its own as it was sent, every damaged one on a line of
// its own that starts with the damaged mark, in the order sent, and nothing
// of the lost ones.

#include "link/FrameDecoder.h"
#include "link/HexText.h"
#include "tools/air/FrameReport.h"

#include <gtest/gtest.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace airtruth {

// A line of sondrel-air's report ("board1 board2 17 damaged 4630...") as a
// record; nothing for a remark or a line cut off.
inline std::optional<air::FrameRecord> ParseRecord(const std::string& line) {
    std::istringstream in(line);
    std::string receiver, sender, fate, data;
    air::FrameRecord r;
    if (!(in >> receiver >> sender >> r.frame >> fate) || !receiver.starts_with("board") ||
        !sender.starts_with("board")) {
        return std::nullopt;
    }
    in >> data;
    r.receiver = std::stoul(receiver.substr(5)) - 1;
    r.sender = std::stoul(sender.substr(5)) - 1;
    const air::FrameFate fates[] = {air::FrameFate::Whole, air::FrameFate::Damaged,
                                    air::FrameFate::Lost, air::FrameFate::Undetected};
    bool known = false;
    for (const air::FrameFate f : fates) {
        if (fate == air::FateName(f)) {
            r.fate = f;
            known = true;
        }
    }
    if (!known || data.size() % 2 != 0) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < data.size(); i += 2) {
        std::uint8_t b = 0;
        std::from_chars(data.data() + i, data.data() + i + 2, b, 16);
        r.data.push_back(b);
    }
    return r;
}

// The records of a report so far (a line still being written left out).
inline std::vector<air::FrameRecord> ReadReport(const std::string& path) {
    std::vector<air::FrameRecord> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (in.eof()) {
            break; // a line still being written
        }
        if (const auto record = ParseRecord(line)) {
            records.push_back(*record);
        }
    }
    return records;
}

inline air::FateCounts Tally(const std::vector<air::FrameRecord>& records) {
    air::FateCounts c;
    for (const air::FrameRecord& r : records) {
        switch (r.fate) {
        case air::FrameFate::Whole:
            ++c.whole;
            break;
        case air::FrameFate::Damaged:
            ++c.damaged;
            break;
        case air::FrameFate::Lost:
            ++c.lost;
            break;
        case air::FrameFate::Undetected:
            ++c.undetected;
            break;
        }
    }
    return c;
}

// A whole frame's line: in text display its data less the line end, in hex
// display its data and complement pairs.
inline std::string WholeLine(const std::vector<std::uint8_t>& data, bool hex) {
    std::string line;
    for (const std::uint8_t b : data) {
        if (hex) {
            AppendHexPair(line, b);
            line += ' ';
            AppendHexPair(line, static_cast<std::uint8_t>(~b));
            line += ' ';
        } else if (b != '\r' && b != '\n') {
            line += static_cast<char>(b);
        }
    }
    return line;
}

// The log's lines ('\n' ends them), each after `prefix` (a time stamp),
// against the records, in order.
inline ::testing::AssertionResult LogMatches(std::string_view log,
                                             const std::vector<air::FrameRecord>& records, bool hex,
                                             std::string_view prefix = {}) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size());
        lines.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    std::size_t line = 0;
    for (const air::FrameRecord& r : records) {
        if (r.fate == air::FrameFate::Lost) {
            continue;
        }
        const std::string what = "frame " + std::to_string(r.frame) + " (" + air::FateName(r.fate) +
                                 ") at line " + std::to_string(line + 1);
        if (line >= lines.size()) {
            return ::testing::AssertionFailure() << what << ": the log has ended";
        }
        std::string_view shown = lines[line++];
        if (!shown.starts_with(prefix)) {
            return ::testing::AssertionFailure() << what << ": " << shown;
        }
        shown.remove_prefix(prefix.size());
        const bool marked = shown.starts_with(kDamagedMark);
        if (r.fate == air::FrameFate::Damaged ? !marked : marked) {
            return ::testing::AssertionFailure() << what << ": " << shown;
        }
        if (r.fate == air::FrameFate::Whole && shown != WholeLine(r.data, hex)) {
            return ::testing::AssertionFailure() << what << ": " << shown;
        }
    }
    if (line != lines.size()) {
        return ::testing::AssertionFailure()
               << "the log goes on past the last frame: " << lines[line];
    }
    return ::testing::AssertionSuccess();
}

} // namespace airtruth
