// sondrel-linktest: packet error rates between RF boards, one-to-one,
// one-to-many and many-to-many.

#include "fileio/SafeFile.h"
#include "profile/IniFile.h"
#include "serial/PortError.h"
#include "tools/common/ToolCommandLine.h"
#include "tools/linktest/Boards.h"
#include "tools/linktest/Options.h"
#include "tools/linktest/Plot.h"
#include "tools/linktest/Report.h"
#include "tools/linktest/Runner.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130; // as a shell reports a Ctrl+C

// Whether a report can be written to `path` at the end of the run: nothing
// but a regular file in its place, and a new file can be made in the folder
// it goes to (one is made and removed now; the report is written through such
// a file and renamed over the target). The reason when not, else empty.
std::string CheckReportTarget(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec); // a link is followed
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return path +
               ": cannot replace: " + ReplaceResult{ReplaceResult::Step::NotRegular, 0}.Reason();
    }
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        if (std::filesystem::path resolved = std::filesystem::canonical(path, ec); !ec) {
            target = std::move(resolved);
        }
    }
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string probe = (folder / ".sondrel-linktest-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        return path +
               ": cannot replace: " + ReplaceResult{ReplaceResult::Step::NewFile, errno}.Reason();
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// The terminal's width in columns; 0 when it does not say.
std::size_t TerminalWidth(int fd) {
    winsize size{};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Every board is a descriptor or two: as many as the hard limit allows.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// FILE.png -> FILE.svg; any other name gets ".svg" added.
std::string SvgBeside(const std::string& png) {
    std::filesystem::path path = png;
    if (path.extension() == ".png" || path.extension() == ".PNG") {
        return path.replace_extension(".svg").string();
    }
    return png + ".svg";
}

bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

int Run(const std::string& program, const linktest::Options& options) {
    const auto fail = [&](const std::string& message, int status) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        return status;
    };

    // The report files, before any message: a run whose figures cannot be
    // kept is refused at once, not found out at its end.
    const std::string svg = options.plot.empty() ? std::string() : SvgBeside(options.plot);
    for (const auto& [option, target] :
         {std::pair{"--json", &options.json}, std::pair{"--csv", &options.csv},
          std::pair{"--plot", &options.plot}, std::pair{"--plot", &svg},
          std::pair{"--table", &options.table}}) {
        if (!target->empty()) {
            if (const std::string error = CheckReportTarget(*target); !error.empty()) {
                return fail(std::string(option) + " " + error, kExitUsage);
            }
        }
    }
    RaiseDescriptorLimit();

    // The boards.
    const std::filesystem::path profilePath = options.profile.empty()
                                                  ? ConfigFilePath("sondrel")
                                                  : std::filesystem::path(options.profile);
    if (!options.profile.empty() && !std::filesystem::is_regular_file(profilePath)) {
        return fail(options.profile + ": no such profile file", kExitUsage);
    }
    const auto ports = IniFile(profilePath).GetSection(kPortsSection);
    auto resolved = linktest::ResolveBoards(options.boards, ports, profilePath.string());
    if (const auto* error = std::get_if<std::string>(&resolved)) {
        return fail(*error, kExitUsage);
    }
    auto boards = std::get<std::vector<linktest::BoardInfo>>(std::move(resolved));
    std::vector<std::size_t> senders{0};
    if (options.all) {
        senders.resize(boards.size());
        std::iota(senders.begin(), senders.end(), std::size_t{0});
    }

    // Ctrl+C, a hang-up or a termination request end the run after the
    // message in flight; they arrive on a descriptor looked at between messages.
    const UniqueFd signals = BlockStopSignals(SFD_NONBLOCK);
    if (!signals) {
        return fail("cannot take over Ctrl+C", kExitFailed);
    }
    ::signal(SIGPIPE, SIG_IGN);

    linktest::RunSettings settings;
    settings.baud = options.baud;
    settings.count = options.count;
    settings.size = options.size;
    settings.intervalMs = options.intervalMs;
    settings.timeoutMs = options.timeoutMs;
    settings.seed = options.seed;
    settings.lateMs = options.lateMs.value_or(linktest::DefaultLateMs(options.size, options.baud));
    settings.lateOk = options.lateOk;
    // A fresh identifier in every message, so that frames an earlier run
    // left waiting at a port are told apart.
    settings.runId = static_cast<std::uint16_t>(std::random_device{}());

    const bool live = ::isatty(STDERR_FILENO) != 0;
    auto lastShown = std::chrono::steady_clock::time_point{};
    linktest::RunHooks hooks;
    hooks.stopRequested = [&] { return Readable(signals.Get()); };
    hooks.warning = [&](const std::string& text) {
        std::string line = text;
        for (auto at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n")) {
            line.replace(at, 2, " ");
        }
        std::fprintf(stderr, "%s%s: %s\n", live ? "\r\033[K" : "", program.c_str(), line.c_str());
    };
    hooks.progress = [&](const linktest::RunResult& so, const linktest::ProgressInfo& at) {
        const auto now = std::chrono::steady_clock::now();
        if (!live || (now - lastShown < std::chrono::milliseconds(100) && at.done != at.total)) {
            return;
        }
        lastShown = now;
        std::fprintf(stderr, "\r\033[K%s",
                     linktest::ProgressLine(so, at, TerminalWidth(STDERR_FILENO)).c_str());
        std::fflush(stderr);
    };

    // The start as the system clock reads it (for the report), and as the
    // monotonic clock does: their difference at the end tells of a step.
    const auto started = std::chrono::system_clock::now();
    const auto startedSteady = std::chrono::steady_clock::now();
    linktest::RunResult result;
    {
        linktest::LinkRun run(settings, boards, senders);
        if (const int error = run.Open(); error != 0) {
            // Ctrl+C while a port would not open (a network port's open
            // waits for its server) is an interruption, not bad input.
            if (Readable(signals.Get())) {
                std::fprintf(stderr, "%s: interrupted while opening the ports\n", program.c_str());
                return kExitInterrupted;
            }
            const linktest::BoardInfo& board = boards[run.FailedBoard()];
            return fail(
                PortErrorLine(board.name, board.device, error, PortErrorReader::CommandLine),
                kExitUsage);
        }
        result = run.Run(hooks);
    } // every port listening again, and closed
    if (live) {
        std::fputs("\r\033[K", stderr);
    }
    const double clockStep =
        std::chrono::duration<double>(std::chrono::system_clock::now() - started).count() -
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady).count();
    if (const std::string note = linktest::ClockStepNote(clockStep); !note.empty()) {
        fail("warning: " + note, 0);
    }

    // As it is made: the whole table of a large run never stands in memory.
    linktest::WriteTerminal(result, options.full, [](std::string_view piece) {
        std::fwrite(piece.data(), 1, piece.size(), stdout);
    });
    std::fflush(stdout);

    int status = 0;
    const auto write = [&](const std::string& path, const std::string& content) {
        if (const std::string error = linktest::WriteFileAtomically(path, content);
            !error.empty()) {
            status = fail(error, kExitFailed);
        }
    };
    // The large reports go to their files as they are made.
    const auto stream = [&](const std::string& path,
                            const std::function<void(const linktest::ReportSink&)>& produce) {
        if (const std::string error = linktest::WriteFileAtomically(path, produce);
            !error.empty()) {
            status = fail(error, kExitFailed);
        }
    };
    if (!options.json.empty()) {
        const linktest::RunContext context{started, options, clockStep};
        stream(options.json, [&](const linktest::ReportSink& put) {
            linktest::WriteJson(result, SONDREL_VERSION, context, put);
        });
    }
    if (!options.csv.empty()) {
        stream(options.csv,
               [&](const linktest::ReportSink& put) { linktest::WriteCsv(result, put); });
    }
    if (!options.table.empty()) {
        stream(options.table,
               [&](const linktest::ReportSink& put) { linktest::WriteTable(result, put); });
    }
    if (!options.plot.empty()) {
        auto pictures = linktest::PlotFiles(result);
        if (const auto* error = std::get_if<std::string>(&pictures)) {
            status = fail(options.plot + ": " + *error, kExitFailed);
        } else {
            write(options.plot, std::get<linktest::PlotBytes>(pictures).png);
            write(svg, std::get<linktest::PlotBytes>(pictures).svg);
        }
    }

    // Each port that was down, once: when, and for how long.
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        const auto& outages = result.outages[b];
        if (outages.empty()) {
            continue;
        }
        std::string line = linktest::BoardWho(result.boards[b]) + ": ";
        for (std::size_t i = 0; i < outages.size(); ++i) {
            const auto& o = outages[i];
            char back[48] = "down to the end";
            if (o.backAt) {
                std::snprintf(back, sizeof back, "back at %.1f s", *o.backAt);
            }
            char text[128];
            std::snprintf(text, sizeof text, "%s%s at %.1f s, %s", i == 0 ? "" : "; ",
                          o.cause == linktest::Outage::Cause::Silent ? "server silent"
                                                                     : "port lost",
                          o.lostAt, back);
            line += text;
        }
        status = fail(line, kExitFailed);
    }
    // Where a server never confirmed an RTS change, nothing shows the board
    // was turned around at all: its figures (lost messages above all) may
    // not be the air's. One that confirmed some and then none was out of
    // reach for a while, an outage, said above.
    for (std::size_t b = 0; b < result.boards.size(); ++b) {
        if (result.NoControlLines(b)) {
            status = fail("warning: " + linktest::BoardWho(result.boards[b]) +
                              ": the server did not confirm " +
                              std::to_string(result.rtsUnconfirmed[b]) +
                              " RTS changes - the port does not report its control lines, "
                              "so the board may never have transmitted",
                          kExitFailed);
        }
    }
    if (options.maxPer) {
        for (const auto* pair : linktest::PairsAbove(result, *options.maxPer, options.lateOk)) {
            status =
                fail(result.boards[pair->Sender()].name + " -> " +
                         result.boards[pair->Receiver()].name + ": PER " +
                         linktest::FormatPercent(options.lateOk ? pair->PerLateOk() : pair->Per()) +
                         " is above " + linktest::FormatPercent(*options.maxPer),
                     kExitFailed);
        }
    }
    if (result.interrupted) {
        std::fprintf(stderr, "%s: interrupted; the figures are those of the messages sent\n",
                     program.c_str());
        status = kExitInterrupted;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // A report past the file-size limit fails its write with EFBIG, which is
    // reported (status 1, no file left half-written); the signal would end
    // the program without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::string program = ProgramName(argc > 0 ? argv[0] : nullptr, "sondrel-linktest");
    const std::size_t given = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
    const auto parsed =
        linktest::ParseOptions(std::span<const char* const>(argc > 0 ? argv + 1 : argv, given));
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", program.c_str(), error->c_str(),
                     program.c_str());
        return kExitUsage;
    }
    const auto& options = std::get<linktest::Options>(parsed);
    if (options.help) {
        std::fputs(linktest::HelpText(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sondrel-linktest (Sondrel) %s\n", SONDREL_VERSION);
        return 0;
    }
    try {
        return Run(program, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), e.what());
        return kExitFailed;
    }
}
