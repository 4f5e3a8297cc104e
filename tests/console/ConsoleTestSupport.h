#pragma once
// What the tests that drive the console in-process share: waits that keep the
// window's event loop running, and a few helpers.

#include "serial/MyComm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

// Processes events until pred holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(2);
    }
    return true;
}

// Lets the posted events of the next `ms` milliseconds run.
inline void Settle(int ms = 200) {
    WaitUntil([] { return false; }, ms);
}
