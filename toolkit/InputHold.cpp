#include "toolkit/InputHold.h"

#include "toolkit/core/QueuedCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

InputHold::InputHold(QWidget& window) : m_window(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

InputHold::~InputHold() {
    QCoreApplication::instance()->removeEventFilter(this);
    for (auto& [target, event] : m_held) {
        if (target) {
            QCoreApplication::postEvent(target, event.release()); // the queue owns it
        }
    }
}

bool InputHold::IsInput(int type) {
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
        return true;
    default:
        return false;
    }
}

bool InputHold::eventFilter(QObject* watched, QEvent* event) {
    // Every event passes here first, calls queued from other threads too:
    // taken over before it is read (see QueuedCall.h).
    MarkTakenOver(event);
    if (!IsInput(event->type()) || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != &m_window) {
        return false; // another window's (a box's) input goes on
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Asked before a key that may be a shortcut: taken by the widget, so
        // the key comes as a key event, and is held with it.
        event->accept();
        return true;
    }
    m_held.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
    return true;
}
