// sondrel-air: virtual RF boards on pseudo-terminals sharing one air channel.

#include "fileio/AppendFile.h"
#include "tools/air/Board.h"
#include "tools/air/Options.h"
#include "tools/air/Relay.h"
#include "tools/common/ToolCommandLine.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <random>
#include <span>
#include <string>

namespace {

int Run(const air::Options& options) {
    // Stop signals arrive on a descriptor the relay waits on, so they end the
    // loop at a clean point and the destructors remove the links.
    const UniqueFd signals = BlockStopSignals();
    if (!signals) {
        std::perror("sondrel-air: signalfd");
        return 1;
    }
    // Whoever reads our output may go away; that is no reason to die
    // without cleaning up.
    signal(SIGPIPE, SIG_IGN);

    // Two or three descriptors a board: as many as the hard limit allows.
    if (rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    air::LinkDir links(options.dir.empty() ? air::DefaultLinkDir() : options.dir);

    air::RelayConfig config;
    config.boards = options.boards;
    config.baud = options.baud;
    config.faults = options.faults;
    config.seed = options.seed ? *options.seed : std::random_device{}();

    // Each frame's fate as it ends, one write a line, so the file is up to
    // date while the air runs.
    AppendFile report;
    if (!options.report.empty()) {
        if (const int error = report.Open(options.report, AppendFile::Mode::Replace); error != 0) {
            std::fprintf(stderr, "sondrel-air: %s: %s\n", options.report.c_str(),
                         AppendFile::Reason(error).c_str());
            return 1;
        }
        const std::string head = "# sondrel-air frame report: seed " + std::to_string(config.seed) +
                                 "\n# receiver sender frame fate data\n";
        report.Write(head);
        config.onFrame = [&report](const air::FrameRecord& record) {
            if (!report.IsOpen()) {
                return;
            }
            if (const int error = report.Write(air::FormatRecord(record) + "\n"); error != 0) {
                std::fprintf(stderr, "sondrel-air: %s: %s; no more frames reported\n",
                             report.Path().c_str(), AppendFile::Reason(error).c_str());
                report.Close();
            }
        };
    }
    air::Relay relay(config);

    for (std::size_t i = 0; i < relay.Boards().size(); ++i) {
        const std::string name = "board" + std::to_string(i + 1);
        const auto link = links.Publish(name, relay.Boards()[i].slavePath);
        std::printf("%s: %s -> %s\n", name.c_str(), link.c_str(),
                    relay.Boards()[i].slavePath.c_str());
    }
    std::fprintf(stderr, "sondrel-air: %u boards, air at %u baud", options.boards, options.baud);
    if (options.faults.Any()) {
        std::fprintf(stderr, ", faults: drop %g corrupt %g seed %u", options.faults.drop,
                     options.faults.corrupt, config.seed);
    }
    std::fprintf(stderr, "; Ctrl+C stops\n");
    std::printf("ready\n");
    std::fflush(stdout);

    relay.Run(signals.Get());

    const auto& s = relay.Stats();
    std::fprintf(
        stderr,
        "sondrel-air: stopped; %llu bytes on the air, %llu delivered, %llu dropped, "
        "%llu corrupted, %llu lost to full buffers\n",
        static_cast<unsigned long long>(s.sent), static_cast<unsigned long long>(s.delivered),
        static_cast<unsigned long long>(s.dropped), static_cast<unsigned long long>(s.corrupted),
        static_cast<unsigned long long>(s.overrun));
    const auto& fates = relay.FrameFates();
    for (std::size_t i = 0; i < fates.size(); ++i) {
        if (fates[i].Frames() == 0) {
            continue;
        }
        const std::string line = air::FormatCounts(i, fates[i]);
        std::fprintf(stderr, "sondrel-air: %s\n", line.c_str());
        if (report.IsOpen()) {
            report.Write("# " + line + "\n");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Past the file-size limit a write fails with EFBIG instead of ending
    // the relay before it removes its links.
    signal(SIGXFSZ, SIG_IGN);
    const std::string name = ProgramName(argc > 0 ? argv[0] : nullptr, "sondrel-air");
    const char* program = name.c_str();
    const std::size_t given = argc > 0 ? static_cast<std::size_t>(argc) - 1 : 0;
    const auto parsed =
        air::ParseOptions(std::span<const char* const>(argc > 0 ? argv + 1 : argv, given));
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, error->c_str(), program);
        return 2;
    }
    const auto& options = std::get<air::Options>(parsed);
    if (options.help) {
        std::fputs(air::HelpText(program).c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(air::VersionText(program).c_str(), stdout);
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}
