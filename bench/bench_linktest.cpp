// What the link test costs at the end of a run, at lab sizes: the picture
// (PNG and SVG), the terminal summary and the JSON of an all-to-all run of
// 64, 256 and 1024 boards with 6 messages each, some pairs with losses, late
// messages and a port down for a while. The run itself is measured by
// scripts/lab.sh (--local for the link test's own CPU per board).
#include "tools/linktest/Plot.h"
#include "tools/linktest/Report.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace linktest;

RunResult AllToAll(std::size_t boards) {
    RunResult r;
    r.settings.count = 6;
    r.settings.baud = 115200;
    for (std::size_t b = 0; b < boards; ++b) {
        r.boards.push_back(
            {"board" + std::to_string(b + 1), "/tmp/air/board" + std::to_string(b + 1)});
        r.senders.push_back(b);
    }
    r.pairs = PairsOf(boards, r.senders);
    r.strayBytes.assign(boards, 0);
    r.portLost.assign(boards, false);
    r.rtsUnconfirmed.assign(boards, 0);
    r.rtsConfirmed.assign(boards, true);
    r.staleFrames.assign(boards, 0);
    r.outages.resize(boards);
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
            Verdict v;
            v.test = true;
            v.id = {static_cast<std::uint16_t>(p.Sender()), k};
            v.intact = i % 53 != 0;
            v.messageBytes = 26;
            v.bitsCompared = 26 * 16;
            v.damagedBytes = v.intact ? 0 : 1;
            p.Receive(v, i % 211 == 0 ? 900.0 : 4.0, 300.0);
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

} // namespace
