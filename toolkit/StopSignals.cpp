#include "toolkit/StopSignals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QtGlobal>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};
static_assert(kStopSignals.size() == 3, "StopSignals keeps one action a signal");

// What the handler writes to. A signal handler can reach nothing else.
std::atomic<int> g_signalPipe{-1};

extern "C" void OnStopSignal(int signal) {
    const int saved = errno;
    const int fd = g_signalPipe.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

std::function<void()>& FatalHook() {
    static std::function<void()> hook;
    return hook;
}

bool g_messageHandlerInstalled = false;
QtMessageHandler g_previousMessageHandler = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && FatalHook()) {
        // Once: the hook itself may fail fatally.
        const std::function<void()> hook = std::exchange(FatalHook(), nullptr);
        hook();
    }
    if (g_previousMessageHandler != nullptr) {
        g_previousMessageHandler(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    }
}

} // namespace

StopSignals::StopSignals(std::function<void(int signal)> onStop)
    : m_onStop(std::make_shared<const std::function<void(int)>>(std::move(onStop))) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_read = fds[0];
    m_write = fds[1];
    g_signalPipe = m_write;
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { Drain(); });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_active = true;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        m_active = sigaction(kStopSignals[i], &action, &m_previous.at(i)) == 0 && m_active;
    }
}

StopSignals::~StopSignals() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &m_previous.at(i), nullptr);
    }
    g_signalPipe = -1;
    m_notifier.reset();
    if (m_read >= 0) {
        ::close(m_read);
    }
    if (m_write >= 0) {
        ::close(m_write);
    }
}

void StopSignals::Drain() {
    // Each signal is handed to the event loop, not acted on here: ending the
    // program may destroy this object, its notifier and its pipe, which are in
    // use until this function returns. The application object receives the
    // call (it outlives any window); the weak reference drops it when this
    // object is gone by then, and holds the function while it runs.
    unsigned char byte = 0;
    while (::read(m_read, &byte, 1) == 1) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = std::weak_ptr(m_onStop), signal = int{byte}] {
                if (const auto onStop = weak.lock(); onStop && *onStop) {
                    (*onStop)(signal);
                }
            },
            Qt::QueuedConnection);
    }
}

void SetFatalErrorHook(std::function<void()> hook) {
    FatalHook() = std::move(hook);
    if (!g_messageHandlerInstalled) {
        g_messageHandlerInstalled = true;
        g_previousMessageHandler = qInstallMessageHandler(OnQtMessage);
    }
}
