// fm_reference.h: the oscillators' per-sample loop as first written, kept as
// the yardstick for the optimised loop of modules/osc_common/fm_core.h. One
// std::pow per changed operator per sample in double precision, then the
// float steps of the increment; every operator handled on its own. The
// benchmarks run it beside the modules' loop, the exactness tests compare
// the two bit for bit, and a test build of each oscillator swaps it in to
// render whole patches the plain way.
//
// It shares only the data types (Route, Operators, Slice, Levels) with the
// modules; the arithmetic is its own copy and must not change.
#pragma once

#include "../../modules/osc_common/fm_core.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qz::fm::reference {

// Phase advance in degrees per sample for a summed pitch, in [0, 360): 0
// for any pitch or rate that gives no finite positive frequency, reduced
// modulo 360 at or above the sample rate.
inline float phaseIncrement(float summedPitch, float sampleRate) {
    const double x = 10.0 * static_cast<double>(summedPitch) - 5.0;
    const double hz = std::pow(2.0, x) * 440.0;
    if (!(hz > 0.0) || !(hz <= static_cast<double>(FLT_MAX))) return 0.0f;
    const float frequency = static_cast<float>(hz);
    if (!(frequency > 0.0f)) return 0.0f;
    const float samplesPerCycle = sampleRate / frequency;
    if (!(samplesPerCycle > 0.0f)) return 0.0f;
    float increment = 360.0f / samplesPerCycle;
    if (!std::isfinite(increment)) return 0.0f;
    if (increment >= 360.0f) increment = std::fmod(increment, 360.0f);
    return increment;
}

// The sum of o[i] over the bits of Mask, in ascending operator order.
template <uint8_t Mask, size_t N> inline float maskedSum(const std::array<float, N> &o) {
    float sum = 0.0f;
    bool first = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr ((Mask >> I & 1u) != 0) {
                    sum = first ? o[I] : sum + o[I];
                    first = false;
                }
            }(),
            ...);
    }(std::make_index_sequence<N>{});
    return sum;
}

// The plain per-sample loop for one routing row. Answers true when no
// envelope value of the slice's last sample is above 0.
template <size_t N, Route<N> R>
bool render(Operators<N> &state, const Slice<N> &io, const Levels &levels) {
    Operators<N> op = state;
    bool silent = true;
    for (int32_t n = 0; n < io.count; ++n) {
        const auto s = static_cast<size_t>(n);
        for (size_t i = 0; i < N; ++i) {
            const float pitch = io.pitch[i] != nullptr ? io.pitch[i][s] : 0.0f;
            op.summed[i] = pitch + op.modulation[i];
            op.envelope[i] = io.envelope[i] != nullptr ? io.envelope[i][s] : 0.0f;
        }
        silent = true;
        for (size_t i = 0; i < N; ++i) {
            if (op.summed[i] != op.lastPitch[i]) {
                op.increment[i] = phaseIncrement(op.summed[i], levels.sampleRate);
                op.lastPitch[i] = op.summed[i];
            }
            if (io.table[i] != nullptr) {
                const auto k = static_cast<size_t>(static_cast<int32_t>(2.0f * op.phase[i]));
                op.output[i] = io.table[i][k] * op.envelope[i];
            }
            float phase = op.phase[i] + op.increment[i];
            if (phase >= 360.0f) phase -= 360.0f;
            if (phase < 0.0f) phase += 360.0f;
            op.phase[i] = phase;
            if (op.envelope[i] > 0.0f) silent = false;
        }
        [&]<size_t... M>(std::index_sequence<M...>) {
            ((R.modulators[M] != 0 ? (void)(op.modulation[M] = maskedSum<R.modulators[M], N>(op.output)) : (void)0),
             ...);
        }(std::make_index_sequence<N>{});
        const float outputSum = R.carriers != 0 ? maskedSum<R.carriers, N>(op.output) : 0.0f;
        if constexpr (R.feedbackSource != 0) {
            const float feedback = op.output[R.feedbackSource - 1u] * levels.feedbackFactor;
            op.modulation[R.feedbackDestination - 1u] = feedback;
        }
        if (io.out != nullptr) io.out[s] = 5.0f * outputSum * levels.outputFactor;
    }
    state = op;
    return silent;
}

// Renderers for every row of `Rows`, entry a - 1 for algorithm a.
template <size_t N, size_t Count, std::array<Route<N>, Count> Rows>
constexpr std::array<RenderFn<N>, Count> makeRenderers() {
    return [&]<size_t... A>(std::index_sequence<A...>) {
        return std::array<RenderFn<N>, Count>{&render<N, Rows[A]>...};
    }(std::make_index_sequence<Count>{});
}

} // namespace qz::fm::reference
