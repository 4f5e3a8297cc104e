#include "console/MyEditText.h"

#include <QKeyEvent>

QValidator::State CLatin1Validator::validate(QString& input, int& /*pos*/) const {
    for (QChar& c : input) {
        if (c.unicode() > 0xFF) {
            c = QLatin1Char('?');
        }
    }
    return Acceptable;
}

CMyEditText::CMyEditText() {
    setValidator(new CLatin1Validator(this)); // owned by the field
}

CMyEditText::~CMyEditText() = default;

bool CMyEditText::PreTranslateMessage(QKeyEvent* event) {
    return event->key() == Qt::Key_Escape;
}

void CMyEditText::keyPressEvent(QKeyEvent* event) {
    if (PreTranslateMessage(event)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
