#pragma once
// Waits that keep the window's event loop running, for tests that drive the
// console in-process.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <functional>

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
