// QZ_OSC6_v1 per-sample loop, in ns per sample, at its cheapest (algorithm
// 32, one steady carrier) and dearest (algorithm 1, all six envelopes at 1,
// every operator's summed pitch changing on every sample), through the
// plug-in and, side by side with the plain reference loop, called directly.
#include "reference/loop_bench.h"
#include "test_host.h"

#include <benchmark/benchmark.h>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

constexpr int32_t kAlgorithm = 0, kFeedback = 13, kOutputLevel = 14, kAudioOut = 15;
constexpr int32_t kBlock = 1024;

const Plugin &plugin() {
    static Plugin p("QZ_OSC6_v1");
    return p;
}

void runBlocks(benchmark::State &state, TestHost &host) {
    for (auto _ : state) {
        host.runBlock();
        benchmark::DoNotOptimize(host.buffer(kAudioOut)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Osc6Cheapest(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    host.writeEnum(kAlgorithm, 32);
    host.fill(1, 0.5f);
    host.fill(2, 1.0f);
    host.fill(kOutputLevel, 9.9f);
    host.open();
    runBlocks(state, host);
}
BENCHMARK(Osc6Cheapest);

void Osc6Dearest(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    host.writeEnum(kAlgorithm, 1);
    for (int op = 0; op < 6; ++op) {
        float *pitch = host.buffer(1 + 2 * op);
        for (int n = 0; n < kBlock; ++n) pitch[n] = 0.4f + 0.02f * static_cast<float>(op) + 1e-5f * static_cast<float>(n);
        host.fill(2 + 2 * op, 1.0f);
    }
    host.fill(kFeedback, 3.0f);
    host.fill(kOutputLevel, 9.9f);
    host.open();
    runBlocks(state, host);
}
BENCHMARK(Osc6Dearest);

// A quiet instance: every envelope at 0 and the output level at 0. The
// counting variant still runs the loop (the phases go on) until the module
// asks to sleep; from then on the host does not call it at all.
void Osc6Quiet(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    host.writeEnum(kAlgorithm, 1);
    for (int op = 0; op < 6; ++op) host.fill(1 + 2 * op, 0.4f + 0.02f * static_cast<float>(op));
    host.open();
    int64_t blocks = 0;
    for (auto _ : state) {
        host.runBlock();
        benchmark::DoNotOptimize(host.buffer(kAudioOut)[kBlock - 1]);
        if (++blocks % 4096 == 0) host.clearLogs();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Osc6Quiet);

// ---- the loops alone, reference beside the module's ------------------------

using qz::fm::ops;
using Route6 = qz::fm::Route<6>;
constexpr Route6 kAlgorithm1{{ops(2), 0, ops(4), ops(5), ops(6), 0}, ops(1, 3), 6, 6};
constexpr Route6 kAlgorithm32{{0, 0, 0, 0, 0, 0}, ops(1, 2, 3, 4, 5, 6), 6, 6};

const qz::fm::WaveTable &sine() {
    static const qz::fm::WaveTable t = [] {
        qz::fm::WaveTable table{};
        qz::fm::buildSineTable(table);
        return table;
    }();
    return t;
}

qz::bench::LoopInputs<6> dearestInputs() {
    qz::bench::LoopInputs<6> in({0.40f, 0.42f, 0.44f, 0.46f, 0.48f, 0.50f}, {1, 1, 1, 1, 1, 1}, true, 3.0f / 0.8f);
    for (auto &t : in.slice.table) t = sine().data();
    return in;
}

qz::bench::LoopInputs<6> cheapestInputs() {
    qz::bench::LoopInputs<6> in({0.5f, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}, false, 0.0f);
    for (auto &t : in.slice.table) t = sine().data();
    return in;
}

// The loops alone, each reference beside the module's lane widths.
namespace fm = qz::fm;
using fm::LoopSet;
using qz::bench::registerLoop;

[[maybe_unused]] const int kLoops[] = {
    registerLoop<6>("Loop6DearestReference", dearestInputs, &fm::reference::render<6, kAlgorithm1>),
    registerLoop<6>("Loop6DearestModule", dearestInputs, &fm::baseline::render<6, kAlgorithm1>),
#if QZ_FM_WIDE
    registerLoop<6>("Loop6DearestModuleWide", dearestInputs, &fm::widened::render<6, kAlgorithm1>, LoopSet::kAvx2),
    registerLoop<6>("Loop6DearestModuleWide512", dearestInputs, &fm::widened512::render<6, kAlgorithm1>,
                    LoopSet::kAvx512),
#endif
    registerLoop<6>("Loop6CheapestReference", cheapestInputs, &fm::reference::render<6, kAlgorithm32>),
    registerLoop<6>("Loop6CheapestModule", cheapestInputs, &fm::baseline::render<6, kAlgorithm32>),
#if QZ_FM_WIDE
    registerLoop<6>("Loop6CheapestModuleWide", cheapestInputs, &fm::widened::render<6, kAlgorithm32>, LoopSet::kAvx2),
    registerLoop<6>("Loop6CheapestModuleWide512", cheapestInputs, &fm::widened512::render<6, kAlgorithm32>,
                    LoopSet::kAvx512),
#endif
    // Six moving pitches without modulation: the increments without the
    // sample-to-sample chain through the modulators.
    registerLoop<6>("Loop6MovingCarriersReference", dearestInputs, &fm::reference::render<6, kAlgorithm32>),
    registerLoop<6>("Loop6MovingCarriersModule", dearestInputs, &fm::baseline::render<6, kAlgorithm32>),
#if QZ_FM_WIDE
    registerLoop<6>("Loop6MovingCarriersModuleWide", dearestInputs, &fm::widened::render<6, kAlgorithm32>,
                    LoopSet::kAvx2),
    registerLoop<6>("Loop6MovingCarriersModuleWide512", dearestInputs, &fm::widened512::render<6, kAlgorithm32>,
                    LoopSet::kAvx512),
#endif
};

} // namespace
