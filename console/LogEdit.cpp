/*
 * Shows a log of one-byte characters in a scroll area and lets the user edit, select, copy and
 * search it. Text, wrapped lines, selection and cursor are held in m_model; the code here turns
 * events into calls on it and paints the rows from the scroll bar's value down. Edits update the
 * bar at once, while appended text only marks it as pending and leaves it to the next rate-limited
 * repaint. Font metrics must be handed to the model before it wraps, since wrapping adds up
 * character widths. A search runs in slices from a timer and leaves its match as the selection.
 */
#include "console/LogEdit.h"

#include "toolkit/Contrast.h"
#include "toolkit/Toolkit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QToolButton>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kMarginX = 2; // left and right of the text
constexpr int kMarginY = 1; // above the first line

// Characters with no glyph of their own show as a blank.
bool IsControl(unsigned char c) {
    // Bytes 0x20 to 0x7E and 0xA0 to 0xFF count as drawable. UpdateMetrics and paintEvent both use
    // this test, and have to: the width given to a byte must be that of the character drawn for
    // it, or the cursor and mouse positions drift from the text.
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// 8-bit text from what Qt hands over (the clipboard, typing, the input
// method): one byte a character; paragraph ends become line ends.
std::string ToLatin1Lines(QString text) {
    // Both separators lie beyond Latin-1, so they have to be replaced before ToBytes, which would
    // make them '?'.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return ToBytes(text);
}

// A copy of the log's bytes on the clipboard, made text only when someone
// pastes it: copying the whole of a long log costs one copy of its bytes, not
// a conversion of hundreds of megabytes while the window waits.
class CLogMimeData : public QMimeData {
public:
    explicit CLogMimeData(std::string_view bytes) : m_bytes(bytes) {}
    bool hasFormat(const QString& mimeType) const override {
        return mimeType == QLatin1String("text/plain");
    }
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }

protected:
    // Converts anew for each request. Whoever asks for a byte array gets UTF-8, any other type
    // gets the QString; a format other than plain text gets an empty variant.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override {
        if (!hasFormat(mimeType)) {
            return {};
        }
        const QString text = FromBytes(m_bytes);
        return type.id() == QMetaType::QByteArray ? QVariant(text.toUtf8()) : QVariant(text);
    }

private:
    // A copy of its own, because the clipboard keeps this object after the call while the log that
    // the view pointed into goes on changing.
    std::string m_bytes;
};

// The menu key, or Shift+F10.
bool IsMenuKey(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Menu && key.modifiers() == Qt::NoModifier) ||
           (key.key() == Qt::Key_F10 && key.modifiers() == Qt::ShiftModifier);
}

void PutOnClipboard(std::string_view bytes, QClipboard::Mode mode) {
    // The clipboard owns the data from here on.
    QApplication::clipboard()->setMimeData(std::make_unique<CLogMimeData>(bytes).release(), mode);
}

} // namespace

LogEdit::LogEdit(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true); // composed characters (dead keys)
    verticalScrollBar()->setSingleStep(1);
    // Has to run before rows are measured: VisibleLines and PositionAt divide by the line height
    // set here, and the model wraps with the advances it gets here.
    UpdateMetrics();
    BuildFindBar();
}

LogEdit::~LogEdit() = default;

// ---------------------------------------------------------------- text

QString LogEdit::toPlainText() const {
    return FromBytes(m_model.Text());
}

void LogEdit::setPlainText(const QString& text) {
    // Replaces the whole text and shows it from the first line. Listeners hear of it through
    // m_onChange alone; m_onAppend is kept for AppendLatin1.
    m_model.SetText(ToLatin1Lines(text));
    UpdateScrollBar();
    verticalScrollBar()->setValue(0);
    viewport()->update();
    Changed();
}

void LogEdit::SetEchoColour(const QColor& colour) {
    m_echoColour = colour;
    viewport()->update();
}

void LogEdit::SetDamagedColour(const QColor& colour) {
    m_damagedColour = colour;
    viewport()->update();
}

std::string_view LogEdit::AppendLatin1(std::string_view text, bool keepEndInView, bool echo,
                                       bool damaged) {
    // Only the difference across Append matters: it is the number of wrapped rows dropped from the
    // top to make room for this text.
    const std::uint64_t cutBefore = m_model.RowsCut();
    const std::string_view appended = m_model.Append(text, echo, damaged);
    if (appended.empty()) {
        return appended;
    }
    if (const std::uint64_t cut = m_model.RowsCut() - cutBefore; cut != 0) {
        // The oldest lines went: the view keeps showing the lines it showed.
        QScrollBar* bar = verticalScrollBar();
        // With the bar at 500 and 120 rows cut it moves to 380, where the same text now stands. At
        // 50 it stops at 0, since the rows that were shown are gone.
        bar->setValue(static_cast<int>(
            std::max<std::int64_t>(0, bar->value() - static_cast<std::int64_t>(cut))));
    }
    // The scroll bar follows with the repaint: between two repaints the view
    // shows what it did, and setting the bar's range and position for every
    // append would cost more than the append.
    m_barPending = true;
    // One append that wants the end in view is enough: a later one without the wish does not take
    // it back before ApplyPendingBar has used it up.
    m_barToEnd = m_barToEnd || keepEndInView;
    ScheduleRepaint();
    if (m_onAppend) {
        // Called after the model has the text and the repaint is arranged, with what the model
        // reports as appended, which need not be the text passed in.
        m_onAppend(appended);
    }
    Changed();
    return appended;
}

bool LogEdit::ShowsEnd() const {
    const QScrollBar* bar = verticalScrollBar();
    // A move to the end that is still pending counts as being there. Between two repaints the bar
    // lags behind the text, and its value alone would give the answer of the last repaint.
    return m_barToEnd || bar->value() >= bar->maximum();
}

int LogEdit::VisibleLines() const {
    // Counts whole rows: a viewport 101 pixels high with rows of 16 gives (101 - 1) / 16 = 6, and
    // the strip left over may show part of a seventh. At least 1, so that the page step and the
    // scrolling sums also work in a viewport lower than a row.
    return std::max(1, (viewport()->height() - kMarginY) / m_lineHeight);
}

QString LogEdit::LineText(std::size_t line) const {
    return FromBytes(m_model.LineText(line));
}

void LogEdit::SetSelection(std::size_t anchor, std::size_t cursor) {
    // Neither scrolls to the selection nor restarts the blinking; MoveCursor does both.
    m_model.SetSelection(anchor, cursor);
    viewport()->update();
}

QString LogEdit::SelectedText() const {
    return FromBytes(m_model.SelectedText());
}

void LogEdit::InsertAtCursor(std::string_view text) {
    m_model.InsertAtCursor(text);
    Edited();
}

void LogEdit::Edited() {
    // The range must be renewed before EnsureCursorVisible. A scroll bar clamps its value to its
    // range, so a cursor on a newly added last row could not be scrolled to under the old one.
    UpdateScrollBar();
    ScheduleRepaint();
    Changed();
    EnsureCursorVisible();
    RestartBlink();
}

void LogEdit::Copy() const {
    if (m_model.HasSelection()) {
        PutOnClipboard(m_model.SelectedText(), QClipboard::Clipboard);
    }
}

void LogEdit::Cut() {
    // The copy has to be taken while the selection still exists. Without a selection the clipboard
    // keeps what it has and Edited is not called.
    Copy();
    if (m_model.DeleteSelection()) {
        Edited();
    }
}

void LogEdit::Paste() {
    const QString text = QApplication::clipboard()->text();
    if (!text.isEmpty()) {
        InsertAtCursor(ToLatin1Lines(text));
    }
}

void LogEdit::SelectAll() {
    m_model.SelectAll();
    viewport()->update();
}

void LogEdit::Changed() {
    if (m_onChange) {
        m_onChange();
    }
}

// ---------------------------------------------------------------- find

namespace {

const QString kNoMatch = QStringLiteral("no match");
const QString kSearching = QStringLiteral("searching...");
// Short, so that the narrowest bar shows them whole.
const QString kFromTop = QStringLiteral("from the top");
const QString kFromBottom = QStringLiteral("from the bottom");

} // namespace

void LogEdit::SetHexDisplay(bool hex) {
    if (hex == m_hexDisplay) {
        return;
    }
    // Set before the calls below, since UpdateMetrics chooses the font by it and CurrentQuery
    // hands it to the query.
    m_hexDisplay = hex;
    // Only the log's text changes font: the find bar keeps the window's.
    UpdateMetrics();
    // The new font has other widths, so the rows break elsewhere.
    Rewrap();
    if (FindOpen() && !m_findField->text().isEmpty()) {
        // The same typed text makes a different query in the other display, so the old result no
        // longer stands.
        StartFind(m_model.Selection().first, true);
    }
}

void LogEdit::BuildFindBar() {
    m_findBar = new QWidget(this); // owned by this view
    m_findBar->setObjectName(QStringLiteral("findBar"));
    m_findBar->setBackgroundRole(QPalette::Window);
    m_findBar->setForegroundRole(QPalette::WindowText);
    m_findBar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(m_findBar);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(QStringLiteral("&Find:"), m_findBar);
    m_findField = new QLineEdit(m_findBar);
    m_findField->setPlaceholderText(QStringLiteral("text, or hex bytes in hex display"));
    label->setBuddy(m_findField);
    // Short, so that the bar fits the narrowest log at any scale.
    m_matchCase = new QCheckBox(QStringLiteral("&Case"), m_findBar);
    m_matchCase->setToolTip(QStringLiteral("Match case: upper and lower case differ"));
    m_findStatus = new QLabel(m_findBar);
    // Room for a query of a few bytes even in the narrowest window; what the
    // bar says is never cut: the field gives way to it.
    m_findField->setMinimumWidth(m_findField->fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                 5);
    m_findStatus->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    auto* close = new QToolButton(m_findBar);
    close->setText(QStringLiteral("\u00D7"));
    close->setToolTip(QStringLiteral("Close (Esc)"));
    close->setAutoRaise(true);
    // A click on the button does not take the focus first; CloseFind decides where it goes.
    close->setFocusPolicy(Qt::NoFocus);
    row->addWidget(label);
    row->addWidget(m_findField, 1);
    row->addWidget(m_matchCase);
    row->addWidget(m_findStatus);
    row->addWidget(close);
    m_findBar->hide();
    // The keys of the field and the check box pass through eventFilter first, which takes Esc and
    // Enter for the search.
    m_findField->installEventFilter(this);
    m_matchCase->installEventFilter(this);

    // Starts at the beginning of the selection, not after it, so that a match can grow while the
    // user types: with "ab" found at 40, adding "c" looks at 40 again and keeps the place if "abc"
    // stands there.
    connect(m_findField, &QLineEdit::textChanged, this,
            [this] { StartFind(m_model.Selection().first, true); });
    connect(m_matchCase, &QCheckBox::toggled, this,
            [this] { StartFind(m_model.Selection().first, true); });
    connect(close, &QToolButton::clicked, this, [this] { CloseFind(); });
    // An interval of 0 fires once the waiting events have been handled, so input and repaints get
    // their turn between slices. The timer repeats until stopped, which is why FindSlice stops it
    // on each result that ends the search.
    m_findTimer.setInterval(0);
    connect(&m_findTimer, &QTimer::timeout, this, [this] { FindSlice(); });

    // Anywhere in the window.
    const auto shortcut = [this](const QKeySequence& keys, auto run) {
        auto* s = new QShortcut(keys, this); // owned by this view
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, run);
    };
    shortcut(QKeySequence::Find, [this] { OpenFind(); });
    shortcut(QKeySequence(Qt::Key_F3), [this] { FindNext(); });
    shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindPrevious(); });
}

bool LogEdit::FindOpen() const {
    // Asks isHidden rather than isVisible, which is also false as long as the window around the
    // bar is not shown.
    return !m_findBar->isHidden();
}

void LogEdit::PlaceFindBar() {
    if (!FindOpen()) {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    const int height = m_findBar->sizeHint().height();
    // The margin comes first, because it moves the viewport down and so opens the gap the bar is
    // put into. The geometry read next is already the new one: with a bar 28 high and the viewport
    // now at 28, the bar goes to 0.
    setViewportMargins(0, height, 0, 0);
    const QRect view = viewport()->geometry();
    m_findBar->setGeometry(view.left(), view.top() - height, view.width(), height);
}

void LogEdit::OpenFind() {
    if (!FindOpen()) {
        // A selection within a line is what to look for.
        const std::string_view selected = m_model.SelectedText();
        if (!selected.empty() && selected.find('\n') == std::string_view::npos &&
            selected.size() <= 256) {
            // Blocked so that filling the field does not start a search, which would move the
            // selection just taken. The tint still appears, as paintEvent reads the field itself.
            const QSignalBlocker quiet(m_findField);
            m_findField->setText(FromBytes(selected));
        }
        m_findBar->show();
        PlaceFindBar();
        viewport()->update();
    }
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

void LogEdit::CloseFind() {
    // Timer and search go first, so that no further slice can move the selection of a closed bar.
    // The field keeps its text and the log its selection.
    m_findTimer.stop();
    m_search.reset();
    m_findBar->hide();
    // After hide, since PlaceFindBar takes the margin away when it finds the bar closed.
    PlaceFindBar();
    ShowFindStatus({});
    setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void LogEdit::FindNext() {
    if (!FindOpen()) {
        OpenFind();
    }
    const auto [from, to] = m_model.Selection();
    // One past the start of the selection steps off the present match but still allows an
    // overlapping one: with "aa" in "aaa" and 0 to 2 selected, the search starts at 1 and can find
    // 1 to 3. Without a selection it starts at the cursor.
    StartFind(from < to ? from + 1 : m_model.Cursor(), true);
}

void LogEdit::FindPrevious() {
    if (!FindOpen()) {
        OpenFind();
    }
    StartFind(m_model.Selection().first, false);
}

LogQuery LogEdit::CurrentQuery() const {
    // As characters: one beyond Latin-1 finds nothing (ToBytes would make it '?').
    const QList<uint> typed = m_findField->text().toUcs4();
    const std::u32string chars(typed.begin(), typed.end());
    return MakeLogQuery(chars, m_hexDisplay, m_matchCase->isChecked());
}

void LogEdit::StartFind(std::size_t from, bool forward) {
    m_findTimer.stop();
    // Takes the place of a search still running, so there is one at a time. An empty query drops
    // it again below, which also clears the status.
    m_search.emplace(CurrentQuery(), from, forward);
    viewport()->update(); // the tint follows the query
    if (m_search->Query().Empty()) {
        m_search.reset();
        ShowFindStatus({});
        return;
    }
    // The first slice runs at once, so a search that ends within it shows its result without
    // passing through "searching...".
    FindSlice();
}

void LogEdit::FindSlice() {
    if (!m_search) {
        m_findTimer.stop();
        return;
    }
    switch (m_search->Step(m_model, kFindSliceBytes)) {
    case LogSearch::State::Running:
        ShowFindStatus(kSearching);
        // The state of the search stays in m_search between slices; a new StartFind or CloseFind
        // in the meantime simply replaces or drops it.
        m_findTimer.start(); // the rest after the events waiting
        return;
    case LogSearch::State::NotFound:
        m_findTimer.stop();
        ShowFindStatus(kNoMatch);
        // A match of an earlier query is no match of this one: let go of it
        // (the cursor stays where it began).
        if (m_model.HasSelection()) {
            const std::size_t at = m_model.Selection().first;
            m_model.SetSelection(at, at);
            viewport()->update();
        }
        return;
    case LogSearch::State::Found:
        break;
    }
    m_findTimer.stop();
    const LogMatch match = m_search->Match();
    // Past the end the search goes on from the top; before the start, from the bottom.
    ShowFindStatus(!m_search->Wrapped() ? QString() : m_search->Forward() ? kFromTop : kFromBottom);
    // The selection is also the memory of where the search stands: FindNext and FindPrevious start
    // from it.
    m_model.SetSelection(match.from, match.to);
    EnsureCursorVisible();
    viewport()->update();
}

void LogEdit::ShowFindStatus(const QString& status) {
    m_findStatus->setText(status);
}

QString LogEdit::FindStatus() const {
    return m_findStatus->text();
}

QColor LogEdit::MatchBackground(const QPalette& palette) {
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    const QColor highlight = palette.color(QPalette::Highlight);
    // Tries the strongest mix first and weakens it by 0.05 a step until the text reads well enough
    // on it. If none does, the plain background is returned and matches show no tint, so
    // legibility goes before marking.
    for (double t = 0.45; t > 0.0; t -= 0.05) {
        const QColor tint = Blend(base, highlight, t);
        if (ContrastRatio(text, tint) >= kReadableContrast) {
            return tint;
        }
    }
    return base;
}

bool LogEdit::eventFilter(QObject* watched, QEvent* event) {
    // Handled here before the field or the check box sees the key. Returning true ends its way;
    // other keys go on, so typing works as usual.
    if ((watched == m_findField || watched == m_matchCase) && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = (key->modifiers() & Qt::ShiftModifier) != 0;
        switch (key->key()) {
        case Qt::Key_Escape:
            CloseFind();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Not the window's default button.
            shift ? FindPrevious() : FindNext();
            return true;
        default:
            break;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---------------------------------------------------------------- layout

void LogEdit::UpdateMetrics() {
    // No kerning and no shaping: every character has its own advance, so a
    // line's width is the sum of its characters' and lines can be wrapped and
    // hit-tested without laying the text out.
    m_drawFont = font();
    if (m_hexDisplay) {
        // Hex display: every character as wide as the others, so that the
        // bytes of frames stamped a line each stand in columns.
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // A font sized in pixels reports a point size of -1, so the size is carried over in the
        // unit it was set in.
        if (m_drawFont.pointSizeF() > 0) {
            fixed.setPointSizeF(m_drawFont.pointSizeF());
        } else if (m_drawFont.pixelSize() > 0) {
            fixed.setPixelSize(m_drawFont.pixelSize());
        }
        m_drawFont = fixed;
    }
    m_drawFont.setKerning(false);
    m_drawFont.setStyleStrategy(
        static_cast<QFont::StyleStrategy>(m_drawFont.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(m_drawFont);
    const qreal blank = metrics.horizontalAdvance(QLatin1Char(' '));
    LogModel::AdvanceTable advances{};
    // One width for each byte value. Latin-1 bytes have the same numbers as their Unicode
    // characters, so QChar(c) is the character that paintEvent draws.
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        advances[byte] = IsControl(byte) ? blank : metrics.horizontalAdvance(QChar(c));
    }
    m_model.SetAdvances(advances);
    // Rounded up to whole pixels, so that a row's top is a plain multiple: a spacing of 15.2 gives
    // rows of 16. At least 1, because it is used as a divisor.
    m_lineHeight = std::max(1, qCeil(metrics.lineSpacing()));
    m_ascent = qCeil(metrics.ascent());
}

int LogEdit::WrapWidth() const {
    // A viewport narrower than the two margins gives 0, not a negative width.
    return std::max(0, viewport()->width() - 2 * kMarginX);
}

void LogEdit::Rewrap() {
    // Row numbers change with the wrapping but byte positions do not, so the top row is remembered
    // by its first byte. If row 10 starts at byte 800 and that byte lies in row 5 after widening,
    // the bar goes to 5. The range is renewed before the value, which it would otherwise clamp.
    const std::size_t top = std::min<std::size_t>(
        static_cast<std::size_t>(verticalScrollBar()->value()), m_model.LineCount() - 1);
    const std::size_t topPos = m_model.LineStart(top);
    m_model.SetWrapWidth(WrapWidth());
    UpdateScrollBar();
    verticalScrollBar()->setValue(static_cast<int>(m_model.LineOf(topPos)));
    viewport()->update();
}

int LogEdit::CursorX() const {
    return kMarginX + qFloor(m_model.XOf(m_model.Cursor()));
}

std::size_t LogEdit::PositionAt(const QPoint& viewportPos) const {
    // Above the first row the result is -1, tested apart because integer division rounds towards
    // zero: -5 / 16 would give 0, the top row itself. So y = 0, inside the one-pixel margin, means
    // the row above the top one. The clamp below keeps to rows that exist, and a point under the
    // text lands in the last row.
    const int row =
        (viewportPos.y() - kMarginY) < 0 ? -1 : (viewportPos.y() - kMarginY) / m_lineHeight;
    const auto line =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(verticalScrollBar()->value()) + row, 0,
                                 static_cast<std::int64_t>(m_model.LineCount()) - 1);
    return m_model.PositionInLine(static_cast<std::size_t>(line), viewportPos.x() - kMarginX);
}

// ---------------------------------------------------------------- view

namespace {

// What the scroll bar shows: where its slider is and which ends it is at.
LogEdit::BarLook LookOf(const QScrollBar& bar) {
    // The option is filled in by hand because the scroll bar's own way of doing it is protected.
    // The style needs it to tell where the slider lies in pixels.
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
    LogEdit::BarLook look;
    look.slider =
        bar.style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    look.atStart = bar.value() == bar.minimum();
    look.atEnd = bar.value() == bar.maximum();
    return look;
}

} // namespace

// Without a value the position stays, apart from the clamping by the new range; with one the bar
// also moves there.
void LogEdit::UpdateScrollBar(std::optional<int> value) {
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
    // The attribute is set directly, since turning updates on again with setUpdatesEnabled would
    // itself ask for the repaint held back here. The former state is put back below, so a bar that
    // was already disabled stays so.
    bar->setAttribute(Qt::WA_UpdatesDisabled, true);
    // The range comes before the value: the new end of a grown log lies outside the old range and
    // would be cut to it.
    bar->setRange(0, maximum);
    bar->setPageStep(visible);
    if (value) {
        bar->setValue(*value); // scrolls the view through scrollContentsBy
    }
    bar->setAttribute(Qt::WA_UpdatesDisabled, wasDisabled);
    // Outside the paint interval the look is compared right away; within it the flag waits for the
    // next PaintNow.
    m_barChanged = true;
    if (!PaintedRecently()) {
        RepaintBarIfChanged();
    }
}

void LogEdit::RepaintBarIfChanged() {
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

void LogEdit::EnsureCursorVisible() {
    QScrollBar* bar = verticalScrollBar();
    // Scrolls by the least that brings the cursor's row into view. With 20 rows visible from 100,
    // a cursor in row 125 gives 125 - 20 + 1 = 106, so it becomes the last whole row; a row above
    // the view becomes the top one.
    const auto line = static_cast<std::int64_t>(m_model.LineOf(m_model.Cursor()));
    const int visible = VisibleLines();
    if (line < bar->value()) {
        bar->setValue(static_cast<int>(line));
    } else if (line >= static_cast<std::int64_t>(bar->value()) + visible) {
        bar->setValue(static_cast<int>(line - visible + 1));
    }
}

void LogEdit::MoveCursor(std::size_t pos, bool select) {
    m_model.MoveCursor(pos, select);
    CursorMoved();
}

void LogEdit::CursorMoved() {
    // Also the end of moves that the model makes itself, such as MoveLines, not just of
    // MoveCursor.
    EnsureCursorVisible();
    RestartBlink();
    viewport()->update();
}

void LogEdit::RestartBlink() {
    // The cursor is solid right after a move or an edit, so it can be followed while a key
    // repeats.
    m_cursorShown = hasFocus();
    const int flash = QApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        // The flash time covers one whole cycle, on and off, so the timer runs at half of it: 1000
        // ms gives a change every 500. At 0 or less the timer stays off and the cursor remains
        // shown.
        m_blink.start(flash / 2, this);
    } else {
        m_blink.stop();
    }
}

void LogEdit::ApplyPendingBar() {
    if (!m_barPending) {
        return;
    }
    // Cleared before the bar is touched, because moving the bar comes back through
    // scrollContentsBy and ScheduleRepaint, which may reach this method again; it must then find
    // nothing pending.
    m_barPending = false;
    UpdateScrollBar(std::exchange(m_barToEnd, false) ? std::optional<int>(MaxTopLine())
                                                     : std::nullopt);
}

int LogEdit::MaxTopLine() const {
    const std::size_t top = m_model.MaxTopLine(static_cast<std::size_t>(VisibleLines()));
    // A scroll bar counts in int, so larger row numbers are capped.
    return static_cast<int>(std::min<std::size_t>(top, INT_MAX));
}

void LogEdit::PaintNow() {
    // Stopped first, as this paint does what the timer was waiting for. The bar follows before the
    // view, since its value decides which rows paintEvent draws. The update at the end only asks
    // for a paint event, so several calls before it arrives lead to one.
    m_paintTimer.stop();
    ApplyPendingBar();
    RepaintBarIfChanged();
    viewport()->update();
}

bool LogEdit::PaintedRecently() const {
    // Before the first paint the clock is not valid, which counts as not recent, so the first
    // change is painted without waiting.
    return m_sinceRepaint.isValid() && m_sinceRepaint.elapsed() < kMinPaintIntervalMs;
}

void LogEdit::ScheduleRepaint() {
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
        // The wait is counted from the last paint, not from this change, so a timer already
        // running has the right end and is left alone.
        m_paintTimer.start(
            kMinPaintIntervalMs + kPaintGraceMs - static_cast<int>(m_sinceRepaint.elapsed()), this);
    }
}

void LogEdit::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_paintTimer.timerId()) {
        PaintNow();
        return;
    }
    if (event->timerId() == m_blink.timerId()) {
        m_cursorShown = !m_cursorShown;
        const std::size_t line = m_model.LineOf(m_model.Cursor());
        const auto row = static_cast<std::int64_t>(line) - verticalScrollBar()->value();
        // One row more than VisibleLines is allowed, because a partly visible row can hold the
        // cursor too.
        if (row >= 0 && row <= VisibleLines()) {
            const int x = CursorX();
            // Only a strip of three pixels around the one-pixel cursor is repainted, not the view.
            viewport()->update(x - 1, kMarginY + static_cast<int>(row) * m_lineHeight, 3,
                               m_lineHeight);
        }
        return;
    }
    QAbstractScrollArea::timerEvent(event);
}

void LogEdit::scrollContentsBy(int, int) {
    // The offsets are not used: the bar counts rows, not pixels, and paintEvent reads its value.
    // Fast scrolling goes through the same limit on repaints as appended text.
    ScheduleRepaint();
}

void LogEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (FindOpen()) {
        PlaceFindBar();
    }
    // A change of height alone leaves the wrapping as it is and needs just a new range and page
    // step, which spares a long log the work.
    if (WrapWidth() != static_cast<int>(m_model.WrapWidth())) {
        Rewrap();
    } else {
        UpdateScrollBar();
    }
}

void LogEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        Rewrap();
    } else if (event->type() == QEvent::PaletteChange) {
        // Colours are read from the palette at each paint, the match tint included, so nothing
        // else has to be renewed.
        viewport()->update();
    }
}

void LogEdit::paintEvent(QPaintEvent* event) {
    // Each paint restarts the clock, also one that did not come from PaintNow, such as a blink or
    // an uncovered window.
    m_sinceRepaint.start();
    QPainter painter(viewport());
    painter.setFont(m_drawFont);
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QColor highlight = pal.color(QPalette::Highlight);
    const QColor highlightedText = pal.color(QPalette::HighlightedText);
    const auto [selFrom, selTo] = m_model.Selection();
    const auto advance = [this](std::size_t i) {
        return m_model.Advance(static_cast<unsigned char>(m_model.At(i)));
    };
    const QRect clip = event->rect();

    const auto first = static_cast<std::size_t>(verticalScrollBar()->value());
    // Matches of the find bar's text in view, tinted under the text.
    std::vector<LogMatch> matches;
    if (FindOpen() && !m_findField->text().isEmpty() && first < m_model.LineCount()) {
        // Goes past the whole rows to take in one that is partly visible: with first at 100 and 20
        // visible rows, up to 121. The search for matches thus covers the view, not the whole log.
        const std::size_t last =
            std::min(m_model.LineCount() - 1, first + static_cast<std::size_t>(VisibleLines()) + 1);
        matches =
            MatchesIn(m_model, CurrentQuery(), m_model.LineStart(first), m_model.LineEnd(last));
    }
    const QColor matchGround = MatchBackground(pal);
    const auto xAt = [&](std::size_t lineStart, std::size_t pos) {
        // Starts at the margin, so xAt(i, j) is a viewport position when i begins the row, and
        // xAt(i, j) - kMarginX is the bare width of bytes i to j. Both uses occur below.
        qreal x = kMarginX;
        for (std::size_t i = lineStart; i < pos; ++i) {
            x += advance(i);
        }
        return x;
    };
    QString shown;
    for (std::size_t line = first; line < m_model.LineCount(); ++line) {
        const int top = kMarginY + static_cast<int>(line - first) * m_lineHeight;
        // Rows outside the clip are not drawn, so a blink, whose strip covers one row, does not
        // redraw the page.
        if (top >= clip.bottom() + 1) {
            break;
        }
        if (top + m_lineHeight <= clip.top()) {
            continue;
        }
        const std::size_t start = m_model.LineStart(line);
        const std::size_t end = m_model.LineEnd(line);
        shown.resize(static_cast<qsizetype>(end - start));
        QChar* out = shown.data();
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(m_model.At(i));
            *out++ = QChar(IsControl(c) ? ' ' : c);
        }
        const qreal baseline = top + m_ascent;
        for (const LogMatch& match : matches) {
            // Cuts the match to this row, since it may run over a wrap: bytes 70 to 90 in a row of
            // 80 to 160 become 80 to 90. A match elsewhere shrinks to nothing and is passed over.
            const std::size_t ma = std::clamp(match.from, start, end);
            const std::size_t mb = std::clamp(match.to, start, end);
            if (ma < mb) {
                const qreal x = xAt(start, ma);
                painter.fillRect(QRectF(x, top, xAt(ma, mb) - kMarginX, m_lineHeight), matchGround);
            }
        }
        // The selected part of the line (its line end counts as a blank).
        const std::size_t a = std::clamp(selFrom, start, end);
        const std::size_t b = std::clamp(selTo, start, end);
        // True when the selection runs on past this row's end: with a row of 0 to 10 and a
        // selection of 5 to 12, bytes 5 to 10 and one blank are highlighted. It also makes an
        // empty line inside a selection visible.
        const bool lineEndSelected = selFrom <= end && selTo > end;
        // Echoed parts of the line and damaged frames in their own colours.
        std::vector<std::pair<LogModel::Range, QColor>> coloured;
        for (const LogModel::Range& r : m_model.EchoIn(start, end)) {
            coloured.emplace_back(r, m_echoColour.isValid() ? m_echoColour : text);
        }
        for (const LogModel::Range& r : m_model.DamagedIn(start, end)) {
            coloured.emplace_back(r, m_damagedColour.isValid() ? m_damagedColour : text);
        }
        // The drawing below walks the ranges from left to right and moves its start past each, so
        // they must be in order of position. Where an echoed and a damaged range overlap, the one
        // that starts first keeps its colour and the other gets the rest.
        std::sort(coloured.begin(), coloured.end(),
                  [](const auto& x, const auto& y) { return x.first.first < y.first.first; });
        if (a == b && !lineEndSelected && coloured.empty()) {
            painter.setPen(text);
            painter.drawText(QPointF(kMarginX, baseline), shown);
            continue;
        }
        qreal xa = kMarginX;
        for (std::size_t i = start; i < a; ++i) {
            xa += advance(i);
        }
        qreal xb = xa;
        for (std::size_t i = a; i < b; ++i) {
            xb += advance(i);
        }
        if (lineEndSelected) {
            xb += m_model.Advance(' ');
        }
        if (xb > xa) {
            // Painted over the match tints, so the match found last, being selected, stands out
            // from the others.
            painter.fillRect(QRectF(xa, top, xb - xa, m_lineHeight), highlight);
        }
        const auto draw = [&](std::size_t from, std::size_t to, qreal x, const QColor& colour) {
            if (to > from) {
                painter.setPen(colour);
                painter.drawText(QPointF(x, baseline),
                                 shown.mid(static_cast<qsizetype>(from - start),
                                           static_cast<qsizetype>(to - from)));
            }
        };
        // Unselected text: the log's colour, echoes and damaged frames in theirs.
        const auto part = [&](std::size_t from, std::size_t to, qreal x) {
            // Takes a stretch apart at the coloured ranges. For bytes 0 to 10 with a range of 3 to
            // 6 it draws 0 to 3 plain and 3 to 6 coloured, then goes on from 6 with x moved along;
            // the call after the loop draws 6 to 10.
            for (const auto& [range, colour] : coloured) {
                const std::size_t ca = std::clamp(range.first, from, to);
                const std::size_t cb = std::clamp(range.second, from, to);
                if (ca < cb) {
                    const qreal xe = x + xAt(from, ca) - kMarginX;
                    draw(from, ca, x, text);
                    draw(ca, cb, xe, colour);
                    x = xe + xAt(ca, cb) - kMarginX;
                    from = cb;
                }
            }
            draw(from, to, x, text);
        };
        part(start, a, kMarginX);
        // Selected text has a single colour: echoes and damaged frames lose theirs while selected.
        draw(a, b, xa, highlightedText);
        part(b, end, xb - (lineEndSelected ? m_model.Advance(' ') : 0));
    }

    if (m_cursorShown && hasFocus()) {
        const std::size_t line = m_model.LineOf(m_model.Cursor());
        if (line >= first) {
            const int top = kMarginY + static_cast<int>(line - first) * m_lineHeight;
            const int x = CursorX();
            painter.fillRect(QRect(x, top, 1, m_lineHeight), text);
        }
    }
}

// ---------------------------------------------------------------- input

bool LogEdit::event(QEvent* event) {
    // Keys that select, copy and paste are ours, not shortcuts of the window;
    // so are the keys that open the log's own menu.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key == QKeySequence::Copy || key == QKeySequence::Cut || key == QKeySequence::Paste ||
            key == QKeySequence::SelectAll || key == QKeySequence::Delete || IsMenuKey(*key)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, so it
            // reaches keyPressEvent even when the window has a shortcut on the same keys.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogEdit::keyPressEvent(QKeyEvent* event) {
    // The menu key and Shift+F10 open the context menu at the cursor.
    if (IsMenuKey(*event)) {
        const QRect cursor = inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // The cursor may be scrolled out of view, which puts its rectangle outside the widget; the
        // menu then opens at the nearest edge.
        const QPoint at(std::clamp(cursor.left(), 0, width() - 1),
                        std::clamp(cursor.bottom(), 0, height() - 1));
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, mapToGlobal(at));
        contextMenuEvent(&menu);
        return;
    }
    LogModel& m = m_model;
    const std::size_t cursor = m.Cursor();
    const std::size_t lineOfCursor = m.LineOf(cursor);
    const std::int64_t page = VisibleLines();
    const auto [selFrom, selTo] = m.Selection();
    // Moves that keep the column, for runs of them.
    const auto lines = [this](std::int64_t n, bool select) {
        m_model.MoveLines(n, select);
        CursorMoved();
    };

    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        std::function<void(bool)> go;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [&](bool s) { MoveCursor(!s && m.HasSelection() ? selTo : cursor + 1, s); }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [&](bool s) {
             // Without selecting, the first press lets go of a selection on the side of the move:
             // with 5 to 9 selected, left goes to 5 and right to 9. The test for 0 keeps the
             // unsigned position from wrapping round at the start.
             MoveCursor(!s && m.HasSelection() ? selFrom : (cursor > 0 ? cursor - 1 : 0), s);
         }},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
         [&](bool s) { MoveCursor(m.WordRight(cursor), s); }},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         [&](bool s) { MoveCursor(m.WordLeft(cursor), s); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&](bool s) { lines(1, s); }},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [&](bool s) { lines(-1, s); }},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
         [&](bool s) { lines(page, s); }},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&](bool s) { lines(-page, s); }},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&](bool s) { MoveCursor(m.LineStart(lineOfCursor), s); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&](bool s) { MoveCursor(m.LineEnd(lineOfCursor), s); }},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         [&](bool s) { MoveCursor(0, s); }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
         [&](bool s) { MoveCursor(m.Length(), s); }},
    };
    for (const Move& move : moves) {
        // The selecting form is tried first and passed on as the flag, so one entry serves both.
        // The first entry that fits ends the handling.
        const bool select = event->matches(move.select);
        if (select || event->matches(move.move)) {
            move.go(select);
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
        // The model tells whether anything was deleted; if not, there is no repaint and no call of
        // m_onChange.
        if (m.DeleteBackward()) {
            Edited();
        }
        return;
    case Qt::Key_Delete:
        if (m.DeleteForward()) {
            Edited();
        }
        return;
    default:
        break;
    }
    const QString typed = event->text();
    // Ctrl together with Alt still counts as typing, because Windows reports AltGr that way and
    // many layouts need it for characters such as '@'.
    const bool command = (event->modifiers() & Qt::ControlModifier) != 0 &&
                         (event->modifiers() & Qt::AltModifier) == 0;
    if (!typed.isEmpty() && !command && typed.at(0).isPrint()) {
        InsertAtCursor(ToLatin1Lines(typed));
        return;
    }
    event->ignore(); // ESC and the rest go to the window
}

void LogEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Holds until the button is released, and mouseMoveEvent extends a selection only while it is
    // set.
    m_selecting = true;
    MoveCursor(PositionAt(event->position().toPoint()),
               (event->modifiers() & Qt::ShiftModifier) != 0);
}

void LogEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    QPoint pos = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    if (pos.y() < 0) {
        // Each move of the mouse outside the view scrolls one row. The bar has to move before
        // PositionAt, which works out the row from its value.
        bar->setValue(bar->value() - 1);
        pos.setY(0);
    } else if (pos.y() >= viewport()->height()) {
        bar->setValue(bar->value() + 1);
        pos.setY(viewport()->height() - 1);
    }
    MoveCursor(PositionAt(pos), true);
}

void LogEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_selecting = false;
        // Where the platform has a selection clipboard, as X11 does, selected text goes there too,
        // the word taken by a double click included. The ordinary clipboard is left alone.
        if (m_model.HasSelection() && QApplication::clipboard()->supportsSelection()) {
            PutOnClipboard(m_model.SelectedText(), QClipboard::Selection);
        }
    }
}

void LogEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer.
    const auto [from, to] = m_model.WordAt(PositionAt(event->position().toPoint()));
    // Sets the anchor at the start of the word; the move that follows selects up to its end and
    // leaves the cursor there, scrolled into view and blinking afresh.
    m_model.SetSelection(from, from);
    MoveCursor(to, true);
}

void LogEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    RestartBlink();
    viewport()->update();
}

void LogEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    m_blink.stop();
    m_cursorShown = false;
    viewport()->update();
}

void LogEdit::contextMenuEvent(QContextMenuEvent* event) {
    // One menu at a time: on some platforms the menu key brings both its key
    // press and a menu event.
    if (m_menuOpen) {
        return;
    }
    QMenu menu(this);
    const bool selection = m_model.HasSelection();
    menu.addAction(tr("Cu&t"), this, [this] { Cut(); })->setEnabled(selection);
    menu.addAction(tr("&Copy"), this, [this] { Copy(); })->setEnabled(selection);
    menu.addAction(tr("&Paste"), this, [this] { Paste(); })
        ->setEnabled(!QApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("Delete"), this,
                   [this] {
                       // Asked again when the entry is chosen, since the log may have changed
                       // while the menu was open.
                       if (m_model.DeleteSelection()) {
                           Edited();
                       }
                   })
        ->setEnabled(selection);
    menu.addSeparator();
    menu.addAction(tr("Select All"), this, [this] { SelectAll(); })->setEnabled(!m_model.Empty());
    if (m_extendMenu) {
        menu.addSeparator();
        // The owner's own entries come last, after a separator that is added only for them.
        m_extendMenu(menu);
    }
    // exec handles events until the menu closes, so a second menu event can arrive before it
    // returns; the flag is what turns it away.
    m_menuOpen = true;
    menu.exec(event->globalPos());
    m_menuOpen = false;
}

void LogEdit::inputMethodEvent(QInputMethodEvent* event) {
    // Only what the input method commits is text; no preedit is shown.
    if (!event->commitString().isEmpty()) {
        InsertAtCursor(ToLatin1Lines(event->commitString()));
    }
    event->accept();
}

QVariant LogEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle: {
        const auto line = static_cast<std::int64_t>(m_model.LineOf(m_model.Cursor())) -
                          verticalScrollBar()->value();
        const QRect r(CursorX(), kMarginY + static_cast<int>(line) * m_lineHeight, 1, m_lineHeight);
        // Input methods expect coordinates of the widget, not of the viewport, which lies lower
        // while the find bar is open.
        return QRect(viewport()->mapTo(this, r.topLeft()), r.size());
    }
    case Qt::ImCursorPosition:
        // Counted from the start of the cursor's wrapped row, not from the start of the log.
        return static_cast<int>(m_model.Cursor() -
                                m_model.LineStart(m_model.LineOf(m_model.Cursor())));
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}
