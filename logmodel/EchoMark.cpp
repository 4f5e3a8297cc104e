#include "logmodel/EchoMark.h"

std::string CEchoMarker::Mark(std::string_view text, bool echo) {
    std::string out;
    if (text.empty()) {
        return out;
    }
    out.reserve(text.size() + (echo ? kEchoPrefix.size() + 1 : 1));
    if (echo != m_lastEcho && !m_atLineStart) {
        out.push_back('\n'); // sent and heard never share a line
        m_atLineStart = true;
    }
    m_lastEcho = echo;
    if (!echo) {
        out.append(text);
        m_atLineStart = text.back() == '\n';
        return out;
    }
    for (const char c : text) {
        if (m_atLineStart) {
            out.append(kEchoPrefix);
        }
        out.push_back(c);
        m_atLineStart = c == '\n';
    }
    return out;
}

std::string MarkedLogText(const CLogModel& log) {
    CEchoMarker marker;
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
