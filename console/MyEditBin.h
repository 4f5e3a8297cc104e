#pragma once
// The hexadecimal field of the main window (control 1001): a one-line edit
// that ignores ESC and lets through only the typed characters backspace,
// 0-9, A-F and a-f. Keys that edit without typing a character (Delete, the
// arrows, Shift+Insert) and the context menu's Paste are not filtered.

#include <QChar>
#include <QLineEdit>

class QKeyEvent;

class CMyEditBin : public QLineEdit {
public:
    CMyEditBin();
    CMyEditBin(const CMyEditBin&) = delete;
    CMyEditBin& operator=(const CMyEditBin&) = delete;
    ~CMyEditBin() override;

    virtual bool PreTranslateMessage(QKeyEvent* event);
    // A typed character: true passes it on to the edit.
    static bool OnChar(QChar character);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
