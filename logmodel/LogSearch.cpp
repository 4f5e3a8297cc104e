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

// Whether the query's byte edges hold for a match of its needle at `pos`
// (text queries have none). In hex, whole bytes: a byte starts where the
// match starts, and one ends where it ends (unless the query ends with a half
// byte).
bool EdgesHold(const char* text, std::size_t length, const LogQuery& q, std::size_t pos) {
    if (!q.hex) {
        return true;
    }
    const std::size_t n = q.needle.size();
    if (pos > 0 && !IsByteEdge(text[pos - 1])) {
        return false;
    }
    const bool halfByteAtEnd = n % 3 == 1;
    return halfByteAtEnd || pos + n == length || IsByteEdge(text[pos + n]);
}

bool MatchesAtText(const char* text, std::size_t length, const LogQuery& q, std::size_t pos) {
    const std::size_t n = q.needle.size();
    return n != 0 && pos <= length && length - pos >= n && SameAt(text, q, pos) &&
           EdgesHold(text, length, q, pos);
}

bool Folds(const LogQuery& q) {
    return !q.matchCase || q.hex;
}

// The needle as the text is compared with it: folded to lower case where case
// does not count, and reversed for reading the text backward.
std::string Pattern(const LogQuery& q, bool reversed) {
    std::string p = q.needle;
    if (Folds(q)) {
        for (char& c : p) {
            c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
        }
    }
    if (reversed) {
        std::reverse(p.begin(), p.end());
    }
    return p;
}

// For each length k of a matched prefix, the longest proper prefix of
// pattern[0, k) that is also its suffix (Knuth, Morris and Pratt): where a
// scan goes on after a mismatch without reading any byte again.
std::vector<std::size_t> PrefixTable(const std::string& p) {
    std::vector<std::size_t> table(p.size(), 0);
    std::size_t k = 0;
    for (std::size_t i = 1; i < p.size(); ++i) {
        while (k > 0 && p[i] != p[k]) {
            k = table[k - 1];
        }
        if (p[i] == p[k]) {
            ++k;
        }
        table[i] = k;
    }
    return table;
}

// Reads text bytes one at a time and says when the last ones read are the
// pattern; each byte costs a bounded amount on average, so a scan of m bytes
// for a needle of n costs about m + n, never m * n.
class Scanner {
public:
    Scanner(const std::string& pattern, const std::vector<std::size_t>& prefix, bool folds)
        : m_pattern(pattern), m_prefix(prefix), m_folds(folds),
          m_first(static_cast<unsigned char>(pattern.front())),
          m_other(folds && m_first >= 'a' && m_first <= 'z'
                      ? static_cast<unsigned char>(m_first - 'a' + 'A')
                      : m_first) {}
    // Nothing of the pattern matched so far: bytes other than its first (in
    // either case, where case does not count) can be passed over unread.
    bool Idle() const { return m_matched == 0; }
    bool MayStart(char byte) const {
        const auto c = static_cast<unsigned char>(byte);
        return c == m_first || c == m_other;
    }
    bool Feed(char byte) {
        const auto c = static_cast<char>(m_folds ? kFold[static_cast<unsigned char>(byte)]
                                                 : static_cast<unsigned char>(byte));
        while (m_matched > 0 && m_pattern[m_matched] != c) {
            m_matched = m_prefix[m_matched - 1];
        }
        if (m_pattern[m_matched] == c) {
            ++m_matched;
        }
        if (m_matched < m_pattern.size()) {
            return false;
        }
        m_matched = m_prefix[m_matched - 1]; // matches may overlap
        return true;
    }

private:
    const std::string& m_pattern;
    const std::vector<std::size_t>& m_prefix;
    bool m_folds;
    unsigned char m_first;
    unsigned char m_other;
    std::size_t m_matched = 0;
};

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

LogQuery MakeLogQuery(std::u32string_view typed, bool hexDisplay, bool matchCase) {
    std::string bytes;
    bytes.reserve(typed.size());
    for (const char32_t c : typed) {
        if (c > 0xFF) {
            LogQuery query;
            query.matchCase = matchCase;
            query.unmatchable = true;
            return query;
        }
        bytes.push_back(static_cast<char>(c));
    }
    return MakeLogQuery(bytes, hexDisplay, matchCase);
}

bool MatchesAt(const LogModel& log, const LogQuery& query, std::size_t pos) {
    return MatchesAtText(log.Text().data(), log.Length(), query, pos);
}

std::vector<LogMatch> MatchesIn(const LogModel& log, const LogQuery& query, std::size_t from,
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
    const std::size_t readEnd = std::min(length, to + n - 1); // a match starting before `to`
    const std::string pattern = Pattern(query, false);
    const std::vector<std::size_t> prefix = PrefixTable(pattern);
    Scanner scan(pattern, prefix, Folds(query));
    for (std::size_t i = first; i < readEnd; ++i) {
        while (scan.Idle() && i < readEnd && !scan.MayStart(text[i])) {
            ++i;
        }
        if (i < readEnd && scan.Feed(text[i])) {
            const std::size_t pos = i + 1 - n;
            if (EdgesHold(text, length, query, pos)) {
                out.push_back({pos, pos + n});
            }
        }
    }
    return out;
}

LogSearch::LogSearch(LogQuery query, std::size_t start, bool forward)
    : m_query(std::move(query)), m_forward(forward), m_start(start), m_pos(start),
      m_pattern(Pattern(m_query, !forward)), m_prefix(PrefixTable(m_pattern)) {
    if (m_query.needle.empty()) { // nothing to look for, or nothing that can be there
        m_state = State::NotFound;
    }
}

LogSearch::State LogSearch::Step(const LogModel& log, std::size_t budget) {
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
    while (budget > 0) {
        // Each slice reads afresh: the text may have changed since the last.
        Scanner scan(m_pattern, m_prefix, Folds(m_query));
        if (m_forward) {
            // Forward: starts in [m_pos, end), then, wrapped, in [0, m_start).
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
            // A match starting before `stop` may end up to n - 1 bytes past it.
            const std::size_t readEnd = std::min(length, stop + n - 1);
            for (std::size_t i = m_pos; i < readEnd; ++i) {
                while (scan.Idle() && i < readEnd && !scan.MayStart(text[i])) {
                    ++i;
                }
                if (i < readEnd && scan.Feed(text[i]) &&
                    EdgesHold(text, length, m_query, i + 1 - n)) {
                    m_pos = i + 2 - n;
                    return found(i + 1 - n);
                }
            }
            m_pos = stop;
        } else {
            // Backward: starts in [0, m_pos) from the top, then, wrapped, in
            // [m_start, end); the text is read from the last byte a match
            // starting before m_pos can hold, down, against the reversed needle.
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
            for (std::size_t i = std::min(length, m_pos + n - 1); i > stop; --i) {
                while (scan.Idle() && i > stop && !scan.MayStart(text[i - 1])) {
                    --i;
                }
                if (i == stop) {
                    break;
                }
                // A whole needle read, from text[i - 1] up: a match starts there.
                if (scan.Feed(text[i - 1]) && EdgesHold(text, length, m_query, i - 1)) {
                    m_pos = i - 1;
                    return found(i - 1);
                }
            }
            m_pos = stop;
        }
    }
    return m_state;
}

LogSearch::State LogSearch::Run(const LogModel& log) {
    while (Step(log, std::size_t{1} << 20) == State::Running) {
    }
    return m_state;
}
