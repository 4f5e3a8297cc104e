/*
 * Sends a run of messages one at a time, with the blocking work on a thread of its own. SendNext
 * raises m_go and wakes Work, which gets a message from the source, sends it and posts the result
 * back; MessageDone then checks it, reports progress and sets the m_next timer, which leads to
 * SendNext again. Apart from m_go, which m_lock guards, the running state is changed on the
 * object's own thread, and the worker reaches the hooks only through Post. Every ending goes
 * through Finish.
 */
#include "console/logic/SendJob.h"

#include "link/FrameEncoder.h"
#include "serial/MyComm.h"
#include "toolkit/core/QueuedCall.h"

#include <QEvent>

#include <algorithm>
#include <utility>

SendJob::SendJob(CMyComm& comm, Plan plan, Source source, Hooks hooks)
    : m_comm(comm), m_plan(plan), m_source(std::move(source)), m_hooks(std::move(hooks)) {
    m_progress.total = m_plan.count;
    m_progress.totalBytes = m_plan.totalBytes;
    m_next.setSingleShot(true);
    // Qt's default coarse timer may be off by about 5 percent, which would show in the spacing of
    // messages.
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, [this] { SendNext(); });
}

// The worker uses this object's members, so it must have ended before they are destroyed; a
// message still going out is asked to stop first.
SendJob::~SendJob() {
    m_thread.request_stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SendJob::Post(std::function<void()> f) {
    // The window's thread reads all this thread wrote before it.
    PostCall(*this, std::move(f));
}

void SendJob::customEvent(QEvent* event) {
    if (!RunQueuedCall(event)) {
        QObject::customEvent(event);
    }
}

void SendJob::Start() {
    if (m_running || m_thread.joinable()) {
        return;
    }
    m_running = true;
    m_start = std::chrono::steady_clock::now();
    m_thread = std::jthread([this](const std::stop_token& stop) { Work(stop); });
    if (m_hooks.progress) {
        m_hooks.progress(m_progress);
    }
    SendNext();
}

void SendJob::Stop(StopMode mode) {
    if (!m_running) {
        return;
    }
    if (mode == StopMode::Now) {
        m_thread.request_stop(); // the message in flight is cut short
    }
    // With a message in flight this is only a note for MessageDone, which ends the job once the
    // worker has reported. Between messages no report would come, so the job ends here.
    m_stopAfter = true;
    if (!m_inFlight) {
        Finish(End::Stopped);
    }
}

void SendJob::SendNext() {
    if (!m_running || m_inFlight) {
        return;
    }
    if (m_hooks.portUsable && !m_hooks.portUsable()) {
        Finish(End::PortLost);
        return;
    }
    m_inFlight = true;
    // Paired with the hold(false) in MessageDone, which comes before any of its early returns.
    if (m_hooks.hold) {
        m_hooks.hold(true);
    }
    {
        // Setting the flag under the lock keeps the wake-up from falling between the worker's
        // check of m_go and its going to sleep, where it would be lost.
        const std::lock_guard lock(m_lock);
        m_go = true;
    }
    m_wake.notify_one();
}

void SendJob::Work(const std::stop_token& stop) {
    TurnaroundHooks hooks{
        .txLamp =
            [this](bool on) {
                Post([this, on] {
                    if (m_hooks.txLamp) {
                        m_hooks.txLamp(on);
                    }
                });
            },
        .settled = {},
        .drained = {},
    };
    for (std::uint64_t index = 0;; ++index) {
        {
            std::unique_lock lock(m_lock);
            // False means a stop was requested with no message due, which is how an idle worker
            // ends.
            if (!m_wake.wait(lock, stop, [this] { return m_go; })) {
                return;
            }
            m_go = false;
        }
        Done done;
        // The source is called on the worker thread, so it must not touch what belongs to the
        // window's thread.
        Next next = m_source(index);
        done.error = std::move(next.error);
        if (next.message) {
            if (m_hooks.settled) {
                // Set anew for each message, because the closure refers to this round's `next`.
                // The posted call carries its own copy of the message, as `next` may be moved from
                // or gone when it runs.
                hooks.settled = [this, &next] {
                    Post([this, message = *next.message] {
                        if (m_running) {
                            m_hooks.settled(message);
                        }
                    });
                };
            }
            hooks.drained = [this, &next] {
                Post([this, message = *next.message] {
                    if (m_running && m_hooks.drained) {
                        m_hooks.drained(message);
                    }
                });
            };
            done.result =
                SendThroughTurnaround(m_comm, next.message->bytes, m_plan.framing, hooks, stop);
            done.message = std::move(next.message);
        }
        Post([this, done = std::move(done)]() mutable { MessageDone(std::move(done)); });
    }
}

void SendJob::MessageDone(Done done) {
    // Cleared first, so that a Finish from here on may join the worker, which has nothing left to
    // send.
    m_inFlight = false;
    ++m_index;
    // The reports that came meanwhile (bytes heard, a loss) are handled now.
    if (m_hooks.hold) {
        m_hooks.hold(false);
    }
    if (!m_running) {
        return; // ended while the message was out (the window is closing)
    }
    // No message means the source has ended, or has failed if it gave an error text.
    if (!done.message) {
        Finish(done.error.empty() ? End::Done : End::Failed, done.error);
        return;
    }
    if (done.result.tooLong) {
        Finish(End::Failed, FrameTooLong(done.message->bytes.size()).value_or("") +
                                "\r\nNothing more was sent.");
        return;
    }
    if (done.result.cutShort) {
        Finish(End::CutShort);
        return;
    }
    // The bytes written are compared with the message's length on the wire, framing included, not
    // with its own size; fewer means the port gave out.
    const std::size_t wire =
        WireBytes(done.message->bytes.size(), m_plan.framing, m_comm.m_nBaudRate);
    if (done.result.written < wire || (m_hooks.portUsable && !m_hooks.portUsable())) {
        Finish(End::PortLost);
        return;
    }
    ++m_progress.sent;
    m_progress.bytes += done.message->bytes.size();
    if (m_hooks.sent) {
        m_hooks.sent(*done.message);
    }
    if (m_hooks.progress) {
        m_hooks.progress(m_progress);
    }
    if (!m_running) {
        return; // a hook ended it
    }
    if (m_stopAfter) {
        Finish(End::Stopped);
        return;
    }
    // A count of 0 sets no limit, and the job runs until the source ends, it is stopped or a send
    // fails.
    if (m_plan.count != 0 && m_progress.sent >= m_plan.count) {
        Finish(End::Done);
        return;
    }
    // Message k starts at k intervals from the first; one that ran late is
    // followed at once, never by a burst to catch up.
    const auto due = m_start + m_plan.interval * static_cast<long>(m_index);
    // With a 100 ms interval the third message is due at 200 ms: at 150 the wait is 50, at 230 it
    // is -30 and becomes 0. Rounding up keeps a remainder of 0.3 ms from starting it early.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    m_next.start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
}

void SendJob::Finish(End end, const std::string& error) {
    if (!m_running) {
        return;
    }
    // Cleared before the hook is called, so a Stop or second Finish from within it does nothing
    // and the end is reported once.
    m_running = false;
    m_next.stop();
    // An idle worker leaves its wait as soon as it is asked, so this join is short; one still
    // sending would hold up this thread and is left to the destructor.
    if (!m_inFlight) {
        m_thread.request_stop();
        m_thread.join();
    }
    // Called from a copy: the window may start another job from a box this
    // shows, which replaces this one; nothing here is touched after it.
    if (const auto finished = m_hooks.finished) {
        finished(end, error);
    }
}
