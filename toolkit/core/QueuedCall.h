#pragma once
// Calls handed from one thread to the thread of a QObject through its event
// queue: one event type for all of them (a port's reports, a send's progress,
// the window's own messages).

#include <QEvent>

#include <cstdint>
#include <functional>
#include <optional>

class QObject;

// An object handed from one thread to another through Qt's event queue: the
// receiver sees all the sender wrote before. Qt's own locks do not tell
// ThreadSanitizer so; in a build with it these two say it, elsewhere they do
// nothing. The sender marks before posting, the receiver before reading.
void MarkHandedOver(const void* object);
void MarkTakenOver(const void* object);

// The event that carries a call. It may name the window message it carries
// out, so that whoever watches a queue can tell the calls apart.
class QueuedCall : public QEvent {
public:
    explicit QueuedCall(std::function<void()> call, std::optional<std::uint32_t> message = {})
        : QEvent(EventType()), m_call(std::move(call)), m_message(message) {}
    static QEvent::Type EventType();
    std::optional<std::uint32_t> Message() const { return m_message; }
    void Run() const;

private:
    std::function<void()> m_call;
    std::optional<std::uint32_t> m_message;
};

// Queues `call` to run on `receiver`'s thread. Safe from any thread; when the
// receiver goes first, the call is dropped with it.
void PostCall(QObject& receiver, std::function<void()> call,
              std::optional<std::uint32_t> message = {});

// For a receiver's customEvent: runs the event's call when it is a
// QueuedCall and says whether it was one.
bool RunQueuedCall(QEvent* event);
