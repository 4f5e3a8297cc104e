#include "console/MyEditBin.h"

#include "console/MyEditText.h"

#include <QKeyEvent>

CMyEditBin::CMyEditBin() {
    setValidator(new CLatin1Validator(this)); // owned by the field
}

CMyEditBin::~CMyEditBin() = default;

bool CMyEditBin::PreTranslateMessage(QKeyEvent* event) {
    return event->key() == Qt::Key_Escape;
}

bool CMyEditBin::OnChar(QChar character) {
    const char16_t c = character.unicode();
    return c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

void CMyEditBin::keyPressEvent(QKeyEvent* event) {
    if (PreTranslateMessage(event)) {
        event->accept();
        return;
    }
    switch (event->key()) {
    // Keys that act without typing a character.
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QLineEdit::keyPressEvent(event);
        return;
    default:
        break;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool control = (mods & Qt::ControlModifier) != 0 && (mods & Qt::AltModifier) == 0;
    if (control) {
        // Ctrl with a key types a control character (Ctrl+C is 3, Ctrl+V 22,
        // Ctrl+Backspace 127...): dropped.
        event->accept();
        return;
    }
    const QString text = event->text();
    if (text.isEmpty()) {
        // No character (a modifier, a function key): the edit's own handling.
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!OnChar(text.front()) || (mods & Qt::AltModifier) != 0) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
