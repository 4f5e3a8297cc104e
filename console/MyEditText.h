#pragma once
// The text field of the main window (control 1000): a one-line edit that
// ignores ESC and holds 8-bit text (a typed character outside Latin-1 becomes '?').
// Also what it shares with the hexadecimal field: a limit in bytes with a
// counter near it, pastes that are taken whole or refused with a note, and
// Up, Down and Alt+Down handed to the window (history).

#include <QLineEdit>
#include <QString>
#include <QValidator>

#include <functional>

class QContextMenuEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QMouseEvent;

// Keeps a line edit's text 8-bit: characters outside Latin-1 become '?'.
class Latin1Validator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// A send field: one byte is `unit` characters of it.
class SendField : public QLineEdit {
public:
    explicit SendField(int unit);
    SendField(const SendField&) = delete;
    SendField& operator=(const SendField&) = delete;
    ~SendField() override;

    // The limit in bytes; the field holds that many bytes' characters.
    void SetMaxBytes(int maxBytes);
    int MaxBytes() const { return m_maxBytes; }
    // Bytes the text stands for now.
    int Bytes() const;

    // Pasted text inserted at the cursor (over the selection) when the
    // field's rules take it, else the field stays as it was and a note near
    // it says why. Every paste path comes here: the shortcuts, the context
    // menu, the middle button and a drop. True when inserted.
    bool PasteText(const QString& pasted);
    // The note shown for the last refused paste (empty after a taken one).
    const QString& LastNote() const { return m_lastNote; }
    // Ctrl+Z: takes back the last step (a paste is one, and only one).
    void Undo();
    // Shows a short note at the field (a tool tip), not a box.
    void ShowNote(const QString& note);
    // The counter as shown now (hidden: empty).
    QString CounterText() const;

    // Up (older = true) and Down: true when the window took the key.
    std::function<bool(bool older)> onHistoryKey;
    // Alt+Down: the window drops the history down as a list.
    std::function<void()> onHistoryList;
    // Adds the window's items (saved messages) to the field's context menu.
    std::function<void(QMenu&)> extendMenu;

    // True swallows the key before the field or the dialog sees it (ESC).
    virtual bool PreTranslateMessage(QKeyEvent* event);

protected:
    // What a paste leaves to insert, or empty with `refusal` set.
    virtual QString FilterPaste(const QString& pasted, QString& refusal) const;
    // The keys both fields handle before their own: ESC, paste, Up and Down.
    // True when handled.
    bool HandleCommonKey(QKeyEvent* event);

    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What comes next is a step of its own for Ctrl+Z.
    void EndUndoStep();
    void UpdateCounter();
    void PlaceCounter();

    const int m_unit;
    int m_maxBytes = 0;
    QString m_lastNote;
    // What a paste into a field emptied just before left (its undo takes
    // back the paste alone); empty: none, or changed since.
    QString m_pastedIntoCleared;
    QLabel* m_counter = nullptr; // owned by the field
};

class CMyEditText : public SendField {
public:
    CMyEditText();
    ~CMyEditText() override;
};
