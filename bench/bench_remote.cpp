// An RFC 2217 client against ser2net on this machine, measured for what the
// console needs of a remote port: the open, the confirmed rate, how long an
// RTS change takes to be confirmed, how soon the server confirms a command
// sent after data (the turnaround's clock), every byte value both ways, and a
// stream at line rate received for a while (CPU of the client, latency from
// the board's write to the client's read, nothing lost).
//
//   bench_remote --client=gensio|own [--seconds=10] [--rate=11520]
//                [--tick-ms=5] [--toggles=200]
//
// gensio is libgensio's own client (the library ser2net is built on), driven
// from one thread as its examples do; own is the console's port object as the
// window uses it (the watcher thread posts, a reader thread reads). ser2net
// runs through the tests' harness, which preloads the modem-line library so
// that a pseudo-terminal has RTS.

#include "BenchSupport.h"
#include "Ser2netRig.h"

#include "serial/MyComm.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#ifdef SONDREL_HAVE_GENSIO
#include <gensio/gensio.h>
#include <gensio/gensio_err.h>
#include <gensio/gensio_os_funcs_public.h>
#include <gensio/sergensio.h>
#endif

using namespace bench;

namespace {

constexpr unsigned kBaud = 115200;

const char* kUsage = "usage: bench_remote --client=gensio|own [--seconds=10]\n"
                     "                    [--rate=11520] [--tick-ms=5] [--toggles=200]\n";

// The byte the board sends at stream offset i: every value, 0xFF included
// (which the server must escape).
std::uint8_t StreamByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 31U + 7U) & 0xFFU);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[at];
}

void Report(const char* what, const std::vector<double>& seconds) {
    std::printf("%-34s median %8.3f ms  p99 %8.3f ms  max %8.3f ms  (n=%zu)\n", what,
                Percentile(seconds, 0.5) * 1e3, Percentile(seconds, 0.99) * 1e3,
                Percentile(seconds, 1.0) * 1e3, seconds.size());
}

// Reads the board side until `count` bytes came or the time is up; the bytes
// and the time the last of them was read.
struct BoardRead {
    std::vector<std::uint8_t> bytes;
    double lastAt = 0;
};
BoardRead ReadBoard(int master, std::size_t count, double seconds) {
    BoardRead out;
    const double end = NowSeconds() + seconds;
    while (out.bytes.size() < count && NowSeconds() < end) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) {
            continue;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            out.bytes.insert(out.bytes.end(), buffer, buffer + n);
            out.lastAt = NowSeconds();
        }
    }
    return out;
}

// The board's stream at line rate: every tick, what the line would have
// carried by then. Records when each write ended, by stream offset.
class Feeder {
public:
    Feeder(int master, double seconds, double rate, double tickMs)
        : m_master(master), m_total(static_cast<std::size_t>(seconds * rate)), m_rate(rate),
          m_tickMs(tickMs) {}
    void Run() {
        const double cpu0 = ThreadCpuSeconds();
        const double start = NowSeconds();
        std::size_t sent = 0;
        while (sent < m_total) {
            const double due =
                std::min(static_cast<double>(m_total), (NowSeconds() - start) * m_rate);
            std::vector<std::uint8_t> chunk;
            while (sent + chunk.size() < static_cast<std::size_t>(due)) {
                chunk.push_back(StreamByte(sent + chunk.size()));
            }
            std::size_t done = 0;
            while (done < chunk.size()) {
                const ssize_t n = write(m_master, chunk.data() + done, chunk.size() - done);
                if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    m_cpu = ThreadCpuSeconds() - cpu0;
                    return; // the board's side failed: the stream ends short
                }
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                }
            }
            sent += chunk.size();
            if (!chunk.empty()) {
                std::lock_guard lock(m_lock);
                m_writes.push_back({sent, NowSeconds()});
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(static_cast<long>(m_tickMs * 1e3)));
        }
        m_cpu = ThreadCpuSeconds() - cpu0;
    }
    std::size_t Total() const { return m_total; }
    double Cpu() const { return m_cpu; }
    // The latency of each write: from its end to the moment the client had
    // received up to its last byte (`arrivals`: offset reached, time).
    std::vector<double> Latencies(const std::vector<std::pair<std::size_t, double>>& arrivals) {
        std::lock_guard lock(m_lock);
        std::vector<double> out;
        std::size_t a = 0;
        for (const auto& [end, at] : m_writes) {
            while (a < arrivals.size() && arrivals[a].first < end) {
                ++a;
            }
            if (a == arrivals.size()) {
                break;
            }
            out.push_back(arrivals[a].second - at);
        }
        return out;
    }

private:
    int m_master;
    std::size_t m_total;
    double m_rate;
    double m_tickMs;
    double m_cpu = 0;
    std::mutex m_lock;
    std::vector<std::pair<std::size_t, double>> m_writes;
};

// What every client is asked to do.
class Client {
public:
    virtual ~Client() = default;
    // Connects and sets 8N1 at kBaud, no flow control, DTR cleared; the rate
    // the server confirmed (0 when it failed).
    virtual unsigned Open(const std::string& url) = 0;
    // Seconds until the server confirmed the change; negative on failure.
    virtual double SetRts(bool asserted) = 0;
    // Writes the bytes; then the seconds from the write until the client may
    // assert RTS again by its own rule, and that moment's absolute time.
    virtual std::pair<double, double> WriteAndDrain(const std::vector<std::uint8_t>& bytes) = 0;
    // Receives for about `seconds`, handing each arrival to `sink`.
    virtual void Receive(double seconds,
                         const std::function<void(const std::uint8_t*, std::size_t)>& sink) = 0;
    virtual void Close() = 0;
};

#ifdef SONDREL_HAVE_GENSIO
// libgensio's client, serviced from the calling thread.
class GensioClient : public Client {
public:
    GensioClient() {
        if (gensio_default_os_hnd(0, &m_o) != 0) {
            throw std::runtime_error("gensio: no os handler");
        }
        m_waiter = gensio_os_funcs_alloc_waiter(m_o);
    }
    ~GensioClient() override {
        Close();
        gensio_os_funcs_free_waiter(m_o, m_waiter);
        gensio_os_funcs_free(m_o);
    }
    unsigned Open(const std::string& url) override {
        const std::string port = url.substr(url.rfind(':') + 1);
        // nodelay: without it the command after the data waits for the
        // server's delayed acknowledgement (about 40 ms, Nagle).
        const std::string spec = "telnet(rfc2217),tcp(nodelay),127.0.0.1," + port;
        if (str_to_gensio(spec.c_str(), m_o, &GensioClient::Event, this, &m_io) != 0 ||
            gensio_open_s(m_io) != 0) {
            return 0;
        }
        m_sio = gensio_to_sergensio(m_io);
        gensio_set_read_callback_enable(m_io, true);
        unsigned baud = 0;
        bool ok =
            Call([&](sergensio_done done) { return sergensio_baud(m_sio, kBaud, done, this); },
                 &baud) &&
            Call([&](sergensio_done d) { return sergensio_datasize(m_sio, 8, d, this); }) &&
            Call([&](sergensio_done d) {
                return sergensio_parity(m_sio, SERGENSIO_PARITY_NONE, d, this);
            }) &&
            Call([&](sergensio_done d) { return sergensio_stopbits(m_sio, 1, d, this); }) &&
            Call([&](sergensio_done d) {
                return sergensio_flowcontrol(m_sio, SERGENSIO_FLOWCONTROL_NONE, d, this);
            }) &&
            Call(
                [&](sergensio_done d) { return sergensio_dtr(m_sio, SERGENSIO_DTR_OFF, d, this); });
        return ok ? baud : 0;
    }
    double SetRts(bool asserted) override {
        const double t0 = NowSeconds();
        const bool ok = Call([&](sergensio_done d) {
            return sergensio_rts(m_sio, asserted ? SERGENSIO_RTS_ON : SERGENSIO_RTS_OFF, d, this);
        });
        return ok ? NowSeconds() - t0 : -1;
    }
    std::pair<double, double> WriteAndDrain(const std::vector<std::uint8_t>& bytes) override {
        const double t0 = NowSeconds();
        gensiods done = 0;
        while (done < bytes.size()) {
            gensiods n = 0;
            if (gensio_write(m_io, &n, bytes.data() + done, bytes.size() - done, nullptr) != 0) {
                return {-1, 0};
            }
            done += n;
            if (done < bytes.size()) {
                Service(0.001);
            }
        }
        // A query sent after the data: confirmed once the server has written
        // the data to the device.
        unsigned baud = 0;
        if (!Call([&](sergensio_done d) { return sergensio_baud(m_sio, 0, d, this); }, &baud)) {
            return {-1, 0};
        }
        const double at = NowSeconds();
        return {at - t0, at};
    }
    void Receive(double seconds,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink) override {
        m_sink = sink;
        const double end = NowSeconds() + seconds;
        while (NowSeconds() < end) {
            Service(0.05);
        }
        m_sink = nullptr;
    }
    void Close() override {
        if (m_io != nullptr) {
            gensio_close_s(m_io);
            gensio_free(m_io);
            m_io = nullptr;
        }
    }

private:
    static int Event(gensio* /*io*/, void* self, int event, int err, unsigned char* buf,
                     gensiods* buflen, const char* const* /*aux*/) {
        auto* me = static_cast<GensioClient*>(self);
        if (event == GENSIO_EVENT_READ) {
            if (err == 0 && me->m_sink) {
                me->m_sink(buf, *buflen);
            }
            return 0;
        }
        return GE_NOTSUP;
    }
    static void Done(sergensio* /*sio*/, int err, unsigned val, void* self) {
        auto* me = static_cast<GensioClient*>(self);
        me->m_doneErr = err;
        me->m_doneVal = val;
        me->m_done = true;
        gensio_os_funcs_wake(me->m_o, me->m_waiter);
    }
    template <typename F> bool Call(F start, unsigned* value = nullptr) {
        m_done = false;
        if (start(&GensioClient::Done) != 0) {
            return false;
        }
        gensio_time timeout{2, 0};
        if (gensio_os_funcs_wait(m_o, m_waiter, 1, &timeout) != 0 || !m_done || m_doneErr != 0) {
            return false;
        }
        if (value != nullptr) {
            *value = m_doneVal;
        }
        return true;
    }
    void Service(double seconds) {
        gensio_time timeout{0, static_cast<int>(seconds * 1e9)};
        gensio_os_funcs_service(m_o, &timeout);
    }

    gensio_os_funcs* m_o = nullptr;
    gensio_waiter* m_waiter = nullptr;
    gensio* m_io = nullptr;
    sergensio* m_sio = nullptr;
    bool m_done = false;
    int m_doneErr = 0;
    unsigned m_doneVal = 0;
    std::function<void(const std::uint8_t*, std::size_t)> m_sink;
};
#endif

// The console's own port object, as the window drives it: opened by name
// through the port map, the watcher thread posting arrivals, a reader thread
// standing in for the window (one Read of at most 100 bytes a notification,
// as the window does; the port object posts again while bytes remain).
class OwnClient : public Client {
public:
    unsigned Open(const std::string& url) override {
        m_comm.SetPortMap({{"COM1", url}});
        m_comm.SetPortName("COM1");
        m_comm.m_nBaudRate = kBaud;
        m_comm.SetPostFn([this](std::uint32_t message) {
            if (message == WM_RX_NOTIFY) {
                std::lock_guard lock(m_lock);
                m_posted = true;
                m_wake.notify_one();
            }
        });
        if (m_comm.Open() == 0) {
            std::fprintf(stderr, "open failed: error %d\n", m_comm.m_nLastError);
            return 0;
        }
        return m_comm.m_nBaudRate;
    }
    double SetRts(bool asserted) override {
        const double t0 = NowSeconds();
        return m_comm.SetRts(asserted ? 1 : 0) != 0 ? NowSeconds() - t0 : -1;
    }
    std::pair<double, double> WriteAndDrain(const std::vector<std::uint8_t>& bytes) override {
        m_comm.m_bTxEmpty = 0;
        const double t0 = NowSeconds();
        if (m_comm.Write(bytes.data(), bytes.size()) != bytes.size() ||
            !m_comm.WaitTxEmpty(std::chrono::steady_clock::now() + std::chrono::seconds(3))) {
            return {-1, 0};
        }
        const double at = NowSeconds();
        return {at - t0, at};
    }
    void Receive(double seconds,
                 const std::function<void(const std::uint8_t*, std::size_t)>& sink) override {
        const double end = NowSeconds() + seconds;
        std::unique_lock lock(m_lock);
        while (NowSeconds() < end) {
            m_wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_posted; });
            if (!m_posted) {
                continue;
            }
            m_posted = false;
            lock.unlock();
            std::uint8_t buffer[100];
            if (const std::size_t n = m_comm.Read(buffer, sizeof buffer); n > 0) {
                sink(buffer, n);
            }
            lock.lock();
        }
    }
    void Close() override { m_comm.Close(); }

private:
    CMyComm m_comm;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_posted = false;
};

std::unique_ptr<Client> MakeClient(const std::string& name) {
    if (name == "own") {
        return std::make_unique<OwnClient>();
    }
#ifdef SONDREL_HAVE_GENSIO
    if (name == "gensio") {
        return std::make_unique<GensioClient>();
    }
#endif
    (void)name;
    return nullptr;
}

int Run(const std::string& clientName, double seconds, double rate, double tickMs, int toggles) {
    Ser2netRig rig(kBaud);
    std::unique_ptr<Client> client = MakeClient(clientName);
    if (!client) {
        std::fprintf(stderr, "bench_remote: no client '%s' in this build\n", clientName.c_str());
        return 2;
    }
    const double t0 = NowSeconds();
    const unsigned baud = client->Open(rig.Url());
    std::printf("client %s, ser2net pid %ld on port %d\n", clientName.c_str(), rig.Pid(),
                rig.Port());
    std::printf("open and set-up: %.1f ms, rate confirmed %u\n", (NowSeconds() - t0) * 1e3, baud);
    if (baud == 0) {
        return 1;
    }

    std::vector<double> rtsOn;
    std::vector<double> rtsOff;
    int failed = 0;
    for (int i = 0; i < toggles; ++i) {
        const double off = client->SetRts(false);
        const double on = client->SetRts(true);
        failed += (off < 0) + (on < 0);
        if (off >= 0) {
            rtsOff.push_back(off);
        }
        if (on >= 0) {
            rtsOn.push_back(on);
        }
    }
    Report("RTS cleared, confirmed after", rtsOff);
    Report("RTS asserted, confirmed after", rtsOn);
    std::printf("RTS changes not confirmed: %d of %d\n", failed, 2 * toggles);

    // Every byte value to the board.
    std::vector<std::uint8_t> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<double> drain;
    std::vector<double> early;
    bool toBoardOk = true;
    for (int i = 0; i < 20; ++i) {
        std::thread reader;
        BoardRead got;
        reader = std::thread([&] { got = ReadBoard(rig.Master(), all.size(), 2.0); });
        const auto [after, at] = client->WriteAndDrain(all);
        reader.join();
        toBoardOk = toBoardOk && got.bytes == all;
        drain.push_back(after);
        // How long after the last byte reached the board the client's
        // turnaround clock started (negative: before it).
        early.push_back(at - got.lastAt);
    }
    std::printf("256 byte values to the board: %s\n", toBoardOk ? "all arrived intact" : "WRONG");
    Report("write to drain clock", drain);
    Report("drain clock minus last byte at board", early);

    // Every byte value from the board.
    std::vector<std::uint8_t> fromBoard;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!write(rig.Master(), all.data(), all.size());
    });
    client->Receive(0.5, [&](const std::uint8_t* p, std::size_t n) {
        fromBoard.insert(fromBoard.end(), p, p + n);
    });
    writer.join();
    std::printf("256 byte values from the board: %s\n",
                fromBoard == all ? "all arrived intact" : "WRONG");

    // A stream at line rate.
    Feeder feeder(rig.Master(), seconds, rate, tickMs);
    std::size_t received = 0;
    std::size_t wrong = 0;
    std::vector<std::pair<std::size_t, double>> arrivals;
    arrivals.reserve(static_cast<std::size_t>(seconds * 1000 / tickMs) + 16);
    const long serverPid = rig.Pid();
    const double serverCpu0 = ProcessCpuOf(serverPid);
    const double cpu0 = ProcessCpuSeconds();
    const double wall0 = NowSeconds();
    std::thread feed([&] { feeder.Run(); });
    client->Receive(seconds + 1.0, [&](const std::uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            wrong += p[i] != StreamByte(received + i);
        }
        received += n;
        arrivals.emplace_back(received, NowSeconds());
    });
    feed.join();
    const double wall = NowSeconds() - wall0;
    const double cpu = ProcessCpuSeconds() - cpu0 - feeder.Cpu();
    const double serverCpu = ProcessCpuOf(serverPid) - serverCpu0;
    std::printf("stream: %zu of %zu bytes received, %zu wrong, %zu reads\n", received,
                feeder.Total(), wrong, arrivals.size());
    std::printf("client CPU %.3f s in %.1f s = %.2f %%;  ser2net CPU %.2f %%\n", cpu, wall,
                100 * cpu / wall, 100 * serverCpu / wall);
    Report("board write to client read", feeder.Latencies(arrivals));
    client->Close();
    return received == feeder.Total() && wrong == 0 && toBoardOk && fromBoard == all ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    Options options(argc, argv);
    const std::string client = options.Get("client", "");
    const double seconds = options.Number("seconds", 10);
    const double rate = options.Number("rate", 11520);
    const double tickMs = options.Number("tick-ms", 5);
    const int toggles = static_cast<int>(options.Number("toggles", 200));
    if (!options.Check(kUsage) || client.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return Run(client, seconds, rate, tickMs, toggles);
}
