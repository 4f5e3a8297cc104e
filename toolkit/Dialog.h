#pragma once
// A thin dialog layer over Qt Widgets: dialogs are built from the templates in
// res/DialogTemplates with absolute geometry in dialog units, controls are
// found by number, and events reach member functions through static tables
// pairing (message, notification, control number) with a handler.

#include "res/DialogTemplates.h"

#include <QDialog>
#include <QFont>
#include <QRect>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

class QKeyEvent;
class QLabel;
class QMenuBar;
class QResizeEvent;
class QWidget;

// Messages and notification codes used in event tables.
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t BN_CLICKED = 0;
inline constexpr std::uint32_t CBN_SELCHANGE = 1;
inline constexpr std::uint32_t EN_SETFOCUS = 0x0100;
inline constexpr std::uint32_t EN_CHANGE = 0x0300;

template <class T> struct EventMapEntry {
    std::uint32_t message; // WM_COMMAND for control notifications, else a user message
    std::uint32_t code;    // notification code (WM_COMMAND only)
    int id;                // control number (WM_COMMAND only)
    void (T::*handler)();
};

template <class T> constexpr EventMapEntry<T> OnBnClicked(int id, void (T::*fn)()) {
    return {WM_COMMAND, BN_CLICKED, id, fn};
}
template <class T> constexpr EventMapEntry<T> OnEnChange(int id, void (T::*fn)()) {
    return {WM_COMMAND, EN_CHANGE, id, fn};
}
template <class T> constexpr EventMapEntry<T> OnEnSetFocus(int id, void (T::*fn)()) {
    return {WM_COMMAND, EN_SETFOCUS, id, fn};
}
template <class T> constexpr EventMapEntry<T> OnCbnSelChange(int id, void (T::*fn)()) {
    return {WM_COMMAND, CBN_SELCHANGE, id, fn};
}
template <class T> constexpr EventMapEntry<T> OnMessage(std::uint32_t message, void (T::*fn)()) {
    return {message, 0, 0, fn};
}

// Pixels from dialog units, as the dialog's font measures them.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int cx, int cy) const;

private:
    int m_baseX;
    int m_baseY;
};

// Where a control of a resizable dialog goes when the dialog is `growth`
// larger than its template: `base` is its place at the template's size and
// `style` its ST_RIGHT, ST_HCENTRE, ST_WIDEN, ST_BOTTOM and ST_TALLER flags.
// A growth below zero counts as none (the template's size is the smallest).
QRect AnchoredRect(const QRect& base, std::uint32_t style, QSize growth);

// The width a window needs to show `caption` whole in its title bar: the text
// in the desktop's font made bold, and room for the icon and the buttons.
int CaptionWidth(const QString& caption);

// The desktop's sans-serif font at a template's point size ("MS Sans Serif"
// and "System" do not exist here).
QFont DialogFont(const DlgTemplate& t);

// While it lives, no dialog, message box or menu waits for an answer: those
// open when it is made are cancelled (the innermost first, so their loops
// return to their callers in order), and any that opens later is cancelled
// as soon as it shows. `keep` (the main window) is left alone. For a program
// that was asked to end, when nobody may be there to answer.
class ModalCanceller : public QObject {
public:
    explicit ModalCanceller(const QWidget* keep);
    ModalCanceller(const ModalCanceller&) = delete;
    ModalCanceller& operator=(const ModalCanceller&) = delete;
    ~ModalCanceller() override;

    // Whether a dialog, box or menu other than `keep` is still showing.
    bool AnyOpen() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CancelOpen();
    bool Waits(const QWidget* widget) const;

    const QWidget* m_keep;
};

// Ends a dialog, message box or menu as its Cancel or ESC would (a dialog
// without such a way out is ended as rejected, a widget that no way ends is
// hidden).
void CancelWindow(QWidget& window);

class CDialog : public QDialog {
public:
    explicit CDialog(int templateId, QWidget* parent = nullptr);
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    ~CDialog() override;

    // Builds the window and its controls, runs OnInitDialog and shows it
    // without a modal loop. DoModal does the same and then runs the loop.
    void Create();
    int DoModal(); // IDOK or IDCANCEL (or what EndDialog was given)
    void EndDialog(int result);
    // Ends the window's life as a window once (saves, unregisters); called when
    // the dialog ends and from the destructors of dialogs that need it.
    void DestroyWindow();

    const DlgTemplate& Template() const { return *m_template; }
    // A menu bar above the template's controls, as a window's menu sits above
    // its client area: the window is taller by the bar's height and the
    // controls keep their places below it. Given before the window is built;
    // the dialog owns it.
    void SetMenuBar(QMenuBar* bar);
    QMenuBar* MenuBar() const { return m_menuBar; }
    // Where the template's client area starts: under the menu bar, or 0.
    int ClientTop() const { return m_clientTop; }
    QWidget* GetDlgItem(int id) const;
    // Every control in template order, labels and group boxes included.
    const std::vector<std::pair<const DlgControl*, QWidget*>>& Controls() const {
        return m_controls;
    }

    // Runs the handler bound to a message / notification; false when none is.
    bool SendNotify(std::uint32_t message, std::uint32_t code, int id);

    // Where this window's message boxes (and those of the dialogs and helpers
    // over it) go instead of the screen: a test records their texts. Empty:
    // real boxes.
    void SetMessageBoxHook(std::function<void(const QString& text)> hook) {
        m_boxHook = std::move(hook);
    }
    const std::function<void(const QString& text)>& MessageBoxHook() const { return m_boxHook; }

protected:
    // Binds a member widget to a control number before the window is built,
    // so the control is that widget (it must suit the control's kind).
    void BindControl(int id, QWidget* widget);
    // The table is checked when the window is built: a control number it
    // names that the template lacks throws std::logic_error (it would never fire).
    template <class T, std::size_t N>
    void SetEventTable(T* self, const std::array<EventMapEntry<T>, N>& table) {
        m_tableIds.clear();
        for (const EventMapEntry<T>& e : table) {
            if (e.message == WM_COMMAND) {
                m_tableIds.push_back(e.id);
            }
        }
        m_dispatch = [self, &table](std::uint32_t message, std::uint32_t code, int id) {
            for (const EventMapEntry<T>& e : table) {
                if (e.message == message &&
                    (message != WM_COMMAND || (e.code == code && e.id == id))) {
                    (self->*e.handler)();
                    return true;
                }
            }
            return false;
        };
    }

    // The palette or the screen's pixel density changed (after the dialog's
    // own pictures were drawn again): windows that paint pictures or choose
    // colours of their own redo them here.
    virtual void OnDisplayChange() {}
    // Pixels of the screen per pixel of the layout (2 on a screen at 200 %).
    qreal PictureScale() const;

    virtual bool OnInitDialog(); // true: focus the first tab stop
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnDestroy() {}

    // QDialog's own paths (Enter, ESC, the close box) end up here.
    void accept() override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void customEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* MakeControl(const DlgControl& c);
    // A picture or icon control's image for its rectangle at the scale; the
    // rectangle shrinks to the image when the image is smaller.
    void DrawPicture(const DlgControl& c, QLabel& label, QRect& rect, qreal scale) const;
    void DrawPictures();
    void Build();
    void LinkLabelsAndRadioGroups(std::vector<QWidget*>& tabStops);
    void PlaceControls();
    void PlaceMenuBar();
    void CheckEventTable() const;
    void Initialize();

    const DlgTemplate* m_template;
    QFont m_font;
    DialogUnits m_units;
    std::map<int, QWidget*> m_bound;
    std::vector<std::pair<const DlgControl*, QWidget*>> m_controls;
    // Each control's place at the window's smallest size, and that size.
    std::vector<QRect> m_baseRects;
    QSize m_baseSize;
    qreal m_pictureScale = 0; // the scale the pictures were drawn at
    std::function<bool(std::uint32_t, std::uint32_t, int)> m_dispatch;
    std::vector<int> m_tableIds; // the control numbers the event table names
    bool m_bCreated = false;
    bool m_bDestroyed = false;
    bool m_bEndRequested = false;
    std::function<void(const QString& text)> m_boxHook;
    QMenuBar* m_menuBar = nullptr; // owned by the dialog
    int m_clientTop = 0;
};
