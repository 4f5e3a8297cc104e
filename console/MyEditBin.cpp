#include "console/MyEditBin.h"

#include "console/logic/PasteRules.h"

#include <QKeyEvent>

CMyEditBin::CMyEditBin() : SendField(2) {}

CMyEditBin::~CMyEditBin() = default;

bool CMyEditBin::OnChar(QChar character) {
    const char16_t c = character.unicode();
    return c == 8 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

QString CMyEditBin::FilterPaste(const QString& pasted, QString& refusal) const {
    HexPaste kept = FilterHexPaste(pasted);
    refusal = kept.refusal;
    return kept.digits;
}

void CMyEditBin::keyPressEvent(QKeyEvent* event) {
    if (HandleCommonKey(event)) {
        return;
    }
    const QString text = event->text();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Keys that type no printable character (the arrows, Delete, Tab) and
    // Ctrl with a key (the editing shortcuts Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+Z...;
    // the edit types nothing with Ctrl) are the edit's own. A printable
    // character is typed only when it is a hex digit, and never with Alt (the
    // window's mnemonics; Ctrl+Alt is AltGr on some keyboards).
    const bool control =
        mods == Qt::ControlModifier || mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (control || text.isEmpty() || !text.front().isPrint()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!OnChar(text.front()) || (mods & Qt::AltModifier) != 0) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
