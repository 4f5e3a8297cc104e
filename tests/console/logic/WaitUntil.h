#pragma once
// Waiting on a condition while the thread's event loop runs, for tests with
// or without widgets.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

// Processes events until pred holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& pred, int ms = 5000) {
    const QDeadlineTimer deadline(ms);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Sleeps in the event loop's own wait until an event comes, 10 ms at most.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Lets the posted events of the next `ms` milliseconds run.
inline void Settle(int ms = 200) {
    WaitUntil([] { return false; }, ms);
}
