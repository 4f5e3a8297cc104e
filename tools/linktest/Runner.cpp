#include "tools/linktest/Runner.h"

#include "link/FrameEncoder.h"
#include "serial/LineTime.h"
#include "serial/MyComm.h"
#include "serial/PortError.h"
#include "serial/Turnaround.h"
#include "tools/linktest/FrameReader.h"
#include "tools/linktest/Judge.h"
#include "tools/linktest/Message.h"
#include "tools/linktest/TimedPort.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

namespace linktest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kNoPair = std::numeric_limits<std::size_t>::max();

// What the console says at the same rates: the boards' pulse-width limits.
constexpr std::string_view kLowBaudWarning =
    "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater "
    "than 300bps.\r\n\r\nThis warning will not be repeated.";

} // namespace

struct LinkRun::Impl {
    Impl(RunSettings s, std::vector<BoardInfo> b, std::vector<std::size_t> senders) {
        result.settings = s;
        result.boards = std::move(b);
        result.senders = std::move(senders);
        const std::size_t n = result.boards.size();
        result.pairs = PairsOf(n, result.senders);
        result.strayBytes.assign(n, 0);
        result.portLost.assign(n, false);
        result.rtsUnconfirmed.assign(n, 0);
        pairIndex.assign(n, std::vector<std::size_t>(n, kNoPair));
        for (std::size_t i = 0; i < result.pairs.size(); ++i) {
            pairIndex[result.pairs[i].Sender()][result.pairs[i].Receiver()] = i;
        }
        readers.resize(n);
        frameStray.assign(n, 0);
        sentSoFar.assign(n, 0);
        lineEnd.resize(n);
    }

    // Called with the lock held.
    void MarkPortLost(std::size_t board) {
        if (result.portLost[board]) {
            return;
        }
        result.portLost[board] = true;
        for (auto& p : result.pairs) {
            if (p.Receiver() == board) {
                p.MarkLost(PortLoss::Receiver);
            } else if (p.Sender() == board) {
                p.MarkLost(PortLoss::Sender);
            }
        }
    }

    // A frame board `r` received (lock held).
    void Record(std::size_t r, const ReceivedFrame& frame, Clock::time_point at) {
        const JudgeContext context{result.settings.seed, result.settings.size, sentSoFar, inFlight};
        const Verdict v = Judge(frame, context);
        const std::size_t s = v.id.sender;
        const std::size_t pair = v.test && s < pairIndex.size() ? pairIndex[s][r] : kNoPair;
        if (pair == kNoPair) {
            frameStray[r] += frame.wireBytes; // not a test message, or its own message back
            return;
        }
        std::optional<double> latency;
        if (v.intact && v.id.seq < lineEnd[s].size()) {
            latency = std::chrono::duration<double, std::milli>(at - lineEnd[s][v.id.seq]).count();
        }
        result.pairs[pair].Receive(v, latency);
    }

    void Take(std::size_t r, std::span<const std::uint8_t> bytes, Clock::time_point at) {
        scratch.clear();
        readers[r].Feed(bytes, scratch);
        for (const auto& f : scratch) {
            Record(r, f, at);
        }
        result.strayBytes[r] = readers[r].StrayBytes() + frameStray[r];
    }

    void FlushAll(Clock::time_point at) {
        for (std::size_t r = 0; r < readers.size(); ++r) {
            scratch.clear();
            readers[r].Flush(scratch);
            for (const auto& f : scratch) {
                Record(r, f, at);
            }
            result.strayBytes[r] = readers[r].StrayBytes() + frameStray[r];
        }
    }

    void ReceiveLoop(const std::stop_token& stop) {
        std::vector<std::uint8_t> buffer(4096);
        std::deque<std::pair<std::size_t, std::uint32_t>> batch;
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, stop, [&] { return !events.empty(); });
                batch.swap(events);
            }
            for (const auto& [board, message] : batch) {
                if (message == WM_PORT_LOST) {
                    std::lock_guard lock(mutex);
                    MarkPortLost(board);
                } else {
                    for (;;) {
                        const std::size_t n = comms[board]->Read(buffer.data(), buffer.size());
                        if (n == 0) {
                            break;
                        }
                        const auto at = Clock::now();
                        std::lock_guard lock(mutex);
                        Take(board, std::span(buffer.data(), n), at);
                    }
                }
                arrived.notify_all();
            }
            batch.clear();
        }
    }

    // Every receiver of `s` has the whole message `seq`, or is gone (lock held).
    bool AllArrived(std::size_t s, std::uint32_t seq) const {
        for (std::size_t r = 0; r < pairIndex.size(); ++r) {
            const std::size_t p = pairIndex[s][r];
            if (p == kNoPair || result.portLost[r]) {
                continue;
            }
            const auto& outcomes = result.pairs[p].Outcomes();
            if (seq < outcomes.size() && outcomes[seq] == Outcome::Missing) {
                return false;
            }
        }
        return true;
    }

    bool AnyReceiver(std::size_t s) const {
        for (std::size_t r = 0; r < pairIndex.size(); ++r) {
            if (pairIndex[s][r] != kNoPair && !result.portLost[r]) {
                return true;
            }
        }
        return false;
    }

    RunResult result;
    std::vector<std::vector<std::size_t>> pairIndex; // [sender][receiver] into result.pairs
    std::vector<std::unique_ptr<CMyComm>> comms;
    std::vector<TimedPort*> ports; // owned by comms
    std::vector<FrameReader> readers;
    std::vector<std::uint64_t> frameStray;
    std::vector<std::uint32_t> sentSoFar;                // per board
    std::vector<std::vector<Clock::time_point>> lineEnd; // per board, per message
    std::optional<MessageId> inFlight;
    std::vector<ReceivedFrame> scratch;

    std::mutex mutex;
    std::condition_variable_any wake; // the receive thread: port events queued
    std::condition_variable arrived;  // the sender: frames judged
    std::deque<std::pair<std::size_t, std::uint32_t>> events;
    std::jthread receiver;
};

LinkRun::LinkRun(RunSettings settings, std::vector<BoardInfo> boards,
                 std::vector<std::size_t> senders)
    : m(std::make_unique<Impl>(settings, std::move(boards), std::move(senders))) {}

LinkRun::~LinkRun() {
    for (auto& comm : m->comms) {
        comm->SetPostFn(nullptr);
    }
    if (m->receiver.joinable()) {
        m->receiver.request_stop();
        m->receiver.join();
    }
    // Every board back to listening before the program lets go of it.
    for (auto& comm : m->comms) {
        if (comm->IsOpen() && !comm->IsLost()) {
            comm->SetRts(1);
        }
        comm->Close();
    }
}

std::string LinkRun::Open() {
    Impl& s = *m;
    const std::uint32_t baud = s.result.settings.baud;
    for (std::size_t i = 0; i < s.result.boards.size(); ++i) {
        const BoardInfo& board = s.result.boards[i];
        auto port = std::make_unique<TimedPort>(
            MakeCommPort(), [&s, i, baud](Clock::time_point start, std::size_t count) {
                std::lock_guard lock(s.mutex);
                if (s.inFlight && s.inFlight->sender == i &&
                    s.inFlight->seq < s.lineEnd[i].size()) {
                    s.lineEnd[i][s.inFlight->seq] = start + LineTime(count, baud);
                }
            });
        s.ports.push_back(port.get());
        auto comm = std::make_unique<CMyComm>(std::move(port));
        comm->SetPortMap({});
        comm->SetPortName(board.device);
        // Before opening: a notification with nowhere to go would stop the next ones.
        comm->SetPostFn([&s, i](std::uint32_t message) {
            {
                std::lock_guard lock(s.mutex);
                s.events.emplace_back(i, message);
            }
            s.wake.notify_one();
        });
        s.comms.push_back(std::move(comm));
    }
    // Every port object exists before the first opens: the receive thread
    // looks ports up as their notifications come.
    s.receiver = std::jthread([&s](const std::stop_token& stop) { s.ReceiveLoop(stop); });
    for (std::size_t i = 0; i < s.comms.size(); ++i) {
        const BoardInfo& board = s.result.boards[i];
        CMyComm& c = *s.comms[i];
        if (c.Open() == 0) {
            return PortErrorLine(board.name, board.device, c.m_nLastError,
                                 PortErrorReader::CommandLine);
        }
        if (c.SetBaudRate(baud) == 0) {
            return board.name + " (" + board.device + "): the driver refuses " +
                   std::to_string(baud) + " baud";
        }
        c.SetRts(1); // listening (fails harmlessly where there are no modem lines)
    }
    return {};
}

RunResult LinkRun::Run(const RunHooks& hooks) {
    Impl& s = *m;
    const RunSettings& settings = s.result.settings;
    const auto start = Clock::now();
    const std::uint64_t total = std::uint64_t{settings.count} * s.result.senders.size();
    std::uint64_t done = 0;
    const auto stopRequested = [&] { return hooks.stopRequested && hooks.stopRequested(); };

    // Below the board's pulse-width limits: said once, before the first message.
    if ((settings.baud == 110 || settings.baud == 300) && hooks.warning) {
        hooks.warning(std::string(kLowBaudWarning));
    }
    const std::size_t bodySize = kHeaderSize + settings.size;
    const std::size_t frameBytes = FrameLength(bodySize, settings.baud);

    bool stopped = false;
    for (std::uint32_t k = 0; k < settings.count && !stopped; ++k) {
        bool anyPair = false;
        for (const std::size_t sender : s.result.senders) {
            if (stopRequested()) {
                stopped = true;
                break;
            }
            {
                std::lock_guard lock(s.mutex);
                if (s.result.portLost[sender] || !s.AnyReceiver(sender)) {
                    continue;
                }
                anyPair = true;
                s.inFlight = MessageId{static_cast<std::uint8_t>(sender), k};
                s.sentSoFar[sender] = k + 1;
                s.lineEnd[sender].push_back(Clock::now());
                for (auto& p : s.result.pairs) {
                    if (p.Sender() == sender && !s.result.portLost[p.Receiver()]) {
                        p.Send();
                    }
                }
            }
            const auto body =
                MessageBody(settings.seed, static_cast<std::uint8_t>(sender), k, settings.size);
            const TurnaroundResult sent =
                SendThroughTurnaround(*s.comms[sender], body, Framing::Framed);

            std::unique_lock lock(s.mutex);
            if (sent.written < frameBytes) {
                // The port failed before the message was out: it was not sent.
                for (auto& p : s.result.pairs) {
                    if (p.Sender() == sender) {
                        p.Unsend();
                    }
                }
                s.sentSoFar[sender] = k;
                s.lineEnd[sender].pop_back();
                s.MarkPortLost(sender);
                s.inFlight.reset();
                continue;
            }
            const auto deadline =
                s.lineEnd[sender][k] + std::chrono::milliseconds(settings.timeoutMs);
            s.arrived.wait_until(lock, deadline, [&] { return s.AllArrived(sender, k); });
            // What has not come whole by now is judged as it is.
            s.FlushAll(Clock::now());
            s.inFlight.reset();
            ++done;
            if (hooks.progress) {
                const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
                const double left =
                    elapsed / static_cast<double>(done) * static_cast<double>(total - done);
                hooks.progress(s.result, ProgressInfo{sender, done, total, left});
            }
            lock.unlock();
            const auto resume = Clock::now() + std::chrono::milliseconds(settings.intervalMs);
            while (Clock::now() < resume && !stopRequested()) {
                std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20),
                                                                      resume - Clock::now()));
            }
        }
        if (!anyPair) {
            break; // every sender or every receiver is gone
        }
    }
    std::lock_guard lock(s.mutex);
    s.result.interrupted = stopped;
    for (std::size_t b = 0; b < s.ports.size(); ++b) {
        s.result.rtsUnconfirmed[b] = s.ports[b]->RtsUnconfirmed();
    }
    s.result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return s.result;
}

} // namespace linktest
