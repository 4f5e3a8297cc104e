// One send through the turnaround at 2400, 600 and 110 baud through the real port layer to
// a pseudo-terminal, whose master a thread drains like a listening board.
// Reports wall time, process CPU time (every thread: sender, watcher, drain)
// and CPU as a share of wall time. The send spends nearly all its time waiting
// (settling ticks, the line), and those waits sleep.

#include "BenchSupport.h"
#include "tests/support/PtyPair.h"

#include "serial/MyComm.h"
#include "serial/Turnaround.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace {

// The board's end of the line: a pty master, drained by a thread that blocks in
// poll until bytes arrive or it is told to stop.
class PtyBoard {
public:
    PtyBoard() {
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_drain = std::jthread([this] { Drain(); });
    }
    ~PtyBoard() {
        if (m_stop >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t r = write(m_stop, &one, sizeof one);
        }
        if (m_drain.joinable()) {
            m_drain.join();
        }
        if (m_stop >= 0) {
            close(m_stop);
        }
    }
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    const std::string& SlavePath() const { return m_slavePath; }
    bool Ok() const { return m_master >= 0 && m_slave >= 0 && m_stop >= 0; }

private:
    void Drain() const {
        std::array<std::uint8_t, 512> buffer{};
        for (;;) {
            pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            if (fds[1].revents != 0 || (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                [[maybe_unused]] const ssize_t n = read(m_master, buffer.data(), buffer.size());
            }
        }
    }

    // The pair's own slave descriptor is held open so the master never sees
    // the slave side hang up.
    testsupport::PtyPair m_pty{{.nonBlockingMaster = false}};
    int m_master = m_pty.Master();
    int m_slave = m_pty.Slave();
    int m_stop = -1;
    std::string m_slavePath = m_pty.SlavePath();
    std::jthread m_drain;
};

void BM_SendThroughTurnaround(benchmark::State& state) {
    const auto baud = static_cast<std::uint32_t>(state.range(0));
    PtyBoard board;
    if (!board.Ok()) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    CMyComm comm;
    comm.SetPortMap({{"BOARD", board.SlavePath()}});
    comm.SetPortName("BOARD");
    if (comm.Open() == 0 || comm.SetBaudRate(baud) == 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    comm.SetRts(1);
    // "Hello" typed in the text field (line end CR LF), framed: 5 + 2 bytes of data.
    const std::uint8_t hello[] = {'H', 'e', 'l', 'l', 'o', '\r', '\n'};

    const double cpuStart = bench::ProcessCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendThroughTurnaround(comm, hello, Framing::Framed));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = bench::ProcessCpuSeconds() - cpuStart;
    state.counters["cpu_ms_per_send"] = cpu * 1000.0 / static_cast<double>(state.iterations());
    state.counters["wall_ms_per_send"] = wall * 1000.0 / static_cast<double>(state.iterations());
    state.counters["cpu_share_pct"] = wall > 0.0 ? 100.0 * cpu / wall : 0.0;
}

BENCHMARK(BM_SendThroughTurnaround)
    ->Arg(2400)
    ->Arg(600)
    ->Arg(110)
    ->Iterations(8)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
