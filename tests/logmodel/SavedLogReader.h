#pragma once
// Reads a saved log or a capture back as the README describes its format,
// written here from that description and not from the writer: a line
// starting with "TX> " was sent, one starting with "TX>", one or more
// backslashes and a space was heard and has one backslash too many, any other
// line was heard as it is. Also the log's own lines, each sent or heard, to
// compare with.

#include "logmodel/LogModel.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

struct SavedLine {
    bool sent = false;
    std::string text;
    bool operator==(const SavedLine&) const = default;
};
inline void PrintTo(const SavedLine& line, std::ostream* os) {
    *os << (line.sent ? "sent \"" : "heard \"") << line.text << '"';
}

// The lines of `text` ('\n' ends a line; text after the last one is a line too).
inline std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

inline std::vector<SavedLine> ReadSavedLog(std::string_view file) {
    std::vector<SavedLine> out;
    for (const std::string_view line : SplitLines(file)) {
        if (line.starts_with("TX> ")) {
            out.push_back({true, std::string(line.substr(4))});
            continue;
        }
        std::string heard(line);
        if (line.starts_with("TX>\\")) {
            const std::size_t after = line.find_first_not_of('\\', 3);
            if (after != std::string_view::npos && line[after] == ' ') {
                heard.erase(3, 1);
            }
        }
        out.push_back({false, std::move(heard)});
    }
    return out;
}

// The log's lines as it shows them ('\n' ends a line, not wrapping), each
// sent when its first character (or its line end) is echoed text.
inline std::vector<SavedLine> LogLines(const LogModel& log) {
    std::vector<SavedLine> out;
    std::size_t start = 0;
    for (const std::string_view line : SplitLines(log.Text())) {
        out.push_back({!log.EchoIn(start, start + 1).empty(), std::string(line)});
        start += line.size() + 1;
    }
    return out;
}
