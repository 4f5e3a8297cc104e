#pragma once
// The receive log: a multi-line edit for a log that grows for hours.
//
// The text, its displayed lines, the cursor and the selection are a
// LogModel; this view measures the font for it, paints only the lines in
// view (while data keep arriving, at most every kMinPaintIntervalMs), and
// turns keys, the mouse, the input method and the clipboard into edits of it.
//
// It is editable by hand: typing, Enter, Backspace, Delete, the arrows with
// Shift to select, Home, End, Page Up and Down, the mouse to place the cursor
// and select, Select All, Cut, Copy and Paste (keys and a context menu, which
// the window may add items to).

#include "logmodel/LogModel.h"
#include "logmodel/LogSearch.h"
#include "toolkit/NotifyingEdit.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;

class LogEdit : public QAbstractScrollArea, public NotifyingEdit {
public:
    explicit LogEdit(QWidget* parent = nullptr);
    ~LogEdit() override;
    LogEdit(const LogEdit&) = delete;
    LogEdit& operator=(const LogEdit&) = delete;

    // The whole text, '\n' between lines.
    QString toPlainText() const;
    // Replaces the text (CR LF and a lone CR become '\n'); the cursor goes to
    // the start and the view to the top.
    void setPlainText(const QString& text);
    // Adds 8-bit text at the end; CR LF, a lone CR and a lone LF each end a
    // line, also when the CR and the LF come in two appends. The cursor and the
    // selection stay where they are; with keepEndInView, once the log has
    // more lines than the view shows, it scrolls so the last line is at the
    // bottom, otherwise the view stays where it is. Returns the text as added
    // (line ends made '\n'), valid until the next change.
    // `echo` marks a sent message copied into the log: drawn in the echo colour;
    // `damaged` a damaged frame: drawn in the damaged colour.
    std::string_view AppendLatin1(std::string_view text, bool keepEndInView = false,
                                  bool echo = false, bool damaged = false);
    // The colour echoed text is drawn in (the window's, readable on the log's ground).
    void SetEchoColour(const QColor& colour);
    const QColor& EchoColour() const { return m_echoColour; }
    // The colour damaged frames are drawn in.
    void SetDamagedColour(const QColor& colour);
    const QColor& DamagedColour() const { return m_damagedColour; }

    // Whether changes wait for the view's next repaint: while appends come
    // faster than it is repainted, the view and its scroll bar show them
    // together a little later (within kMinPaintIntervalMs + kPaintGraceMs).
    bool HoldsChanges() const { return m_barPending || m_paintTimer.isActive(); }

    std::size_t Length() const { return m_model.Length(); }
    // The most bytes the log keeps (see LogModel::SetLimit).
    void SetLimit(std::size_t bytes) { m_model.SetLimit(bytes); }
    // Displayed lines, wrapped ones included; a text ending in '\n' has an
    // empty last line.
    std::size_t LineCount() const { return m_model.LineCount(); }
    // Whole lines the view shows at once.
    int VisibleLines() const;
    // Whether the view shows the end of the log (or is about to, with the
    // appends it holds for its next repaint).
    bool ShowsEnd() const;
    // The text of displayed line `line`, without its line end.
    QString LineText(std::size_t line) const;

    // Cursor and selection, as positions in the text (0 .. Length()).
    std::size_t CursorPosition() const { return m_model.Cursor(); }
    void SetSelection(std::size_t anchor, std::size_t cursor);
    QString SelectedText() const;

    // Called after every change of the text, by hand or from code.
    void SetChangeHandler(std::function<void()> handler) override {
        m_onChange = std::move(handler);
    }
    const LogModel& Model() const { return m_model; }

    // Adds items of the window's to the context menu, after the editing ones
    // (a right click, the menu key or Shift+F10 opens it).
    void SetMenuExtension(std::function<void(QMenu&)> extend) { m_extendMenu = std::move(extend); }

    // Called with each text appended by AppendLatin1 (for measurements).
    void SetAppendObserver(std::function<void(std::string_view)> observer) {
        m_onAppend = std::move(observer);
    }

    // Hex display: the log's text in the system's fixed-pitch font so that
    // byte columns line up, and hex digits found as bytes; else the window's
    // font.
    void SetHexDisplay(bool hex);
    // The font the text is drawn in.
    const QFont& DrawFont() const { return m_drawFont; }

    // ------------------------------------------------------------ find
    void OpenFind();
    void CloseFind();
    bool FindOpen() const;
    // Looks for the bar's text after (before) the selection's start.
    void FindNext();
    void FindPrevious();
    // Whether a search is still going through the log.
    bool Searching() const { return m_findTimer.isActive(); }
    // What the bar says: empty, "no match", "searching...", or where the
    // match was found after going round an end of the log.
    QString FindStatus() const;
    QLineEdit& FindField() const { return *m_findField; }
    QCheckBox& MatchCaseBox() const { return *m_matchCase; }
    // The tint behind matches that are not the current one: the palette's
    // highlight faded toward the base far enough for the text to stay readable.
    static QColor MatchBackground(const QPalette& palette);
    // Bytes of the log one slice of a search looks at.
    static constexpr std::size_t kFindSliceBytes = std::size_t{4} << 20;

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
    // Find.
    void BuildFindBar();
    void PlaceFindBar();
    void StartFind(std::size_t from, bool forward);
    void FindSlice();
    void ShowFindStatus(const QString& status);
    LogQuery CurrentQuery() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Text changes.
    void InsertAtCursor(std::string_view text);
    void Edited(); // after an edit by hand: cursor in view, layout, repaint
    void Copy() const;
    void Cut();
    void Paste();
    void SelectAll();

    // Layout.
    void UpdateMetrics();
    void Rewrap();
    int WrapWidth() const;
    int CursorX() const;
    std::size_t PositionAt(const QPoint& viewportPos) const;

    // View.
    // Sets the scroll bar's range to the lines (and its value, when given)
    // and repaints it only when that changes how it looks.
    void UpdateScrollBar(std::optional<int> value = std::nullopt);
    void RepaintBarIfChanged();
    void EnsureCursorVisible();
    void MoveCursor(std::size_t pos, bool select);
    void CursorMoved(); // keeps it in view, shows it and repaints
    void RestartBlink();
    void ScheduleRepaint();
    bool PaintedRecently() const;
    void ApplyPendingBar();
    // The scroll bar's greatest value: the top line with the last line at the bottom.
    int MaxTopLine() const;
    // Sets the pending scroll bar and repaints the view now.
    void PaintNow();
    void Changed();

    LogModel m_model;
    QFont m_drawFont;
    int m_lineHeight = 1;
    int m_ascent = 0;

    bool m_cursorShown = false;
    bool m_selecting = false;
    QBasicTimer m_blink;

    // Repaints while data arrive: at most one per kMinPaintIntervalMs.
    QBasicTimer m_paintTimer;
    QElapsedTimer m_sinceRepaint;
    bool m_barChanged = false; // range or value set since the bar was last checked
    bool m_barPending = false; // appended to since the bar was last set
    bool m_barToEnd = false;   // ... and the end is to be kept in view
    BarLook m_barLook;         // as last painted

    std::function<void()> m_onChange;
    std::function<void(std::string_view)> m_onAppend;
    std::function<void(QMenu&)> m_extendMenu;
    bool m_menuOpen = false;

    bool m_hexDisplay = false;
    QColor m_echoColour;
    QColor m_damagedColour;
    // The find bar and the search it runs (children of this view).
    QWidget* m_findBar = nullptr;
    QLineEdit* m_findField = nullptr;
    QCheckBox* m_matchCase = nullptr;
    QLabel* m_findStatus = nullptr;
    std::optional<LogSearch> m_search;
    QTimer m_findTimer;
};
