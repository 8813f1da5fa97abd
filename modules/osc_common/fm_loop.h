// fm_loop.h: the oscillators' per-sample loop, written once over a lane type.
// fm_core.h includes it once for each instruction set it can run on, each
// time in a namespace of its own (QZ_FM_LOOP_NAMESPACE) with the lanes of
// that set (QZ_FM_LOOP_LANES: fast for four, wide for eight with AVX2,
// wide512 for eight with AVX-512), so no function of one set can stand in
// for another's. No include guard: it is meant to be read more than once.

namespace qz::fm::QZ_FM_LOOP_NAMESPACE {

namespace lanes = ::qz::fm::QZ_FM_LOOP_LANES;

// f(std::integral_constant<size_t, I>) for I = 0 .. Count - 1, unrolled, so
// that lane arrays indexed by I stay in registers. Each lane width has its
// own: a lambda compiled for AVX2 is only inlined into a caller that is too.
template <size_t Count, class F> inline void unrolled(F &&f) {
    [&]<size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<size_t, I>{}), ...); }(
        std::make_index_sequence<Count>{});
}

// The output sum of a sample whose sum over the sounding carriers came out
// zero: every carrier's signed zero counts then, formed as the plain loop
// forms it, in ascending order.
template <size_t N>
float exactCarrierSum(const Slice<N> &io, const int32_t *k, unsigned carriers, size_t s) {
    float sum = 0.0f;
    bool first = true;
    for (size_t i = 0; i < N; ++i) {
        if ((carriers >> i & 1) == 0) continue;
        const float o = io.table[i][k[i]] * io.envelope[i][s];
        sum = first ? o : sum + o;
        first = false;
    }
    return sum;
}

// N per-operator values times `factor` as the lanes of V vectors (the
// lanes past N hold 0), and back. The loops keep phases and increments in
// half degrees (factor 2 in, 1/2 out, both exact).
template <size_t N, size_t V>
void toLanes(const std::array<float, N> &from, lanes::F (&to)[V], float factor = 1.0f) {
    constexpr size_t W = lanes::kWidth;
    alignas(32) float a[W * V] = {};
    for (size_t i = 0; i < N; ++i) a[i] = from[i] * factor;
    for (size_t v = 0; v < V; ++v) to[v] = lanes::load(a + W * v);
}
template <size_t N, size_t V>
void fromLanes(const lanes::F (&from)[V], std::array<float, N> &to, float factor = 1.0f) {
    constexpr size_t W = lanes::kWidth;
    alignas(32) float a[W * V];
    for (size_t v = 0; v < V; ++v) lanes::store(a + W * v, from[v]);
    for (size_t i = 0; i < N; ++i) to[i] = a[i] * factor;
}

// Samples [from, to) of a slice over which no summed pitch moves, no
// modulator sounds and every carrier either sounds (`sounding`: table and
// envelope there) or is silent all slice long, the increments settled by
// the samples before. Then the modulation sums and increments hold, and a
// sample is its phases, the sounding carriers' table reads and their sum: a
// silent carrier's output is a zero, which changes no sum that is not zero,
// so only a zero sum is formed again from all the signed zeros. When the
// increments add up to less than an eighth of a turn, a wrap comes seldom
// enough to sit behind a branch. Only the phases move on in `state`; the
// sample after the run leaves the rest as the loop always does.
template <size_t N>
#if defined(__GNUC__)
// Once a slice: the main loop keeps its registers to itself. On a cache
// line of its own, so that its speed does not hang on where it lands.
__attribute__((noinline, aligned(64)))
#endif
void runSteady(Operators<N> &state, const Slice<N> &io, unsigned carriers, unsigned sounding, float outputFactor,
               int32_t from, int32_t to) {
    constexpr size_t W = lanes::kWidth;
    constexpr size_t V = (N + W - 1) / W;
    lanes::F phase[V], increment[V];
    toLanes(state.phase, phase, 2.0f);
    toLanes(state.increment, increment, 2.0f);
    float turn = 0.0f;
    for (const float inc : state.increment) turn += inc;
    const float *table[N], *envelope[N];
    size_t lane[N], m = 0;
    for (size_t i = 0; i < N; ++i) {
        if ((sounding >> i & 1) == 0) continue;
        table[m] = io.table[i];
        envelope[m] = io.envelope[i];
        lane[m++] = i;
    }
    float *const out = io.out;
    const auto run = [&]<bool Rarely>() {
        for (int32_t n = from; n < to; ++n) {
            const auto s = static_cast<size_t>(n);
            alignas(32) int32_t k[W * V];
            for (size_t v = 0; v < V; ++v) lanes::tableIndices(phase[v], k + W * v);
            float sum = 0.0f;
            if (m != 0) {
                sum = table[0][k[lane[0]]] * envelope[0][s];
                for (size_t j = 1; j < m; ++j) sum += table[j][k[lane[j]]] * envelope[j][s];
            }
            if (sum == 0.0f) sum = exactCarrierSum<N>(io, k, carriers, s);
            out[s] = 5.0f * sum * outputFactor;
            for (size_t v = 0; v < V; ++v)
                phase[v] = Rarely ? lanes::advanceRarely(phase[v], increment[v]) : lanes::advance(phase[v], increment[v]);
        }
    };
    if (turn < 45.0f) run.template operator()<true>();
    else run.template operator()<false>();
    fromLanes(phase, state.phase, 0.5f);
}

// Whether every pitch, envelope and output buffer is there.
template <size_t N> bool complete(const Slice<N> &io) {
    for (size_t i = 0; i < N; ++i)
        if (io.pitch[i] == nullptr || io.envelope[i] == nullptr) return false;
    return io.out != nullptr;
}

template <size_t N, Route<N> R, bool OwnFeedback>
bool renderLoop(Operators<N> &state, const Slice<N> &io, const Levels &levels, Feedback given);

// A slice with a buffer missing, in runs short enough for stand-ins: a
// missing input reads zeros, a missing output is written to scratch. The
// loop gives the same bits however a block is sliced.
template <size_t N, Route<N> R, bool OwnFeedback>
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
bool renderWithStandIns(Operators<N> &state, const Slice<N> &io, const Levels &levels, Feedback given) {
    alignas(64) float scratch[kStandInLength];
    bool silent = true;
    for (int32_t from = 0; from < io.count; from += kStandInLength) {
        Slice<N> p = io.part(from, io.count - from < kStandInLength ? io.count - from : kStandInLength);
        for (size_t i = 0; i < N; ++i) {
            if (p.pitch[i] == nullptr) p.pitch[i] = kSilence;
            if (p.envelope[i] == nullptr) p.envelope[i] = kSilence;
        }
        if (p.out == nullptr) p.out = scratch;
        silent = renderLoop<N, R, OwnFeedback>(state, p, levels, given);
    }
    return silent;
}

// The per-sample loop for one routing row, fixed at compile time, with the
// row's own feedback route (OwnFeedback) or the one `given` at run time (the
// row's is then not used; a route naming an operator outside 1..N feeds
// nothing back). Answers true when no envelope value of the slice's last
// sample is above 0.
//
// It gives the bits of the plain loop (bench/reference/fm_reference.h) with
// less work per sample:
//   - the operators are worked as lanes of vectors: summed pitches, the
//     change test, the increments (lanes::increments) and the phases;
//   - phases and increments are kept in half degrees, the table's unit, so
//     the table index is the phase truncated: every step on them is the
//     plain loop's step on twice the value, and as exact;
//   - phase and increment are never negative (the increment lies in
//     [0, 360) and the phase starts at 0), so the plain loop's second wrap,
//     "add 360 below 0", never fires and is left out;
//   - an operator whose envelope is 0 on every sample of the slice outputs
//     a zero; the table is then not read for it (except on the last sample,
//     which leaves every operator output as the plain loop does). As a
//     modulator its zero changes no summed pitch. As a carrier it changes
//     no sum that is not zero (x + 0 is x), so only a sum that comes out
//     zero is formed again from the true signed zeros;
//   - an operator whose pitch input holds one value over the slice and whose
//     modulators (feedback included) all have such zero or held outputs
//     keeps its summed pitch after the first two samples, so its pitch is
//     not read in between;
//   - when that holds for every operator and no carrier but the sounding
//     ones can move the output, the samples between the first two and the
//     last are left to runSteady.
template <size_t N, Route<N> R, bool OwnFeedback>
#if defined(__GNUC__)
// Reached through a pointer, and calls itself for the parts of a steady
// slice; aligned as runSteady is.
__attribute__((noinline, aligned(64)))
#endif
bool renderLoop(Operators<N> &state, const Slice<N> &io, const Levels &levels, Feedback given) {
    static_assert(N >= 1 && N <= 8);
    const Feedback feedback = OwnFeedback ? Feedback{R.feedbackSource, R.feedbackDestination} : given;
    const bool feedsBack = feedback.source >= 1 && feedback.source <= N && feedback.destination >= 1 &&
                           feedback.destination <= N;
    constexpr size_t W = lanes::kWidth;
    constexpr size_t V = (N + W - 1) / W; // vectors
    constexpr size_t L = W * V;           // lanes
    constexpr unsigned kAll = (1u << N) - 1u;
    const int32_t count = io.count;
    if (count <= 0) return true;
    if (!complete(io)) return renderWithStandIns<N, R, OwnFeedback>(state, io, levels, given);
    const int32_t last = count - 1;
    const float rate = levels.sampleRate;

    // What the slice lets the loop leave out.
    unsigned tables = 0, zeroed = 0;
    for (size_t i = 0; i < N; ++i) {
        if (io.table[i] == nullptr) continue;
        tables |= 1u << i;
        if (lanes::allZero(io.envelope[i], count)) zeroed |= 1u << i;
    }
    const unsigned held = (kAll & ~tables) | zeroed; // outputs whose value stays put
    const unsigned reads = tables & ~zeroed;
    unsigned steady = 0;
    for (size_t i = 0; i < N; ++i) {
        unsigned from = R.modulators[i];
        if (feedsBack && feedback.destination == i + 1) from |= 1u << (feedback.source - 1u);
        if ((from & ~held) != 0) continue;
        if (lanes::steadyValue(io.pitch[i], count)) steady |= 1u << i;
    }
    const unsigned zeroCarriers = zeroed & R.carriers;

    // A slice that holds every summed pitch and whose silent carriers stay
    // silent goes the short way between its first two samples, which settle
    // the increments, and its last, which leaves the state as always. Each
    // part is a slice of its own: the loop gives the same bits however a
    // block is sliced.
    if (steady == kAll && count > 3 && R.carriers != 0 && (R.carriers & ~reads & ~zeroed) == 0) {
        renderLoop<N, R, OwnFeedback>(state, io.part(0, 2), levels, given);
        runSteady<N>(state, io, R.carriers, R.carriers & reads, levels.outputFactor, 2, last);
        return renderLoop<N, R, OwnFeedback>(state, io.part(last, 1), levels, given);
    }

    std::array<float, N> out{};
    std::array<float, L> mod{};
    alignas(32) std::array<float, L> summed{};
    lanes::F phase[V], increment[V], lastPitch[V], modulation[V];
    toLanes(state.phase, phase, 2.0f);
    toLanes(state.increment, increment, 2.0f);
    toLanes(state.lastPitch, lastPitch);
    toLanes(state.modulation, modulation);
    for (size_t i = 0; i < N; ++i) {
        out[i] = (zeroed >> i & 1) != 0 ? 0.0f : state.output[i];
        mod[i] = state.modulation[i];
        summed[i] = state.summed[i];
    }

    for (int32_t n = 0; n < count; ++n) {
        const auto s = static_cast<size_t>(n);
        if (steady != kAll || n < 2 || n == last) {
            // The pitches packed, plus the modulation packed the sample before.
            std::array<float, L> pitch{};
            unrolled<N>([&](auto i) { pitch[i] = io.pitch[i][s]; });
            unrolled<V>([&](auto v) {
                constexpr size_t b = W * v;
                constexpr int used = static_cast<int>((kAll >> b) & ((1u << W) - 1u));
                const lanes::F packed = lanes::add(lanes::pack<b, L>(pitch), modulation[v]);
                if (n == last) lanes::store(summed.data() + b, packed);
                const lanes::M changed = lanes::differs(packed, lastPitch[v]);
                const int want = lanes::bits(changed) & used;
                if (want != 0) {
                    // Where every lane changed (a modulated voice), nothing
                    // has to be blended after the divisions.
                    const lanes::F fresh = lanes::increments(packed, rate, want, used, increment[v]);
                    increment[v] = want == used ? fresh : lanes::pick(changed, fresh, increment[v]);
                    // An unchanged lane holds an equal value (at most the
                    // other zero), and equal values compare alike.
                    lastPitch[v] = packed;
                }
            });
        }
        alignas(32) int32_t k[L];
        unrolled<V>([&](auto v) { lanes::tableIndices(phase[v], k + W * v); });
        const unsigned read = n == last ? tables : reads;
        unrolled<N>([&](auto i) {
            if ((read >> i & 1) == 0) return;
            out[i] = io.table[i][k[i]] * io.envelope[i][s];
        });
        unrolled<V>([&](auto v) { phase[v] = lanes::advance(phase[v], increment[v]); });

        [&]<size_t... M>(std::index_sequence<M...>) {
            ((R.modulators[M] != 0 ? (void)(mod[M] = maskedSum<R.modulators[M], N>(out)) : (void)0), ...);
        }(std::make_index_sequence<N>{});
        float outputSum = 0.0f;
        if constexpr (R.carriers != 0) {
            outputSum = maskedSum<R.carriers, N>(out);
            if (outputSum == 0.0f && zeroCarriers != 0 && n != last) {
                // The sign of a zero sum depends on the signs of the zeros.
                std::array<float, N> exact = out;
                for (size_t i = 0; i < N; ++i) {
                    if ((zeroCarriers >> i & 1) == 0) continue;
                    exact[i] = io.table[i][k[i]] * io.envelope[i][s];
                }
                outputSum = maskedSum<R.carriers, N>(exact);
            }
        }
        if constexpr (OwnFeedback) {
            if constexpr (R.feedbackSource != 0) {
                mod[R.feedbackDestination - 1u] = out[R.feedbackSource - 1u] * levels.feedbackFactor;
            }
        } else if (feedsBack) {
            mod[feedback.destination - 1u] = out[feedback.source - 1u] * levels.feedbackFactor;
        }
        unrolled<V>([&](auto v) { modulation[v] = lanes::pack<W * v, L>(mod); });
        io.out[s] = 5.0f * outputSum * levels.outputFactor;
    }

    fromLanes(phase, state.phase, 0.5f);
    fromLanes(increment, state.increment, 0.5f);
    fromLanes(lastPitch, state.lastPitch);
    bool silent = true;
    for (size_t i = 0; i < N; ++i) {
        state.output[i] = out[i];
        state.modulation[i] = mod[i];
        state.summed[i] = summed[i];
        state.envelope[i] = io.envelope[i][last];
        if (state.envelope[i] > 0.0f) silent = false;
    }
    return silent;
}

// The loop for routing row R with its own feedback route.
template <size_t N, Route<N> R>
bool render(Operators<N> &state, const Slice<N> &io, const Levels &levels) {
    return renderLoop<N, R, true>(state, io, levels, Feedback{});
}

// Renderers for every row of `Rows`, entry a - 1 for algorithm a.
template <size_t N, size_t Count, std::array<Route<N>, Count> Rows>
constexpr std::array<RenderFn<N>, Count> makeRenderers() {
    return [&]<size_t... A>(std::index_sequence<A...>) {
        return std::array<RenderFn<N>, Count>{&render<N, Rows[A]>...};
    }(std::make_index_sequence<Count>{});
}

// The same with the feedback route given at run time, or (OwnFeedback) with
// each row's own route, the given one then being ignored.
template <size_t N, size_t Count, std::array<Route<N>, Count> Rows, bool OwnFeedback = false>
constexpr std::array<RenderWithFeedbackFn<N>, Count> makeRenderersWithFeedback() {
    return [&]<size_t... A>(std::index_sequence<A...>) {
        return std::array<RenderWithFeedbackFn<N>, Count>{&renderLoop<N, Rows[A], OwnFeedback>...};
    }(std::make_index_sequence<Count>{});
}

} // namespace qz::fm::QZ_FM_LOOP_NAMESPACE
