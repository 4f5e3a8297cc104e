#pragma once
// What the tests that drive the console in-process share: waits that keep the
// window's event loop running, and a few helpers.

#include "serial/MyComm.h"
#include "tests/console/logic/WaitUntil.h"
#include "toolkit/Dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Activates `window` and waits until the application has moved keyboard
// focus into it. The platform reports the window active a step before the
// application makes it its active window; keys sent in between go to the
// window that had focus, which a loaded machine makes likely.
inline bool Activate(QWidget& window, int ms = 5000) {
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window, ms) &&
           WaitUntil([&] { return QApplication::activeWindow() == &window; }, ms);
}

// Clicks the button a dialog shows under control id `id`.
inline void ClickButton(CDialog& dialog, int id) {
    auto* button = qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// The colour at the middle of the lamp a lamp picture shows (the lamp is
// round, at the picture's left, as high as the picture or a third as wide).
inline QColor LampColour(const QLabel* picture) {
    const QImage image = picture->pixmap().toImage();
    const int d = std::min(image.height(), image.width() / 3);
    // A little right of and below the middle, away from the lit lamp's gleam.
    return image.pixelColor(d * 6 / 10, image.height() / 2 + d / 10);
}
inline bool LampLit(const QLabel* picture) {
    const QColor c = LampColour(picture);
    return c.red() > 180 && c.green() < 120 && c.blue() < 120;
}

// Pastes into `field` through its context menu (opened by the keyboard, as
// the menu key does): false when the menu offered no Paste.
inline bool PasteByContextMenu(QWidget& field) {
    bool found = false;
    QTimer::singleShot(0, [&found] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
                found = true;
                action->trigger();
            }
        }
        menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                field.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&field, &menuEvent);
    return found;
}
