// The receive path end to end: the console's main window in this process, the
// real port object on a pseudo-terminal mapped as COM1 at 115200 baud, and a
// writer thread on the master side playing the board. The board sends 64-byte
// text lines (each with a sequence number), framed as at 115200 baud, paced at
// the line rate (11,520 bytes a second) or as fast as the pseudo-terminal
// takes them.
//
//   bench_receive [--display=text|hex] [--seconds=60] [--rate=11520]
//                 [--tick-ms=5] [--unpaced] [--remote] [--capture=FILE]
//
// Paced, the writer hands the line what it would have carried by then every
// --tick-ms: 5 ms gives about 58 bytes a write, as a USB serial adapter
// delivers its 64-byte packets at this rate; 1 ms (about 12 bytes) is closer
// to an on-board UART with its FIFO. Each write is one wake-up of the port's
// watcher and, usually, one notification of the window.
//
// Reports messages sent and shown (checked line by line), CPU seconds per
// second of stream (the whole process less the writer thread), the latency
// from the write of a message's last byte to the append that completes it
// (median, 99th percentile), resident memory before and after, and memory
// per character shown. Unpaced, the byte rate the console sustains.
//
// --remote puts ser2net between the board and the console: COM1 is then
// rfc2217://127.0.0.1:PORT, ser2net serves the pseudo-terminal (through the
// tests' harness, with its modem-line library), and its CPU is reported apart.
//
// With --capture the log is captured to FILE as the operator's Capture to
// File does it (one write per append), and the file is checked against the log.
//
// Run it under Xvfb with QT_QPA_PLATFORM=xcb for figures that include the
// painting of a real window system (scripts/bench.sh receive).

#include "BenchSupport.h"
#include "LogTap.h"
#include "WindowRig.h"

#include "console/Sondrel.h"
#include "console/SondrelDlg.h"
#include "link/FrameEncoder.h"
#include "toolkit/Toolkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include <pthread.h>

using namespace bench;

namespace {

constexpr std::uint32_t kBaud = 115200;

const char* kUsage =
    "usage: bench_receive [--display=text|hex] [--seconds=60] [--rate=11520] [--tick-ms=5]\n"
    "                     [--unpaced] [--remote] [--capture=FILE]\n";

// Everything the writer sends: message after message, each framed. Every
// frame has the same size, so message k ends at (k + 1) * FrameSize().
class Stream {
public:
    explicit Stream(std::size_t messages) : m_messages(messages) {}
    static std::size_t FrameSize() {
        static const std::size_t size = Frame(0).size();
        return size;
    }
    static std::vector<std::uint8_t> Frame(std::uint32_t seq) {
        const std::string m = LineMessage(seq);
        return BuildFrame(std::vector<std::uint8_t>(m.begin(), m.end()), kBaud);
    }
    std::size_t Messages() const { return m_messages; }
    std::size_t Bytes() const { return m_messages * FrameSize(); }

private:
    std::size_t m_messages;
};

// The board: writes the stream to the pseudo-terminal's master, paced or not,
// and notes when each message's last byte was handed to the line.
class Writer {
public:
    Writer(int fd, const Stream& stream, double seconds, double rate, double tickMs, bool unpaced)
        : m_fd(fd), m_stream(stream), m_frameSize(Stream::FrameSize()), m_seconds(seconds),
          m_rate(rate), m_tickMs(tickMs), m_unpaced(unpaced), m_sentAt(stream.Messages(), 0.0) {}

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool Done() const { return m_done.load(); }
    std::size_t MessagesSent() const { return m_messagesSent.load(); }
    std::size_t BytesSent() const { return m_written; }
    double CpuSeconds() const { return m_cpu; }
    double StartTime() const { return m_start; }
    double EndTime() const { return m_end; }
    double SentAt(std::size_t seq) const { return m_sentAt[seq]; }
    bool Failed() const { return m_failed; }

private:
    void Run() {
        pthread_setname_np(pthread_self(), "board-writer");
        const double cpu0 = ThreadCpuSeconds();
        m_start = NowSeconds();
        if (m_unpaced) {
            RunUnpaced();
        } else {
            RunPaced();
        }
        m_end = NowSeconds();
        m_cpu = ThreadCpuSeconds() - cpu0;
        m_done = true;
    }

    // The stream's bytes [m_written, upTo) into m_buffer, frames made as needed.
    void Fill(std::size_t upTo) {
        m_buffer.clear();
        std::size_t at = m_written;
        while (at < upTo) {
            const std::size_t seq = at / m_frameSize;
            if (seq != m_frameSeq) {
                m_frame = Stream::Frame(static_cast<std::uint32_t>(seq));
                m_frameSeq = seq;
            }
            const std::size_t from = at % m_frameSize;
            const std::size_t n = std::min(m_frameSize - from, upTo - at);
            m_buffer.insert(m_buffer.end(), m_frame.begin() + static_cast<std::ptrdiff_t>(from),
                            m_frame.begin() + static_cast<std::ptrdiff_t>(from + n));
            at += n;
        }
    }

    bool WriteUpTo(std::size_t upTo) {
        upTo = std::min(upTo, m_stream.Bytes());
        Fill(upTo);
        std::size_t done = 0;
        while (m_written < upTo) {
            // The time a message's last byte goes out: taken before the write.
            const double now = NowSeconds();
            for (std::size_t seq = m_messagesSent.load(); (seq + 1) * m_frameSize <= upTo; ++seq) {
                m_sentAt[seq] = now;
            }
            const ssize_t n = write(m_fd, m_buffer.data() + done, upTo - m_written);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                m_failed = true;
                return false;
            }
            m_written += static_cast<std::size_t>(n);
            done += static_cast<std::size_t>(n);
            m_messagesSent = m_written / m_frameSize;
        }
        return true;
    }

    // The end of the message that holds byte `at` of the stream.
    std::size_t MessageEndAfter(std::size_t at) const {
        return std::min((at / m_frameSize + 1) * m_frameSize, m_stream.Bytes());
    }

    void RunPaced() {
        // Every tick, the bytes the line would have carried by then.
        const auto tickNs = static_cast<long>(m_tickMs * 1e6);
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const auto total = static_cast<std::size_t>(m_rate * m_seconds);
        const std::size_t end = MessageEndAfter(total == 0 ? 0 : total - 1);
        for (;;) {
            next.tv_nsec += tickNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            const double due = m_rate * (NowSeconds() - m_start);
            const std::size_t upTo = std::min(end, static_cast<std::size_t>(due));
            if (!WriteUpTo(upTo) || upTo >= end) {
                return;
            }
        }
    }

    void RunUnpaced() {
        // Blocking writes of 4 KiB: the pseudo-terminal takes bytes as fast as
        // the console reads them, up to its own buffer.
        for (;;) {
            if (NowSeconds() - m_start >= m_seconds) {
                // Finish the message in progress.
                if (m_written % m_frameSize != 0) {
                    WriteUpTo(MessageEndAfter(m_written));
                }
                return;
            }
            const std::size_t upTo = std::min(m_written + 4096, m_stream.Bytes());
            if (!WriteUpTo(upTo) || upTo == m_stream.Bytes()) {
                return;
            }
        }
    }

    int m_fd;
    const Stream& m_stream;
    std::size_t m_frameSize;
    double m_seconds;
    double m_rate;
    double m_tickMs;
    bool m_unpaced;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<std::size_t> m_messagesSent{0};
    std::size_t m_written = 0;
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::uint8_t> m_frame;
    std::size_t m_frameSeq = SIZE_MAX;
    std::vector<double> m_sentAt;
    double m_cpu = 0;
    double m_start = 0;
    double m_end = 0;
    bool m_failed = false;
};

// Turns the text appended to the log back into message numbers, checking every
// character, and notes when each message completed.
class ShownMessages {
public:
    ShownMessages(bool hex, std::size_t capacity) : m_hex(hex), m_shownAt(capacity, 0.0) {}

    void Feed(std::string_view text) {
        const double now = NowSeconds();
        for (const char c : text) {
            if (m_hex) {
                FeedHex(c, now);
            } else if (c == '\n' || c == '\r') {
                EndLine(now);
            } else {
                m_line.push_back(c);
            }
        }
    }

    std::size_t Shown() const { return m_shown; }
    std::size_t Bad() const { return m_bad; }
    std::size_t Chars() const { return m_chars; }
    double ShownAt(std::size_t seq) const { return m_shownAt[seq]; }

private:
    void EndLine(double now) {
        m_chars += m_line.size() + 1;
        Record(ParseLine(m_line), now);
        m_line.clear();
    }

    // "XX " per byte; a message is its 64 data bytes, each with its complement.
    void FeedHex(char c, double now) {
        ++m_chars;
        if (c != ' ') {
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            m_byte =
                v < 0 || m_digits >= 2 ? -1 : (m_byte < 0 && m_digits > 0 ? -1 : m_byte * 16 + v);
            ++m_digits;
            return;
        }
        if (m_digits != 2 || m_byte < 0) {
            ++m_bad;
        } else {
            m_bytes[m_count++] = static_cast<std::uint8_t>(m_byte);
        }
        m_digits = 0;
        m_byte = 0;
        if (m_count == m_bytes.size()) {
            m_count = 0;
            char line[kMessageSize];
            bool complements = true;
            for (std::size_t i = 0; i < kMessageSize; ++i) {
                line[i] = static_cast<char>(m_bytes[2 * i]);
                complements &= m_bytes[2 * i + 1] == static_cast<std::uint8_t>(~m_bytes[2 * i]);
            }
            if (!complements || line[kLineChars] != '\r' || line[kLineChars + 1] != '\n') {
                ++m_bad;
            } else {
                Record(ParseLine(std::string_view(line, kLineChars)), now);
            }
        }
    }

    void Record(std::optional<std::uint32_t> seq, double now) {
        if (!seq || *seq >= m_shownAt.size() || m_shownAt[*seq] != 0.0) {
            ++m_bad;
            return;
        }
        m_shownAt[*seq] = now;
        ++m_shown;
    }

    bool m_hex;
    std::string m_line;
    int m_digits = 0; // of the hex pair being read
    int m_byte = 0;   // its value so far, -1 when it is not hex
    std::array<std::uint8_t, 2 * kMessageSize> m_bytes{};
    std::size_t m_count = 0;
    std::vector<double> m_shownAt;
    std::size_t m_shown = 0;
    std::size_t m_bad = 0;
    std::size_t m_chars = 0;
};

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        usleep(1000);
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options(argc, argv);
    const std::string display = options.Get("display", "text");
    const double seconds = options.Number("seconds", 60);
    const double rate = options.Number("rate", kBaud / 10.0);
    const double tickMs = options.Number("tick-ms", 5);
    const bool unpaced = options.Flag("unpaced");
    const bool remote = options.Flag("remote");
    const std::string capture = options.Get("capture", "");
    if (!options.Check(kUsage) || (display != "text" && display != "hex") || seconds <= 0 ||
        rate <= 0 || tickMs <= 0) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    const bool hex = display == "hex";

    WindowRig rig(argc, argv, kBaud, remote);
    if (!rig.Ok()) {
        std::fprintf(stderr, "no profile folder or pseudo-terminal\n");
        return 1;
    }

    // Enough messages for the whole run even unpaced at a high rate.
    const auto frameBytes = static_cast<double>(Stream::FrameSize());
    const double bound = unpaced ? 8e6 * seconds : rate * seconds;
    const Stream stream(static_cast<std::size_t>(std::ceil(bound / frameBytes)) + 2);

    CSondrelDlg* dlg = &rig.Open();
    if (!rig.Boxes().empty() || !rig.Comm().IsOpen()) {
        std::fprintf(stderr, "the console could not open the pseudo-terminal\n");
        return 1;
    }
    if (hex) {
        auto* binary = qobject_cast<QAbstractButton*>(dlg->GetDlgItem(IDC_BINARY));
        binary->click();
    }
    if (!capture.empty()) {
        dlg->Keeper().SetFileChooser(
            [&](LogKeeper::FileQuestion) { return std::filesystem::path(capture); });
        std::filesystem::remove(capture);
        dlg->Keeper().ToggleCapture();
        if (!dlg->Keeper().Capturing()) {
            std::fprintf(stderr, "the capture to %s did not start\n", capture.c_str());
            return 1;
        }
    }

    ShownMessages shown(hex, stream.Messages());
    // The checking of what is shown runs on the window's thread: its own
    // CPU time is taken out of the console's.
    double tapCpu = 0;
    std::size_t appends = 0;
    auto tap = std::make_unique<LogTap>(*dlg, [&](std::string_view text) {
        const double c0 = ThreadCpuSeconds();
        shown.Feed(text);
        ++appends;
        tapCpu += ThreadCpuSeconds() - c0;
    });
    Pump(500);

    const long rss0 = RssKiB();
    const long xvfb = XvfbPid();
    const double xvfb0 = xvfb != 0 ? ProcessCpuOf(xvfb) : 0.0;
    const long server = rig.ServerPid();
    const double server0 = server != 0 ? ProcessCpuOf(server) : 0.0;
    const auto threads0 = ThreadCpuTimes();
    const double cpu0 = ProcessCpuSeconds();
    tapCpu = 0;
    appends = 0;
    Writer writer(rig.BoardFd(), stream, seconds, rate, tickMs, unpaced);
    writer.Start();

    // Run the event loop until the writer is done and everything sent is
    // shown, or nothing more has shown for 3 s.
    QEventLoop loop;
    QTimer check;
    std::size_t lastShown = 0;
    double lastProgress = NowSeconds();
    QObject::connect(&check, &QTimer::timeout, [&] {
        const double now = NowSeconds();
        if (shown.Shown() != lastShown) {
            lastShown = shown.Shown();
            lastProgress = now;
        }
        if (writer.Done() && (shown.Shown() >= writer.MessagesSent() || now - lastProgress > 3.0)) {
            loop.quit();
        }
    });
    check.start(250); // seldom: its wake-ups count as the console's
    loop.exec();
    check.stop();
    writer.Join();
    // The window ends when the last message shows (or when the wait gave up).
    double last = writer.EndTime();
    for (std::size_t seq = 0; seq < writer.MessagesSent(); ++seq) {
        last = std::max(last, shown.ShownAt(seq));
    }
    const double cpu1 = ProcessCpuSeconds();
    const auto threads1 = ThreadCpuTimes();
    const double xvfb1 = xvfb != 0 ? ProcessCpuOf(xvfb) : 0.0;
    const double server1 = server != 0 ? ProcessCpuOf(server) : 0.0;
    const long rss1 = RssKiB();

    const std::size_t sent = writer.MessagesSent();
    std::vector<double> latencyMs;
    for (std::size_t seq = 0; seq < sent; ++seq) {
        if (shown.ShownAt(seq) != 0.0) {
            latencyMs.push_back((shown.ShownAt(seq) - writer.SentAt(seq)) * 1000.0);
        }
    }
    Percentiles lat = Summarise(latencyMs);
    const double streamSeconds = writer.EndTime() - writer.StartTime();
    const double consoleCpu = (cpu1 - cpu0) - writer.CpuSeconds() - tapCpu;
    const std::size_t logChars = tap->LogChars();
    // Everything the log shows went to the capture file, and nothing else.
    bool captured = true;
    if (!capture.empty()) {
        captured = dlg->Keeper().Capturing() && rig.Boxes().empty() &&
                   std::filesystem::file_size(capture) == logChars;
    }

    std::printf("platform            %s\n", qPrintable(QGuiApplication::platformName()));
    std::printf("cpus_allowed        %d\n", CpusAllowed());
    std::printf("display             %s\n", display.c_str());
    std::printf("mode                %s\n", unpaced ? "unpaced" : "paced");
    std::printf("port                %s\n",
                remote ? "rfc2217 through ser2net" : "local pseudo-terminal");
    if (!unpaced) {
        std::printf("rate_bytes_per_s    %.0f (writes every %.3g ms)\n", rate, tickMs);
    }
    std::printf("frame_bytes         %.0f\n", frameBytes);
    std::printf("stream_s            %.2f\n", streamSeconds);
    std::printf("bytes_sent          %zu\n", writer.BytesSent());
    std::printf("messages_sent       %zu\n", sent);
    std::printf("messages_shown      %zu\n", shown.Shown());
    std::printf("bad_lines           %zu\n", shown.Bad());
    std::printf("log_chars           %zu\n", logChars);
    std::printf("appends_per_s       %.1f\n", static_cast<double>(appends) / streamSeconds);
    std::printf("cpu_s_per_s         %.4f (%.2f %% of one core; whole process %.4f less the "
                "writer thread %.4f and the checking of the log %.4f)\n",
                consoleCpu / streamSeconds, 100.0 * consoleCpu / streamSeconds,
                (cpu1 - cpu0) / streamSeconds, writer.CpuSeconds() / streamSeconds,
                tapCpu / streamSeconds);
    if (xvfb != 0) {
        std::printf("xvfb_cpu_pct        %.2f (the X server, not counted above)\n",
                    100.0 * (xvfb1 - xvfb0) / streamSeconds);
    }
    if (server != 0) {
        std::printf("ser2net_cpu_pct     %.2f (the server, not counted above)\n",
                    100.0 * (server1 - server0) / streamSeconds);
    }
    std::printf("threads_pct        ");
    for (const auto& [tid, t] : threads1) {
        const auto before = threads0.find(tid);
        const double used = t.seconds - (before == threads0.end() ? 0.0 : before->second.seconds);
        if (used > 0.0005 * streamSeconds) {
            std::printf(" %s%s %.2f", t.name.c_str(), tid == getpid() ? "(ui)" : "",
                        100.0 * used / streamSeconds);
        }
    }
    std::printf("\n");
    // The console's wake-ups: what costs most on a virtual machine.
    std::printf("wakeups_per_s      ");
    for (const auto& [tid, t] : threads1) {
        const auto before = threads0.find(tid);
        const std::uint64_t runs = t.runs - (before == threads0.end() ? 0 : before->second.runs);
        if (t.name != "board-writer" && static_cast<double>(runs) > 0.5 * streamSeconds) {
            std::printf(" %s%s %.0f", t.name.c_str(), tid == getpid() ? "(ui)" : "",
                        static_cast<double>(runs) / streamSeconds);
        }
    }
    std::printf("\n");
    std::printf("latency_ms          median %.2f  p99 %.2f  max %.2f\n", lat.median, lat.p99,
                lat.max);
    std::printf("rss_kib             start %ld  end %ld\n", rss0, rss1);
    std::printf("bytes_per_char      %.2f (resident growth / characters in the log)\n",
                logChars == 0
                    ? 0.0
                    : 1024.0 * static_cast<double>(rss1 - rss0) / static_cast<double>(logChars));
    if (unpaced) {
        const double window = last - writer.StartTime();
        const double shownBytes = static_cast<double>(shown.Shown()) * frameBytes;
        std::printf("sustained_bytes_s   %.0f (%.1f x the 115200-baud line rate)\n",
                    shownBytes / window, shownBytes / window / (kBaud / 10.0));
    }
    if (!capture.empty()) {
        std::printf("capture             %s (%s)\n", capture.c_str(),
                    captured ? "the log's every byte" : "DIFFERS FROM THE LOG");
    }
    const bool ok = !writer.Failed() && sent == shown.Shown() && shown.Bad() == 0 && captured;
    std::printf("result              %s\n", ok ? "ok" : "MESSAGES LOST OR DAMAGED");
    tap.reset();
    rig.Close();
    return ok ? 0 : 1;
}
