// The port layer over RFC 2217. Open connects and negotiates on the caller's
// thread within a bound; then a reader thread of the port's own takes what
// the server sends (data into a bounded window, acknowledgements and notices
// into the Telnet session) and wakes whoever waits on it: the watcher in
// WaitEvent, or a command waiting for its acknowledgement.
//
// What ser2net 4.3 does, as measured against it, and what follows here:
// - It greets with WILL/DO suppress-go-ahead, WILL ECHO, DONT ECHO, DO/WILL
//   BINARY and DO COM-PORT, and refuses what it does not know.
// - It answers every command with the same number plus 100 and the value in
//   force (the rate actually set, RTS as it now is), in the order sent, and
//   answers a command sent after data only once it has written that data to
//   the device (on a pseudo-terminal 0.2 to 4 ms after the data). It sends no
//   line-state notices, so the transmitter's end is timed from such an answer
//   (see RemoteCommPort.h); a server that does report "transmit shift
//   register empty" after the answer is believed.
// - It answers SET-MODEMSTATE-MASK only at its next modem-line poll, about a
//   second later, and the next SET-CONTROL answer after it went missing in
//   every trial: no mask is set here, and every wait for an answer is bounded.
// - A second client gets the greeting, the text "Port already in use" and a
//   closed connection: reported as kErrRemoteInUse.
// - 0xFF data bytes arrive doubled, and must be sent doubled.
//
// A caller that waits on many ports in one loop waits on ReadableFd: an
// eventfd the reader sets when the window goes from empty to holding bytes
// (or the connection is lost) and Read clears when it empties the window,
// both under the window's lock, so it polls readable exactly while there is
// something to read or a loss to see.

#include "serial/RemoteCommPort.h"

#include "serial/LineTime.h"
#include "serial/PortError.h"
#include "serial/TelnetComPort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using namespace telnet;

// How often a name lookup or a connection in progress looks at its stop
// request: a window that cancels an attempt waits at most this long.
constexpr milliseconds kStopLookSlice{20};

int TimeoutMs(Clock::time_point deadline, milliseconds slice = milliseconds(60'000)) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp(left, milliseconds(0), slice).count());
}

// A name lookup that may outlive the wait for it: the thread keeps the
// shared state alive and frees the answer when nobody wants it any more.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int rc = 0;
    int sysErr = 0;
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result != nullptr) {
            freeaddrinfo(result);
        }
    }
};

int LookupError(int rc, int sysErr) {
    if (rc == EAI_SYSTEM) {
        return sysErr != 0 ? sysErr : EIO;
    }
    if (rc == EAI_MEMORY) {
        return ENOMEM;
    }
    return kErrHostNotFound;
}

// The addresses of the host, within the deadline.
int Resolve(const RemoteAddress& address, Clock::time_point deadline,
            std::vector<sockaddr_storage>& found, std::vector<socklen_t>& lengths,
            const std::stop_token& stop) {
    auto lookup = std::make_shared<Lookup>();
    auto run = [lookup, host = address.host, port = std::to_string(address.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* result = nullptr;
        const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &result);
        const int sysErr = errno;
        std::lock_guard hold(lookup->lock);
        lookup->rc = rc;
        lookup->sysErr = sysErr;
        lookup->result = result;
        lookup->finished = true;
        lookup->done.notify_all();
    };
    // Literal addresses need no lookup and cannot block.
    in6_addr literal{};
    if (inet_pton(AF_INET, address.host.c_str(), &literal) == 1 ||
        inet_pton(AF_INET6, address.host.c_str(), &literal) == 1) {
        run();
    } else {
        try {
            std::thread(run).detach();
        } catch (const std::system_error& e) {
            return e.code().value() != 0 ? e.code().value() : EAGAIN;
        }
    }
    std::unique_lock hold(lookup->lock);
    while (!lookup->finished) {
        if (stop.stop_requested()) {
            return ECANCELED;
        }
        if (Clock::now() >= deadline) {
            return ETIMEDOUT;
        }
        lookup->done.wait_until(hold, std::min(deadline, Clock::now() + kStopLookSlice));
    }
    if (lookup->rc != 0) {
        return LookupError(lookup->rc, lookup->sysErr);
    }
    for (const addrinfo* a = lookup->result; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage s{};
            std::memcpy(&s, a->ai_addr, a->ai_addrlen);
            found.push_back(s);
            lengths.push_back(a->ai_addrlen);
        }
    }
    return found.empty() ? kErrHostNotFound : 0;
}

int ConnectOne(const sockaddr_storage& to, socklen_t length, Clock::time_point deadline,
               UniqueFd& socketOut, const std::stop_token& stop) {
    UniqueFd s(::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.Get() < 0) {
        return errno;
    }
    if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&to), length) != 0) {
        if (errno != EINPROGRESS) {
            return errno;
        }
        for (;;) {
            if (stop.stop_requested()) {
                return ECANCELED;
            }
            const int wait = TimeoutMs(deadline, kStopLookSlice);
            pollfd p{s.Get(), POLLOUT, 0};
            const int r = ::poll(&p, 1, wait);
            if (r > 0) {
                break;
            }
            if (r < 0 && errno != EINTR) {
                return errno;
            }
            if (r == 0 && Clock::now() >= deadline) {
                return ETIMEDOUT;
            }
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
            return errno;
        }
        if (error != 0) {
            return error;
        }
    }
    socketOut = std::move(s);
    return 0;
}

} // namespace

std::chrono::nanoseconds RemoteTxMargin(std::uint32_t baud) {
    return kRemoteTxMarginFixed + LineTime(kRemoteTxMarginChars, baud);
}

int ConnectRemote(const RemoteAddress& address, Clock::time_point deadline, UniqueFd& socket,
                  std::stop_token stop) {
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    if (const int e = Resolve(address, deadline, addresses, lengths, stop); e != 0) {
        return e;
    }
    int error = ETIMEDOUT;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        error = ConnectOne(addresses[i], lengths[i], deadline, socket, stop);
        if (error == 0 || error == ETIMEDOUT || error == ECANCELED) {
            break;
        }
    }
    return error;
}

namespace {

class RemoteCommPort final : public CommPort {
public:
    explicit RemoteCommPort(milliseconds openBound) : m_openBound(openBound) {
        m_wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        m_readable.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    }
    ~RemoteCommPort() override { Close(); }

    int Open(const std::string& device) override { return OpenStoppable(device, {}); }

    int OpenStoppable(const std::string& device, std::stop_token stop) override {
        if (IsOpen()) {
            return EBUSY;
        }
        if (m_wake.Get() < 0 || m_readable.Get() < 0) {
            return EMFILE;
        }
        DrainWake(); // a wake-up left from the last connection's end
        const auto parsed = ParseRemoteAddress(device);
        if (!std::holds_alternative<RemoteAddress>(parsed)) {
            return kErrBadRemoteAddress;
        }
        const auto deadline = Clock::now() + m_openBound;
        UniqueFd socket;
        if (const int e = ConnectRemote(std::get<RemoteAddress>(parsed), deadline, socket, stop);
            e != 0) {
            return e;
        }
        const int one = 1;
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server that vanishes while the line is quiet is noticed within
        // about 15 s (10 s idle, then three probes 2 s apart).
        const int idle = 10;
        const int interval = 2;
        const int probes = 3;
        setsockopt(socket.Get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(socket.Get(), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);

        {
            std::lock_guard hold(m_lock);
            m_session = ComPortSession{};
            m_rx.clear();
            m_sent = {};
            m_txProbes.clear();
            m_txPending = false;
            m_outQueue.clear();
            m_rtsOpen.clear();
            m_rtsWaits.clear();
            m_rtsUnconfirmed = false;
            m_session.OnAck([this](ComCommand command) { TakeAck(command); });
        }
        m_socket = std::move(socket);
        int e = 0;
        {
            // A stop request wakes the negotiation's wait at once.
            const std::stop_callback onStop(stop, [this] { Wake(); });
            e = Negotiate(deadline, stop);
        }
        if (e != 0) {
            m_socket.Reset();
            std::lock_guard hold(m_lock);
            m_rx.clear();
            return e;
        }
        m_lost = false;
        m_abandoned = false;
        m_errReported = false;
        m_rxSeen = !m_rx.empty();
        m_rxResting = false;
        m_open = true;
        {
            std::lock_guard hold(m_lock);
            UpdateReadable();
        }
        try {
            m_reader = std::jthread([this](std::stop_token readerStop) { ReadLoop(readerStop); });
        } catch (const std::system_error& ex) {
            m_open = false;
            m_socket.Reset();
            std::lock_guard hold(m_lock);
            UpdateReadable();
            return ex.code().value() != 0 ? ex.code().value() : EAGAIN;
        }
        // The opener may go on to set the line up; a stop request then ends
        // the waits for answers at once (Close follows on the same thread).
        m_onStop.emplace(stop, [this] {
            {
                std::lock_guard hold(m_lock);
                m_abandoned = true;
            }
            m_changed.notify_all();
        });
        return 0;
    }

    void Close() override {
        m_onStop.reset();
        if (!m_open.exchange(false)) {
            return;
        }
        if (m_reader.joinable()) {
            m_reader.request_stop();
            Wake();
            m_reader.join();
        }
        m_socket.Reset();
        std::lock_guard hold(m_lock);
        m_rx.clear();
        m_txProbes.clear();
        m_txPending = false;
        m_outQueue.clear();
        UpdateReadable();
        m_changed.notify_all();
    }

    bool IsOpen() const override { return m_open.load(); }

    bool Configure(const LineSettings& line) override {
        if (!IsOpen() || m_lost) {
            return false;
        }
        const std::uint8_t parity = static_cast<std::uint8_t>(line.parity + 1); // 1 = none
        const std::uint8_t stop = line.stopBits == 0 ? 1 : line.stopBits == 1 ? 3 : 2;
        const auto rate = RateBytes(line.baud);
        std::vector<std::uint8_t> out;
        AppendComCommand(kSetBaudRate, rate, out);
        AppendComCommand(kSetDataSize, std::array{line.byteSize}, out);
        AppendComCommand(kSetParity, std::array{parity}, out);
        AppendComCommand(kSetStopSize, std::array{stop}, out);
        std::array<std::uint64_t, 4> tickets{};
        const std::array<ComCommand, 4> commands{kSetBaudRate, kSetDataSize, kSetParity,
                                                 kSetStopSize};
        {
            std::lock_guard hold(m_lock);
            for (std::size_t i = 0; i < commands.size(); ++i) {
                tickets[i] = ++m_sent[commands[i]];
            }
        }
        if (!Send(out, Clock::now() + kRemoteAckBound)) {
            return false;
        }
        const auto deadline = Clock::now() + kRemoteAckBound;
        bool answered = true;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            answered = WaitAck(commands[i], tickets[i], deadline) && answered;
        }
        std::lock_guard hold(m_lock);
        const std::uint32_t actual = m_session.AckValue(kSetBaudRate);
        if (!answered || actual == 0) {
            return false;
        }
        m_baud = actual;
        const auto diff = actual > line.baud ? actual - line.baud : line.baud - actual;
        return static_cast<std::uint64_t>(diff) * 100U <=
                   static_cast<std::uint64_t>(line.baud) * 2U &&
               m_session.AckValue(kSetDataSize) == line.byteSize &&
               m_session.AckValue(kSetParity) == parity && m_session.AckValue(kSetStopSize) == stop;
    }

    bool SetRts(bool asserted) override {
        if (!IsOpen() || m_lost) {
            return false;
        }
        const std::uint8_t value = asserted ? kControlRtsOn : kControlRtsOff;
        // The change, then a question every server answers (the rate in
        // force). Answers come in the order of the commands: the change's
        // before the question's, or none (TakeAck).
        std::vector<std::uint8_t> out;
        AppendComCommand(kSetControl, std::array{value}, out);
        AppendComCommand(kSetBaudRate, RateBytes(0), out);
        std::uint64_t id = 0;
        bool unconfirmed = false;
        {
            std::lock_guard hold(m_lock);
            ++m_sent[kSetControl];
            id = ++m_rtsChangesSent;
            m_rtsOpen.push_back({id, ++m_sent[kSetBaudRate], value});
            unconfirmed = m_rtsUnconfirmed;
            if (!unconfirmed) {
                m_rtsWaits.emplace(id, std::nullopt);
            }
        }
        const bool sent = Send(out, Clock::now() + kRemoteAckBound);
        // A server that does not confirm RTS changes is not waited for (each
        // send would otherwise stand still for a round trip twice) until it
        // confirms one again. The change is still sent.
        if (unconfirmed) {
            return false;
        }
        std::unique_lock hold(m_lock);
        if (sent) {
            // A server that answers nothing meanwhile (stalled, or a network
            // that holds the answers back) is waited for a while, and is
            // not taken for one without control lines.
            m_changed.wait_until(hold, Clock::now() + kRemoteAckBound, [&] {
                const auto wait = m_rtsWaits.find(id);
                return wait == m_rtsWaits.end() || wait->second.has_value() || m_lost ||
                       !IsOpen() || m_abandoned;
            });
        }
        std::optional<bool> confirmed;
        if (const auto wait = m_rtsWaits.find(id); wait != m_rtsWaits.end()) {
            confirmed = wait->second;
            m_rtsWaits.erase(wait);
        }
        return confirmed.value_or(false);
    }

    bool ControlLinesUnconfirmed() const override {
        std::lock_guard hold(m_lock);
        return m_rtsUnconfirmed;
    }

    std::size_t Read(std::uint8_t* buffer, std::size_t max) override {
        std::size_t n = 0;
        bool wasFull = false;
        {
            std::lock_guard hold(m_lock);
            if (!IsOpen()) {
                return 0;
            }
            wasFull = m_rx.size() >= kRemoteReceiveWindow;
            n = std::min(max, m_rx.size());
            std::copy_n(m_rx.begin(), n, buffer);
            m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<std::ptrdiff_t>(n));
            UpdateReadable();
        }
        if (n > 0 && wasFull) {
            Wake(); // the reader left the socket alone until there was room
        }
        return n;
    }

    std::size_t Available() override {
        std::lock_guard hold(m_lock);
        return IsOpen() ? m_rx.size() : 0;
    }

    std::size_t Write(const std::uint8_t* data, std::size_t count) override {
        if (!IsOpen() || m_lost || count == 0) {
            return 0;
        }
        // The data, then a request of the rate: its answer comes once the
        // server has handed the last byte to the device, and tells the rate
        // the bytes go out at.
        std::vector<std::uint8_t> out;
        out.reserve(count + count / 64 + 16);
        AppendEscaped(std::span(data, count), out);
        AppendComCommand(kSetBaudRate, RateBytes(0), out);
        const auto now = Clock::now();
        const auto line = LineTime(count, m_baud);
        {
            std::lock_guard hold(m_lock);
            m_txProbes.push_back({++m_sent[kSetBaudRate], count});
            m_txPending = true;
            // The answer is waited for at most this long: TCP pushing back
            // while the device drains, the line time again, and a second or two.
            m_txGiveUp = now + 2 * line + std::chrono::seconds(2);
        }
        if (!Send(out, now + line + std::chrono::seconds(2))) {
            return 0;
        }
        Notify();
        return count;
    }

    void PurgeInput() override {
        {
            std::lock_guard hold(m_lock);
            m_rx.clear();
            m_rxSeen = false;
            UpdateReadable();
        }
        Wake();
        SendCommand(kPurgeData, kPurgeReceive);
    }

    void PurgeOutput() override {
        {
            std::lock_guard hold(m_lock);
            m_txProbes.clear();
            m_txPending = false;
        }
        SendCommand(kPurgeData, kPurgeTransmit);
    }

    void SetMask(std::uint32_t mask) override {
        std::lock_guard hold(m_lock);
        m_mask = mask;
        m_maskChanged = true;
        m_changed.notify_all();
    }

    std::uint32_t WaitEvent() override {
        std::unique_lock hold(m_lock);
        for (;;) {
            if (!IsOpen() || std::exchange(m_maskChanged, false)) {
                return 0;
            }
            const std::uint32_t mask = m_mask;
            if (m_lost && (mask & EV_ERR) != 0 && !m_errReported) {
                m_errReported = true;
                return EV_ERR;
            }
            const auto now = Clock::now();
            if (m_rxResting && now >= m_rxRestUntil) {
                m_rxResting = false;
            }
            std::uint32_t bits = 0;
            auto wake = Clock::time_point::max();
            if ((mask & EV_RXCHAR) != 0 && !m_rxResting && m_rxSeen) {
                m_rxSeen = false;
                if (!m_rx.empty()) {
                    bits |= EV_RXCHAR;
                    m_rxResting = true;
                    m_rxRestUntil = now + kRxReportGap;
                }
            }
            if ((mask & EV_TXEMPTY) != 0 && m_txPending && !m_lost) {
                const auto due = m_txProbes.empty() ? std::min(m_txDue, m_txGiveUp) : m_txGiveUp;
                if (now >= due) {
                    m_txPending = false;
                    bits |= EV_TXEMPTY;
                } else {
                    wake = due;
                }
            }
            if (bits != 0) {
                return bits;
            }
            if (m_rxResting) {
                wake = std::min(wake, m_rxRestUntil);
            }
            if (wake == Clock::time_point::max()) {
                m_changed.wait(hold);
            } else {
                m_changed.wait_until(hold, wake);
            }
        }
    }

    bool IsLost() const override { return m_lost.load(); }

    // A network port is known by its address, not by a device number.
    std::uint64_t DeviceNumber() const override { return 0; }
    int ReadableFd() const override { return IsOpen() ? m_readable.Get() : -1; }

private:
    struct TxProbe {
        std::uint64_t ticket = 0;
        std::size_t count = 0;
    };

    // Greeting, option negotiation and the port's first settings (no flow
    // control, DTR cleared, 8 data bits, no parity, one stop bit), ending
    // with the rate the server runs the device at.
    int Negotiate(Clock::time_point deadline, const std::stop_token& stop) {
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> data;
        m_session.Start(out);
        bool configured = false;
        std::uint64_t rateTicket = 0;
        std::array<std::uint8_t, 4096> buffer{};
        for (;;) {
            if (!out.empty()) {
                if (!SendRaw(out, deadline)) {
                    // Closed already: what it said before may tell why.
                    const int e = m_sendError != 0 ? m_sendError : ETIMEDOUT;
                    ssize_t n = 0;
                    while ((n = ::recv(m_socket.Get(), buffer.data(), buffer.size(),
                                       MSG_DONTWAIT)) > 0) {
                        m_session.Receive(std::span(buffer.data(), static_cast<std::size_t>(n)),
                                          data, out);
                    }
                    return ClosedError(data, e);
                }
                out.clear();
            }
            if (m_session.Failed() || m_session.Refused()) {
                return kErrNotRfc2217;
            }
            if (m_session.Ready() && !configured) {
                configured = true;
                AppendComCommand(kSetControl, std::array{kControlNoFlow}, out);
                AppendComCommand(kSetControl, std::array{kControlDtrOff}, out);
                AppendComCommand(kSetDataSize, std::array<std::uint8_t, 1>{8}, out);
                AppendComCommand(kSetParity, std::array<std::uint8_t, 1>{1}, out);
                AppendComCommand(kSetStopSize, std::array<std::uint8_t, 1>{1}, out);
                AppendComCommand(kSetBaudRate, RateBytes(0), out);
                m_sent[kSetControl] = m_session.AckCount(kSetControl) + 2;
                for (const ComCommand c : {kSetDataSize, kSetParity, kSetStopSize}) {
                    m_sent[c] = m_session.AckCount(c) + 1;
                }
                rateTicket = m_sent[kSetBaudRate] = m_session.AckCount(kSetBaudRate) + 1;
                continue;
            }
            if (configured && m_session.AckCount(kSetBaudRate) >= rateTicket) {
                m_baud = m_session.AckValue(kSetBaudRate);
                // Bytes the board sent meanwhile are kept.
                if (data.size() > kRemoteReceiveWindow) {
                    data.resize(kRemoteReceiveWindow);
                }
                m_rx.assign(data.begin(), data.end());
                return 0;
            }
            if (stop.stop_requested()) {
                return ECANCELED;
            }
            // Connected, but the server has not finished the greeting or not
            // answered the first settings: it is there and slow (or stalled),
            // which is no proof that it does not speak RFC 2217.
            const int wait = TimeoutMs(deadline);
            if (wait == 0) {
                return kErrRemoteNoAnswer;
            }
            std::array<pollfd, 2> fds{pollfd{m_socket.Get(), POLLIN, 0},
                                      pollfd{m_wake.Get(), POLLIN, 0}};
            const int r = ::poll(fds.data(), fds.size(), wait);
            if (r < 0 && errno != EINTR) {
                return errno;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                DrainWake();
            }
            if (r <= 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = ::recv(m_socket.Get(), buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                return ClosedError(data, n == 0 ? ECONNRESET : errno);
            }
            // Only the beginning of the text is looked at.
            const std::size_t keep = data.size();
            m_session.Receive(std::span(buffer.data(), static_cast<std::size_t>(n)), data, out);
            if (data.size() > kRemoteReceiveWindow) {
                data.resize(std::max(keep, kRemoteReceiveWindow));
            }
        }
    }

    // Closed during the greeting: a server that serves the port to someone
    // else says so in plain text first ("Port already in use").
    static int ClosedError(const std::vector<std::uint8_t>& said, int otherwise) {
        const std::string_view text(reinterpret_cast<const char*>(said.data()), said.size());
        return text.find("in use") != std::string_view::npos ? kErrRemoteInUse : otherwise;
    }

    void ReadLoop(const std::stop_token& stop) {
        std::array<std::uint8_t, 4096> buffer{};
        std::vector<std::uint8_t> data;
        std::vector<std::uint8_t> answers;
        while (!stop.stop_requested()) {
            std::size_t room = 0;
            {
                std::lock_guard hold(m_lock);
                room = kRemoteReceiveWindow - std::min(kRemoteReceiveWindow, m_rx.size());
            }
            // A full window leaves the socket out of the wait until a Read
            // makes room (it wakes this loop).
            std::array<pollfd, 2> fds{pollfd{m_wake.Get(), POLLIN, 0},
                                      pollfd{room > 0 ? m_socket.Get() : -1, POLLIN, 0}};
            const int r = ::poll(fds.data(), fds.size(), -1);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                MarkLost();
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t w = ::read(m_wake.Get(), &value, sizeof value);
            }
            if (fds[1].revents == 0 || stop.stop_requested()) {
                continue;
            }
            const ssize_t n =
                ::recv(m_socket.Get(), buffer.data(), std::min(room, buffer.size()), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            if (n <= 0) {
                MarkLost(); // closed by the server, or the connection failed
                return;
            }
            // Acknowledge at once what came: ser2net's small answers go out
            // one at a time (Nagle), so an answer that follows one we have
            // not acknowledged yet would otherwise wait for our delayed
            // acknowledgement, about 40 ms. The kernel falls back to delaying
            // after a while, so this is asked again after every read.
            const int quick = 1;
            setsockopt(m_socket.Get(), IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
            data.clear();
            answers.clear();
            bool failed = false;
            {
                std::lock_guard hold(m_lock);
                const std::uint64_t answered = m_session.AnswerCount();
                m_session.Receive(std::span(buffer.data(), static_cast<std::size_t>(n)), data,
                                  answers);
                if (!data.empty()) {
                    m_rx.insert(m_rx.end(), data.begin(), data.end());
                    m_rxSeen = true;
                    UpdateReadable();
                }
                TakeTxAcks();
                failed = m_session.Failed();
                // Data while the watcher rests from its last report is picked
                // up when the rest ends, and data it does not wait for (its
                // mask leaves arrivals to ReadableFd) never wakes it: either
                // would cost a wake-up per network packet for nothing.
                const bool wanted = !data.empty() && !m_rxResting && (m_mask & EV_RXCHAR) != 0;
                if (wanted || m_session.AnswerCount() != answered || failed) {
                    m_changed.notify_all();
                }
            }
            if (failed) {
                MarkLost();
                return;
            }
            if (!answers.empty()) {
                QueueAnswers(answers);
            }
        }
    }

    // Turns acknowledgements of the requests sent after data into the time
    // the transmitter empties. Holding m_lock.
    void TakeTxAcks() {
        const auto now = Clock::now();
        const std::uint64_t acked = m_session.AckCount(kSetBaudRate);
        while (!m_txProbes.empty() && acked >= m_txProbes.front().ticket) {
            const std::uint32_t rate = m_session.AckValue(kSetBaudRate);
            if (rate != 0) {
                m_baud = rate;
            }
            m_txDue = std::max(m_txDue, now) + LineTime(m_txProbes.front().count, m_baud) +
                      RemoteTxMargin(m_baud);
            m_txProbes.pop_front();
        }
        // A server that reports its transmitter empty after the last answer
        // is taken at its word.
        if (m_session.LineStateCount() != m_lineStatesSeen) {
            m_lineStatesSeen = m_session.LineStateCount();
            if (m_txPending && m_txProbes.empty() &&
                (m_session.LineState() & kLineStateTsre) != 0) {
                m_txDue = std::min(m_txDue, now + kRemoteTxMarginFixed);
            }
        }
    }

    // Each acknowledgement as it comes, in order. An RTS change's answer
    // comes before the answer to the question sent right after it, or not at
    // all: when the question's answer comes the change is settled, confirmed
    // (as RTS is now) or left unanswered by a server that does not confirm
    // RTS changes. A change still unsettled when its wait ends (a stalled
    // server) is settled when the answers come. Holding m_lock, or before
    // the reader runs.
    void TakeAck(ComCommand command) {
        if (command == kSetControl) {
            const auto open = std::find_if(m_rtsOpen.begin(), m_rtsOpen.end(),
                                           [](const RtsChange& c) { return !c.answered; });
            if (open != m_rtsOpen.end()) {
                open->answered = true;
                open->answer = m_session.AckValue(kSetControl);
            }
            return;
        }
        if (command != kSetBaudRate) {
            return;
        }
        const std::uint64_t asked = m_session.AckCount(kSetBaudRate);
        while (!m_rtsOpen.empty() && m_rtsOpen.front().question <= asked) {
            const RtsChange change = m_rtsOpen.front();
            m_rtsOpen.pop_front();
            // Not confirmed: the check is off; confirmed: on again.
            m_rtsUnconfirmed = !change.answered;
            if (const auto wait = m_rtsWaits.find(change.id); wait != m_rtsWaits.end()) {
                wait->second = change.answered && change.answer == change.value;
            }
        }
    }

    bool WaitAck(ComCommand command, std::uint64_t ticket, Clock::time_point deadline) {
        std::unique_lock hold(m_lock);
        const bool got = m_changed.wait_until(hold, deadline, [&] {
            return m_session.AckCount(command) >= ticket || m_lost || !IsOpen() || m_abandoned;
        });
        // An answer that has not come is not written off: a stalled server
        // answers late, in order, and the next command of the kind then
        // waits for its own answer, not its predecessor's.
        return got && m_session.AckCount(command) >= ticket;
    }

    void SendCommand(ComCommand command, std::uint8_t value) {
        if (!IsOpen() || m_lost) {
            return;
        }
        std::vector<std::uint8_t> out;
        AppendComCommand(command, std::array{value}, out);
        {
            std::lock_guard hold(m_lock);
            ++m_sent[command];
        }
        Send(out, Clock::now() + kRemoteAckBound);
    }

    // The callers' sends, one at a time, with the reader's queued answers
    // before them. A connection that takes nothing until the deadline is lost.
    bool Send(const std::vector<std::uint8_t>& bytes, Clock::time_point deadline) {
        std::lock_guard send(m_sendLock);
        std::vector<std::uint8_t> queued;
        {
            std::lock_guard hold(m_lock);
            queued.swap(m_outQueue);
        }
        if ((!queued.empty() && !SendRaw(queued, deadline)) || !SendRaw(bytes, deadline)) {
            MarkLost();
            return false;
        }
        return true;
    }

    // Answers the reader owes the server go out when nobody else sends (the
    // reader never blocks on the socket's send side). A server that makes
    // the client answer without ever reading is cut off.
    void QueueAnswers(const std::vector<std::uint8_t>& answers) {
        {
            std::lock_guard hold(m_lock);
            if (m_outQueue.size() + answers.size() > kMaxSubnegotiation * 64) {
                m_outQueue.clear();
                m_lost = true;
                UpdateReadable();
                m_changed.notify_all();
                return;
            }
            m_outQueue.insert(m_outQueue.end(), answers.begin(), answers.end());
        }
        std::unique_lock send(m_sendLock, std::try_to_lock);
        if (!send.owns_lock()) {
            return; // the sender takes them along
        }
        std::vector<std::uint8_t> queued;
        {
            std::lock_guard hold(m_lock);
            queued.swap(m_outQueue);
        }
        std::size_t done = 0;
        while (done < queued.size()) {
            const ssize_t n = ::send(m_socket.Get(), queued.data() + done, queued.size() - done,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (done < queued.size()) {
            std::lock_guard hold(m_lock);
            m_outQueue.insert(m_outQueue.begin(),
                              queued.begin() + static_cast<std::ptrdiff_t>(done), queued.end());
        }
    }

    bool SendRaw(const std::vector<std::uint8_t>& bytes, Clock::time_point deadline) {
        std::size_t done = 0;
        m_sendError = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_socket.Get(), bytes.data() + done, bytes.size() - done,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno != EAGAIN) {
                m_sendError = errno;
                return false;
            }
            const int wait = TimeoutMs(deadline);
            if (wait == 0) {
                m_sendError = ETIMEDOUT;
                return false;
            }
            pollfd p{m_socket.Get(), POLLOUT, 0};
            if (::poll(&p, 1, wait) < 0 && errno != EINTR) {
                m_sendError = errno;
                return false;
            }
        }
        return true;
    }

    void MarkLost() {
        std::lock_guard hold(m_lock);
        m_lost = true;
        UpdateReadable();
        m_changed.notify_all();
    }

    // ReadableFd polls readable while the window holds bytes or the
    // connection is lost (as a tty that hung up does), and only then.
    // Holding m_lock, or before the reader runs.
    void UpdateReadable() {
        const bool want = IsOpen() && (!m_rx.empty() || m_lost);
        if (want == m_readableSet) {
            return;
        }
        std::uint64_t value = 1;
        [[maybe_unused]] const ssize_t r = want ? ::write(m_readable.Get(), &value, sizeof value)
                                                : ::read(m_readable.Get(), &value, sizeof value);
        m_readableSet = want;
    }

    void Notify() {
        std::lock_guard hold(m_lock);
        m_changed.notify_all();
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t r = ::write(m_wake.Get(), &one, sizeof one);
    }

    void DrainWake() {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t r = ::read(m_wake.Get(), &value, sizeof value);
    }

    milliseconds m_openBound;
    UniqueFd m_socket;
    UniqueFd m_wake;     // wakes the reader: room in the window, or Close
    UniqueFd m_readable; // ReadableFd: set while there is something to read (UpdateReadable)
    std::jthread m_reader;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_lost{false};
    std::atomic<std::uint32_t> m_baud{0};
    int m_sendError = 0; // under m_sendLock, or before the reader runs

    std::mutex m_sendLock;
    mutable std::mutex m_lock; // everything below
    std::condition_variable m_changed;
    ComPortSession m_session;
    std::array<std::uint64_t, kCommandCount> m_sent{}; // commands sent, per kind
    std::deque<std::uint8_t> m_rx;
    bool m_readableSet = false; // m_readable's count is not zero
    std::vector<std::uint8_t> m_outQueue;
    std::uint32_t m_mask = 0;
    bool m_maskChanged = false;
    bool m_errReported = false;
    bool m_rxSeen = false;
    bool m_rxResting = false;
    Clock::time_point m_rxRestUntil{};
    std::deque<TxProbe> m_txProbes; // requests sent after data, not answered yet
    bool m_txPending = false;       // written bytes not reported gone
    Clock::time_point m_txDue{};
    Clock::time_point m_txGiveUp{};
    std::uint64_t m_lineStatesSeen = 0;
    // RTS changes sent whose question is not answered yet, in order.
    struct RtsChange {
        std::uint64_t id = 0;
        std::uint64_t question = 0; // the ticket of the rate asked for after it
        std::uint8_t value = 0;
        bool answered = false;
        std::uint32_t answer = 0;
    };
    std::deque<RtsChange> m_rtsOpen;
    std::uint64_t m_rtsChangesSent = 0;
    // Changes a SetRts waits for: nothing yet, or whether it was confirmed.
    std::map<std::uint64_t, std::optional<bool>> m_rtsWaits;
    // The last change settled went unanswered: changes are not waited for.
    bool m_rtsUnconfirmed = false;
    bool m_abandoned = false; // the opener was asked to stop: no more waits
    std::optional<std::stop_callback<std::function<void()>>> m_onStop;
};

} // namespace

std::unique_ptr<CommPort> MakeRemoteCommPort(milliseconds openBound) {
    return std::make_unique<RemoteCommPort>(openBound);
}
