#include "logmodel/LogSearch.h"

#include "logmodel/LogModel.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeFold() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[static_cast<std::size_t>(c)] =
            static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return t;
}
constexpr std::array<unsigned char, 256> kFold = MakeFold();

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Where a byte of hex display begins or ends: the text's ends, a blank or a line end.
bool IsByteEdge(char c) {
    return c == ' ' || c == '\n';
}

// Whether the needle matches the text at `pos` (pos + needle fits).
bool SameAt(const char* text, const LogQuery& q, std::size_t pos) {
    const char* t = text + pos;
    const std::size_t n = q.needle.size();
    if (q.matchCase && !q.hex) {
        return std::memcmp(t, q.needle.data(), n) == 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (kFold[static_cast<unsigned char>(t[i])] !=
            kFold[static_cast<unsigned char>(q.needle[i])]) {
            return false;
        }
    }
    return true;
}

bool MatchesAtText(const char* text, std::size_t length, const LogQuery& q, std::size_t pos) {
    const std::size_t n = q.needle.size();
    if (n == 0 || pos > length || length - pos < n || !SameAt(text, q, pos)) {
        return false;
    }
    if (!q.hex) {
        return true;
    }
    // Whole bytes: a byte starts where the match starts, and one ends where
    // it ends (unless the query ends with a half byte).
    if (pos > 0 && !IsByteEdge(text[pos - 1])) {
        return false;
    }
    const bool halfByteAtEnd = n % 3 == 1;
    return halfByteAtEnd || pos + n == length || IsByteEdge(text[pos + n]);
}

} // namespace

std::optional<std::string> NormaliseHexQuery(std::string_view typed) {
    std::string digits;
    for (const char c : typed) {
        if (IsHexDigit(c)) {
            digits.push_back(static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c));
        } else if (c != ' ' && c != '\t') {
            return std::nullopt;
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 2 == 0) {
            out.push_back(' ');
        }
        out.push_back(digits[i]);
    }
    return out;
}

LogQuery MakeLogQuery(std::string_view typed, bool hexDisplay, bool matchCase) {
    if (hexDisplay) {
        if (auto hex = NormaliseHexQuery(typed)) {
            return {std::move(*hex), true, false};
        }
    }
    return {std::string(typed), false, matchCase};
}

bool MatchesAt(const CLogModel& log, const LogQuery& query, std::size_t pos) {
    return MatchesAtText(log.Text().data(), log.Length(), query, pos);
}

std::vector<LogMatch> MatchesIn(const CLogModel& log, const LogQuery& query, std::size_t from,
                                std::size_t to) {
    std::vector<LogMatch> out;
    const std::size_t n = query.needle.size();
    const std::size_t length = log.Length();
    if (n == 0 || n > length) {
        return out;
    }
    to = std::min(to, length);
    from = std::min(from, to);
    const char* text = log.Text().data();
    // Matches that start before `from` but reach into it count too.
    const std::size_t first = from >= n - 1 ? from - (n - 1) : 0;
    const std::size_t last = std::min(to, length - n); // the last start that fits
    for (std::size_t pos = first; pos <= last && pos < to; ++pos) {
        if (MatchesAtText(text, length, query, pos)) {
            out.push_back({pos, pos + n});
        }
    }
    return out;
}

CLogSearch::CLogSearch(LogQuery query, std::size_t start, bool forward)
    : m_query(std::move(query)), m_forward(forward), m_start(start), m_pos(start) {
    if (m_query.Empty()) {
        m_state = State::NotFound;
    }
}

CLogSearch::State CLogSearch::Step(const CLogModel& log, std::size_t budget) {
    if (m_state != State::Running) {
        return m_state;
    }
    const char* text = log.Text().data();
    const std::size_t length = log.Length();
    const std::size_t n = m_query.needle.size();
    // The text may have changed between steps (appends, the oldest lines
    // cut): positions are kept inside it.
    m_start = std::min(m_start, length);
    m_pos = std::min(m_pos, length);
    const auto found = [&](std::size_t pos) {
        m_match = {pos, pos + n};
        m_state = State::Found;
        return m_state;
    };
    // With a case-sensitive text query or a hex one, only positions holding
    // the needle's first byte (in either case) are worth a closer look.
    const auto first = static_cast<unsigned char>(m_query.needle.front());
    const bool folds = !m_query.matchCase || m_query.hex;
    const unsigned char other =
        folds && first >= 'a' && first <= 'z'   ? static_cast<unsigned char>(first - 'a' + 'A')
        : folds && first >= 'A' && first <= 'Z' ? static_cast<unsigned char>(first - 'A' + 'a')
                                                : first;
    while (budget > 0) {
        if (m_forward) {
            // Forward: [m_pos, end), then, wrapped, [0, m_start).
            const std::size_t end = m_wrapped ? m_start : length;
            if (m_pos >= end) {
                if (m_wrapped) {
                    m_state = State::NotFound;
                    return m_state;
                }
                m_wrapped = true;
                m_pos = 0;
                continue;
            }
            const std::size_t stop = std::min(end, m_pos + budget);
            budget -= stop - m_pos;
            for (std::size_t pos = m_pos; pos < stop; ++pos) {
                const auto c = static_cast<unsigned char>(text[pos]);
                if ((c == first || c == other) && MatchesAtText(text, length, m_query, pos)) {
                    m_pos = pos + 1;
                    return found(pos);
                }
            }
            m_pos = stop;
        } else {
            // Backward: starts in [0, m_pos) from the top, then, wrapped, [m_start, end).
            const std::size_t floor = m_wrapped ? m_start : 0;
            if (m_pos <= floor) {
                if (m_wrapped) {
                    m_state = State::NotFound;
                    return m_state;
                }
                m_wrapped = true;
                m_pos = length;
                continue;
            }
            const std::size_t stop = m_pos - std::min(budget, m_pos - floor);
            budget -= m_pos - stop;
            for (std::size_t pos = m_pos; pos > stop; --pos) {
                const auto c = static_cast<unsigned char>(text[pos - 1]);
                if ((c == first || c == other) && MatchesAtText(text, length, m_query, pos - 1)) {
                    m_pos = pos - 1;
                    return found(pos - 1);
                }
            }
            m_pos = stop;
        }
    }
    return m_state;
}

CLogSearch::State CLogSearch::Run(const CLogModel& log) {
    while (Step(log, std::size_t{1} << 20) == State::Running) {
    }
    return m_state;
}
