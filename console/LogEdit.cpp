#include "console/LogEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

constexpr int kMarginX = 2; // left and right of the text
constexpr int kMarginY = 1; // above the first line

// Characters with no glyph of their own show as a blank.
bool IsControl(unsigned char c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool IsWordChar(char c) {
    return c != ' ' && c != '\n';
}

// 8-bit text from what Qt hands over: one byte a character ('?' for those
// beyond Latin-1), CR LF and a lone CR as '\n'.
std::string ToLatin1Lines(QStringView text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            c = u'\n';
        } else if (c == 0x2029 || c == 0x2028) {
            c = u'\n';
        }
        out.push_back(c < 256 ? static_cast<char>(c) : '?');
    }
    return out;
}

} // namespace

CLogEdit::CLogEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    m_rows.push_back(0);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true); // composed characters (dead keys)
    verticalScrollBar()->setSingleStep(1);
    UpdateMetrics();
}

CLogEdit::~CLogEdit() = default;

// ---------------------------------------------------------------- text

QString CLogEdit::toPlainText() const {
    return QString::fromLatin1(m_text.data(), static_cast<qsizetype>(m_text.size()));
}

void CLogEdit::setPlainText(const QString& text) {
    m_text.clear();
    m_rows.clear();
    m_rows.push_back(0);
    const std::string bytes = ToLatin1Lines(text);
    m_text.append(bytes.data(), bytes.size());
    WrapFrom(0, [this](std::uint64_t start) {
        m_rows.push_back(start);
        return true;
    });
    m_cursor = m_anchor = 0;
    m_desiredX = -1;
    m_endsWithCr = false;
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    Changed();
}

void CLogEdit::AppendLatin1(std::string_view text, bool keepEndInView) {
    // CR LF, a lone CR and a lone LF each end one line, also when the CR and
    // the LF come in two appends.
    std::size_t i = m_endsWithCr && !text.empty() && text.front() == '\n' ? 1 : 0;
    if (!text.empty()) {
        m_endsWithCr = text.back() == '\r';
    }
    m_appended.clear();
    for (; i < text.size(); ++i) {
        if (text[i] == '\r') {
            m_appended.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            m_appended.push_back(text[i]);
        }
    }
    if (m_appended.empty()) {
        return;
    }
    const std::uint64_t lastStart = m_rows.back();
    m_text.append(m_appended.data(), m_appended.size());
    // Only the last displayed line can change: wrap again from its start.
    WrapFrom(lastStart, [this](std::uint64_t start) {
        m_rows.push_back(start);
        return true;
    });
    // The scroll bar follows with the repaint: between two repaints the view
    // shows what it did, and setting the bar's range and position for every
    // append would cost more than the append.
    m_barPending = true;
    m_barToEnd = m_barToEnd || keepEndInView;
    ScheduleRepaint();
    if (m_onAppend) {
        m_onAppend(m_appended);
    }
    Changed();
}

int CLogEdit::VisibleLines() const {
    return std::max(1, (viewport()->height() - kMarginY) / m_lineHeight);
}

QString CLogEdit::LineText(std::size_t line) const {
    if (line >= m_rows.size()) {
        return {};
    }
    const std::size_t start = m_rows[line];
    return QString::fromLatin1(m_text.data() + start,
                               static_cast<qsizetype>(LineEnd(line) - start));
}

void CLogEdit::SetSelection(std::size_t anchor, std::size_t cursor) {
    m_anchor = std::min(anchor, m_text.size());
    m_cursor = std::min(cursor, m_text.size());
    m_desiredX = -1;
    viewport()->update();
}

QString CLogEdit::SelectedText() const {
    const std::size_t from = std::min(m_anchor, m_cursor);
    const std::size_t to = std::max(m_anchor, m_cursor);
    return QString::fromLatin1(m_text.data() + from, static_cast<qsizetype>(to - from));
}

void CLogEdit::Replace(std::size_t from, std::size_t to, std::string_view with) {
    const auto delta =
        static_cast<std::int64_t>(with.size()) - static_cast<std::int64_t>(to - from);
    // Displayed lines before the one holding `from` keep their starts, but
    // the line just before may now take a word back: wrap again from two
    // lines up. Once a new start lands on an old one past the change, the
    // rest of the index holds (shifted by delta).
    const std::size_t line = LineOf(from);
    const std::size_t first = line >= 2 ? line - 2 : 0;
    m_text.erase(from, to - from);
    m_text.insert(from, with.data(), with.size());

    const std::uint64_t changedEnd = from + with.size();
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
    UpdateScrollBar();
    ScheduleRepaint();
    Changed();
}

void CLogEdit::InsertAtCursor(std::string_view text) {
    const std::size_t from = std::min(m_anchor, m_cursor);
    const std::size_t to = std::max(m_anchor, m_cursor);
    Replace(from, to, text);
    m_cursor = m_anchor = from + text.size();
    m_desiredX = -1;
    EnsureCursorVisible();
    RestartBlink();
}

void CLogEdit::DeleteSelection() {
    if (HasSelection()) {
        InsertAtCursor({});
    }
}

void CLogEdit::Copy() const {
    if (HasSelection()) {
        QApplication::clipboard()->setText(SelectedText());
    }
}

void CLogEdit::Cut() {
    Copy();
    DeleteSelection();
}

void CLogEdit::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) {
        InsertAtCursor(ToLatin1Lines(text));
    }
}

void CLogEdit::SelectAll() {
    m_anchor = 0;
    m_cursor = m_text.size();
    viewport()->update();
}

void CLogEdit::Changed() {
    if (m_onChange) {
        m_onChange();
    }
}

// ---------------------------------------------------------------- layout

void CLogEdit::UpdateMetrics() {
    // No kerning and no shaping: every character has its own advance, so a
    // line's width is the sum of its characters' and lines can be wrapped and
    // hit-tested without laying the text out.
    m_drawFont = font();
    m_drawFont.setKerning(false);
    m_drawFont.setStyleStrategy(
        static_cast<QFont::StyleStrategy>(m_drawFont.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(m_drawFont);
    const qreal blank = metrics.horizontalAdvance(QLatin1Char(' '));
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        m_advance[byte] = IsControl(byte) ? blank : metrics.horizontalAdvance(QChar(c));
    }
    m_lineHeight = std::max(1, qCeil(metrics.lineSpacing()));
    m_ascent = qCeil(metrics.ascent());
}

int CLogEdit::WrapWidth() const {
    return std::max(0, viewport()->width() - 2 * kMarginX);
}

void CLogEdit::Rewrap() {
    const std::size_t topPos = m_rows[std::min<std::size_t>(
        static_cast<std::size_t>(verticalScrollBar()->value()), m_rows.size() - 1)];
    m_wrapWidth = WrapWidth();
    m_rows.clear();
    m_rows.push_back(0);
    WrapFrom(0, [this](std::uint64_t start) {
        m_rows.push_back(start);
        return true;
    });
    UpdateScrollBar();
    verticalScrollBar()->setValue(static_cast<int>(LineOf(topPos)));
    viewport()->update();
}

void CLogEdit::WrapFrom(std::uint64_t start,
                        const std::function<bool(std::uint64_t)>& report) const {
    const char* text = m_text.data();
    const std::uint64_t n = m_text.size();
    const auto width = static_cast<qreal>(m_wrapWidth);
    std::uint64_t lineStart = start;
    std::uint64_t lastBreak = 0; // just after the last blank of the line; 0: none yet
    qreal x = 0;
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
        const qreal advance = m_advance[c];
        if (c == ' ') {
            // Blanks may run past the edge; they give a place to break.
            x += advance;
            lastBreak = i + 1;
            continue;
        }
        if (m_wrapWidth > 0 && x + advance > width && i > lineStart) {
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

std::size_t CLogEdit::LineOf(std::size_t pos) const {
    const auto* it = std::upper_bound(m_rows.begin(), m_rows.end(), pos);
    return static_cast<std::size_t>(it - m_rows.begin()) - 1;
}

std::size_t CLogEdit::LineEnd(std::size_t line) const {
    std::size_t end = line + 1 < m_rows.size() ? m_rows[line + 1] : m_text.size();
    if (end > m_rows[line] && m_text[end - 1] == '\n') {
        --end;
    }
    return end;
}

qreal CLogEdit::XOf(std::size_t pos) const {
    qreal x = 0;
    for (std::size_t i = m_rows[LineOf(pos)]; i < pos; ++i) {
        x += Advance(static_cast<unsigned char>(m_text[i]));
    }
    return x;
}

std::size_t CLogEdit::PositionInLine(std::size_t line, qreal x) const {
    const std::size_t end = LineEnd(line);
    qreal at = 0;
    for (std::size_t i = m_rows[line]; i < end; ++i) {
        const qreal advance = Advance(static_cast<unsigned char>(m_text[i]));
        if (x < at + advance / 2) {
            return i;
        }
        at += advance;
    }
    return end;
}

std::size_t CLogEdit::PositionAt(const QPoint& viewportPos) const {
    const int row =
        (viewportPos.y() - kMarginY) < 0 ? -1 : (viewportPos.y() - kMarginY) / m_lineHeight;
    const auto line =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(verticalScrollBar()->value()) + row, 0,
                                 static_cast<std::int64_t>(m_rows.size()) - 1);
    return PositionInLine(static_cast<std::size_t>(line), viewportPos.x() - kMarginX);
}

// ---------------------------------------------------------------- view

namespace {

// What the scroll bar shows: where its slider is and which ends it is at.
CLogEdit::BarLook LookOf(const QScrollBar& bar) {
    QStyleOptionSlider opt;
    opt.initFrom(&bar);
    opt.orientation = bar.orientation();
    if (bar.orientation() == Qt::Horizontal) {
        opt.state |= QStyle::State_Horizontal;
    }
    opt.minimum = bar.minimum();
    opt.maximum = bar.maximum();
    opt.sliderPosition = bar.sliderPosition();
    opt.sliderValue = bar.value();
    opt.singleStep = bar.singleStep();
    opt.pageStep = bar.pageStep();
    opt.upsideDown = bar.invertedAppearance();
    CLogEdit::BarLook look;
    look.slider =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    look.atStart = bar.value() == bar.minimum();
    look.atEnd = bar.value() == bar.maximum();
    return look;
}

} // namespace

void CLogEdit::UpdateScrollBar(std::optional<int> value) {
    QScrollBar* bar = verticalScrollBar();
    const int visible = VisibleLines();
    const int maximum = MaxTopLine();
    if (bar->maximum() == maximum && bar->pageStep() == visible &&
        (!value || *value == bar->value())) {
        return;
    }
    // The range grows with every line while the slider's pixels seldom
    // change: the bar (and the group box under it) is repainted only when
    // they do, checked once per repaint of the view.
    const bool wasDisabled = bar->testAttribute(Qt::WA_UpdatesDisabled);
    bar->setAttribute(Qt::WA_UpdatesDisabled, true);
    bar->setRange(0, maximum);
    bar->setPageStep(visible);
    if (value) {
        bar->setValue(*value); // scrolls the view through scrollContentsBy
    }
    bar->setAttribute(Qt::WA_UpdatesDisabled, wasDisabled);
    m_barChanged = true;
    if (!PaintedRecently()) {
        RepaintBarIfChanged();
    }
}

void CLogEdit::RepaintBarIfChanged() {
    if (!m_barChanged) {
        return;
    }
    m_barChanged = false;
    QScrollBar* bar = verticalScrollBar();
    const BarLook look = LookOf(*bar);
    if (look != m_barLook) {
        m_barLook = look;
        bar->update();
    }
}

void CLogEdit::EnsureCursorVisible() {
    QScrollBar* bar = verticalScrollBar();
    const auto line = static_cast<std::int64_t>(LineOf(m_cursor));
    const int visible = VisibleLines();
    if (line < bar->value()) {
        bar->setValue(static_cast<int>(line));
    } else if (line >= static_cast<std::int64_t>(bar->value()) + visible) {
        bar->setValue(static_cast<int>(line - visible + 1));
    }
}

void CLogEdit::MoveCursor(std::size_t pos, bool select) {
    m_cursor = std::min(pos, m_text.size());
    if (!select) {
        m_anchor = m_cursor;
    }
    EnsureCursorVisible();
    RestartBlink();
    viewport()->update();
}

void CLogEdit::RestartBlink() {
    m_cursorShown = hasFocus();
    const int flash = QApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        m_blink.start(flash / 2, this);
    } else {
        m_blink.stop();
    }
}

void CLogEdit::ApplyPendingBar() {
    if (!m_barPending) {
        return;
    }
    m_barPending = false;
    UpdateScrollBar(std::exchange(m_barToEnd, false) ? std::optional<int>(MaxTopLine())
                                                     : std::nullopt);
}

int CLogEdit::MaxTopLine() const {
    const auto lines = static_cast<std::int64_t>(m_rows.size());
    return static_cast<int>(std::clamp<std::int64_t>(lines - VisibleLines(), 0, INT_MAX));
}

void CLogEdit::PaintNow() {
    m_paintTimer.stop();
    ApplyPendingBar();
    RepaintBarIfChanged();
    viewport()->update();
}

bool CLogEdit::PaintedRecently() const {
    return m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < kMinPaintIntervalMs;
}

void CLogEdit::ScheduleRepaint() {
    if (!PaintedRecently()) {
        PaintNow();
        return;
    }
    // Painted a moment ago: the view (and the scroll bar) wait. The first
    // change after the interval paints them; the timer is there for when no
    // change comes, and waits a little longer than the interval, so that in a
    // steady stream the changes paint on their own and the program is not
    // woken for a paint.
    if (!m_paintTimer.isActive()) {
        m_paintTimer.start(
            kMinPaintIntervalMs + kPaintGraceMs - static_cast<int>(m_sinceRepaint.elapsed()), this);
    }
}

void CLogEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_paintTimer.timerId()) {
        PaintNow();
        return;
    }
    if (event->timerId() == m_blink.timerId()) {
        m_cursorShown = !m_cursorShown;
        const std::size_t line = LineOf(m_cursor);
        const auto row = static_cast<std::int64_t>(line) - verticalScrollBar()->value();
        if (row >= 0 && row <= VisibleLines()) {
            const int x = kMarginX + qFloor(XOf(m_cursor));
            viewport()->update(x - 1, kMarginY + static_cast<int>(row) * m_lineHeight, 3,
                               m_lineHeight);
        }
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void CLogEdit::scrollContentsBy(int, int) {
    ScheduleRepaint();
}

void CLogEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (WrapWidth() != m_wrapWidth) {
        Rewrap();
    } else {
        UpdateScrollBar();
    }
}

void CLogEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        Rewrap();
    } else if (event->type() == QEvent::PaletteChange) {
        viewport()->update();
    }
}

void CLogEdit::paintEvent(QPaintEvent* event) {
    m_sinceRepaint.start();
    QPainter painter(viewport());
    painter.setFont(m_drawFont);
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const std::size_t selFrom = std::min(m_anchor, m_cursor);
    const std::size_t selTo = std::max(m_anchor, m_cursor);
    const QRect clip = event->rect();

    const auto first = static_cast<std::size_t>(verticalScrollBar()->value());
    QString shown;
    for (std::size_t line = first; line < m_rows.size(); ++line) {
        const int top = kMarginY + static_cast<int>(line - first) * m_lineHeight;
        if (top >= clip.bottom() + 1) {
            break;
        }
        if (top + m_lineHeight <= clip.top()) {
            continue;
        }
        const std::size_t start = m_rows[line];
        const std::size_t end = LineEnd(line);
        shown.resize(static_cast<qsizetype>(end - start));
        QChar* out = shown.data();
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(m_text[i]);
            *out++ = QChar(IsControl(c) ? ' ' : c);
        }
        const qreal baseline = top + m_ascent;
        // The selected part of the line (its line end counts as a blank).
        const std::size_t a = std::clamp(selFrom, start, end);
        const std::size_t b = std::clamp(selTo, start, end);
        const bool lineEndSelected = selFrom <= end && selTo > end;
        if (a == b && !lineEndSelected) {
            painter.setPen(text);
            painter.drawText(QPointF(kMarginX, baseline), shown);
            continue;
        }
        qreal xa = kMarginX;
        for (std::size_t i = start; i < a; ++i) {
            xa += Advance(static_cast<unsigned char>(m_text[i]));
        }
        qreal xb = xa;
        for (std::size_t i = a; i < b; ++i) {
            xb += Advance(static_cast<unsigned char>(m_text[i]));
        }
        if (lineEndSelected) {
            xb += Advance(' ');
        }
        painter.fillRect(QRectF(xa, top, xb - xa, m_lineHeight), highlight);
        const auto part = [&](std::size_t from, std::size_t to, qreal x, const QColor& colour) {
            if (to > from) {
                painter.setPen(colour);
                painter.drawText(QPointF(x, baseline),
                                 shown.mid(static_cast<qsizetype>(from - start),
                                           static_cast<qsizetype>(to - from)));
            }
        };
        part(start, a, kMarginX, text);
        part(a, b, xa, highlightedText);
        part(b, end, xb - (lineEndSelected ? Advance(' ') : 0), text);
    }

    if (m_cursorShown && hasFocus()) {
        const std::size_t line = LineOf(m_cursor);
        if (line >= first) {
            const int top = kMarginY + static_cast<int>(line - first) * m_lineHeight;
            const int x = kMarginX + qFloor(XOf(m_cursor));
            painter.fillRect(QRect(x, top, 1, m_lineHeight), text);
        }
    }
}

// ---------------------------------------------------------------- input

bool CLogEdit::event(QEvent* event) {
    // Keys that select, copy and paste are ours, not shortcuts of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste ||
            key == QKeySequence::SelectAll || key == QKeySequence::Delete) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void CLogEdit::keyPressEvent(QKeyEvent* event) {
    const auto lineMove = [&](std::int64_t lines, bool select) {
        if (m_desiredX < 0) {
            m_desiredX = XOf(m_cursor);
        }
        const auto line =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(LineOf(m_cursor)) + lines, 0,
                                     static_cast<std::int64_t>(m_rows.size()) - 1);
        const qreal x = m_desiredX;
        MoveCursor(PositionInLine(static_cast<std::size_t>(line), x), select);
        m_desiredX = x;
    };
    const auto wordLeft = [&] {
        std::size_t p = m_cursor;
        while (p > 0 && !IsWordChar(m_text[p - 1])) {
            --p;
        }
        while (p > 0 && IsWordChar(m_text[p - 1])) {
            --p;
        }
        return p;
    };
    const auto wordRight = [&] {
        std::size_t p = m_cursor;
        while (p < m_text.size() && IsWordChar(m_text[p])) {
            ++p;
        }
        while (p < m_text.size() && !IsWordChar(m_text[p])) {
            ++p;
        }
        return p;
    };
    const auto lineOfCursor = LineOf(m_cursor);
    const std::int64_t page = VisibleLines();

    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        std::function<void(bool)> go;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [&](bool s) {
             MoveCursor(!s && HasSelection() ? std::max(m_anchor, m_cursor) : m_cursor + 1, s);
         }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [&](bool s) {
             MoveCursor(!s && HasSelection() ? std::min(m_anchor, m_cursor)
                                             : (m_cursor > 0 ? m_cursor - 1 : 0),
                        s);
         }},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
         [&](bool s) { MoveCursor(wordRight(), s); }},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         [&](bool s) { MoveCursor(wordLeft(), s); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine,
         [&](bool s) { lineMove(1, s); }},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [&](bool s) { lineMove(-1, s); }},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
         [&](bool s) { lineMove(page, s); }},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&](bool s) { lineMove(-page, s); }},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&](bool s) { MoveCursor(m_rows[lineOfCursor], s); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&](bool s) { MoveCursor(LineEnd(lineOfCursor), s); }},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         [&](bool s) { MoveCursor(0, s); }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
         [&](bool s) { MoveCursor(m_text.size(), s); }},
    };
    for (const Move& m : moves) {
        const bool select = event->matches(m.select);
        if (select || event->matches(m.move)) {
            const bool vertical = m.move == QKeySequence::MoveToNextLine ||
                                  m.move == QKeySequence::MoveToPreviousLine ||
                                  m.move == QKeySequence::MoveToNextPage ||
                                  m.move == QKeySequence::MoveToPreviousPage;
            if (!vertical) {
                m_desiredX = -1;
            }
            m.go(select);
            return;
        }
    }
    const std::pair<QKeySequence::StandardKey, std::function<void()>> commands[] = {
        {QKeySequence::SelectAll, [&] { SelectAll(); }},
        {QKeySequence::Copy, [&] { Copy(); }},
        {QKeySequence::Cut, [&] { Cut(); }},
        {QKeySequence::Paste, [&] { Paste(); }},
    };
    for (const auto& [key, run] : commands) {
        if (event->matches(key)) {
            run();
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        InsertAtCursor("\n");
        return;
    case Qt::Key_Backspace:
        if (HasSelection()) {
            DeleteSelection();
        } else if (m_cursor > 0) {
            m_anchor = m_cursor - 1;
            DeleteSelection();
        }
        return;
    case Qt::Key_Delete:
        if (HasSelection()) {
            DeleteSelection();
        } else if (m_cursor < m_text.size()) {
            m_anchor = m_cursor + 1;
            DeleteSelection();
        }
        return;
    default:
        break;
    }
    const QString typed = event->text();
    const bool command = (event->modifiers() & Qt::ControlModifier) != 0 &&
                         (event->modifiers() & Qt::AltModifier) == 0;
    if (!typed.isEmpty() && !command && typed.at(0).isPrint()) {
        InsertAtCursor(ToLatin1Lines(typed));
        return;
    }
    event->ignore(); // ESC and the rest go to the window
}

void CLogEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_desiredX = -1;
    m_selecting = true;
    MoveCursor(PositionAt(event->position().toPoint()),
               (event->modifiers() & Qt::ShiftModifier) != 0);
}

void CLogEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    QPoint pos = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    if (pos.y() < 0) {
        bar->setValue(bar->value() - 1);
        pos.setY(0);
    } else if (pos.y() >= viewport()->height()) {
        bar->setValue(bar->value() + 1);
        pos.setY(viewport()->height() - 1);
    }
    MoveCursor(PositionAt(pos), true);
}

void CLogEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        if (HasSelection() && QApplication::clipboard()->supportsSelection()) {
            QApplication::clipboard()->setText(SelectedText(), QClipboard::Selection);
        }
    }
}

void CLogEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer.
    std::size_t from = PositionAt(event->position().toPoint());
    std::size_t to = from;
    while (from > 0 && IsWordChar(m_text[from - 1])) {
        --from;
    }
    while (to < m_text.size() && IsWordChar(m_text[to])) {
        ++to;
    }
    m_anchor = from;
    MoveCursor(to, true);
}

void CLogEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void CLogEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_cursorShown = false;
    viewport()->update();
}

void CLogEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool selection = HasSelection();
    menu.addAction(tr("Cu&t"), this, [this] { Cut(); })->setEnabled(selection);
    menu.addAction(tr("&Copy"), this, [this] { Copy(); })->setEnabled(selection);
    menu.addAction(tr("&Paste"), this, [this] { Paste(); })
        ->setEnabled(!QApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this, [this] { DeleteSelection(); })->setEnabled(selection);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, [this] { SelectAll(); })->setEnabled(!m_text.empty());
    menu.exec(event->globalPos());
}

void CLogEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Only what the input method commits is text; no preedit is shown.
    if (!event->commitString().isEmpty()) {
        InsertAtCursor(ToLatin1Lines(event->commitString()));
    }
    event->accept();
}

QVariant CLogEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const auto line =
            static_cast<std::int64_t>(LineOf(m_cursor)) - verticalScrollBar()->value();
        const QRect r(kMarginX + qFloor(XOf(m_cursor)),
                      kMarginY + static_cast<int>(line) * m_lineHeight, 1, m_lineHeight);
        return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
    }
    case Qt::ImCursorPosition:
        return static_cast<int>(m_cursor - m_rows[LineOf(m_cursor)]);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
