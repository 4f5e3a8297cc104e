#pragma once
// Find in the receive log, without a window.
//
// A query is made once from what the operator typed: text (case-insensitive
// unless asked otherwise) or, in hex display, a run of hex digits with or
// without blanks ("41BE", "41 be") that is put in the log's own "41 BE" form
// and matches whole bytes only (not the "1 B" inside "41 BE", nor digits of a
// time stamp).
//
// A search goes in steps over at most a given number of bytes each, so that
// a window can search a log of a million lines from a timer without ever
// holding its thread for long: Step() says whether it found a match, found
// none in the whole log, or has more to look at. It goes round the end of the
// log once (wrap-around) and stops where it began. A step costs the bytes it
// looks at plus the query's length, whatever repeats in the log or the query
// (a long query over a flood of one byte is no slower than any other).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class LogModel;

struct LogQuery {
    std::string needle; // as it is looked for in the log's text
    bool hex = false;   // whole bytes of hex display: case-insensitive, byte-aligned
    bool matchCase = false;
    // Typed with a character no byte of the log can show (one outside
    // Latin-1): it matches nothing, and a search for it finds no match.
    bool unmatchable = false;

    bool Empty() const { return needle.empty() && !unmatchable; }
};

// "41be", " 41 BE ", "4 1b e" -> "41 BE"; an odd digit at the end stays a
// half byte ("41B" -> "41 B"). Nothing when `typed` holds anything but hex
// digits and blanks, or no digit at all.
std::optional<std::string> NormaliseHexQuery(std::string_view typed);

// The query for `typed`: in hex display hex digits are taken as bytes (see
// above), anything else as text.
LogQuery MakeLogQuery(std::string_view typed, bool hexDisplay, bool matchCase);
// The same for what was typed as characters (Unicode code points): the log
// holds Latin-1, one byte a character, so a character beyond U+00FF is in no
// log and the query is unmatchable (never its stand-in '?').
LogQuery MakeLogQuery(std::u32string_view typed, bool hexDisplay, bool matchCase);

struct LogMatch {
    std::size_t from = 0;
    std::size_t to = 0; // one past the last byte
    bool operator==(const LogMatch&) const = default;
};

// Whether `query` matches the text at `pos`.
bool MatchesAt(const LogModel& log, const LogQuery& query, std::size_t pos);

// Every match that overlaps [from, to), in order (for highlighting what a
// view shows); matches may overlap each other.
std::vector<LogMatch> MatchesIn(const LogModel& log, const LogQuery& query, std::size_t from,
                                std::size_t to);

class LogSearch {
public:
    enum class State { Running, Found, NotFound };

    // A search for `query` from `start`: forward finds the first match
    // starting at or after it, backward the last one starting before it.
    LogSearch(LogQuery query, std::size_t start, bool forward);

    // Looks at up to `budget` more positions. Found: Match() holds it.
    State Step(const LogModel& log, std::size_t budget);
    // Steps until the search ends (tests, and logs too short to slice).
    State Run(const LogModel& log);

    State Current() const { return m_state; }
    LogMatch Match() const { return m_match; }
    // Whether the match was found past the end of the log, from its start
    // (or before the start, from its end, going backward).
    bool Wrapped() const { return m_wrapped; }
    bool Forward() const { return m_forward; }
    const LogQuery& Query() const { return m_query; }

private:
    LogQuery m_query;
    bool m_forward;
    std::size_t m_start; // where the search began
    std::size_t m_pos;   // the next position to look at (backward: one past it)
    bool m_wrapped = false;
    State m_state = State::Running;
    LogMatch m_match;
    // The needle as compared (folded where case does not count; reversed
    // for a backward search) and its prefix table.
    std::string m_pattern;
    std::vector<std::size_t> m_prefix;
};
