#include "toolkit/core/QueuedCall.h"

#include <QCoreApplication>

#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

void MarkHandedOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(object));
#endif
}

void MarkTakenOver([[maybe_unused]] const void* object) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(object));
#endif
}

QEvent::Type QueuedCall::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void QueuedCall::Run() const {
    if (m_call) {
        m_call();
    }
}

void PostCall(QObject& receiver, std::function<void()> call, std::optional<std::uint32_t> message) {
    // The event queue takes ownership of the event.
    auto event = std::make_unique<QueuedCall>(std::move(call), message);
    MarkHandedOver(event.get());
    QCoreApplication::postEvent(&receiver, event.release());
}

bool RunQueuedCall(QEvent* event) {
    // Taken over before it is read at all: the event was made on the thread
    // that posted it.
    MarkTakenOver(event);
    if (event->type() != QueuedCall::EventType()) {
        return false;
    }
    static_cast<QueuedCall*>(event)->Run();
    return true;
}
