// fm_wide.h: the loop's lanes eight at a time with AVX2 and FMA, for the
// processors that have them. fm_core.h reads this inside a region compiled
// for those instructions, and picks these loops at load time only where the
// processor and the system support them.
//
// Every step gives the bits of fast::increments: the same reduction, the
// same table and polynomial (evaluated with fused steps, which only lowers
// its error, well inside the guard), the same guard, the same two float
// divisions.
#pragma once

#include <immintrin.h>

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace qz::fm::wide {

inline constexpr size_t kWidth = 8;
struct F {
    __m256 v;
};
struct M {
    __m256 v;
};

template <size_t B, size_t L> inline F pack(const std::array<float, L> &a) {
    return {_mm256_setr_ps(a[B], a[B + 1], a[B + 2], a[B + 3], a[B + 4], a[B + 5], a[B + 6], a[B + 7])};
}
inline F load(const float *p) { return {_mm256_loadu_ps(p)}; }
inline void store(float *p, F a) { _mm256_storeu_ps(p, a.v); }
inline M differs(F a, F b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_NEQ_UQ)}; }
inline int bits(M m) { return _mm256_movemask_ps(m.v); }
inline F pick(M m, F a, F b) { return {_mm256_or_ps(_mm256_and_ps(m.v, a.v), _mm256_andnot_ps(m.v, b.v))}; }

// phase + increment, less 360 once at or above 360. a - 360 is exact from
// 360 up and negative below, so its own sign picks between the two: two
// additions and a blend on the chain from one sample to the next, no compare.
inline F advance(F phase, F increment) {
    const __m256 a = _mm256_add_ps(phase.v, increment.v);
    const __m256 less = _mm256_sub_ps(a, _mm256_set1_ps(360.0f));
    return {_mm256_blendv_ps(less, a, less)};
}

// fast::allZero and fast::steadyValue, 32 samples at a time.
inline bool differsAnywhere(const float *p, int32_t count, float value, int32_t &n) {
    const __m256 v = _mm256_set1_ps(value);
    for (; n + 32 <= count; n += 32) {
        const __m256 a = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + n), v, _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(p + n + 8), v, _CMP_NEQ_UQ));
        const __m256 b = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + n + 16), v, _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(p + n + 24), v, _CMP_NEQ_UQ));
        const __m256 any = _mm256_or_ps(a, b);
        if (_mm256_testz_ps(any, any) == 0) return true;
    }
    return false;
}
inline bool allZero(const float *p, int32_t count) {
    int32_t n = 0;
    if (differsAnywhere(p, count, 0.0f, n)) return false;
    for (; n < count; ++n)
        if (p[n] != 0.0f) return false;
    return true;
}
inline bool steadyValue(const float *p, int32_t count) {
    const float first = p[0];
    int32_t n = 0;
    if (differsAnywhere(p, count, first, n)) return false;
    for (; n < count; ++n)
        if (!(p[n] == first)) return false;
    return true;
}

// trunc(2 x phase) for the table.
inline void tableIndices(F phase, int32_t *k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(k), _mm256_cvttps_epi32(_mm256_add_ps(phase.v, phase.v)));
}

// fast::exponents for four lanes, each in one fused step.
struct Exponents {
    __m256d x64, t;
};
inline Exponents exponents(__m128 pitch) {
    const __m256d p = _mm256_cvtps_pd(pitch), scale = _mm256_set1_pd(640.0);
    return {_mm256_fmsub_pd(p, scale, _mm256_set1_pd(320.0)),
            _mm256_fmadd_pd(p, scale, _mm256_set1_pd(::qz::fm::fast::kRounder - 320.0))};
}

// fast::frequencies for four lanes.
inline int frequencies(Exponents e, __m128 &hz) {
    namespace c = ::qz::fm::fast;
    const __m256d x64 = e.x64, t = e.t;
    const __m256d rounder = _mm256_set1_pd(c::kRounder);
    const __m256d inRange =
        _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x64), _mm256_set1_pd(64.0 * c::kMaxExponent), _CMP_LE_OQ);
    const __m256d u = _mm256_sub_pd(x64, _mm256_sub_pd(t, rounder));
    // Estrin's scheme: three independent pairs, then two fused steps.
    const __m256d u2 = _mm256_mul_pd(u, u);
    const __m256d p01 = _mm256_fmadd_pd(_mm256_set1_pd(c::kD1), u, _mm256_set1_pd(1.0));
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(c::kD3), u, _mm256_set1_pd(c::kD2));
    const __m256d p45 = _mm256_fmadd_pd(_mm256_set1_pd(c::kD5), u, _mm256_set1_pd(c::kD4));
    const __m256d p = _mm256_fmadd_pd(u2, _mm256_fmadd_pd(u2, p45, p23), p01);
    // k in the low 32 bits of t; the entry for k mod 64 scaled by 2^(k >> 6)
    // on its exponent field.
    const __m256i k = _mm256_castpd_si256(t);
    alignas(32) int64_t j[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(j), _mm256_and_si256(k, _mm256_set1_epi64x(63)));
    const __m256d entry = _mm256_setr_pd(c::kScaledPowers[j[0]], c::kScaledPowers[j[1]], c::kScaledPowers[j[2]],
                                         c::kScaledPowers[j[3]]);
    const __m256i power =
        _mm256_and_si256(_mm256_slli_epi64(k, 46), _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{0xfff} << 52)));
    const __m256d scaled = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(entry), power));
    const __m256d f = _mm256_mul_pd(scaled, p);
    hz = _mm256_cvtpd_ps(f);
    const __m128 low = _mm256_cvtpd_ps(_mm256_mul_pd(f, _mm256_set1_pd(c::kGuardLow)));
    const __m128 high = _mm256_cvtpd_ps(_mm256_mul_pd(f, _mm256_set1_pd(c::kGuardHigh)));
    const __m128i same = _mm_cmpeq_epi32(_mm_castps_si128(low), _mm_castps_si128(high));
    return (~(_mm_movemask_ps(_mm_castsi128_ps(same)) & _mm256_movemask_pd(inRange))) & 15;
}

// Increments of eight lanes of summed pitches, as fast::increments.
inline F increments(F pitch, float sampleRate, int want, int used, F old) {
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 hzLow = one, hzHigh = one;
    int refer = 0;
    if ((used & 0x0f) != 0) refer |= frequencies(exponents(_mm256_castps256_ps128(pitch.v)), hzLow);
    if ((used & 0xf0) != 0) refer |= frequencies(exponents(_mm256_extractf128_ps(pitch.v, 1)), hzHigh) << 4;
    const __m256 turn = _mm256_set1_ps(360.0f);
    const __m256 hz = _mm256_set_m128(hzHigh, hzLow);
    const __m256 samplesPerCycle = _mm256_div_ps(_mm256_set1_ps(sampleRate), hz);
    __m256 increment = _mm256_div_ps(turn, samplesPerCycle);
    const fast::RareLanes rare{
        want, refer, _mm256_movemask_ps(_mm256_cmp_ps(samplesPerCycle, _mm256_setzero_ps(), _CMP_GT_OQ)),
        _mm256_movemask_ps(_mm256_cmp_ps(increment, turn, _CMP_GE_OQ))};
    if (((rare.refer | ~rare.positive | rare.wide) & used) != 0) {
        alignas(32) float lanes[8], olds[8], pitches[8];
        _mm256_store_ps(lanes, increment);
        _mm256_store_ps(olds, old.v);
        _mm256_store_ps(pitches, pitch.v);
        fast::settleRare(lanes, olds, pitches, 8, sampleRate, rare);
        increment = _mm256_load_ps(lanes);
    }
    return {increment};
}

// increments() from and to memory, for callers compiled without AVX (no
// vector crosses the call).
inline void increments(const float *pitch, float sampleRate, int want, float *increment) {
    store(increment, increments(load(pitch), sampleRate, want, 0xff, load(increment)));
}

} // namespace qz::fm::wide
