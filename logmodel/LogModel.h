#pragma once
// The receive log's text and layout, without a window: what it holds, where
// its displayed lines start, where the cursor and the selection are, and
// whether a view at a given line shows the end.
//
// The text is 8-bit (one byte a character) in one buffer with '\n' ending
// lines; CR LF, a lone CR and a lone LF each end one line, also when the CR
// and the LF come in two appends. An index holds where each displayed line
// starts, long lines wrapped at the wrap width at a blank (anywhere inside a
// word longer than a line). Widths come from a table of the advance of each
// of the 256 characters, so a line's width is the sum of its characters' and
// nothing needs laying out. Appending touches only the last displayed line,
// so its cost does not grow with the log.

#include "logmodel/PageArray.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class LogModel {
public:
    // The advance of each character, in the view's units.
    using AdvanceTable = std::array<double, 256>;

    LogModel();
    LogModel(const LogModel&) = delete;
    LogModel& operator=(const LogModel&) = delete;

    // ------------------------------------------------------------ layout
    // Both lay the whole text out again.
    void SetAdvances(const AdvanceTable& advances);
    // 0: lines are not wrapped.
    void SetWrapWidth(double width);
    double WrapWidth() const { return m_wrapWidth; }
    double Advance(unsigned char c) const { return m_advance[c]; }

    // ------------------------------------------------------------ bound
    // The most bytes the log holds (0: no bound). Past it the oldest lines go,
    // an eighth of the bound at a time, and one line at the start says how
    // many went: however long it runs, the log's memory stays bounded.
    void SetLimit(std::size_t bytes);
    std::size_t Limit() const { return m_limit; }
    // How many displayed lines the kept text has moved up by cuts since the
    // text was last set (a view subtracts the change to keep showing the
    // same lines), and how many lines were cut in all.
    std::uint64_t RowsCut() const { return m_rowsCut; }
    std::uint64_t LinesCut() const { return m_linesCut; }

    // ------------------------------------------------------------ text
    std::size_t Length() const { return m_text.size(); }
    bool Empty() const { return m_text.empty(); }
    char At(std::size_t pos) const { return m_text[pos]; }
    std::string_view Text(std::size_t from, std::size_t to) const;
    std::string_view Text() const { return Text(0, m_text.size()); }

    // Whether the last append that was not an echo ended with a CR: a LF
    // starting the next one belongs to that line end and adds nothing.
    bool EndsWithCr() const { return m_endsWithCr; }

    // Replaces the text; the cursor goes to the start.
    void SetText(std::string_view text);
    // Adds text at the end and returns it as added (line ends made '\n'; empty
    // when nothing was added). The cursor and the selection stay. `echo`
    // marks it as a sent message copied into the log (drawn and saved apart);
    // its line ends are its own: it neither finishes a CR LF that received
    // appends cut in two nor leaves a CR for them to finish. `damaged` marks
    // a damaged frame (drawn apart).
    std::string_view Append(std::string_view text, bool echo = false, bool damaged = false);
    // Replaces [from, to) with `with` (line ends made '\n'); the cursor and
    // the anchor move with the text around them.
    void Replace(std::size_t from, std::size_t to, std::string_view with);

    // ------------------------------------------------------------ echo
    // Where echoed text is, as [from, to) ranges in order, none touching
    // another. Edits by hand and cuts move them with the text; text typed
    // or pasted is never echo.
    using Range = std::pair<std::size_t, std::size_t>;
    const std::vector<Range>& EchoRanges() const { return m_echo; }
    // The echo ranges that meet [from, to), clipped to it.
    std::vector<Range> EchoIn(std::size_t from, std::size_t to) const;
    // Where damaged frames are, kept as the echo ranges are.
    const std::vector<Range>& DamagedRanges() const { return m_damaged; }
    std::vector<Range> DamagedIn(std::size_t from, std::size_t to) const;

    // ------------------------------------------------------------ lines
    // Displayed lines, wrapped ones included; a text ending in '\n' has an
    // empty last line.
    std::size_t LineCount() const { return m_rows.size(); }
    std::size_t LineStart(std::size_t line) const { return m_rows[line]; }
    std::size_t LineEnd(std::size_t line) const; // without its '\n'
    std::string_view LineText(std::size_t line) const;
    std::size_t LineOf(std::size_t pos) const;
    // Where `pos` is from the start of its displayed line.
    double XOf(std::size_t pos) const;
    // The position in `line` nearest to `x` (past the middle of a character:
    // after it).
    std::size_t PositionInLine(std::size_t line, double x) const;

    // ------------------------------------------------------------ cursor and selection
    std::size_t Cursor() const { return m_cursor; }
    std::size_t Anchor() const { return m_anchor; }
    bool HasSelection() const { return m_anchor != m_cursor; }
    // [from, to) of the selection, whichever way it was made.
    std::pair<std::size_t, std::size_t> Selection() const;
    std::string_view SelectedText() const;
    // Both clamped to the text.
    void SetSelection(std::size_t anchor, std::size_t cursor);
    // Moves the cursor; the anchor follows unless `select`.
    void MoveCursor(std::size_t pos, bool select);
    void SelectAll() { SetSelection(0, m_text.size()); }
    // The cursor `lines` displayed lines up (negative) or down, at the column
    // where a run of such moves started.
    void MoveLines(std::int64_t lines, bool select);
    // Replaces the selection (or inserts at the cursor) and puts the cursor after it.
    void InsertAtCursor(std::string_view text);
    // The selection, or else the character before (Backspace) or after
    // (Delete) the cursor. False when there was nothing to delete.
    bool DeleteBackward();
    bool DeleteForward();
    bool DeleteSelection();
    // Word boundaries for Ctrl+arrows and double clicks (a word is a run of
    // characters other than blank and line end).
    std::size_t WordLeft(std::size_t pos) const;
    std::size_t WordRight(std::size_t pos) const;
    std::pair<std::size_t, std::size_t> WordAt(std::size_t pos) const;

    // ------------------------------------------------------------ view
    // The top line of a view of `visible` lines that shows the last line at its bottom.
    std::size_t MaxTopLine(std::size_t visible) const;
    // Whether a view from `top` of `visible` lines shows the end.
    bool ShowsEnd(std::size_t top, std::size_t visible) const { return top >= MaxTopLine(visible); }

private:
    // Line ends of `text` made '\n', with the CR carried from the last call.
    std::string_view FoldLineEnds(std::string_view text, bool& endsWithCr);
    void Relayout();
    // Cuts the oldest lines while the text is over the bound.
    void Trim();
    // Wraps the text from `start`, the start of a displayed line, and hands
    // the start of each following displayed line to `report` until the text
    // ends or report returns false.
    void WrapFrom(std::uint64_t start, const std::function<bool(std::uint64_t)>& report) const;

    PageArray<char> m_text;
    PageArray<std::uint64_t> m_rows; // start of each displayed line; m_rows[0] == 0
    AdvanceTable m_advance{};
    double m_wrapWidth = 0;
    std::size_t m_cursor = 0;
    std::size_t m_anchor = 0;
    double m_desiredX = -1;    // the column a run of MoveLines keeps
    bool m_endsWithCr = false; // the last append (not an echo) ended in CR: a LF next is its pair
    std::string m_folded;      // the last text with its line ends made '\n'
    std::size_t m_limit = 0;
    std::size_t m_noteLength = 0; // the note at the start about cut lines, its line end included
    std::uint64_t m_rowsCut = 0;
    std::uint64_t m_linesCut = 0;
    std::vector<Range> m_echo;
    std::vector<Range> m_damaged;
};
