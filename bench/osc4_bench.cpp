// QZ_OSC4_v1 per-sample loop, in ns per sample, at its cheapest (algorithm
// 8, one steady carrier) and dearest (algorithm 1, all four envelopes at 1,
// every operator's summed pitch changing on every sample), through the
// plug-in and, side by side with the plain reference loop, called directly.
#include "reference/loop_bench.h"
#include "test_host.h"

#include <benchmark/benchmark.h>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

// Operator pins here go in threes from pin 2: pitch at 2 + 3 * op and envelope at 3 + 3 * op, so
// operator 4 uses pins 11 and 12.
constexpr int32_t kAlgorithm = 0, kFeedback = 13, kOutputLevel = 14, kAudioOut = 15;
// Both the host's block size and the per-sample counters use this one value.
constexpr int32_t kBlock = 1024;

const Plugin &plugin() {
    // A function-local static, so the library is loaded once, on first use, and shared by every
    // benchmark in this file.
    static Plugin p("QZ_OSC4_v1");
    return p;
}

void runBlocks(benchmark::State &state, TestHost &host) {
    for (auto _ : state) {
        host.runBlock();
        // Reading the last output sample keeps the rendered block from being optimised away.
        benchmark::DoNotOptimize(host.buffer(kAudioOut)[kBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // kIsRate divides the sample count by the elapsed time, and kInvert turns that into time per
    // sample: 1024 samples in 10 µs read as about 9.8 ns.
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Osc4Cheapest(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    // Pins are written before open(), and every block reruns on the same filled buffers.
    host.writeEnum(kAlgorithm, 8);
    // Only operator 1 gets a steady pitch of 0.5 and an envelope of 1, so its increment never
    // needs recomputing.
    host.fill(2, 0.5f);
    host.fill(3, 1.0f);
    host.fill(kOutputLevel, 9.9f);
    host.open();
    runBlocks(state, host);
}
BENCHMARK(Osc4Cheapest);

void Osc4Dearest(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    host.writeEnum(kAlgorithm, 1);
    for (int op = 0; op < 4; ++op) {
        float *pitch = host.buffer(2 + 3 * op);
        // For example, operator 2 at sample 100 gets 0.44 + 0.001 = 0.441. Each sample differs
        // from the one before, including the jump back at the start of each block.
        for (int n = 0; n < kBlock; ++n) pitch[n] = 0.4f + 0.02f * static_cast<float>(op) + 1e-5f * static_cast<float>(n);
        host.fill(3 + 3 * op, 1.0f);
    }
    host.writeEnum(kFeedback, 3);
    host.fill(kOutputLevel, 9.9f);
    host.open();
    runBlocks(state, host);
}
BENCHMARK(Osc4Dearest);

// A quiet instance: every envelope at 0 and the output level at 0; the
// counting variant runs the loop until the module asks to sleep.
void Osc4Quiet(benchmark::State &state) {
    TestHost host(plugin(), 44100.0f, kBlock);
    host.writeEnum(kAlgorithm, 1);
    for (int op = 0; op < 4; ++op) host.fill(2 + 3 * op, 0.4f + 0.02f * static_cast<float>(op));
    host.open();
    int64_t blocks = 0;
    for (auto _ : state) {
        host.runBlock();
        benchmark::DoNotOptimize(host.buffer(kAudioOut)[kBlock - 1]);
        // blocks is incremented first, so the logs are first cleared after block 4096. Unlike
        // runBlocks, this sets no items-processed figure.
        if (++blocks % 4096 == 0) host.clearLogs();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Osc4Quiet);

// ---- the loops alone, reference beside the module's ------------------------

using qz::fm::ops;
using Route4 = qz::fm::Route<4>;
// A chain: each of the first three operators is modulated by the next one, operator 1 is the only
// carrier, and 4, 4 names the feedback source and destination.
constexpr Route4 kAlgorithm1{{ops(2), ops(3), ops(4), 0}, ops(1), 4, 4};
// All four operators are carriers with no modulators. With cheapestInputs' feedback factor of 0,
// the feedback writes a zero into operator 4's modulation.
constexpr Route4 kAlgorithm8{{0, 0, 0, 0}, ops(1, 2, 3, 4), 4, 4};

using Tables = std::array<qz::fm::WaveTable, qz::fm::kWaveCount>;
const Tables &tables() {
    static const Tables t = [] {
        Tables all{};
        // All kWaveCount tables are built once, on first call.
        qz::fm::buildWaveTables(all);
        return all;
    }();
    return t;
}

qz::bench::LoopInputs<4> dearestInputs() {
    // Pitches from 0.40 to 0.46, moving on every sample, all envelopes at 1, and a feedback factor
    // of 3/7 beside the plug-in benchmark's feedback setting of 3.
    qz::bench::LoopInputs<4> in({0.40f, 0.42f, 0.44f, 0.46f}, {1, 1, 1, 1}, true, 3.0f / 7.0f);
    // Operator i reads wave table i.
    for (size_t i = 0; i < 4; ++i) in.slice.table[i] = tables()[i].data();
    return in;
}

qz::bench::LoopInputs<4> cheapestInputs() {
    // Only operator 1 sounds, at a steady 0.5; the others have envelope 0, and all of them read
    // the sine table.
    qz::bench::LoopInputs<4> in({0.5f, 0, 0, 0}, {1, 0, 0, 0}, false, 0.0f);
    for (auto &t : in.slice.table) t = tables()[qz::fm::kSine].data();
    return in;
}

// The loops alone, each reference beside the module's lane widths.
namespace fm = qz::fm;
using fm::LoopSet;
using qz::bench::registerLoop;

// Each call returns 0, so building this array registers the loops during static initialisation.
// Wide variants are compiled only under QZ_FM_WIDE, and are registered only when
// processorLoopSet() reaches their LoopSet.
[[maybe_unused]] const int kLoops[] = {
    registerLoop<4>("Loop4DearestReference", dearestInputs, &fm::reference::render<4, kAlgorithm1>),
    registerLoop<4>("Loop4DearestModule", dearestInputs, &fm::baseline::render<4, kAlgorithm1>),
#if QZ_FM_WIDE
    registerLoop<4>("Loop4DearestModuleWide", dearestInputs, &fm::widened::render<4, kAlgorithm1>, LoopSet::kAvx2),
    registerLoop<4>("Loop4DearestModuleWide512", dearestInputs, &fm::widened512::render<4, kAlgorithm1>,
                    LoopSet::kAvx512),
#endif
    registerLoop<4>("Loop4CheapestReference", cheapestInputs, &fm::reference::render<4, kAlgorithm8>),
    registerLoop<4>("Loop4CheapestModule", cheapestInputs, &fm::baseline::render<4, kAlgorithm8>),
#if QZ_FM_WIDE
    registerLoop<4>("Loop4CheapestModuleWide", cheapestInputs, &fm::widened::render<4, kAlgorithm8>, LoopSet::kAvx2),
    registerLoop<4>("Loop4CheapestModuleWide512", cheapestInputs, &fm::widened512::render<4, kAlgorithm8>,
                    LoopSet::kAvx512),
#endif
};

} // namespace
