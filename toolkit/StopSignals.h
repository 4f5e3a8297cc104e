#pragma once
// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) into
// a call on the window's thread, so the program ends as its own OK button
// ends it instead of dying on the spot. While an instance lives, those
// signals are caught; its destruction puts back what was there before.
// Only one instance at a time.

#include <array>
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

class StopSignals {
public:
    // `onStop` runs on the thread that made the instance, from its event loop,
    // once for each signal that arrives, never on the stack of this object's
    // own code: it may destroy the instance. Signals that arrive after the
    // instance is gone are not passed on.
    explicit StopSignals(std::function<void(int signal)> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Whether the signals are caught (false if the pipe or a handler could not be set).
    bool Active() const { return m_active; }

private:
    void Drain();

    // Shared with the calls queued for it, which it outlives only while one runs.
    std::shared_ptr<const std::function<void(int)>> m_onStop;
    int m_read = -1;
    int m_write = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_active = false;
    // What SIGTERM, SIGINT and SIGHUP did before, put back at the end.
    std::array<struct sigaction, 3> m_previous{};
};

// Called once on a fatal Qt error (such as the display going away) just
// before the program aborts, for what must be done even then; an empty
// function removes it.
void SetFatalErrorHook(std::function<void()> hook);
