// A repeat at the shortest interval the message allows, for as long as asked:
// the console's main window in this process on a pseudo-terminal at 115200
// baud, repeating a framed, numbered text message until stopped, and a reader
// thread on the board's side decoding every frame and checking the numbers.
//
//   bench_repeat [--seconds=600] [--sample-seconds=30] [--text=walk]
//
// Reports the interval, messages sent (the window's count) and frames that
// reached the board, numbers missing or out of order on the wire, resident
// memory at each sample (it must stay flat: nothing is kept per message),
// and CPU seconds per second of run.

#include "BenchSupport.h"
#include "WindowRig.h"

#include "console/SondrelDlg.h"
#include "console/logic/RunningNumber.h"
#include "console/logic/SendJob.h"
#include "console/logic/SendTools.h"
#include "link/FrameDecoder.h"
#include "serial/Turnaround.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

using namespace bench;

namespace {

constexpr std::uint32_t kBaud = 115200;
constexpr const char* kUsage =
    "usage: bench_repeat [--seconds=600] [--sample-seconds=30] [--text=walk]\n";

// The board: every frame decoded, its running number checked.
class Board {
public:
    explicit Board(int fd)
        : m_fd(fd), m_thread([this](const std::stop_token& stop) { Run(stop); }) {}

    std::uint64_t Frames() const { return m_frames; }
    std::uint64_t Missing() const {
        const std::lock_guard lock(m_lock);
        return m_gaps.Missing();
    }

private:
    void Run(const std::stop_token& stop) {
        RxFrameState state;
        std::uint8_t buffer[4096];
        while (!stop.stop_requested()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                    return;
                }
                continue;
            }
            FrameBounds bounds;
            const auto text =
                DecodeChunk(state, {buffer, static_cast<std::size_t>(n)}, false, &bounds);
            m_frames += bounds.ends.size();
            if (text) {
                const std::lock_guard lock(m_lock);
                m_gaps.SeeText(*text);
            }
        }
    }

    int m_fd;
    std::atomic<std::uint64_t> m_frames{0};
    mutable std::mutex m_lock;
    RunningNumberGaps m_gaps;
    std::jthread m_thread;
};

} // namespace

int main(int argc, char** argv) {
    Options options(argc, argv);
    const double seconds = options.Number("seconds", 600);
    const double sampleSeconds = options.Number("sample-seconds", 30);
    const std::string text = options.Get("text", "walk");
    if (!options.Check(kUsage) || seconds <= 0 || sampleSeconds <= 0 || text.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }

    WindowRig rig(argc, argv, kBaud);
    if (!rig.Ok()) {
        std::fprintf(stderr, "no profile folder or pseudo-terminal\n");
        return 1;
    }
    CSondrelDlg& dlg = rig.Open();
    dlg.TextField().setFocus();
    dlg.TextField().setText(QString::fromStdString(text));
    QCoreApplication::processEvents();

    // The message as it goes: the text, " NNNN" and CR LF.
    const std::size_t bytes = text.size() + 5 + 2;
    RepeatSettings settings;
    settings.intervalMs =
        static_cast<std::uint32_t>(LongestTurnaround(bytes, Framing::Framed, kBaud).count());
    settings.count = 0;
    settings.runningNumber = true;

    Board board(rig.BoardFd());
    const double cpu0 = ProcessCpuSeconds();
    const double start = NowSeconds();
    if (!dlg.StartRepeat(settings)) {
        std::fprintf(stderr, "the repeat did not start\n");
        return 1;
    }
    std::printf("repeat every %u ms of a %zu-byte framed message at %u baud, %.0f s\n",
                settings.intervalMs, bytes, kBaud, seconds);
    std::printf("%8s %10s %10s %8s %8s\n", "seconds", "sent", "on wire", "missing", "RSS kB");
    const auto sample = [&] {
        const auto* job = dlg.Job();
        std::printf("%8.0f %10llu %10llu %8llu %8ld\n", NowSeconds() - start,
                    static_cast<unsigned long long>(job ? job->CurrentProgress().sent : 0),
                    static_cast<unsigned long long>(board.Frames()),
                    static_cast<unsigned long long>(board.Missing()), RssKiB());
        std::fflush(stdout);
    };
    sample();
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(static_cast<int>(sampleSeconds * 1000));
    QEventLoop run;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &run, &QEventLoop::quit);
    run.exec();
    sampler.stop();
    const std::uint64_t sent = dlg.Job() ? dlg.Job()->CurrentProgress().sent : 0;
    dlg.OnSend(); // STOP: ends after the message in flight
    QElapsedTimer wait;
    wait.start();
    while (dlg.JobRunning() && wait.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double elapsed = NowSeconds() - start;
    // The last message's bytes are on their way to the board.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("sent at least %llu, frames on the wire %llu, missing %llu, stopped: %s\n",
                static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(board.Frames()),
                static_cast<unsigned long long>(board.Missing()), dlg.JobRunning() ? "no" : "yes");
    std::printf("CPU %.4f s per second of run, %zu message boxes\n",
                (ProcessCpuSeconds() - cpu0) / elapsed, rig.Boxes().size());
    return board.Missing() == 0 && !dlg.JobRunning() ? 0 : 1;
}
