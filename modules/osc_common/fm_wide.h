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

// Eight lanes as two halves of four floats: each half's four doubles fill
// one AVX register, so no value crosses between the halves of a 256-bit
// register on the way from a pitch to its increment and phase.
inline constexpr size_t kWidth = 8;
struct F {
    __m128 lo, hi;
};
struct M {
    __m128 lo, hi;
};

template <size_t B, size_t L> inline F pack(const std::array<float, L> &a) {
    return {_mm_setr_ps(a[B], a[B + 1], a[B + 2], a[B + 3]), _mm_setr_ps(a[B + 4], a[B + 5], a[B + 6], a[B + 7])};
}
inline F load(const float *p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
inline void store(float *p, F a) {
    _mm_storeu_ps(p, a.lo);
    _mm_storeu_ps(p + 4, a.hi);
}
inline F add(F a, F b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
inline M differs(F a, F b) { return {_mm_cmp_ps(a.lo, b.lo, _CMP_NEQ_UQ), _mm_cmp_ps(a.hi, b.hi, _CMP_NEQ_UQ)}; }
inline int bits(M m) { return _mm_movemask_ps(m.lo) | _mm_movemask_ps(m.hi) << 4; }
inline __m128 pick(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline F pick(M m, F a, F b) { return {pick(m.lo, a.lo, b.lo), pick(m.hi, a.hi, b.hi)}; }

// phase + increment, less a turn once at or above a turn (half degrees).
// a - 720 is exact from 720 up and negative below, so its own sign picks
// between the two: two additions and a blend on the chain from one sample
// to the next, no compare.
inline __m128 advance(__m128 phase, __m128 increment) {
    const __m128 a = _mm_add_ps(phase, increment);
    const __m128 less = _mm_sub_ps(a, _mm_set1_ps(fast::kHalfDegrees));
    return _mm_blendv_ps(less, a, less);
}
inline F advance(F phase, F increment) { return {advance(phase.lo, increment.lo), advance(phase.hi, increment.hi)}; }
// The same with the wrap behind a branch, for increments so small that it
// is rarely taken: then only the addition lies between one phase and the
// next.
inline __m128 advanceRarely(__m128 phase, __m128 increment) {
    const __m128 a = _mm_add_ps(phase, increment);
    const __m128 less = _mm_sub_ps(a, _mm_set1_ps(fast::kHalfDegrees));
    if (_mm_movemask_ps(less) == 0xf) return a; // every lane below a turn
    return _mm_blendv_ps(less, a, less);
}
inline F advanceRarely(F phase, F increment) {
    return {advanceRarely(phase.lo, increment.lo), advanceRarely(phase.hi, increment.hi)};
}

// The table index: the phase in half degrees, truncated.
inline void tableIndices(F phase, int32_t *k) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k), _mm_cvttps_epi32(phase.lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k + 4), _mm_cvttps_epi32(phase.hi));
}

// fast::allZero and fast::steadyValue, 32 samples at a time.
inline bool differsFrom(const float *p, int32_t count, float value) {
    const __m256 v = _mm256_set1_ps(value);
    int32_t n = 0;
    for (; n + 32 <= count; n += 32) {
        const __m256 a = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + n), v, _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(p + n + 8), v, _CMP_NEQ_UQ));
        const __m256 b = _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(p + n + 16), v, _CMP_NEQ_UQ),
                                      _mm256_cmp_ps(_mm256_loadu_ps(p + n + 24), v, _CMP_NEQ_UQ));
        const __m256 any = _mm256_or_ps(a, b);
        if (_mm256_testz_ps(any, any) == 0) return true;
    }
    return fast::differsFrom(p, n, count, value);
}
inline bool allZero(const float *p, int32_t count) { return !differsFrom(p, count, 0.0f); }
inline bool steadyValue(const float *p, int32_t count) { return !differsFrom(p, count, p[0]); }

// fast::exponents for four lanes, each in one fused step.
struct Exponents {
    __m256d scaled, t;
};
inline Exponents exponents(__m128 pitch) {
    namespace c = ::qz::fm::fast;
    const __m256d p = _mm256_cvtps_pd(pitch), ten = _mm256_set1_pd(c::kScaledTen);
    return {_mm256_fmsub_pd(p, ten, _mm256_set1_pd(c::kScaledFive)),
            _mm256_fmadd_pd(p, ten, _mm256_set1_pd(c::kRounder - c::kScaledFive))};
}

// fast::frequencies for four lanes.
inline int frequencies(Exponents e, __m128 &hz) {
    namespace c = ::qz::fm::fast;
    const __m256d scaled = e.scaled, t = e.t;
    const __m256d outOfRange = _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), scaled),
                                             _mm256_set1_pd(c::kMaxScaled), _CMP_NLE_UQ);
    const __m256d u = _mm256_sub_pd(scaled, _mm256_sub_pd(t, _mm256_set1_pd(c::kRounder)));
    // Two independent pairs and the square, then one fused step.
    const __m256d p01 = _mm256_fmadd_pd(_mm256_set1_pd(c::kD1), u, _mm256_set1_pd(1.0));
    const __m256d p23 = _mm256_fmadd_pd(_mm256_set1_pd(c::kD3), u, _mm256_set1_pd(c::kD2));
    const __m256d p = _mm256_fmadd_pd(_mm256_mul_pd(u, u), p23, p01);
    // k in the low 32 bits of t; the entry for k mod 1024 scaled by
    // 2^(k >> 10) on its exponent field.
    const __m256i k = _mm256_castpd_si256(t);
    alignas(32) int64_t j[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(j), _mm256_and_si256(k, _mm256_set1_epi64x(c::kPowerSteps - 1)));
    const __m256d entry = _mm256_setr_pd(c::kScaledPowers[j[0]], c::kScaledPowers[j[1]], c::kScaledPowers[j[2]],
                                         c::kScaledPowers[j[3]]);
    const __m256i power =
        _mm256_and_si256(_mm256_slli_epi64(k, 42), _mm256_set1_epi64x(static_cast<int64_t>(uint64_t{0xfff} << 52)));
    const __m256d powered = _mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(entry), power));
    const __m256d f = _mm256_mul_pd(powered, p);
    hz = _mm256_cvtpd_ps(f);
    const __m256i near = _mm256_sub_epi64(
        _mm256_and_si256(_mm256_add_epi64(_mm256_castpd_si256(f), _mm256_set1_epi64x(c::kNearBoundary)),
                         _mm256_set1_epi64x(c::kBoundarySpacing - 1)),
        _mm256_set1_epi64x(2 * c::kNearBoundary));
    return _mm256_movemask_pd(_mm256_or_pd(_mm256_castsi256_pd(near), outOfRange));
}

// Increments of four lanes, as fast::increments.
inline __m128 increments(__m128 pitch, float sampleRate, int want, int used, __m128 old) {
    __m128 hz;
    const int refer = frequencies(exponents(pitch), hz);
    return fast::incrementsOf(hz, pitch, sampleRate, want, refer, used, old);
}

// The float steps after eight lanes' frequencies, in half degrees, the
// rare lanes settled, as fast::incrementsOf. Shared with the AVX-512 loop.
inline __m256 incrementsOf(__m256 hz, __m256 pitch, float sampleRate, int want, int refer, int used, __m256 old) {
    const __m256 turn = _mm256_set1_ps(fast::kHalfDegrees);
    const __m256 samplesPerCycle = _mm256_div_ps(_mm256_set1_ps(sampleRate), hz);
    __m256 increment = _mm256_div_ps(turn, samplesPerCycle);
    const fast::RareLanes rare{want, refer,
                               _mm256_movemask_ps(_mm256_cmp_ps(samplesPerCycle, _mm256_setzero_ps(), _CMP_GT_OQ)),
                               _mm256_movemask_ps(_mm256_cmp_ps(increment, turn, _CMP_GE_OQ))};
    if (((rare.refer | ~rare.positive | rare.wide) & used) != 0) {
        alignas(32) float lanes[8], olds[8], pitches[8];
        _mm256_store_ps(lanes, increment);
        _mm256_store_ps(olds, old);
        _mm256_store_ps(pitches, pitch);
        fast::settleRare(lanes, olds, pitches, 8, sampleRate, rare);
        increment = _mm256_load_ps(lanes);
    }
    return increment;
}

// Increments of eight lanes of summed pitches, as fast::increments; a half
// without a lane in use is not worked. With both halves in use, their
// frequencies share one pair of divisions, which the divider works through
// no slower than one pair for four lanes.
inline F increments(F pitch, float sampleRate, int want, int used, F old) {
    if ((used & 0xf0) == 0) return {increments(pitch.lo, sampleRate, want, used, old.lo), old.hi};
    if ((used & 0x0f) == 0) return {old.lo, increments(pitch.hi, sampleRate, want >> 4, used >> 4, old.hi)};
    __m128 hzLo, hzHi;
    const int refer = frequencies(exponents(pitch.lo), hzLo) | frequencies(exponents(pitch.hi), hzHi) << 4;
    const __m256 increment = incrementsOf(_mm256_set_m128(hzHi, hzLo), _mm256_set_m128(pitch.hi, pitch.lo), sampleRate,
                                          want, refer, used, _mm256_set_m128(old.hi, old.lo));
    return {_mm256_castps256_ps128(increment), _mm256_extractf128_ps(increment, 1)};
}

// increments() from and to memory, for callers compiled without AVX (no
// vector crosses the call).
inline void increments(const float *pitch, float sampleRate, int want, float *increment) {
    store(increment, increments(load(pitch), sampleRate, want, 0xff, load(increment)));
}

} // namespace qz::fm::wide
