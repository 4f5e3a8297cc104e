#pragma once
// The console's one way to send: SEND's message, a repeat of it, a file in
// pieces. Each is a SendJob (SEND's a job of one message) through the
// half-duplex turnaround on the job's own thread, so the window's thread never
// waits; each is refused before the board is keyed when it cannot go (the
// port, a message too long for a frame, an interval shorter than a send, a
// file that cannot be read), and warned of once below the board's pulse-width
// limits. One Stop ends any of them, after the message in flight or at once;
// one observer hears the lamp, the write-back, the echo, the progress and the
// end.

#include "console/logic/SendJob.h"
#include "console/logic/SendRules.h"
#include "console/logic/SendTools.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class CMyComm;
class ConsoleSession;

class Sender : public QObject {
public:
    enum class Kind {
        Message, // SEND: the fields' message, once
        Repeat,  // the fields' message every interval
        File,    // a file in pieces
    };
    using StopMode = SendJob::StopMode;

    struct Ended {
        Kind kind = Kind::Message;
        SendJob::End end = SendJob::End::Done;
        // Why it failed (End::Failed), or that the port took less than it
        // was given (End::PortLost with the port still open); else empty.
        std::string error;
    };

    // All called on the window's thread; any may be empty.
    struct Observer {
        // Said before the board is keyed (a modal box); the send goes on
        // once it returns.
        std::function<void(const std::string& text)> warn;
        // A send starts (its first message follows).
        std::function<void(Kind kind)> started;
        std::function<void(bool on)> txLamp;
        // SEND padded an odd last digit: the hex field's new text.
        std::function<void(const std::string& hex)> writeBack;
        // A message's copy for the log, as it leaves (ECHO ticked).
        std::function<void(const std::string& text)> echo;
        // What has gone so far ("sent 3 of 10"); empty when it has ended.
        std::function<void(const std::string& text)> progress;
        // Called last; the next send may start from here.
        std::function<void(const Ended& ended)> finished;
    };

    // Sends through `comm`; the port's reports wait in `session` while a
    // message is out, and the session says when the port cannot send.
    Sender(CMyComm& comm, ConsoleSession& session, Observer observer);
    ~Sender() override = default;
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The line end of text-field sends ([Send] LineEnd).
    LineEnd LineEnding() const { return m_lineEnd; }
    void SetLineEnding(LineEnd lineEnd) { m_lineEnd = lineEnd; }

    // The low-rate warning's text the first time it is asked at exactly 110
    // or 300 baud; nothing at other rates and after it was given once.
    std::optional<std::string> TakeLowBaudWarning(std::uint32_t baud);
    bool LowBaudWarned() const { return m_lowBaudWarned; }

    // Each returns why nothing was started (a box's text), or none: started,
    // or (SEND with an empty hex field) nothing to send.
    std::optional<std::string> SendMessage(const SendFields& fields);
    std::optional<std::string> Repeat(const SendFields& fields, const RepeatSettings& settings);
    // `maxBytes` a piece; each piece echoed as received bytes show when `echo`.
    std::optional<std::string> SendFile(const std::filesystem::path& path, std::size_t maxBytes,
                                        bool packet, bool echo);

    // Ends what runs: after the message in flight, or now (a message in
    // flight cut short, RTS asserted). `finished` tells when it has ended,
    // which between messages is within this call.
    void Stop(StopMode mode);

    bool Running() const { return m_job != nullptr && m_job->Running(); }
    // What runs (or ran last).
    Kind CurrentKind() const { return m_kind; }
    // "sent 12 of 100 messages, 240 of 2000 bytes", "sent 3 of 10", "sent 1 of 1".
    std::string ProgressText() const;
    const SendJob* Job() const { return m_job; }

private:
    // SEND's message (a count of one) and a repeat of it: composed alike
    // (line end, padding, echo, running number) and refused alike before the
    // board is keyed (the port, a frame's limit; a repeat's interval too).
    std::optional<std::string> SendFieldMessage(Kind kind, const SendFields& fields,
                                                const RepeatSettings& settings);
    void Start(Kind kind, const SendJob::Plan& plan, SendJob::Source source, bool echo,
               std::optional<std::string> writeBack);
    void Warn(std::uint32_t baud);

    CMyComm& m_comm;
    ConsoleSession& m_session;
    Observer m_observer;
    LineEnd m_lineEnd = LineEnd::CrLf;
    bool m_lowBaudWarned = false;
    Kind m_kind = Kind::Message;
    // The job that runs or ran last, a child of this object. One that has
    // ended goes with deleteLater: the next may be started from within its
    // end (a box shown there), while it is still on the stack.
    SendJob* m_job = nullptr;
};

inline constexpr std::string_view kNothingToRepeat =
    "There is no message to repeat: type one in Text or Binary first.";
