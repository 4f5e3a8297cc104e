#include "console/logic/Sender.h"

#include "console/logic/ConsoleSession.h"
#include "fileio/FileChunks.h"
#include "link/FrameEncoder.h"
#include "serial/MyComm.h"

#include <chrono>
#include <utility>

Sender::Sender(CMyComm& comm, ConsoleSession& session, Observer observer)
    : m_comm(comm), m_session(session), m_observer(std::move(observer)) {}

std::optional<std::string> Sender::TakeLowBaudWarning(std::uint32_t baud) {
    if ((baud != 110 && baud != 300) || m_lowBaudWarned) {
        return std::nullopt;
    }
    m_lowBaudWarned = true;
    return std::string(kLowBaudWarning);
}

void Sender::Warn(std::uint32_t baud) {
    // Below the board's pulse-width limits: said once, before the board is
    // keyed; the send goes on once the box is closed.
    if (auto warning = TakeLowBaudWarning(baud); warning && m_observer.warn) {
        m_observer.warn(*warning);
    }
}

std::optional<std::string> Sender::SendMessage(const SendFields& fields) {
    if (Running() || fields.hexText.empty()) {
        return std::nullopt; // nothing to send
    }
    return SendFieldMessage(Kind::Message, fields,
                            {.intervalMs = 0, .count = 1, .runningNumber = false});
}

std::optional<std::string> Sender::Repeat(const SendFields& fields,
                                          const RepeatSettings& settings) {
    if (Running()) {
        return std::nullopt;
    }
    if (fields.hexText.empty()) {
        return std::string(kNothingToRepeat);
    }
    return SendFieldMessage(Kind::Repeat, fields, settings);
}

std::optional<std::string> Sender::SendFieldMessage(Kind kind, const SendFields& fields,
                                                    const RepeatSettings& settings) {
    if (auto refusal = m_session.SendRefusal()) {
        return refusal;
    }
    const bool hex = fields.hexFocus;
    const bool numbered = settings.runningNumber;
    const LineEnd lineEnd = m_lineEnd;
    FieldMessage base = ComposeFieldMessage(fields, lineEnd);
    const Framing framing = fields.packet ? Framing::Framed : Framing::Raw;
    // The longest message that goes: a running number adds four digits and
    // a space to text, two bytes to hex. Too long for a frame: said, and
    // nothing goes (a cut message would be a different one).
    const std::size_t longest = base.bytes.size() + (numbered ? (hex ? 2 : 5) : 0);
    if (const auto refusal = framing == Framing::Framed ? FrameTooLong(longest) : std::nullopt) {
        return *refusal + (numbered ? "\r\nThe running number is part of the message." : "") +
               "\r\nNothing was sent.";
    }
    const auto interval = std::chrono::milliseconds(settings.intervalMs);
    if (kind == Kind::Repeat) {
        if (auto refusal = IntervalRefusal(longest, framing, m_comm.m_nBaudRate, interval)) {
            return refusal;
        }
    }
    Warn(m_comm.m_nBaudRate);
    SendJob::Plan plan;
    plan.framing = framing;
    plan.interval = interval;
    plan.count = settings.count;
    // The padding of an odd last digit shows in the hex field: once SEND's
    // message has gone, before a repeat's first (it stays for all).
    std::optional<std::string> writeBack = std::move(base.writeBack);
    if (kind == Kind::Message) {
        plan.totalBytes = base.bytes.size();
    } else if (writeBack) {
        if (m_observer.writeBack) {
            m_observer.writeBack(*writeBack);
        }
        writeBack.reset();
    }
    Start(
        kind, plan,
        [base = std::move(base), hex, lineEnd, numbered](std::uint64_t index) {
            std::optional<std::uint32_t> number;
            if (numbered) {
                number = static_cast<std::uint32_t>(index + 1);
            }
            return SendJob::Next{RepeatMessage(base, hex, lineEnd, number), {}};
        },
        fields.echo, std::move(writeBack));
    return std::nullopt;
}

std::optional<std::string> Sender::SendFile(const std::filesystem::path& path, std::size_t maxBytes,
                                            bool packet, bool echo) {
    if (Running()) {
        return std::nullopt;
    }
    const FileCheck check = CheckFileToSend(path);
    if (!check.error.empty()) {
        return check.error;
    }
    if (auto refusal = m_session.SendRefusal()) {
        return refusal;
    }
    Warn(m_comm.m_nBaudRate);
    SendJob::Plan plan;
    plan.framing = packet ? Framing::Framed : Framing::Raw;
    plan.count = FileChunkCount(check.size, maxBytes);
    plan.totalBytes = check.size;
    // Read on the job's thread; each piece echoed as received bytes show
    // (BINARY as it is when the piece leaves).
    auto chunks = std::make_shared<FileChunks>(path, maxBytes);
    Start(
        Kind::File, plan,
        [chunks](std::uint64_t /*index*/) {
            FileChunk chunk = chunks->Next();
            SendJob::Next next;
            next.error = std::move(chunk.error);
            if (chunk.bytes) {
                next.message = SendJob::Message{std::move(*chunk.bytes), {}};
            }
            return next;
        },
        echo, std::nullopt);
    return std::nullopt;
}

void Sender::Start(Kind kind, const SendJob::Plan& plan, SendJob::Source source, bool echo,
                   std::optional<std::string> writeBack) {
    SendJob::Hooks hooks;
    hooks.hold = [this](bool sending) {
        if (sending) {
            m_session.BeginSend();
        } else {
            m_session.EndSend();
        }
    };
    hooks.portUsable = [this] { return !m_session.SendRefusal(); };
    hooks.txLamp = [this](bool on) {
        if (m_observer.txLamp) {
            m_observer.txLamp(on);
        }
    };
    if (writeBack) {
        hooks.settled = [this, hex = std::move(*writeBack)](const SendJob::Message&) {
            if (m_observer.writeBack) {
                m_observer.writeBack(hex);
            }
        };
    }
    if (echo) {
        hooks.drained = [this, kind,
                         pieces = std::make_shared<FileEcho>()](const SendJob::Message& message) {
            if (m_observer.echo) {
                m_observer.echo(kind == Kind::File ? pieces->Piece(message.bytes, m_session.Hex())
                                                   : message.echo);
            }
        };
    }
    if (kind != Kind::Message) {
        hooks.progress = [this](const SendJob::Progress&) {
            if (m_observer.progress) {
                m_observer.progress(ProgressText());
            }
        };
    }
    hooks.finished = [this, kind](SendJob::End end, const std::string& error) {
        Ended ended{kind, end, error};
        if (end == SendJob::End::PortLost && !m_session.SendRefusal()) {
            // A lost port has had its box from the session; a port that took
            // fewer bytes than it was given had not.
            ended.error = kind == Kind::Message
                              ? "The port did not take the whole message."
                              : "The port did not take the whole message: sending ended after " +
                                    std::to_string(m_job->CurrentProgress().sent) + " messages.";
        }
        if (kind != Kind::Message && m_observer.progress) {
            m_observer.progress({});
        }
        if (m_observer.finished) {
            m_observer.finished(ended);
        }
    };
    // The one before has ended and its thread has been joined; it may still
    // be on the stack (this start came from its end).
    if (m_job != nullptr) {
        m_job->deleteLater();
    }
    m_kind = kind;
    m_job = new SendJob(m_comm, plan, std::move(source), std::move(hooks));
    m_job->setParent(this); // owned by this object from here
    if (m_observer.started) {
        m_observer.started(kind);
    }
    m_job->Start();
}

void Sender::Stop(StopMode mode) {
    if (Running()) {
        m_job->Stop(mode);
    }
}

std::string Sender::ProgressText() const {
    if (m_job == nullptr) {
        return {};
    }
    const SendJob::Progress& progress = m_job->CurrentProgress();
    return m_kind == Kind::File ? FileProgressText(progress) : RepeatProgressText(progress);
}
