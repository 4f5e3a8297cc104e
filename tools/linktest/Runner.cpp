#include "tools/linktest/Runner.h"

#include "fileio/UniqueFd.h"
#include "link/FrameEncoder.h"
#include "serial/LineTime.h"
#include "serial/MyComm.h"
#include "serial/PortError.h"
#include "serial/Turnaround.h"
#include "tools/linktest/FrameReader.h"
#include "tools/linktest/Judge.h"
#include "tools/linktest/Message.h"
#include "tools/linktest/TimedPort.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>

namespace linktest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kNoPair = std::numeric_limits<std::size_t>::max();

// A port that went down is tried again this often (a network port's
// attempt runs on a thread of its own and never holds the run up).
constexpr std::chrono::milliseconds kReopenEvery{1000};

// A message this much later than the late bound at one receiver, and in time
// at another, tells of an outage on that receiver's way.
constexpr double kHeldUpMs = 1000.0;

// What the console says at the same rates: the boards' pulse-width limits.
constexpr std::string_view kLowBaudWarning =
    "T : Pulse Width time\r\n25us < T < 2ms\r\nSet Baudrate greater "
    "than 300bps.\r\n\r\nThis warning will not be repeated.";

} // namespace

std::uint32_t DefaultLateMs(std::size_t payload, std::uint32_t baud) {
    const auto turnaround = LongestTurnaround(kHeaderSize + payload, Framing::Framed, baud);
    return static_cast<std::uint32_t>(2 * turnaround.count() + 100);
}

struct LinkRun::Impl {
    Impl(RunSettings s, std::vector<BoardInfo> b, std::vector<std::size_t> senders)
        : result(FreshRun(s, std::move(b), std::move(senders))) {
        const std::size_t n = result.boards.size();
        pairIndex.assign(n, std::vector<std::size_t>(n, kNoPair));
        for (std::size_t i = 0; i < result.pairs.size(); ++i) {
            pairIndex[result.pairs[i].Sender()][result.pairs[i].Receiver()] = i;
        }
        readers.resize(n);
        frameStray.assign(n, 0);
        strayBefore.assign(n, 0);
        lastBytes.assign(n, Clock::now());
        sentSoFar.assign(n, 0);
        lineEnd.resize(n);
        down.assign(n, false);
        silent.assign(n, false);
        nextReopen.assign(n, Clock::time_point{});
        portLocks = std::make_unique<std::mutex[]>(n);
        polled.assign(n, -1);
        rxPoll.Reset(::epoll_create1(EPOLL_CLOEXEC));
        rxWake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!rxPoll || !rxWake) {
            throw std::system_error(errno, std::generic_category(), "epoll");
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeTag;
        if (::epoll_ctl(rxPoll.Get(), EPOLL_CTL_ADD, rxWake.Get(), &ev) != 0) {
            throw std::system_error(errno, std::generic_category(), "epoll_ctl");
        }
    }

    double Since(Clock::time_point t) const {
        return std::max(0.0, std::chrono::duration<double>(t - start).count());
    }

    // Called with the lock held.
    void MarkPortLost(std::size_t board) {
        if (down[board]) {
            return;
        }
        down[board] = true;
        result.portLost[board] = true;
        if (silent[board]) {
            // A silence that ends in a closed connection: one outage.
            silent[board] = false;
        } else {
            result.outages[board].push_back({Outage::Cause::Closed, Since(Clock::now()), {}});
        }
        for (std::size_t s = 0; s < pairIndex.size(); ++s) {
            if (const std::size_t p = pairIndex[s][board]; p != kNoPair) {
                result.pairs[p].MarkLost(PortLoss::Receiver);
            }
            if (const std::size_t p = pairIndex[board][s]; p != kNoPair) {
                result.pairs[p].MarkLost(PortLoss::Sender);
            }
        }
        // The message on the air now was not heard here.
        if (inFlight && inFlight->sender != board) {
            if (const std::size_t p = pairIndex[inFlight->sender][board]; p != kNoPair) {
                const bool waited = result.pairs[p].Outcomes().size() > inFlight->seq &&
                                    result.pairs[p].Outcomes()[inFlight->seq] == Outcome::Missing;
                result.pairs[p].Withdraw(inFlight->seq, Outcome::NotHeard);
                if (waited && pending > 0) {
                    --pending;
                }
            }
        }
    }

    // A frame board `r` received (lock held).
    void Record(std::size_t r, const ReceivedFrame& frame, Clock::time_point at) {
        const JudgeContext context{result.settings.seed, result.settings.runId,
                                   result.settings.size, sentSoFar, inFlight};
        const Verdict v = Judge(frame, context);
        if (v.stale) {
            ++result.staleFrames[r];
            return;
        }
        const std::size_t s = v.id.sender;
        const std::size_t pair = v.test && s < pairIndex.size() ? pairIndex[s][r] : kNoPair;
        if (pair == kNoPair) {
            frameStray[r] += frame.wireBytes; // not a test message, or its own message back
            return;
        }
        std::optional<double> latency;
        if (v.id.seq < lineEnd[s].size()) {
            latency = std::chrono::duration<double, std::milli>(at - lineEnd[s][v.id.seq]).count();
        }
        PairRecord& p = result.pairs[pair];
        const bool waited = inFlight && inFlight->sender == s && inFlight->seq == v.id.seq &&
                            v.id.seq < p.Outcomes().size() &&
                            p.Outcomes()[v.id.seq] == Outcome::Missing;
        frameStray[r] += rounds.Place(p, pair, v, frame.wireBytes, latency, result.settings.lateMs);
        result.unidentifiedFrames = rounds.Unidentified();
        if (waited && pending > 0 && p.Outcomes()[v.id.seq] != Outcome::Missing) {
            --pending;
        }
        if (latency && *latency > result.settings.lateMs + kHeldUpMs &&
            v.id.seq < p.Outcomes().size() && p.Outcomes()[v.id.seq] == Outcome::Late) {
            NoteHeldUp(s, r, v.id.seq, at);
        }
    }

    // A message that came in time elsewhere and long after it here was held
    // up on this receiver's way (its server silent, a network cut): an
    // outage of the receiver from the message's line time to now, one with
    // the outage before when they meet (lock held).
    void NoteHeldUp(std::size_t s, std::size_t r, std::uint32_t seq, Clock::time_point at) {
        bool elsewhere = false;
        for (std::size_t other = 0; other < pairIndex.size() && !elsewhere; ++other) {
            const std::size_t q = other == r ? kNoPair : pairIndex[s][other];
            if (q != kNoPair && seq < result.pairs[q].Outcomes().size()) {
                const Outcome o = result.pairs[q].Outcomes()[seq];
                elsewhere = o == Outcome::Intact || o == Outcome::Damaged;
            }
        }
        if (!elsewhere) {
            return; // held up at the sender, or everywhere: not this port's
        }
        const double from = Since(lineEnd[s][seq]);
        const double to = Since(at);
        auto& outages = result.outages[r];
        if (!outages.empty() && outages.back().cause == Outage::Cause::Silent &&
            (!outages.back().backAt || from <= *outages.back().backAt + kHeldUpMs / 1000.0)) {
            if (outages.back().backAt) {
                outages.back().backAt = std::max(*outages.back().backAt, to);
            }
            return;
        }
        outages.push_back({Outage::Cause::Silent, from, to});
    }

    void Take(std::size_t r, std::span<const std::uint8_t> bytes, Clock::time_point at) {
        lastBytes[r] = at;
        scratch.clear();
        readers[r].Feed(bytes, scratch);
        for (const auto& f : scratch) {
            Record(r, f, at);
        }
        result.strayBytes[r] = readers[r].StrayBytes() + frameStray[r] + strayBefore[r];
    }

    // A frame cut short is judged as of its last bytes, not as of the end
    // of the wait: its bytes were not late. One whose bytes are still coming
    // (a burst of frames a server held up, read as they come) is left to
    // end by itself, or to the next flush: cut there, its head would count
    // as a damaged message and its tail as stray bytes. `all`: every frame
    // in progress, at the end of the run. Lock held.
    void FlushAll(bool all = false) {
        const auto now = Clock::now();
        for (std::size_t r = 0; r < readers.size(); ++r) {
            if (!all && readers[r].InFrame() && now - lastBytes[r] < frameQuiet) {
                continue;
            }
            scratch.clear();
            readers[r].Flush(scratch);
            for (const auto& f : scratch) {
                Record(r, f, lastBytes[r]);
            }
            result.strayBytes[r] = readers[r].StrayBytes() + frameStray[r] + strayBefore[r];
        }
    }

    // One loop reads every port: those with a descriptor of their own
    // straight from it (their watchers ended), which also shows their loss;
    // the others as their watchers announce bytes and losses.
    void ReceiveLoop(const std::stop_token& stop) {
        std::vector<std::uint8_t> buffer(4096);
        std::deque<std::pair<std::size_t, std::uint32_t>> batch;
        std::array<epoll_event, 64> ready{};
        const std::stop_callback wakeOnStop(stop, [this] { WakeReceiver(); });
        while (!stop.stop_requested()) {
            const int n =
                ::epoll_wait(rxPoll.Get(), ready.data(), static_cast<int>(ready.size()), -1);
            bool settled = false; // the message in flight needs nothing more, or a port went
            for (int i = 0; i < n; ++i) {
                const std::uint64_t tag = ready[static_cast<std::size_t>(i)].data.u64;
                if (tag == kWakeTag) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const ssize_t r = ::read(rxWake.Get(), &count, sizeof count);
                    continue;
                }
                const auto board = static_cast<std::size_t>(tag);
                std::lock_guard port(portLocks[board]);
                const std::size_t got = ports[board]->Read(buffer.data(), buffer.size());
                if (got > 0) {
                    const auto at = Clock::now();
                    std::lock_guard lock(mutex);
                    Take(board, std::span(buffer.data(), got), at);
                    settled = settled || (inFlight && pending == 0);
                } else if ((ready[static_cast<std::size_t>(i)].events & (EPOLLHUP | EPOLLERR)) !=
                               0 ||
                           ports[board]->IsLost()) {
                    // Gone, and every byte before it read: not polled again
                    // until it is back.
                    Unpoll(board);
                    std::lock_guard lock(mutex);
                    MarkPortLost(board);
                    settled = true;
                }
            }
            {
                std::lock_guard lock(mutex);
                batch.swap(events);
            }
            for (const auto& [board, message] : batch) {
                if (message == WM_PORT_LOST) {
                    std::lock_guard lock(mutex);
                    MarkPortLost(board);
                    settled = true;
                } else if (message == WM_RX_NOTIFY) {
                    // One read a notification: the port announces again what
                    // is still waiting. The run's thread reopens a port
                    // holding its lock.
                    std::lock_guard port(portLocks[board]);
                    const std::size_t got = comms[board]->Read(buffer.data(), buffer.size());
                    if (got > 0) {
                        const auto at = Clock::now();
                        std::lock_guard lock(mutex);
                        Take(board, std::span(buffer.data(), got), at);
                        settled = settled || (inFlight && pending == 0);
                    }
                }
            }
            batch.clear();
            // The sender is woken once its message has come everywhere, not
            // for every frame.
            if (settled) {
                arrived.notify_all();
            }
        }
    }

    void WakeReceiver() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(rxWake.Get(), &one, sizeof one);
    }

    // The board's port read in the loop from its own descriptor, where it
    // has one (a device's tty, a network port's eventfd); its watcher then
    // ends, and its sends wait for the transmitter on the run's thread. The
    // port's lock held.
    void Poll(std::size_t board) {
        Unpoll(board);
        const int fd = ports[board]->ReadableFd();
        if (fd < 0) {
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = board;
        if (::epoll_ctl(rxPoll.Get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
            return; // its watcher announces the bytes, then
        }
        if (comms[board]->HandWatchToCaller()) {
            polled[board] = fd;
        } else {
            ::epoll_ctl(rxPoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        }
    }

    void Unpoll(std::size_t board) {
        if (polled[board] >= 0) {
            ::epoll_ctl(rxPoll.Get(), EPOLL_CTL_DEL, polled[board], nullptr);
            polled[board] = -1;
        }
    }

    // A port back: reading starts afresh (lock held).
    void MarkBack(std::size_t board, Clock::time_point at) {
        down[board] = false;
        if (!result.outages[board].empty() && !result.outages[board].back().backAt) {
            result.outages[board].back().backAt = Since(at);
        }
        strayBefore[board] += readers[board].StrayBytes() + frameStray[board];
        frameStray[board] = 0;
        readers[board] = FrameReader{};
    }

    // Between messages, on the run's thread: every port that is down is
    // tried again (a network port's attempt goes on in the background and
    // is adopted once it has ended).
    void ServicePorts(std::uint32_t baud) {
        for (std::size_t b = 0; b < comms.size(); ++b) {
            {
                std::lock_guard lock(mutex);
                if (!down[b]) {
                    continue;
                }
            }
            CMyComm& c = *comms[b];
            int opened = 0;
            {
                std::lock_guard port(portLocks[b]);
                const auto now = Clock::now();
                if (c.IsConnecting()) {
                    opened = c.FinishOpen();
                    if (opened == 0) {
                        nextReopen[b] = now + kReopenEvery;
                    }
                } else if (now >= nextReopen[b]) {
                    nextReopen[b] = now + kReopenEvery;
                    if (c.IsOpen() && !c.IsLost()) {
                        opened = 1; // reopened meanwhile
                    } else {
                        if (c.IsOpen()) {
                            c.Close(); // let go of the dead connection at once
                        }
                        opened = c.ReopenLost();
                    }
                }
                if (opened == 1) {
                    c.SetBaudRate(baud);
                    c.SetRts(1);
                    Poll(b);
                }
            }
            if (opened == 1) {
                std::lock_guard lock(mutex);
                MarkBack(b, Clock::now());
            }
        }
    }

    RunResult result;
    Clock::time_point start = Clock::now();
    std::vector<std::vector<std::size_t>> pairIndex; // [sender][receiver] into result.pairs
    std::vector<std::unique_ptr<CMyComm>> comms;
    std::vector<TimedPort*> ports; // owned by comms
    std::vector<FrameReader> readers;
    std::vector<std::uint64_t> frameStray;
    std::vector<Clock::time_point> lastBytes; // per board: when its last bytes came
    std::vector<std::uint64_t> strayBefore;   // per board: stray bytes before its port came back
    std::vector<std::uint32_t> sentSoFar;     // per board
    std::vector<std::vector<Clock::time_point>> lineEnd; // per board, per message
    std::vector<bool> down;   // per board: the port is lost and not back yet
    std::vector<bool> silent; // per board: its server stopped answering
    std::vector<Clock::time_point> nextReopen;
    std::size_t failedBoard = 0; // the board Open stopped at
    std::optional<MessageId> inFlight;
    std::size_t pending = 0; // receivers the message in flight has not reached
    std::vector<ReceivedFrame> scratch;
    // A frame in progress whose last bytes came this recently is still
    // arriving: four characters' time at the rate, and no less than 50 ms.
    Clock::duration frameQuiet = std::chrono::milliseconds(50);
    RoundBook rounds;

    std::mutex mutex;
    std::unique_ptr<std::mutex[]> portLocks; // per board: reads against reopens
    // The receive loop's wait: every polled port, and the eventfd that says
    // notifications are queued (or the loop is to end).
    UniqueFd rxPoll;
    UniqueFd rxWake;
    static constexpr std::uint64_t kWakeTag = std::numeric_limits<std::uint64_t>::max();
    std::vector<int> polled;         // per board: the descriptor in rxPoll, or -1
    std::condition_variable arrived; // the sender: frames judged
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

int LinkRun::Open() {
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
            s.WakeReceiver();
        });
        s.comms.push_back(std::move(comm));
    }
    // Every port object exists before the first opens: the receive thread
    // looks ports up as their notifications come.
    s.receiver = std::jthread([&s](const std::stop_token& stop) { s.ReceiveLoop(stop); });
    for (std::size_t i = 0; i < s.comms.size(); ++i) {
        CMyComm& c = *s.comms[i];
        s.failedBoard = i;
        if (c.Open() == 0) {
            return c.m_nLastError != 0 ? c.m_nLastError : EIO;
        }
        if (c.SetBaudRate(baud) == 0) {
            return kErrRateRefused;
        }
        c.SetRts(1); // listening (fails harmlessly where there are no modem lines)
        std::lock_guard port(s.portLocks[i]);
        s.Poll(i);
    }
    return 0;
}

std::size_t LinkRun::FailedBoard() const {
    return m->failedBoard;
}

RunResult LinkRun::Run(const RunHooks& hooks) {
    Impl& s = *m;
    const RunSettings& settings = s.result.settings;
    {
        std::lock_guard lock(s.mutex);
        s.start = Clock::now();
    }
    const auto start = s.start;
    const std::uint64_t total = std::uint64_t{settings.count} * s.result.senders.size();
    const std::size_t boards = s.result.boards.size();
    std::uint64_t done = 0;
    const auto stopRequested = [&] { return hooks.stopRequested && hooks.stopRequested(); };

    // Below the board's pulse-width limits: said once, before the first message.
    if ((settings.baud == 110 || settings.baud == 300) && hooks.warning) {
        hooks.warning(std::string(kLowBaudWarning));
    }
    s.frameQuiet = std::max<Clock::duration>(
        std::chrono::milliseconds(50),
        std::chrono::duration_cast<Clock::duration>(LineTime(4, settings.baud)));
    const std::size_t bodySize = kHeaderSize + settings.size;
    const std::size_t frameBytes = FrameLength(bodySize, settings.baud);
    // A send that takes this much longer than a turnaround was held up.
    const auto stallAfter = LongestTurnaround(bodySize, Framing::Framed, settings.baud) +
                            std::chrono::milliseconds(1500);

    const auto report = [&](std::size_t sender) {
        ++done;
        if (hooks.progress) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            const double left =
                elapsed / static_cast<double>(done) * static_cast<double>(total - done);
            hooks.progress(s.result, ProgressInfo{sender, done, total, left});
        }
    };

    bool stopped = false;
    for (std::uint32_t k = 0; k < settings.count && !stopped; ++k) {
        for (const std::size_t sender : s.result.senders) {
            if (stopRequested()) {
                stopped = true;
                break;
            }
            s.ServicePorts(settings.baud);
            std::unique_lock lock(s.mutex);
            // This round of every pair of the sender: out on the air, or
            // missed for a port that is down.
            std::size_t listening = 0;
            for (std::size_t r = 0; r < boards; ++r) {
                const std::size_t p = s.pairIndex[sender][r];
                if (p == kNoPair) {
                    continue;
                }
                if (s.down[sender]) {
                    s.result.pairs[p].Skip(Outcome::NotSent);
                } else if (s.down[r]) {
                    s.result.pairs[p].Skip(Outcome::NotHeard);
                } else {
                    s.result.pairs[p].Send();
                    ++listening;
                }
            }
            s.sentSoFar[sender] = k + 1;
            s.lineEnd[sender].push_back(Clock::now());
            if (s.down[sender] || listening == 0) {
                report(sender);
                continue;
            }
            s.inFlight = MessageId{static_cast<std::uint16_t>(sender), k};
            s.pending = listening;
            lock.unlock();

            TimedPort& port = *s.ports[sender];
            const auto sendStart = Clock::now();
            const std::uint64_t confirmedBefore = port.RtsConfirmed();
            const std::uint64_t unansweredBefore = port.RtsUnanswered() + port.RtsUnconfirmed();
            const auto body = MessageBody(settings.seed, settings.runId,
                                          static_cast<std::uint16_t>(sender), k, settings.size);
            TurnaroundResult sent;
            {
                std::lock_guard portLock(s.portLocks[sender]);
                sent = SendThroughTurnaround(*s.comms[sender], body, Framing::Framed);
            }
            const bool unanswered = port.RtsUnanswered() + port.RtsUnconfirmed() > unansweredBefore;
            const bool confirmed = port.RtsConfirmed() > confirmedBefore;

            lock.lock();
            if (port.RtsConfirmed() > 0) {
                s.result.rtsConfirmed[sender] = true;
            }
            // A port whose server confirmed RTS changes before and now leaves
            // one unanswered, or takes far longer than a turnaround to answer
            // (its answers held up), is out of reach: a network cut, a hung
            // server. It was out from the start of this send, and is back by
            // the start of the next send that goes as it should. A port that
            // never confirmed one (a pseudo-terminal, a server without
            // control lines) tells nothing here.
            const auto now = Clock::now();
            const bool stalled =
                s.result.rtsConfirmed[sender] && (unanswered || now - sendStart > stallAfter);
            if (stalled && !s.silent[sender] && !s.down[sender]) {
                s.silent[sender] = true;
                s.result.outages[sender].push_back({Outage::Cause::Silent, s.Since(sendStart), {}});
            } else if (!stalled && confirmed && s.silent[sender]) {
                s.silent[sender] = false;
                s.result.outages[sender].back().backAt = s.Since(sendStart);
            }
            if (sent.written < frameBytes) {
                // The port failed before the message was out: it was not sent.
                for (std::size_t r = 0; r < boards; ++r) {
                    if (const std::size_t p = s.pairIndex[sender][r]; p != kNoPair) {
                        s.result.pairs[p].Withdraw(k, Outcome::NotSent);
                    }
                }
                s.MarkPortLost(sender);
                s.inFlight.reset();
                s.pending = 0;
                report(sender);
                continue;
            }
            const auto deadline =
                s.lineEnd[sender][k] + std::chrono::milliseconds(settings.timeoutMs);
            s.arrived.wait_until(lock, deadline, [&] { return s.pending == 0; });
            // What has not come whole by now is judged as it is.
            s.FlushAll();
            s.inFlight.reset();
            s.pending = 0;
            report(sender);
            lock.unlock();
            const auto resume = Clock::now() + std::chrono::milliseconds(settings.intervalMs);
            while (Clock::now() < resume && !stopRequested()) {
                std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(20),
                                                                      resume - Clock::now()));
            }
        }
    }
    std::lock_guard lock(s.mutex);
    s.FlushAll(true);
    s.result.interrupted = stopped;
    for (std::size_t b = 0; b < s.ports.size(); ++b) {
        s.result.rtsUnconfirmed[b] = s.ports[b]->RtsUnconfirmed();
        s.result.rtsConfirmed[b] = s.ports[b]->RtsConfirmed() > 0;
    }
    s.result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return s.result;
}

} // namespace linktest
