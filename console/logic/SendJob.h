#pragma once
// A run of messages, each through the half-duplex turnaround on a thread of
// the job's own, while the window's thread stays free: a repeat of one
// message every T ms, or a file in pieces one after another. Nothing here
// waits on the window's thread; what a message's end means (the port's
// reports that waited, the echo, the progress) is posted back to it.

#include "serial/Turnaround.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

class CMyComm;

class SendJob : public QObject {
public:
    // One message: its bytes (framed on the way out when the job frames) and
    // the log's copy of it.
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::string echo;
    };
    // What the source gives for message `index` (from 0), asked on the job's
    // thread: the message, or none when there is no more (with the reason
    // when that is an error).
    struct Next {
        std::optional<Message> message;
        std::string error;
    };
    using Source = std::function<Next(std::uint64_t index)>;

    struct Plan {
        Framing framing = Framing::Raw;
        // Messages start this far apart (from the start of one to the start
        // of the next); zero: each right after the one before.
        std::chrono::milliseconds interval{0};
        // Messages in all; zero: until the source has no more or a stop.
        std::uint64_t count = 0;
        // The bytes of all messages, when known (progress only).
        std::uint64_t totalBytes = 0;
    };

    enum class End {
        Done,     // every message sent
        Stopped,  // Stop(AfterMessage): after the message in flight
        CutShort, // Stop(Now) cut a message short (RTS asserted)
        PortLost, // the port went away (or took no byte)
        Failed,   // the source failed; the reason comes with it
    };

    struct Progress {
        std::uint64_t sent = 0;  // messages that went out whole
        std::uint64_t total = 0; // messages in all (0: no end set)
        std::uint64_t bytes = 0; // data bytes of those messages
        std::uint64_t totalBytes = 0;
    };

    // All called on the window's thread; any may be empty.
    struct Hooks {
        // True around each message: the port is the job's (the session holds
        // its reports), false once it is done (they are handled).
        std::function<void(bool sending)> hold;
        // Asked before each message and after each: false ends the job as
        // PortLost.
        std::function<bool()> portUsable;
        std::function<void(bool on)> txLamp;
        // The board has settled into transmitting, right before a message's
        // bytes are written.
        std::function<void(const Message& message)> settled;
        // A message has left the port (the echo): told as it leaves, before
        // the board's final settle and before the reports that came meanwhile.
        std::function<void(const Message& message)> drained;
        // A message went out whole.
        std::function<void(const Message& message)> sent;
        std::function<void(const Progress& progress)> progress;
        // The job has ended; called last, the job may be started no more.
        std::function<void(End end, const std::string& error)> finished;
    };

    SendJob(CMyComm& comm, Plan plan, Source source, Hooks hooks);
    // Cuts a message in flight short and waits for the job's thread.
    ~SendJob() override;
    SendJob(const SendJob&) = delete;
    SendJob& operator=(const SendJob&) = delete;

    // The first message goes at once.
    void Start();
    enum class StopMode {
        // Once the message in flight has gone out whole (at once between messages).
        AfterMessage,
        // Now: a message in flight is cut short (what has not left is
        // discarded, RTS asserted). Running() may stay true until the cut
        // message is back from the job's thread; `finished` tells.
        Now,
    };
    void Stop(StopMode mode);
    bool Running() const { return m_running; }
    bool InFlight() const { return m_inFlight; }
    const Progress& CurrentProgress() const { return m_progress; }

protected:
    void customEvent(QEvent* event) override;

private:
    struct Done {
        std::optional<Message> message;
        std::string error;
        TurnaroundResult result;
    };
    void Work(const std::stop_token& stop);
    void SendNext();
    void MessageDone(Done done);
    void Finish(End end, const std::string& error = {});
    void Post(std::function<void()> f);

    CMyComm& m_comm;
    const Plan m_plan;
    Source m_source;
    Hooks m_hooks;
    Progress m_progress;
    QTimer m_next;
    std::chrono::steady_clock::time_point m_start{};
    std::uint64_t m_index = 0; // of the next message
    bool m_running = false;
    bool m_inFlight = false;
    bool m_stopAfter = false;

    // The job's thread waits for the window's word before each message.
    std::mutex m_lock;
    std::condition_variable_any m_wake;
    bool m_go = false;
    std::jthread m_thread;
};
