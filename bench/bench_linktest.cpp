// What the link test costs at the end of a run, at lab sizes: the picture
// (PNG and SVG), the terminal summary and the JSON of an all-to-all run of
// 64, 256 and 1024 boards with 6 messages each, some pairs with losses, late
// messages and a port down for a while. The run itself is measured by
// scripts/lab.sh (--local for the link test's own CPU per board).
#include "tests/support/SyntheticRun.h"
#include "tools/linktest/Plot.h"
#include "tools/linktest/Report.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace linktest;

RunResult AllToAll(std::size_t boards) {
    RunResult r = testsupport::EmptyRun(testsupport::NumberedBoards(boards), 6);
    r.settings.baud = 115200;
    r.rtsConfirmed.assign(boards, true);
    r.portLost[3] = true;
    r.outages[3].push_back({Outage::Cause::Closed, 10.0, 40.0});
    std::size_t i = 0;
    for (auto& p : r.pairs) {
        for (std::uint32_t k = 0; k < 6; ++k, ++i) {
            const bool down = (p.Sender() == 3 || p.Receiver() == 3) && k >= 2 && k < 4;
            if (down) {
                p.Skip(p.Sender() == 3 ? Outcome::NotSent : Outcome::NotHeard);
                continue;
            }
            p.Send();
            if (i % 97 == 0) {
                continue; // lost
            }
            p.Receive(testsupport::Heard(p.Sender(), k, i % 53 != 0), i % 211 == 0 ? 900.0 : 4.0,
                      300.0);
        }
    }
    return r;
}

void BM_Picture(benchmark::State& st) {
    const RunResult r = AllToAll(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        auto files = PlotFiles(r);
        benchmark::DoNotOptimize(files);
    }
}
BENCHMARK(BM_Picture)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Summary(benchmark::State& st) {
    const RunResult r = AllToAll(static_cast<std::size_t>(st.range(0)));
    for (auto _ : st) {
        benchmark::DoNotOptimize(Summary(r));
    }
}
BENCHMARK(BM_Summary)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_Json(benchmark::State& st) {
    const RunResult r = AllToAll(static_cast<std::size_t>(st.range(0)));
    const RunContext context{};
    for (auto _ : st) {
        benchmark::DoNotOptimize(Json(r, "bench", context));
    }
}
BENCHMARK(BM_Json)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// The process's peak resident memory, in MB (VmHWM).
double PeakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

// The report files of a run at the end: JSON, CSV and table written to
// files, each made whole in memory first (second argument 0, as the link
// test did) or put out as it is made (1, as it does). Run one at a time
// (--benchmark_filter='BM_WriteReports/1024/1'): the counters are the
// process's peak resident memory with the run alone and after the writing.
void BM_WriteReports(benchmark::State& st) {
    const RunResult r = AllToAll(static_cast<std::size_t>(st.range(0)));
    const bool streamed = st.range(1) != 0;
    const double before = PeakMb();
    const auto folder = std::filesystem::temp_directory_path();
    const RunContext context{};
    for (auto _ : st) {
        const auto json = folder / "bench_linktest.json";
        const auto csv = folder / "bench_linktest.csv";
        const auto table = folder / "bench_linktest.txt";
        if (streamed) {
            WriteFileAtomically(
                json, [&](const ReportSink& put) { WriteJson(r, "bench", context, put); });
            WriteFileAtomically(csv, [&](const ReportSink& put) { WriteCsv(r, put); });
            WriteFileAtomically(table, [&](const ReportSink& put) { WriteTable(r, put); });
        } else {
            WriteFileAtomically(json, Json(r, "bench", context));
            WriteFileAtomically(csv, Csv(r));
            WriteFileAtomically(table, Table(r));
        }
        std::filesystem::remove(json);
        std::filesystem::remove(csv);
        std::filesystem::remove(table);
    }
    st.counters["run_peak_MB"] = before;
    st.counters["peak_MB"] = PeakMb();
}
BENCHMARK(BM_WriteReports)
    ->Args({256, 0})
    ->Args({256, 1})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
