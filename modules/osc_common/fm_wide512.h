// fm_wide512.h: the loop's lanes eight at a time in one 256-bit register,
// with the doubles of the power of two in one 512-bit register, for the
// processors with AVX-512 (F and VL). fm_core.h reads this inside a region
// compiled for those instructions, and picks these loops at load time only
// where the processor and the system support them.
//
// The power of two is reduced to sixteenths of an octave instead of 1024ths:
// the sixteen table entries sit in two registers and are picked with one
// permute, with no index leaving the vector unit, at the price of a longer
// polynomial. Everything after the frequency is fast::increments' own
// float steps, so the guard below gives the bits of phaseIncrement as the
// other forms do.
#pragma once

#include <immintrin.h>

#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>

namespace qz::fm::wide512 {

inline constexpr size_t kWidth = 8;
struct F {
    __m256 v;
};
struct M {
    __mmask8 m;
};

template <size_t B, size_t L> inline F pack(const std::array<float, L> &a) {
    return {_mm256_setr_ps(a[B], a[B + 1], a[B + 2], a[B + 3], a[B + 4], a[B + 5], a[B + 6], a[B + 7])};
}
inline F load(const float *p) { return {_mm256_loadu_ps(p)}; }
// The value passes through an empty asm statement, so the compiler stores a
// register and not a copy of the variable it came from: a lane array that
// is copied out after the loop would otherwise be kept in memory all the
// loop long, and the phases would wait on a store and a load every sample.
inline void store(float *p, F a) {
    asm("" : "+x"(a.v));
    _mm256_storeu_ps(p, a.v);
}
inline F add(F a, F b) { return {_mm256_add_ps(a.v, b.v)}; }
inline M differs(F a, F b) { return {_mm256_cmp_ps_mask(a.v, b.v, _CMP_NEQ_UQ)}; }
inline int bits(M m) { return static_cast<int>(m.m); }
inline F pick(M m, F a, F b) { return {_mm256_mask_blend_ps(m.m, b.v, a.v)}; }

// phase + increment, less a turn once at or above a turn, as wide::advance.
inline F advance(F phase, F increment) {
    const __m256 a = _mm256_add_ps(phase.v, increment.v);
    const __m256 less = _mm256_sub_ps(a, _mm256_set1_ps(fast::kHalfDegrees));
    return {_mm256_blendv_ps(less, a, less)};
}
// The same with the wrap behind a branch, for increments so small that it
// is rarely taken: a lane below a turn leaves a - 720 negative, so all
// eight signs set means no wrap.
inline F advanceRarely(F phase, F increment) {
    const __m256 a = _mm256_add_ps(phase.v, increment.v);
    const __m256 less = _mm256_sub_ps(a, _mm256_set1_ps(fast::kHalfDegrees));
    if (_mm256_movemask_ps(less) == 0xff) return {a};
    return {_mm256_blendv_ps(less, a, less)};
}

// The table index: the phase in half degrees, truncated.
inline void tableIndices(F phase, int32_t *k) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(k), _mm256_cvttps_epi32(phase.v));
}

inline bool allZero(const float *p, int32_t count) { return wide::allZero(p, count); }
inline bool steadyValue(const float *p, int32_t count) { return wide::steadyValue(p, count); }

// The float frequencies of the summed pitches, and the lanes the fast way
// cannot vouch for (bit l for lane l), as fast::frequency decides them:
//
//   16 x = 160 p - 80 is formed exactly (160 p is exact in double), and
//   t = 160 p + (1.5 x 2^52 - 80) rounds the same exact value once to an
//   integer k, kept in the low bits of t; u = 16 x - k is exact (Sterbenz,
//   or k = 0), |u| <= 1/2 + 2^-43;
//   440 x 2^x = 2^(k >> 4) x [440 x 2^((k & 15)/16)] x 2^(u/16): the bracket
//   is one of sixteen doubles, picked by the low four bits of t itself; the
//   power goes into the exponent field; 2^(u/16) is its Taylor polynomial of
//   degree 6, evaluated in Estrin's order with fused steps.
//
// Error of f against the exact 440 x 2^x, relative: truncation
// (|u| ln2/16)^7 / 7! < 4.5e-16, evaluation (three fused steps round a
// value near 1, |kE1 u| < 0.022, the rest is far smaller) < 4.0e-16, the
// entry < 1.2e-16, the product < 1.2e-16: in all < 1.2e-15 < 2^-49, the
// bound the guard is built on (see fm_core.h): where f's dropped bits lie
// 2^13 units or more from a rounding boundary of the conversion, f and the
// reference convert alike.
//
// A pitch outside [-5.89, 6.89] (|x| beyond 63.9, NaN) is left to
// phaseIncrement, as fast::frequency leaves |x| > 64: the reduction above
// needs |k| <= 1024.
//
// Written once over the width: eight lanes in a 512-bit register of doubles,
// or, where only the low four lanes are in use (the four-operator
// oscillator), four in a 256-bit one at half the cost.
struct Eight {
    using Floats = __m256;
    using Doubles = __m512d;
    using Bits = __m512i;
    static Doubles widen(Floats a) { return _mm512_maskz_cvtps_pd(0xff, a); }
    static Floats narrow(Doubles a) { return _mm512_maskz_cvtpd_ps(0xff, a); }
    static Doubles all(double a) { return _mm512_set1_pd(a); }
    static Bits all(int64_t a) { return _mm512_set1_epi64(a); }
    static Doubles fma(Doubles a, Doubles b, Doubles c) { return _mm512_fmadd_pd(a, b, c); }
    static Doubles fms(Doubles a, Doubles b, Doubles c) { return _mm512_fmsub_pd(a, b, c); }
    static Doubles sub(Doubles a, Doubles b) { return _mm512_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    static Bits bits(Doubles a) { return _mm512_castpd_si512(a); }
    static Doubles doubles(Bits a) { return _mm512_castsi512_pd(a); }
    static Bits add(Bits a, Bits b) { return _mm512_add_epi64(a, b); }
    static Bits exponentOf(Bits k) {
        return _mm512_and_si512(_mm512_maskz_slli_epi64(0xff, k, 48), all(int64_t(uint64_t{0xfff} << 52)));
    }
    static Doubles entry(Bits k) {
        namespace c = ::qz::fm::fast;
        return _mm512_permutex2var_pd(_mm512_loadu_pd(c::kShortPowers), k, _mm512_loadu_pd(c::kShortPowers + 8));
    }
    static __mmask8 clear(Bits a, Bits mask) { return _mm512_testn_epi64_mask(a, mask); }
    static __mmask8 atLeast(Floats a, float b) { return _mm256_cmp_ps_mask(a, _mm256_set1_ps(b), _CMP_GE_OQ); }
    static __mmask8 atMost(Floats a, float b) { return _mm256_cmp_ps_mask(a, _mm256_set1_ps(b), _CMP_LE_OQ); }
};
struct Four {
    using Floats = __m128;
    using Doubles = __m256d;
    using Bits = __m256i;
    static Doubles widen(Floats a) { return _mm256_cvtps_pd(a); }
    static Floats narrow(Doubles a) { return _mm256_cvtpd_ps(a); }
    static Doubles all(double a) { return _mm256_set1_pd(a); }
    static Bits all(int64_t a) { return _mm256_set1_epi64x(a); }
    static Doubles fma(Doubles a, Doubles b, Doubles c) { return _mm256_fmadd_pd(a, b, c); }
    static Doubles fms(Doubles a, Doubles b, Doubles c) { return _mm256_fmsub_pd(a, b, c); }
    static Doubles sub(Doubles a, Doubles b) { return _mm256_sub_pd(a, b); }
    static Doubles mul(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static Bits bits(Doubles a) { return _mm256_castpd_si256(a); }
    static Doubles doubles(Bits a) { return _mm256_castsi256_pd(a); }
    static Bits add(Bits a, Bits b) { return _mm256_add_epi64(a, b); }
    static Bits exponentOf(Bits k) {
        return _mm256_and_si256(_mm256_slli_epi64(k, 48), all(int64_t(uint64_t{0xfff} << 52)));
    }
    // Eight entries to a permute at this width: bit 3 of k picks the half.
    static Doubles entry(Bits k) {
        namespace c = ::qz::fm::fast;
        const double *t = c::kShortPowers;
        const __m256d low = _mm256_permutex2var_pd(_mm256_loadu_pd(t), k, _mm256_loadu_pd(t + 4));
        const __m256d high = _mm256_permutex2var_pd(_mm256_loadu_pd(t + 8), k, _mm256_loadu_pd(t + 12));
        return _mm256_mask_blend_pd(_mm256_test_epi64_mask(k, _mm256_set1_epi64x(8)), low, high);
    }
    static __mmask8 clear(Bits a, Bits mask) { return _mm256_testn_epi64_mask(a, mask); }
    static __mmask8 atLeast(Floats a, float b) { return _mm_cmp_ps_mask(a, _mm_set1_ps(b), _CMP_GE_OQ); }
    static __mmask8 atMost(Floats a, float b) { return _mm_cmp_ps_mask(a, _mm_set1_ps(b), _CMP_LE_OQ); }
};

template <class W> inline __mmask8 frequencies(typename W::Floats pitch, typename W::Floats &hz) {
    namespace c = ::qz::fm::fast;
    const auto inRange = static_cast<__mmask8>(W::atLeast(pitch, -5.89f) & W::atMost(pitch, 6.89f));
    const auto p = W::widen(pitch);
    const double scale = 10.0 * c::kShortSteps, offset = 5.0 * c::kShortSteps;
    const auto scaled = W::fms(p, W::all(scale), W::all(offset));
    const auto t = W::fma(p, W::all(scale), W::all(c::kRounder - offset));
    const auto u = W::sub(scaled, W::sub(t, W::all(c::kRounder)));
    const auto u2 = W::mul(u, u), u4 = W::mul(u2, u2);
    const auto p01 = W::fma(W::all(c::kE1), u, W::all(1.0));
    const auto p23 = W::fma(W::all(c::kE3), u, W::all(c::kE2));
    const auto p45 = W::fma(W::all(c::kE5), u, W::all(c::kE4));
    const auto poly = W::fma(u4, W::fma(u2, W::all(c::kE6), p45), W::fma(u2, p23, p01));
    // The entry for k mod 16 (the permute reads the low four bits of each
    // lane), scaled by 2^(k >> 4) on its exponent field.
    const auto k = W::bits(t);
    const auto f = W::mul(W::doubles(W::add(W::bits(W::entry(k)), W::exponentOf(k))), poly);
    hz = W::narrow(f);
    // Near a boundary: the low 28 bits of f's bits + kNearBoundary below
    // 2 kNearBoundary, that is, their bits from 2 kNearBoundary up all clear.
    const __mmask8 near = W::clear(W::add(W::bits(f), W::all(c::kNearBoundary)),
                                   W::all((c::kBoundarySpacing - 1) & ~(2 * c::kNearBoundary - 1)));
    return static_cast<__mmask8>(near | static_cast<__mmask8>(~inRange));
}

// Increments of eight lanes of summed pitches, as fast::increments; with
// only the low four in use, four lanes' work.
inline F increments(F pitch, float sampleRate, int want, int used, F old) {
    if ((used & 0xf0) == 0) {
        __m128 hz;
        const int refer = frequencies<Four>(_mm256_castps256_ps128(pitch.v), hz);
        const __m128 fresh =
            fast::incrementsOf(hz, _mm256_castps256_ps128(pitch.v), sampleRate, want, refer, used,
                               _mm256_castps256_ps128(old.v));
        return {_mm256_insertf128_ps(old.v, fresh, 0)};
    }
    __m256 hz;
    const int refer = frequencies<Eight>(pitch.v, hz);
    return {wide::incrementsOf(hz, pitch.v, sampleRate, want, refer, used, old.v)};
}

// increments() from and to memory, for callers compiled without AVX-512.
inline void increments(const float *pitch, float sampleRate, int want, float *increment) {
    store(increment, increments(load(pitch), sampleRate, want, 0xff, load(increment)));
}

} // namespace qz::fm::wide512
