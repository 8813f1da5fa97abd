// loop_bench.h: the oscillators' per-sample loops called directly, the
// plain reference loop and the modules' loop on the same state and inputs,
// so that one run gives both figures and their ratio.
#pragma once

#include "fm_reference.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace qz::bench {

inline constexpr int32_t kLoopBlock = 1024;

// Inputs of N operators for whole blocks: pitch ramps (each operator's sum
// changes on every sample when `moving`), envelopes and one output.
template <size_t N> struct LoopInputs {
    std::vector<std::vector<float>> pitch, envelope;
    std::vector<float> out;
    fm::Slice<N> slice;
    fm::Levels levels;

    LoopInputs(std::array<float, N> pitches, std::array<float, N> envelopes, bool moving, float feedbackFactor)
        : pitch(N, std::vector<float>(kLoopBlock)), envelope(N, std::vector<float>(kLoopBlock)),
          out(kLoopBlock) {
        for (size_t i = 0; i < N; ++i) {
            for (int32_t n = 0; n < kLoopBlock; ++n) {
                const auto s = static_cast<size_t>(n);
                pitch[i][s] = pitches[i] + (moving ? 1e-5f * static_cast<float>(n) : 0.0f);
                envelope[i][s] = envelopes[i];
            }
            slice.pitch[i] = pitch[i].data();
            slice.envelope[i] = envelope[i].data();
        }
        slice.out = out.data();
        slice.count = kLoopBlock;
        levels.feedbackFactor = feedbackFactor;
        levels.outputFactor = 0.99f;
    }
};

// Runs `render` block after block on persistent state.
template <size_t N>
void runLoop(benchmark::State &state, fm::RenderFn<N> render, LoopInputs<N> &in) {
    fm::Operators<N> op{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(render(op, in.slice, in.levels));
        benchmark::DoNotOptimize(in.out[kLoopBlock - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kLoopBlock);
    state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kLoopBlock,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Registers benchmark `name`: `render` run by runLoop on what `inputs` makes,
// where the processor runs the loops of `needs`. Returns 0, so that a table
// of them can stand at namespace scope.
template <size_t N>
int registerLoop(const char *name, LoopInputs<N> (*inputs)(), fm::RenderFn<N> render,
                 fm::LoopSet needs = fm::LoopSet::kBase) {
    if (fm::processorLoopSet() < needs) return 0;
    benchmark::RegisterBenchmark(name, [inputs, render](benchmark::State &state) {
        auto in = inputs();
        runLoop<N>(state, render, in);
    });
    return 0;
}

} // namespace qz::bench
