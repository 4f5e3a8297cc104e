#include "logmodel/EchoMark.h"

EchoLines PlaceEcho(std::string_view echo, LogEnd end, std::string_view stamp) {
    EchoLines lines;
    if (echo.empty()) {
        return lines;
    }
    if (!end.atLineStart) {
        // A LF right after a CR would only finish that line end (possible
        // once the log was edited by hand): then it takes two.
        lines.lineBreak = end.crPending ? "\n\n" : "\n";
    }
    lines.echo = stamp.empty() ? std::string(echo) : StampLines(echo, {}, stamp);
    if (const char last = lines.echo.back(); last != '\n' && last != '\r') {
        lines.echo += '\n';
    }
    return lines;
}

std::string EchoMarker::Mark(std::string_view text, bool echo) {
    std::string out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size() + (echo ? kEchoPrefix.size() + 1 : 2));
    if (echo != m_lastEcho && !m_atLineStart) {
        // Sent and heard never share a line (the log keeps them apart; this
        // holds when it was edited by hand too).
        out.push_back('\n');
        m_atLineStart = true;
    }
    m_lastEcho = echo;
    if (echo) {
        for (const char c : text) {
            if (m_atLineStart) {
                out.append(kEchoPrefix);
            }
            out.push_back(c);
            m_atLineStart = c == '\n';
        }
        return out;
    }
    // The escape: "TX>" then backslashes (kEchoPrefix but its last
    // character), and one more backslash before the space that follows.
    const std::string_view word = kEchoPrefix.substr(0, kEchoPrefix.size() - 1);
    for (const char c : text) {
        if (m_atLineStart) {
            m_matched = 0;
            m_atLineStart = false;
        }
        if (c == '\n') {
            m_atLineStart = true;
        } else if (m_matched < word.size()) {
            m_matched = c == word[m_matched] ? static_cast<std::uint8_t>(m_matched + 1) : kSettled;
        } else if (m_matched == word.size() && c != '\\') {
            if (c == kEchoPrefix.back()) {
                out.push_back('\\');
            }
            m_matched = kSettled;
        }
        out.push_back(c);
    }
    return out;
}

std::string MarkedLogText(const LogModel& log) {
    EchoMarker marker;
    std::string out;
    std::size_t at = 0;
    for (const auto& [from, to] : log.EchoRanges()) {
        out += marker.Mark(log.Text(at, from), false);
        out += marker.Mark(log.Text(from, to), true);
        at = to;
    }
    out += marker.Mark(log.Text(at, log.Length()), false);
    return out;
}
