#include "logmodel/LogModel.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsWordChar(char c) {
    return c != ' ' && c != '\n';
}

using Range = LogModel::Range;

// Text [from, to) added at the end of `ranges`, joined to the last range
// when it ends there.
void AddRange(std::vector<Range>& ranges, std::size_t from, std::size_t to) {
    if (!ranges.empty() && ranges.back().second == from) {
        ranges.back().second = to;
    } else {
        ranges.emplace_back(from, to);
    }
}

// Ranges after [from, to) was replaced by text `delta` bytes longer: what was
// replaced is gone, what replaced it is in no range.
void ReplaceInRanges(std::vector<Range>& ranges, std::size_t from, std::size_t to,
                     std::int64_t delta) {
    auto it = std::lower_bound(ranges.begin(), ranges.end(), from,
                               [](const Range& r, std::size_t pos) { return r.second <= pos; });
    std::vector<Range> moved;
    for (auto r = it; r != ranges.end(); ++r) {
        if (r->first < from) {
            moved.emplace_back(r->first, std::min(r->second, from));
        }
        if (r->second > to) {
            const auto at = [&](std::size_t pos) {
                return static_cast<std::size_t>(static_cast<std::int64_t>(pos) + delta);
            };
            moved.emplace_back(at(std::max(r->first, to)), at(r->second));
        }
    }
    ranges.erase(it, ranges.end());
    for (const Range& r : moved) {
        AddRange(ranges, r.first, r.second); // joined again where nothing came between
    }
}

std::vector<Range> RangesIn(const std::vector<Range>& ranges, std::size_t from, std::size_t to) {
    std::vector<Range> in;
    auto it = std::lower_bound(ranges.begin(), ranges.end(), from,
                               [](const Range& r, std::size_t pos) { return r.second <= pos; });
    for (; it != ranges.end() && it->first < to; ++it) {
        in.emplace_back(std::max(it->first, from), std::min(it->second, to));
    }
    return in;
}

} // namespace

LogModel::LogModel() {
    m_rows.push_back(0);
}

// ---------------------------------------------------------------- layout

void LogModel::SetAdvances(const AdvanceTable& advances) {
    m_advance = advances;
    Relayout();
}

void LogModel::SetWrapWidth(double width) {
    m_wrapWidth = std::max(0.0, width);
    Relayout();
}

void LogModel::Relayout() {
    m_rows.clear();
    m_rows.push_back(0);
    WrapFrom(0, [this](std::uint64_t start) {
        m_rows.push_back(start);
        return true;
    });
}

void LogModel::WrapFrom(std::uint64_t start,
                        const std::function<bool(std::uint64_t)>& report) const {
    const char* text = m_text.data();
    const std::uint64_t n = m_text.size();
    std::uint64_t lineStart = start;
    std::uint64_t lastBreak = 0; // just after the last blank of the line; 0: none yet
    double x = 0;
    for (std::uint64_t i = start; i < n; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            lineStart = i + 1;
            if (!report(lineStart)) {
                return;
            }
            x = 0;
            lastBreak = 0;
            continue;
        }
        const double advance = m_advance[c];
        if (c == ' ') {
            // Blanks may run past the edge; they give a place to break.
            x += advance;
            lastBreak = i + 1;
            continue;
        }
        if (m_wrapWidth > 0 && x + advance > m_wrapWidth && i > lineStart) {
            // Break after the last blank, or here inside a word too long for a line.
            lineStart = lastBreak > lineStart ? lastBreak : i;
            if (!report(lineStart)) {
                return;
            }
            x = 0;
            lastBreak = 0;
            i = lineStart - 1; // measure the carried-over word again
            continue;
        }
        x += advance;
    }
}

// ---------------------------------------------------------------- bound

void LogModel::SetLimit(std::size_t bytes) {
    m_limit = bytes;
    Trim();
}

void LogModel::Trim() {
    if (m_limit == 0 || m_text.size() <= m_limit) {
        return;
    }
    // Down to seven eighths of the bound, so that cutting (which moves what
    // stays) happens once per eighth of the bound appended, not per append.
    const std::size_t keep = m_limit - m_limit / 8;
    std::size_t cut = m_text.size() - keep;
    // At a line start where there is one in what stays; a single line longer
    // than that is cut inside.
    const char* text = m_text.data();
    const auto* lineEnd =
        static_cast<const char*>(std::memchr(text + cut - 1, '\n', m_text.size() - (cut - 1)));
    if (lineEnd != nullptr && lineEnd + 1 < text + m_text.size()) {
        cut = static_cast<std::size_t>(lineEnd - text) + 1;
    }
    const std::size_t counted = std::max(cut, m_noteLength);
    m_linesCut += static_cast<std::uint64_t>(std::count(text + m_noteLength, text + counted, '\n'));
    const std::string note = "--- " + std::to_string(m_linesCut) +
                             " older lines removed: the log keeps " +
                             std::to_string(m_limit / 1024) + " KiB ---\n";
    // The displayed line at `cut` becomes the one after the note.
    const std::size_t firstKept = LineOf(cut);
    Replace(0, cut, note);
    m_noteLength = note.size();
    const std::size_t noteRows = LineOf(m_noteLength);
    m_rowsCut += firstKept > noteRows ? firstKept - noteRows : 0;
}

// ---------------------------------------------------------------- text

std::string_view LogModel::Text(std::size_t from, std::size_t to) const {
    to = std::min(to, m_text.size());
    from = std::min(from, to);
    return {m_text.data() + from, to - from};
}

std::string_view LogModel::FoldLineEnds(std::string_view text, bool& endsWithCr) {
    std::size_t i = endsWithCr && !text.empty() && text.front() == '\n' ? 1 : 0;
    if (!text.empty()) {
        endsWithCr = text.back() == '\r';
    }
    m_folded.clear();
    for (; i < text.size(); ++i) {
        if (text[i] == '\r') {
            m_folded.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            m_folded.push_back(text[i]);
        }
    }
    return m_folded;
}

void LogModel::SetText(std::string_view text) {
    bool endsWithCr = false;
    const std::string_view folded = FoldLineEnds(text, endsWithCr);
    m_text.clear();
    m_text.append(folded.data(), folded.size());
    Relayout();
    m_cursor = m_anchor = 0;
    m_desiredX = -1;
    m_endsWithCr = false;
    m_noteLength = 0;
    m_rowsCut = 0;
    m_linesCut = 0;
    m_echo.clear();
    m_damaged.clear();
    Trim();
}

std::string_view LogModel::Append(std::string_view text, bool echo, bool damaged) {
    // An echo comes whole and between reads: it neither finishes a CR LF
    // the reads cut nor leaves one for them.
    bool echoCarry = false;
    const std::string_view folded = FoldLineEnds(text, echo ? echoCarry : m_endsWithCr);
    if (folded.empty()) {
        return folded;
    }
    const std::uint64_t lastStart = m_rows.back();
    if (echo) {
        AddRange(m_echo, m_text.size(), m_text.size() + folded.size());
    }
    if (damaged) {
        AddRange(m_damaged, m_text.size(), m_text.size() + folded.size());
    }
    m_text.append(folded.data(), folded.size());
    // Only the last displayed line can change: wrap again from its start.
    WrapFrom(lastStart, [this](std::uint64_t start) {
        m_rows.push_back(start);
        return true;
    });
    Trim();
    return folded;
}

void LogModel::Replace(std::size_t from, std::size_t to, std::string_view with) {
    to = std::min(to, m_text.size());
    from = std::min(from, to);
    bool noCarry = false;
    const std::string folded(FoldLineEnds(with, noCarry));
    const auto delta =
        static_cast<std::int64_t>(folded.size()) - static_cast<std::int64_t>(to - from);
    // Displayed lines before the one holding `from` keep their starts, but
    // the line just before may now take a word back: wrap again from two
    // lines up. Once a new start lands on an old one past the change, the
    // rest of the index holds (shifted by delta).
    const std::size_t line = LineOf(from);
    const std::size_t first = line >= 2 ? line - 2 : 0;
    m_text.erase(from, to - from);
    m_text.insert(from, folded.data(), folded.size());

    const std::uint64_t changedEnd = from + folded.size();
    std::vector<std::uint64_t> fresh;
    std::size_t resume = m_rows.size(); // old index where the old starts carry on
    WrapFrom(m_rows[first], [&](std::uint64_t start) {
        if (start > changedEnd) {
            const auto old = static_cast<std::uint64_t>(static_cast<std::int64_t>(start) - delta);
            const auto* it = std::lower_bound(m_rows.begin() + first + 1, m_rows.end(), old);
            if (it != m_rows.end() && *it == old && old >= to) {
                resume = static_cast<std::size_t>(it - m_rows.begin());
                return false;
            }
        }
        fresh.push_back(start);
        return true;
    });
    m_rows.erase(first + 1, resume - (first + 1));
    m_rows.insert(first + 1, fresh.data(), fresh.size());
    for (std::size_t i = first + 1 + fresh.size(); i < m_rows.size(); ++i) {
        m_rows[i] = static_cast<std::uint64_t>(static_cast<std::int64_t>(m_rows[i]) + delta);
    }

    const auto shift = [&](std::size_t pos) {
        if (pos <= from) {
            return pos;
        }
        if (pos >= to) {
            return static_cast<std::size_t>(static_cast<std::int64_t>(pos) + delta);
        }
        return static_cast<std::size_t>(changedEnd);
    };
    m_cursor = shift(m_cursor);
    m_anchor = shift(m_anchor);

    // Echo and damaged ranges: what was replaced is gone, what replaced it is in neither.
    ReplaceInRanges(m_echo, from, to, delta);
    ReplaceInRanges(m_damaged, from, to, delta);
}

std::vector<LogModel::Range> LogModel::EchoIn(std::size_t from, std::size_t to) const {
    return RangesIn(m_echo, from, to);
}

std::vector<LogModel::Range> LogModel::DamagedIn(std::size_t from, std::size_t to) const {
    return RangesIn(m_damaged, from, to);
}

// ---------------------------------------------------------------- lines

std::size_t LogModel::LineEnd(std::size_t line) const {
    std::size_t end = line + 1 < m_rows.size() ? m_rows[line + 1] : m_text.size();
    if (end > m_rows[line] && m_text[end - 1] == '\n') {
        --end;
    }
    return end;
}

std::string_view LogModel::LineText(std::size_t line) const {
    if (line >= m_rows.size()) {
        return {};
    }
    return Text(m_rows[line], LineEnd(line));
}

std::size_t LogModel::LineOf(std::size_t pos) const {
    const auto* it = std::upper_bound(m_rows.begin(), m_rows.end(), pos);
    return static_cast<std::size_t>(it - m_rows.begin()) - 1;
}

double LogModel::XOf(std::size_t pos) const {
    double x = 0;
    for (std::size_t i = m_rows[LineOf(pos)]; i < pos; ++i) {
        x += Advance(static_cast<unsigned char>(m_text[i]));
    }
    return x;
}

std::size_t LogModel::PositionInLine(std::size_t line, double x) const {
    const std::size_t end = LineEnd(line);
    double at = 0;
    for (std::size_t i = m_rows[line]; i < end; ++i) {
        const double advance = Advance(static_cast<unsigned char>(m_text[i]));
        if (x < at + advance / 2) {
            return i;
        }
        at += advance;
    }
    return end;
}

// ---------------------------------------------------------------- cursor and selection

std::pair<std::size_t, std::size_t> LogModel::Selection() const {
    return {std::min(m_anchor, m_cursor), std::max(m_anchor, m_cursor)};
}

std::string_view LogModel::SelectedText() const {
    const auto [from, to] = Selection();
    return Text(from, to);
}

void LogModel::SetSelection(std::size_t anchor, std::size_t cursor) {
    m_anchor = std::min(anchor, m_text.size());
    m_cursor = std::min(cursor, m_text.size());
    m_desiredX = -1;
}

void LogModel::MoveCursor(std::size_t pos, bool select) {
    m_cursor = std::min(pos, m_text.size());
    if (!select) {
        m_anchor = m_cursor;
    }
    m_desiredX = -1;
}

void LogModel::MoveLines(std::int64_t lines, bool select) {
    const double x = m_desiredX < 0 ? XOf(m_cursor) : m_desiredX;
    const auto line = std::clamp<std::int64_t>(static_cast<std::int64_t>(LineOf(m_cursor)) + lines,
                                               0, static_cast<std::int64_t>(m_rows.size()) - 1);
    MoveCursor(PositionInLine(static_cast<std::size_t>(line), x), select);
    m_desiredX = x;
}

void LogModel::InsertAtCursor(std::string_view text) {
    const auto [from, to] = Selection();
    const std::size_t before = m_text.size();
    Replace(from, to, text);
    // What was inserted: the text grew by it, less what the selection held.
    m_cursor = m_anchor = from + (m_text.size() + (to - from) - before);
    m_desiredX = -1;
}

bool LogModel::DeleteSelection() {
    if (!HasSelection()) {
        return false;
    }
    InsertAtCursor({});
    return true;
}

bool LogModel::DeleteBackward() {
    if (!HasSelection() && m_cursor > 0) {
        m_anchor = m_cursor - 1;
    }
    return DeleteSelection();
}

bool LogModel::DeleteForward() {
    if (!HasSelection() && m_cursor < m_text.size()) {
        m_anchor = m_cursor + 1;
    }
    return DeleteSelection();
}

std::size_t LogModel::WordLeft(std::size_t pos) const {
    pos = std::min(pos, m_text.size());
    while (pos > 0 && !IsWordChar(m_text[pos - 1])) {
        --pos;
    }
    while (pos > 0 && IsWordChar(m_text[pos - 1])) {
        --pos;
    }
    return pos;
}

std::size_t LogModel::WordRight(std::size_t pos) const {
    while (pos < m_text.size() && IsWordChar(m_text[pos])) {
        ++pos;
    }
    while (pos < m_text.size() && !IsWordChar(m_text[pos])) {
        ++pos;
    }
    return std::min(pos, m_text.size());
}

std::pair<std::size_t, std::size_t> LogModel::WordAt(std::size_t pos) const {
    std::size_t from = std::min(pos, m_text.size());
    std::size_t to = from;
    while (from > 0 && IsWordChar(m_text[from - 1])) {
        --from;
    }
    while (to < m_text.size() && IsWordChar(m_text[to])) {
        ++to;
    }
    return {from, to};
}

// ---------------------------------------------------------------- view

std::size_t LogModel::MaxTopLine(std::size_t visible) const {
    return m_rows.size() > visible ? m_rows.size() - visible : 0;
}
