// Throughput of the receive-side byte logic on 100-byte chunks, the size the
// console reads at a time.
#include "link/FrameDecoder.h"
#include "link/FrameEncoder.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A stream of 22-byte messages framed at 115200 baud, cut into 100-byte chunks.
std::vector<std::uint8_t> FramedStream() {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 22; ++i) {
        data.push_back(static_cast<std::uint8_t>('A' + i));
    }
    std::vector<std::uint8_t> stream;
    while (stream.size() < 100 * 1000) {
        const auto frame = BuildFrame(data, 115200);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // The loop stops at the first whole frame that reaches 100,000 bytes, so this trims any excess
    // to exactly 1000 chunks; the last frame may end partway.
    stream.resize(100 * 1000);
    return stream;
}

void BM_DecodeChunk(benchmark::State& st) {
    const bool hex = st.range(0) != 0;
    const auto stream = FramedStream();
    // One state serves every iteration, because chunk edges take no account of where frames end.
    RxFrameState s;
    std::size_t at = 0;
    for (auto _ : st) {
        const std::span<const std::uint8_t> chunk(stream.data() + at, 100);
        benchmark::DoNotOptimize(DecodeChunk(s, chunk, hex));
        // After the chunk at 99,900 this gives 100,000 % 100,000 = 0, so the span never runs past
        // the stream.
        at = (at + 100) % stream.size();
    }
    // The 100 must match the span length above, or the reported throughput is wrong.
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 100);
}
BENCHMARK(BM_DecodeChunk)->Arg(0)->Arg(1)->ArgName("hex");

void BM_RenderRaw(benchmark::State& st) {
    const bool hex = st.range(0) != 0;
    const auto stream = FramedStream();
    std::size_t at = 0;
    for (auto _ : st) {
        const std::span<const std::uint8_t> chunk(stream.data() + at, 100);
        // No state is passed here, so each chunk is rendered on its own.
        benchmark::DoNotOptimize(RenderRaw(chunk, hex));
        at = (at + 100) % stream.size();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * 100);
}
BENCHMARK(BM_RenderRaw)->Arg(0)->Arg(1)->ArgName("hex");

} // namespace
