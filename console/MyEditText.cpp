#include "console/MyEditText.h"

#include "console/logic/PasteRules.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolTip>

#include <memory>

namespace {

constexpr int kNoteMs = 4000;

} // namespace

QValidator::State Latin1Validator::validate(QString& input, int& /*pos*/) const {
    for (QChar& c : input) {
        if (c.unicode() > 0xFF) {
            c = QLatin1Char('?');
        }
    }
    return Acceptable;
}

// ---------------------------------------------------------------- Send field

SendField::SendField(int unit) : m_unit(unit), m_counter(new QLabel(this)) {
    setValidator(new Latin1Validator(this)); // owned by the field
    m_counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_counter->setForegroundRole(QPalette::PlaceholderText);
    m_counter->hide();
    connect(this, &QLineEdit::textChanged, this, [this] { UpdateCounter(); });
    SetMaxBytes(kDefaultMaxBytes);
}

SendField::~SendField() = default;

void SendField::SetMaxBytes(int maxBytes) {
    m_maxBytes = maxBytes;
    setMaxLength(maxBytes * m_unit);
    UpdateCounter();
}

int SendField::Bytes() const {
    return FieldBytes(static_cast<int>(text().size()), m_unit == 2);
}

QString SendField::CounterText() const {
    return m_counter->isVisibleTo(this) ? m_counter->text() : QString();
}

void SendField::UpdateCounter() {
    const QString shown = ByteCounter(Bytes(), m_maxBytes);
    const bool full = Bytes() >= m_maxBytes;
    // Near the limit in the palette's quiet colour, at it in the text's own.
    m_counter->setForegroundRole(full ? QPalette::Text : QPalette::PlaceholderText);
    m_counter->setText(shown);
    m_counter->setVisible(!shown.isEmpty());
    PlaceCounter();
}

void SendField::PlaceCounter() {
    if (m_counter->isHidden()) {
        setTextMargins(0, 0, 0, 0);
        return;
    }
    const int width = m_counter->sizeHint().width();
    const int gap = fontMetrics().averageCharWidth() / 2 + 2;
    m_counter->setGeometry(this->width() - width - gap, 0, width, height());
    m_counter->setAlignment(Qt::AlignVCenter | Qt::AlignRight);
    setTextMargins(0, 0, width + gap, 0);
}

void SendField::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceCounter();
}

void SendField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        PlaceCounter();
    }
}

QString SendField::FilterPaste(const QString& pasted, QString& /*refusal*/) const {
    return pasted;
}

bool SendField::PasteText(const QString& pasted) {
    if (isReadOnly()) {
        return false;
    }
    QString refusal;
    const QString kept = FilterPaste(pasted, refusal);
    if (!refusal.isEmpty()) {
        ShowNote(refusal);
        return false;
    }
    const qsizetype length = text().size() - selectedText().size() + kept.size();
    if (length > maxLength()) {
        ShowNote(TooLongNote(FieldBytes(static_cast<int>(length), m_unit == 2), m_maxBytes));
        return false;
    }
    // The field pasted into is the one the message is taken from.
    if (!hasFocus()) {
        setFocus(Qt::OtherFocusReason);
    }
    // A note of a paste refused before goes with it: it no longer holds.
    if (!m_lastNote.isEmpty() && QToolTip::isVisible() && QToolTip::text() == m_lastNote) {
        QToolTip::hideText();
    }
    m_lastNote.clear();
    // One undo step of its own, as the edit's own paste is: Ctrl+Z takes
    // back the paste, and only the paste (not the typing or the clearing
    // before it, nor the typing after).
    const bool intoCleared = text().isEmpty() && isUndoAvailable();
    EndUndoStep();
    insert(kept);
    EndUndoStep();
    m_pastedIntoCleared = intoCleared ? text() : QString();
    return true;
}

void SendField::EndUndoStep() {
    // The edit starts a new undo step when its cursor moves: moved away and
    // back, the next change is a step of its own.
    const int at = cursorPosition();
    if (!hasSelectedText() && !text().isEmpty()) {
        setCursorPosition(at > 0 ? at - 1 : at + 1);
        setCursorPosition(at);
    }
}

void SendField::Undo() {
    // A field emptied by removing a selection holds no cursor to move before
    // a paste: its undo would take back the paste and the clearing together.
    // Taken back together, the clearing is made again, a step of its own.
    if (!m_pastedIntoCleared.isEmpty() && text() == m_pastedIntoCleared) {
        m_pastedIntoCleared.clear();
        undo();
        if (hasSelectedText() && selectedText() == text()) {
            del();
        }
        return;
    }
    m_pastedIntoCleared.clear();
    undo();
}

void SendField::ShowNote(const QString& note) {
    m_lastNote = note;
    QToolTip::showText(mapToGlobal(QPoint(0, height())), note, this, QRect(), kNoteMs);
}

bool SendField::PreTranslateMessage(QKeyEvent* event) {
    return event->key() == Qt::Key_Escape;
}

bool SendField::HandleCommonKey(QKeyEvent* event) {
    if (PreTranslateMessage(event)) {
        event->accept();
        return true;
    }
    if (event->matches(QKeySequence::Paste)) {
        PasteText(QGuiApplication::clipboard()->text());
        event->accept();
        return true;
    }
    if (event->matches(QKeySequence::Undo) && !isReadOnly()) {
        Undo();
        event->accept();
        return true;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::AltModifier && event->key() == Qt::Key_Down && onHistoryList) {
        onHistoryList();
        event->accept();
        return true;
    }
    const bool plain = mods == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && onHistoryKey &&
        onHistoryKey(event->key() == Qt::Key_Up)) {
        event->accept();
        return true;
    }
    return false;
}

void SendField::keyPressEvent(QKeyEvent* event) {
    if (!HandleCommonKey(event)) {
        QLineEdit::keyPressEvent(event);
    }
}

void SendField::contextMenuEvent(QContextMenuEvent* event) {
    const std::unique_ptr<QMenu> menu(createStandardContextMenu());
    // The menu's Paste goes through the field's rules like any other paste,
    // and its Undo as Ctrl+Z does. (Known by their texts: the edit's own
    // words, with the key after a tab.)
    const QString pasteText = QLineEdit::tr("&Paste");
    const QString undoText = QLineEdit::tr("&Undo");
    for (QAction* action : menu->actions()) {
        const QString item = action->text().section(QLatin1Char('\t'), 0, 0);
        if (item == pasteText) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this,
                    [this] { PasteText(QGuiApplication::clipboard()->text()); });
        } else if (item == undoText) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { Undo(); });
        }
    }
    if (extendMenu) {
        menu->addSeparator();
        extendMenu(*menu);
    }
    menu->exec(event->globalPos());
}

void SendField::mouseReleaseEvent(QMouseEvent* event) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (event->button() == Qt::MiddleButton && clipboard->supportsSelection() && !isReadOnly()) {
        // Pasted where the button was let go, as the edit itself does.
        deselect();
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        PasteText(clipboard->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void SendField::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime == nullptr || !mime->hasText() || isReadOnly()) {
        QLineEdit::dropEvent(event);
        return;
    }
    // Copied in (never moved out of where it came from), and only if taken.
    deselect();
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    if (PasteText(mime->text())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------- Text field

CMyEditText::CMyEditText() : SendField(1) {}

CMyEditText::~CMyEditText() = default;
