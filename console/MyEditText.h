#pragma once
// The text field of the main window (control 1000): a one-line edit that
// ignores ESC and holds 8-bit text (a typed character outside Latin-1 becomes '?').

#include <QLineEdit>
#include <QValidator>

class QKeyEvent;

// Keeps a line edit's text 8-bit: characters outside Latin-1 become '?'.
class CLatin1Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

class CMyEditText : public QLineEdit {
public:
    CMyEditText();
    CMyEditText(const CMyEditText&) = delete;
    CMyEditText& operator=(const CMyEditText&) = delete;
    ~CMyEditText() override;

    // True swallows the key before the field or the dialog sees it (ESC).
    virtual bool PreTranslateMessage(QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
