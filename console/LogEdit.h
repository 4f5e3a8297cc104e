#pragma once
// The receive log: a multi-line edit for a log that grows for hours.
//
// The text is 8-bit (one byte a character, as everywhere in the controls) and
// held in one buffer with '\n' ending lines; an index holds where each
// displayed line starts, long lines wrapped at the right edge at a word
// boundary (anywhere inside a word longer than a line). Appending at the end
// touches only the last displayed line, so its cost does not grow with the
// log; painting draws only the lines in view, and while data keep arriving
// the window is repainted at most every kMinPaintIntervalMs.
//
// It is editable by hand: typing, Enter, Backspace, Delete, the arrows with
// Shift to select, Home, End, Page Up and Down, the mouse to place the cursor
// and select, Select All, Cut, Copy and Paste (keys and a context menu).

#include "console/PageArray.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QRect>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class CLogEdit : public QAbstractScrollArea {
public:
    explicit CLogEdit(QWidget* parent = nullptr);
    ~CLogEdit() override;
    CLogEdit(const CLogEdit&) = delete;
    CLogEdit& operator=(const CLogEdit&) = delete;

    // The whole text, '\n' between lines.
    QString toPlainText() const;
    // Replaces the text (CR LF and a lone CR become '\n'); the cursor goes to
    // the start and the view to the top.
    void setPlainText(const QString& text);
    // Adds 8-bit text at the end; CR LF, a lone CR and a lone LF each end a
    // line, also when the CR and the LF come in two appends. The cursor and the
    // selection stay where they are; with keepEndInView, once the log has
    // more lines than the view shows, it scrolls so the last line is at the
    // bottom, otherwise the view stays where it is.
    void AppendLatin1(std::string_view text, bool keepEndInView = false);

    // Whether changes wait for the view's next repaint: while appends come
    // faster than it is repainted, the view and its scroll bar show them
    // together a little later (within kMinPaintIntervalMs + kPaintGraceMs).
    bool HoldsChanges() const { return m_barPending || m_paintTimer.isActive(); }

    std::size_t Length() const { return m_text.size(); }
    // Displayed lines, wrapped ones included; a text ending in '\n' has an
    // empty last line.
    std::size_t LineCount() const { return m_rows.size(); }
    // Whole lines the view shows at once.
    int VisibleLines() const;
    // The text of displayed line `line`, without its line end.
    QString LineText(std::size_t line) const;

    // Cursor and selection, as positions in the text (0 .. Length()).
    std::size_t CursorPosition() const { return m_cursor; }
    void SetSelection(std::size_t anchor, std::size_t cursor);
    QString SelectedText() const;

    // Called after every change of the text, by hand or from code.
    void SetChangeHandler(std::function<void()> handler) { m_onChange = std::move(handler); }
    // Called with each text appended by AppendLatin1 (for measurements).
    void SetAppendObserver(std::function<void(std::string_view)> observer) {
        m_onAppend = std::move(observer);
    }

    static constexpr int kMinPaintIntervalMs = 50;
    // How much longer the repaint timer waits for a change to paint with.
    static constexpr int kPaintGraceMs = 20;

    // What the scroll bar shows: where its slider is and which ends it is at.
    struct BarLook {
        QRect slider;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const BarLook&) const = default;
    };

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void timerEvent(QTimerEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Text changes.
    void Replace(std::size_t from, std::size_t to, std::string_view with);
    void InsertAtCursor(std::string_view text);
    void DeleteSelection();
    bool HasSelection() const { return m_anchor != m_cursor; }
    void Copy() const;
    void Cut();
    void Paste();
    void SelectAll();

    // Layout.
    void UpdateMetrics();
    void Rewrap();
    // Wraps the text from `start`, the start of a displayed line, and hands
    // the start of each following displayed line to `report` until the text
    // ends or report returns false.
    void WrapFrom(std::uint64_t start, const std::function<bool(std::uint64_t)>& report) const;
    std::size_t LineOf(std::size_t pos) const;
    std::size_t LineEnd(std::size_t line) const; // excluding its '\n'
    int WrapWidth() const;
    qreal Advance(unsigned char c) const { return m_advance[c]; }
    qreal XOf(std::size_t pos) const; // within its displayed line
    std::size_t PositionAt(const QPoint& viewportPos) const;
    std::size_t PositionInLine(std::size_t line, qreal x) const;

    // View.
    // Sets the scroll bar's range to the lines (and its value, when given)
    // and repaints it only when that changes how it looks.
    void UpdateScrollBar(std::optional<int> value = std::nullopt);
    void RepaintBarIfChanged();
    void EnsureCursorVisible();
    void MoveCursor(std::size_t pos, bool select);
    void RestartBlink();
    void ScheduleRepaint();
    bool PaintedRecently() const;
    void ApplyPendingBar();
    // The scroll bar's greatest value: the top line with the last line at the bottom.
    int MaxTopLine() const;
    // Sets the pending scroll bar and repaints the view now.
    void PaintNow();
    void Changed();

    CPageArray<char> m_text;
    CPageArray<std::uint64_t> m_rows; // start of each displayed line; m_rows[0] == 0

    QFont m_drawFont;
    std::array<qreal, 256> m_advance{};
    int m_lineHeight = 1;
    int m_ascent = 0;
    int m_wrapWidth = 0; // 0 until the view has a size: lines are not wrapped

    std::size_t m_cursor = 0;
    std::size_t m_anchor = 0;
    qreal m_desiredX = -1; // kept through Up and Down
    bool m_cursorShown = false;
    bool m_selecting = false;
    QBasicTimer m_blink;

    // Repaints while data arrive: at most one per kMinPaintIntervalMs.
    QBasicTimer m_paintTimer;
    QElapsedTimer m_sinceRepaint;
    bool m_barChanged = false; // range or value set since the bar was last checked
    bool m_barPending = false; // appended to since the bar was last set
    bool m_barToEnd = false;   // ... and the end is to be kept in view
    bool m_endsWithCr = false; // the last append ended in CR: a LF starting the next is its pair
    std::string m_appended;    // the last append with its line ends made '\n'
    BarLook m_barLook;         // as last painted

    std::function<void()> m_onChange;
    std::function<void(std::string_view)> m_onAppend;
};
