#pragma once
// Holds the user's input to one window while it lives: keys, clicks and the
// wheel reach none of its widgets, and are delivered in their order, to
// the widgets they were meant for, once it ends. What is not input (painting,
// timers, queued calls, the close box, a stop signal) goes on meanwhile.

#include <QObject>
#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

class QEvent;
class QWidget;

class InputHold : public QObject {
public:
    explicit InputHold(QWidget& window);
    // Delivers what was held (queued, to whichever of its widgets still exist).
    ~InputHold() override;
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

    // Whether `type` is held.
    static bool IsInput(int type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& m_window;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};
