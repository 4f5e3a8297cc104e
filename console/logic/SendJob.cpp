#include "console/logic/SendJob.h"

#include "link/FrameEncoder.h"
#include "serial/MyComm.h"
#include "toolkit/core/QueuedCall.h"

#include <QCoreApplication>
#include <QEvent>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

SendJob::SendJob(CMyComm& comm, Plan plan, Source source, Hooks hooks)
    : m_comm(comm), m_plan(plan), m_source(std::move(source)), m_hooks(std::move(hooks)) {
    m_progress.total = m_plan.count;
    m_progress.totalBytes = m_plan.totalBytes;
    m_next.setSingleShot(true);
    m_next.setTimerType(Qt::PreciseTimer);
    connect(&m_next, &QTimer::timeout, this, [this] { SendNext(); });
}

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

void SendJob::Stop() {
    if (!m_running) {
        return;
    }
    m_stopAfter = true;
    if (!m_inFlight) {
        Finish(End::Stopped);
    }
}

void SendJob::StopNow() {
    if (m_running) {
        m_thread.request_stop(); // the message in flight is cut short
        Stop();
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
    if (m_hooks.hold) {
        m_hooks.hold(true);
    }
    {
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
            if (!m_wake.wait(lock, stop, [this] { return m_go; })) {
                return;
            }
            m_go = false;
        }
        Done done;
        Next next = m_source(index);
        done.error = std::move(next.error);
        if (next.message) {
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
    m_inFlight = false;
    ++m_index;
    // The reports that came meanwhile (bytes heard, a loss) are handled now.
    if (m_hooks.hold) {
        m_hooks.hold(false);
    }
    if (!m_running) {
        return; // ended while the message was out (the window is closing)
    }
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
    if (m_plan.count != 0 && m_progress.sent >= m_plan.count) {
        Finish(End::Done);
        return;
    }
    // Message k starts at k intervals from the first; one that ran late is
    // followed at once, never by a burst to catch up.
    const auto due = m_start + m_plan.interval * static_cast<long>(m_index);
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    m_next.start(static_cast<int>(std::max<std::int64_t>(0, wait.count())));
}

void SendJob::Finish(End end, const std::string& error) {
    if (!m_running) {
        return;
    }
    m_running = false;
    m_next.stop();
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

// ---------------------------------------------------------------- files

namespace {

std::string Named(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string NotRegular(const std::filesystem::path& path, mode_t mode) {
    return "Cannot send " + Named(path) + ": it is " + KindOf(mode) +
           ", and only regular files are sent.";
}

} // namespace

FileCheck CheckFileToSend(const std::filesystem::path& path) {
    FileCheck check;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        check.error = "Cannot read " + Named(path) + ": " + std::strerror(errno) + ".";
    } else if (!S_ISREG(st.st_mode)) {
        check.error = NotRegular(path, st.st_mode);
    } else if (st.st_size == 0) {
        check.error = Named(path) + " is empty: there is nothing to send.";
    } else if (::access(path.c_str(), R_OK) != 0) {
        check.error = "Cannot read " + Named(path) + ": " + std::strerror(errno) + ".";
    } else {
        check.size = static_cast<std::uint64_t>(st.st_size);
    }
    return check;
}

FileChunks::FileChunks(std::filesystem::path path, std::size_t maxBytes)
    : m_path(std::move(path)), m_maxBytes(std::max<std::size_t>(1, maxBytes)) {}

std::string FileChunks::Fail(const std::string& why) {
    return "Cannot read " + Named(m_path) + ": " + why + ".";
}

SendJob::Next FileChunks::Next(std::uint64_t /*index*/) {
    SendJob::Next next;
    if (!m_opened) {
        m_opened = true;
        // Without blocking: a FIFO nobody writes to would hold the open.
        m_fd.Reset(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!m_fd) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        struct stat st {};
        if (::fstat(m_fd.Get(), &st) != 0) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        if (!S_ISREG(st.st_mode)) {
            next.error = NotRegular(m_path, st.st_mode);
            return next;
        }
        m_size = static_cast<std::uint64_t>(st.st_size);
    }
    if (!m_fd || m_read >= m_size) {
        return next; // all of it sent
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_maxBytes, m_size - m_read));
    std::vector<std::uint8_t> bytes(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(m_fd.Get(), bytes.data() + got, want - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            next.error = Fail(std::strerror(errno));
            return next;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got < want) {
        // Shorter now than when it was opened: what was read of it is not
        // sent as a short piece, so the receiver sees whole messages only.
        next.error = Named(m_path) +
                     " became shorter while it was sent: " + std::to_string(m_read) + " of " +
                     std::to_string(m_size) + " bytes were sent.";
        return next;
    }
    m_read += got;
    next.message = SendJob::Message{std::move(bytes), {}};
    return next;
}
