#pragma once
// The hexadecimal field of the main window (control 1001): a one-line edit
// that ignores ESC and lets through only the typed characters backspace,
// 0-9, A-F and a-f. The editing shortcuts every line edit has (select all,
// copy, cut, undo...) work as usual; a paste keeps the hex digits of what was
// pasted and drops separators, or is refused whole (PasteRules.h).

#include "console/MyEditText.h"

#include <QChar>

class QKeyEvent;

class CMyEditBin : public SendField {
public:
    CMyEditBin();
    ~CMyEditBin() override;

    // A typed character: true passes it on to the edit.
    static bool OnChar(QChar character);

protected:
    QString FilterPaste(const QString& pasted, QString& refusal) const override;
    void keyPressEvent(QKeyEvent* event) override;
};
