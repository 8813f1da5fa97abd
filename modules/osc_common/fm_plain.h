// fm_plain.h: the loops of fm_core.h replaced by the plain per-sample loop
// kept as their yardstick (bench/reference/fm_reference.h), for the test
// build of the oscillators that is compared with the normal one bit for bit
// (QZ_FM_REFERENCE_LOOP, with bench/reference on the include path).
#pragma once

#include "fm_core.h"
#include "fm_reference.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qz::fm::plain {

using reference::makeRenderers;

// The plain loop for the routing of row R with a feedback route given at
// run time. The plain loop takes its route at compile time, so it runs here
// one sample at a time without feedback, each sample followed by the
// feedback assignment, which is the last step of a sample in that loop too.
template <size_t N, Route<N> R>
bool renderWithFeedback(Operators<N> &state, const Slice<N> &io, const Levels &levels, Feedback feedback) {
    constexpr Route<N> kRouting{R.modulators, R.carriers, 0, 0};
    const bool feedsBack = feedback.source >= 1 && feedback.source <= N && feedback.destination >= 1 &&
                           feedback.destination <= N;
    bool silent = true;
    for (int32_t n = 0; n < io.count; ++n) {
        silent = reference::render<N, kRouting>(state, io.part(n, 1), levels);
        if (feedsBack)
            state.modulation[feedback.destination - 1u] = state.output[feedback.source - 1u] * levels.feedbackFactor;
    }
    return silent;
}

// The plain loop for row R with its own feedback route, the given one ignored.
template <size_t N, Route<N> R>
bool renderOwnFeedback(Operators<N> &state, const Slice<N> &io, const Levels &levels, Feedback) {
    return reference::render<N, R>(state, io, levels);
}

template <size_t N, size_t Count, std::array<Route<N>, Count> Rows, bool OwnFeedback = false>
constexpr std::array<RenderWithFeedbackFn<N>, Count> makeRenderersWithFeedback() {
    return [&]<size_t... A>(std::index_sequence<A...>) {
        if constexpr (OwnFeedback)
            return std::array<RenderWithFeedbackFn<N>, Count>{&renderOwnFeedback<N, Rows[A]>...};
        else
            return std::array<RenderWithFeedbackFn<N>, Count>{&renderWithFeedback<N, Rows[A]>...};
    }(std::make_index_sequence<Count>{});
}

} // namespace qz::fm::plain
