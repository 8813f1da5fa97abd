// fm_core.h: the operator engine shared by the six- and four-operator
// oscillators.
//
// Modulation acts on pitch: a modulator's output is added to its target's
// pitch (0.1 = one octave) one sample later. Each operator reads a 720-entry
// table at trunc(2 x phase in degrees), without interpolation, and turns its
// summed pitch into a phase increment only when that sum changes.
//
// The per-sample arithmetic is plain float adds, multiplies and compares in a
// fixed order, so a vectorised loop can reproduce it bit for bit.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../common/loop_set.h"
#include "fm_powers.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QZ_FM_SSE2 1
#else
#define QZ_FM_SSE2 0
#endif

// Eight-lane loops for AVX2 and FMA beside the four-lane ones, picked at
// load time: 64-bit x86 with GCC or Clang.
#if QZ_WIDE_LOOPS
#include <immintrin.h>
#define QZ_FM_WIDE 1
#else
#define QZ_FM_WIDE 0
#endif

namespace qz::fm {

inline constexpr int kTableSize = 720; // one entry per half degree
using WaveTable = std::array<float, kTableSize>;

// Entry for the angle `degrees`: the sine / 10 in double precision with the
// factor 0.017453292 (not full-precision pi/180), kept as a float.
inline float sineEntry(float degrees) {
    return static_cast<float>(std::sin(static_cast<double>(degrees) * 0.017453292) / 10.0);
}

// The angle is a float that grows by 0.5 per entry, as the tables were
// always built; its rounding is part of the values.
inline void buildSineTable(WaveTable &table) {
    float angle = 0.0f;
    for (float &entry : table) {
        entry = sineEntry(angle);
        angle += 0.5f;
    }
}

// The four-operator oscillator's shapes, built in one pass with the
// single-precision slope 0.002777 and triangle step 0.0055: the ramp and the
// saw stop short of the full swing, the triangle peaks at 0.0980003.
enum Wave : int16_t { kSine, kRamp, kSaw, kTriangle, kSquare, kWaveCount };

inline void buildWaveTables(std::array<WaveTable, kWaveCount> &tables) {
    float angle = 0.0f;
    float triangle = -1.0f;
    for (int i = 0; i < kTableSize; ++i) {
        const auto k = static_cast<size_t>(i);
        const float position = static_cast<float>(i);
        tables[kSine][k] = sineEntry(angle);
        tables[kRamp][k] = (position * 0.002777f - 1.0f) / 10.0f;
        tables[kSaw][k] = (1.0f - position * 0.002777f) / 10.0f;
        tables[kTriangle][k] = triangle / 10.0f;
        triangle = i <= 359 ? triangle + 0.0055f : triangle - 0.0055f;
        tables[kSquare][k] = i <= 359 ? 0.1f : -0.1f;
        angle += 0.5f;
    }
}

// Phase advance in degrees per sample for a summed pitch (pitch v stands for
// 440 x 2^(10v - 5) Hz). The result always lies in [0, 360): an operator at
// or above the sample rate advances by the increment reduced modulo 360,
// which samples the same phases, and a pitch or rate that gives no finite
// positive frequency holds the phase (increment 0). So the single wrap of
// the loop always keeps the table index within 0..719.
inline float phaseIncrement(float summedPitch, float sampleRate) {
    const double x = 10.0 * static_cast<double>(summedPitch) - 5.0;
    const double hz = std::pow(2.0, x) * 440.0;
    if (!(hz > 0.0) || !(hz <= static_cast<double>(FLT_MAX))) return 0.0f; // NaN, zero or beyond float
    const float frequency = static_cast<float>(hz);
    if (!(frequency > 0.0f)) return 0.0f;
    const float samplesPerCycle = sampleRate / frequency;
    if (!(samplesPerCycle > 0.0f)) return 0.0f; // rate zero, negative, NaN or underflowed
    float increment = 360.0f / samplesPerCycle;
    if (!std::isfinite(increment)) return 0.0f;
    if (increment >= 360.0f) increment = std::fmod(increment, 360.0f);
    return increment;
}

// ---- the fast increment ------------------------------------------------------
//
// phaseIncrement above is the definition: std::pow in double precision, the
// product with 440, the float conversion, then float steps. The loop gets
// the same bits cheaper, for all operators of a sample at once:
//
//   x = 10 p - 5 is formed exactly as above (the same two double operations);
//   440 x 2^x = 2^n x [440 x 2^(j/1024)] x 2^(u/1024), where k = 1024 x
//   rounded to an integer, n = floor(k / 1024), j = k mod 1024 and
//   u = 1024 x - k; the bracket comes from a table of 1024 doubles
//   (fm_powers.h), 2^(u/1024) from its Taylor polynomial of degree 3, and
//   2^n goes straight into the exponent bits. A long table and a short
//   polynomial: the next sample's increment may wait for this one, and each
//   degree is one more multiply on that chain.
//
// The reduction is exact: 1024 x is exact (a power of two), k is an integer
// (|1024 x| <= 65536 leaves the usual 1.5 x 2^52 rounding trick exact), and
// u = 1024 x - k is exact by Sterbenz's lemma or, near 0, because both are
// multiples of ulp(1024 x). |u| <= 1/2 under round-to-nearest, |u| < 1 under
// any rounding mode. (The vector forms round 10240 p - 5120 to k directly,
// which leaves |u| <= 1/2 + 2^-37: the bounds below hold all the same.)
//
// Error of the fast result hz_f against the exact 440 x 2^x, relative:
//   polynomial truncation (u ln2/1024)^4 / 4!  < 5.5e-16 (|u| <= 1/2),
//                                              < 8.8e-15 (|u| < 1)
//   evaluation: 1 + d1 u dominates, |d1 u| < 6.8e-4           < 4.0e-16
//   table entry (the nearest double)                          < 1.2e-16
//   entry x polynomial (x 2^n is exact)                       < 1.2e-16
//   total                                                     < 1.2e-15 < 2^-49
//                                     (any rounding mode:     < 9.5e-15 < 2^-46)
// The reference hz_r = pow(2, x) x 440 lies within 1 ulp (pow) + 1/2 ulp
// (the product) < 3.4e-16 of the same exact value: |hz_f - hz_r| < 2^-48 hz.
//
// Everything after hz depends only on the float conversion of hz: the
// checks, both float divisions and the fmod are the same operations on the
// same float on both paths. The guard therefore only has to make sure that
// float(hz_f) == float(hz_r). The conversion drops the low 29 of the
// double's 52 fraction bits, and it rounds where those read 0 (at a float:
// the boundaries of the directed modes) or 2^28 (halfway between two floats:
// those of rounding to nearest). The guard reads them modulo 2^28 as an
// integer: when they lie 2^13 or more from 0 either way, no boundary lies
// within 2^13 units in the last place of hz_f, which is at least 2^-40 hz_f
// (at the edge of a binade too, where both sides are looked at), so none
// lies between hz_f and hz_r, which are less than 2^-48 hz apart: both
// convert to the same float. The guard is 256 times wider than the error
// bound (64 times under any rounding mode) and fires for about one value in
// 2^14. For those, for |x| > 64 (below 2.4e-17 Hz or above 8.1e21 Hz) and
// for NaN the increment comes from phaseIncrement itself. The margin also
// covers a pow that is off by up to 2^-41.
namespace fast {

inline constexpr double kMaxExponent = 64.0;
inline constexpr double kRounder = 0x1.8p52; // adding it rounds to an integer, kept in the low bits
// The guard: the low 28 bits of hz_f + kNearBoundary below 2 kNearBoundary.
inline constexpr int64_t kNearBoundary = int64_t{1} << 13;
inline constexpr int64_t kBoundarySpacing = int64_t{1} << 28;
// 1024 x in range, and the factor and offset that form it from the pitch.
inline constexpr double kMaxScaled = kPowerSteps * kMaxExponent, kScaledTen = 10.0 * kPowerSteps,
                        kScaledFive = 5.0 * kPowerSteps;

// The float frequency of 440 x 2^x when the fast way is sure to give the
// bits of the reference; false when phaseIncrement must decide. The plain
// form of the paired one below, for targets without SSE2 (floor instead of
// the rounding trick, which extended precision would defeat).
inline bool frequency(double x, float &hz) {
    if (!(std::fabs(x) <= kMaxExponent)) return false;
    const double scaled = x * kPowerSteps;
    const double k = std::floor(scaled + 0.5);
    const double u = scaled - k;
    const double p = (1.0 + kD1 * u) + (u * u) * (kD2 + kD3 * u);
    const auto ki = static_cast<int32_t>(k);
    const double f = std::ldexp(kScaledPowers[static_cast<size_t>(ki & (kPowerSteps - 1))] * p, ki >> 10);
    uint64_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    if (((bits + kNearBoundary) & (kBoundarySpacing - 1)) < 2 * kNearBoundary) return false;
    hz = static_cast<float>(f);
    return true;
}

// The float steps of phaseIncrement after the conversion of hz, for a
// frequency that is a positive normal float (as the fast path's are).
inline float incrementOf(float hz, float sampleRate) {
    const float samplesPerCycle = sampleRate / hz;
    if (!(samplesPerCycle > 0.0f)) return 0.0f;
    float increment = 360.0f / samplesPerCycle;
    if (!(increment <= FLT_MAX)) return 0.0f;
    if (increment >= 360.0f) increment = std::fmod(increment, 360.0f);
    return increment;
}

// phaseIncrement through the fast way where it is sure, the plain way else.
inline float phaseIncrement(float summedPitch, float sampleRate) {
    const double x = 10.0 * static_cast<double>(summedPitch) - 5.0;
    float hz = 0.0f;
    if (!frequency(x, hz)) return qz::fm::phaseIncrement(summedPitch, sampleRate);
    return incrementOf(hz, sampleRate);
}

#if QZ_FM_SSE2
// Constants as aligned pairs and quadruples in memory: the loop reads them
// as operands instead of keeping twenty of them in registers.
struct alignas(16) Pair {
    double v[2];
};
struct alignas(16) Quad {
    float v[4];
};
struct alignas(16) Bits {
    int64_t v[2];
};
inline constexpr Pair kNoSign{{-0.0, -0.0}}, kMaxScaleds{{kMaxScaled, kMaxScaled}}, kRounders{{kRounder, kRounder}},
    kOnes{{1.0, 1.0}}, kD1s{{kD1, kD1}}, kD2s{{kD2, kD2}}, kD3s{{kD3, kD3}}, kScaledTens{{kScaledTen, kScaledTen}},
    kScaledFives{{kScaledFive, kScaledFive}}, kShiftedRounders{{kRounder - kScaledFive, kRounder - kScaledFive}};
inline constexpr Bits kExponentField{{int64_t(uint64_t{0xfff} << 52), int64_t(uint64_t{0xfff} << 52)}},
    kNearBoundaries{{kNearBoundary, kNearBoundary}}, kBoundaryBits{{kBoundarySpacing - 1, kBoundarySpacing - 1}},
    kBoundaryWindows{{2 * kNearBoundary, 2 * kNearBoundary}};
inline constexpr Quad kOneF{{1.0f, 1.0f, 1.0f, 1.0f}}, kFullTurn{{720.0f, 720.0f, 720.0f, 720.0f}};
inline __m128d load(const Pair &c) { return _mm_load_pd(c.v); }
inline __m128i load(const Bits &c) { return _mm_load_si128(reinterpret_cast<const __m128i *>(c.v)); }
inline __m128 load(const Quad &c) { return _mm_load_ps(c.v); }

// 1024 x for two lanes of summed pitch, and 1024 x rounded to an integer k,
// held in the low bits of t = k + 1.5 x 2^52. 10240 p is exact in double
// (24 bits times 3), so 10240 p - 5120 rounds once, to 1024 times the
// reference's 10 p - 5, and t = 10240 p + (1.5 x 2^52 - 5120) rounds the
// same exact value once to an integer without waiting for it: k lies
// within 1/2 + 2^-37 of 1024 x (|1024 x| <= 65536 in range).
struct Exponents {
    __m128d scaled, t;
};
inline Exponents exponents(__m128 pitch) {
    const __m128d p = _mm_mul_pd(_mm_cvtps_pd(pitch), load(kScaledTens));
    return {_mm_sub_pd(p, load(kScaledFives)), _mm_add_pd(p, load(kShiftedRounders))};
}

// frequency() for two lanes; bit l of the answer is set when lane l must be
// left to phaseIncrement. The frequencies land in the low two lanes. Lanes
// out of range are worked anyway (the table index is masked, so any bits
// are safe) and dropped.
//
// The chain to hz is kept short, since the next sample's increment may
// wait for it: k comes straight from the pitch, the entry is scaled by 2^n
// with an integer add on its exponent field, off the polynomial's path,
// and hz is the conversion of f itself, while the guard reads f's bits
// beside it. u = 1024 x - k is exact: by Sterbenz's lemma where
// |1024 x| >= 1/2, and k = 0 below.
inline int frequencies(Exponents e, __m128 &hz) {
    const __m128d scaled = e.scaled, t = e.t;
    // Not <= also holds for NaN.
    const __m128d outOfRange = _mm_cmpnle_pd(_mm_andnot_pd(load(kNoSign), scaled), load(kMaxScaleds));
    const __m128d u = _mm_sub_pd(scaled, _mm_sub_pd(t, load(kRounders)));
    const __m128d u2 = _mm_mul_pd(u, u);
    const __m128d p01 = _mm_add_pd(load(kOnes), _mm_mul_pd(load(kD1s), u));
    const __m128d p23 = _mm_add_pd(load(kD2s), _mm_mul_pd(load(kD3s), u));
    const __m128d p = _mm_add_pd(p01, _mm_mul_pd(u2, p23));
    // k sits in the low 32 bits of t, two's complement.
    const __m128i k = _mm_castpd_si128(t);
    const auto j0 = static_cast<size_t>(_mm_extract_epi16(k, 0) & (kPowerSteps - 1));
    const auto j1 = static_cast<size_t>(_mm_extract_epi16(k, 4) & (kPowerSteps - 1));
    const __m128d entry = _mm_loadh_pd(_mm_load_sd(&kScaledPowers[j0]), &kScaledPowers[j1]);
    // n = k >> 10 (bits 10.. of k, 12 bits two's complement) moved to the
    // exponent field and added there: entry x 2^n, exactly.
    const __m128i power = _mm_and_si128(_mm_slli_epi64(k, 42), load(kExponentField));
    const __m128d powered = _mm_castsi128_pd(_mm_add_epi64(_mm_castpd_si128(entry), power));
    const __m128d f = _mm_mul_pd(powered, p);
    hz = _mm_cvtpd_ps(f);
    // The guard's difference is negative, its sign bit set, where a
    // rounding boundary of the conversion lies near f.
    const __m128i near = _mm_sub_epi64(
        _mm_and_si128(_mm_add_epi64(_mm_castpd_si128(f), load(kNearBoundaries)), load(kBoundaryBits)),
        load(kBoundaryWindows));
    return _mm_movemask_pd(_mm_or_pd(_mm_castsi128_pd(near), outOfRange));
}
#endif

// The loops keep phases and increments in half degrees, the table's own
// unit, so that the table index is the phase truncated. Doubling is exact
// here: an increment is 0 or at least 360 / FLT_MAX, far above the
// subnormals, and a float below 360 doubles without overflow.
inline constexpr float kHalfDegrees = 720.0f; // one turn

// The lanes a vector of increments computed the fast way may not keep.
// A lane not in `want` (its pitch did not change) keeps its old increment;
// a wanted one takes phaseIncrement's answer when it is in `refer`, 0 when
// its period is not positive (`positive` clear), and the increment reduced
// modulo a turn when it is a full turn or more (`wide`): the rare cases,
// out of the loop's way, and off the chain from one sample's increment to
// the next phase. Increments in half degrees, as the loops keep them; an
// infinite one may stand for a finite increment of more than FLT_MAX / 2
// degrees, and takes phaseIncrement's answer too.
struct RareLanes {
    int want, refer, positive, wide;
};
#if defined(__GNUC__)
__attribute__((noinline, cold))
#endif
inline void settleRare(float *increment, const float *old, const float *pitch, size_t count, float sampleRate,
                       RareLanes r) {
    for (size_t l = 0; l < count; ++l) {
        const bool refer = (r.refer >> l & 1) != 0 || ((r.wide >> l & 1) != 0 && !(increment[l] <= FLT_MAX));
        if ((r.want >> l & 1) == 0) increment[l] = old[l];
        else if (refer) increment[l] = 2.0f * qz::fm::phaseIncrement(pitch[l], sampleRate);
        else if ((r.positive >> l & 1) == 0) increment[l] = 0.0f;
        else if ((r.wide >> l & 1) != 0) increment[l] = std::fmod(increment[l], kHalfDegrees);
    }
}

#if QZ_FM_SSE2
// The float steps of phaseIncrement after the conversion of hz, four lanes
// at once, in half degrees (720 / samplesPerCycle is exactly twice
// 360 / samplesPerCycle): the two divisions, then the rare lanes settled.
// `refer` holds the lanes whose hz the fast way could not vouch for.
inline __m128 incrementsOf(__m128 hz, __m128 pitch, float sampleRate, int want, int refer, int used, __m128 old) {
    const __m128 samplesPerCycle = _mm_div_ps(_mm_set1_ps(sampleRate), hz);
    __m128 increment = _mm_div_ps(load(kFullTurn), samplesPerCycle);
    const RareLanes rare{want, refer, _mm_movemask_ps(_mm_cmpgt_ps(samplesPerCycle, _mm_setzero_ps())),
                         _mm_movemask_ps(_mm_cmpge_ps(increment, load(kFullTurn)))};
    if (((rare.refer | ~rare.positive | rare.wide) & used) != 0) {
        alignas(16) float lanes[4], olds[4], pitches[4];
        _mm_store_ps(lanes, increment);
        _mm_store_ps(olds, old);
        _mm_store_ps(pitches, pitch);
        settleRare(lanes, olds, pitches, 4, sampleRate, rare);
        increment = _mm_load_ps(lanes);
    }
    return increment;
}

// Increments of four lanes of summed pitches in half degrees, for the lanes
// of `used`; the lanes not in `want` may answer anything (the caller keeps
// their old increments), except that a rare one answers its `old` increment.
inline __m128 increments(__m128 pitch, float sampleRate, int want, int used, __m128 old) {
    __m128 hzLow = load(kOneF), hzHigh = load(kOneF);
    int refer = 0;
    if ((used & 3) != 0) refer |= frequencies(exponents(pitch), hzLow);
    if ((used & 12) != 0) refer |= frequencies(exponents(_mm_movehl_ps(pitch, pitch)), hzHigh) << 2;
    return incrementsOf(_mm_movelh_ps(hzLow, hzHigh), pitch, sampleRate, want, refer, used, old);
}
#endif

// ---- four lanes of float, with SSE2 or plainly; the same bits either way ----

#if QZ_FM_SSE2
struct F4 {
    __m128 v;
};
struct M4 {
    __m128 v;
};
// From four scalars in registers (a vector load of four separate scalar
// stores would stall).
inline F4 f4(float a, float b, float c, float d) {
    const __m128 ab = _mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(b));
    const __m128 cd = _mm_unpacklo_ps(_mm_set_ss(c), _mm_set_ss(d));
    return {_mm_movelh_ps(ab, cd)};
}
inline F4 load(const float *p) { return {_mm_loadu_ps(p)}; }
inline void store(float *p, F4 a) { _mm_storeu_ps(p, a.v); }
inline F4 add(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline M4 differs(F4 a, F4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline int bits(M4 m) { return _mm_movemask_ps(m.v); }
inline F4 pick(M4 m, F4 a, F4 b) { return {_mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v))}; }
// phase + increment, less a turn once at or above a turn.
inline F4 advance(F4 phase, F4 increment) {
    const __m128 a = _mm_add_ps(phase.v, increment.v);
    const __m128 over = _mm_cmpge_ps(a, load(kFullTurn));
    return {_mm_or_ps(_mm_and_ps(over, _mm_sub_ps(a, load(kFullTurn))), _mm_andnot_ps(over, a))};
}
// The same with the wrap behind a branch, for increments so small that it
// is rarely taken: then only the addition lies between one phase and the
// next.
inline F4 advanceRarely(F4 phase, F4 increment) {
    const __m128 a = _mm_add_ps(phase.v, increment.v);
    const __m128 over = _mm_cmpge_ps(a, load(kFullTurn));
    if (_mm_movemask_ps(over) == 0) return {a};
    return advance(phase, increment);
}
// The table index: the phase in half degrees, truncated.
inline void tableIndices(F4 phase, int32_t *k) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(k), _mm_cvttps_epi32(phase.v));
}
inline F4 increments(F4 pitch, float sampleRate, int want, int used, F4 old) {
    return {increments(pitch.v, sampleRate, want, used, old.v)};
}
#else
struct F4 {
    float l[4];
};
struct M4 {
    bool l[4];
};
inline F4 f4(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F4 load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void store(float *p, F4 a) {
    for (size_t i = 0; i < 4; ++i) p[i] = a.l[i];
}
inline F4 add(F4 a, F4 b) { return {{a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3]}}; }
inline M4 differs(F4 a, F4 b) { return {{a.l[0] != b.l[0], a.l[1] != b.l[1], a.l[2] != b.l[2], a.l[3] != b.l[3]}}; }
inline int bits(M4 m) { return (m.l[0] ? 1 : 0) | (m.l[1] ? 2 : 0) | (m.l[2] ? 4 : 0) | (m.l[3] ? 8 : 0); }
inline F4 pick(M4 m, F4 a, F4 b) {
    F4 r;
    for (size_t i = 0; i < 4; ++i) r.l[i] = m.l[i] ? a.l[i] : b.l[i];
    return r;
}
inline F4 advance(F4 phase, F4 increment) {
    F4 r;
    for (size_t i = 0; i < 4; ++i) {
        const float a = phase.l[i] + increment.l[i];
        r.l[i] = a >= kHalfDegrees ? a - kHalfDegrees : a;
    }
    return r;
}
inline F4 advanceRarely(F4 phase, F4 increment) { return advance(phase, increment); }
inline void tableIndices(F4 phase, int32_t *k) {
    for (size_t i = 0; i < 4; ++i) k[i] = static_cast<int32_t>(phase.l[i]);
}
inline F4 increments(F4 pitch, float sampleRate, int want, int, F4 old) {
    F4 r = old;
    for (size_t i = 0; i < 4; ++i)
        if ((want >> i & 1) != 0) r.l[i] = 2.0f * phaseIncrement(pitch.l[i], sampleRate);
    return r;
}
#endif

// The names the loop (fm_loop.h) works with: four lanes.
inline constexpr size_t kWidth = 4;
using F = F4;
using M = M4;
template <size_t B, size_t L> inline F4 pack(const std::array<float, L> &a) {
    return f4(a[B], a[B + 1], a[B + 2], a[B + 3]);
}

// Whether p[n..count) holds a value other than `value` (NaN counts as
// other), one by one: the tail the vector scans leave.
inline bool differsFrom(const float *p, int32_t n, int32_t count, float value) {
    for (; n < count; ++n)
        if (!(p[n] == value)) return true;
    return false;
}

// True when every sample of p[0..count) is 0 (either sign). Looked at
// sixteen samples at a time, so a sounding envelope is told after the first.
inline bool allZero(const float *p, int32_t count) {
    int32_t n = 0;
#if QZ_FM_SSE2
    const __m128 zero = _mm_setzero_ps();
    for (; n + 16 <= count; n += 16) {
        const __m128 a = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + n), zero), _mm_cmpneq_ps(_mm_loadu_ps(p + n + 4), zero));
        const __m128 b =
            _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + n + 8), zero), _mm_cmpneq_ps(_mm_loadu_ps(p + n + 12), zero));
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) return false;
    }
#endif
    return !differsFrom(p, n, count, 0.0f);
}

// True when every sample of p[0..count) equals the first (NaN never does).
inline bool steadyValue(const float *p, int32_t count) {
    const float first = p[0];
    int32_t n = 0;
#if QZ_FM_SSE2
    const __m128 f = _mm_set1_ps(first);
    for (; n + 16 <= count; n += 16) {
        const __m128 a = _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + n), f), _mm_cmpneq_ps(_mm_loadu_ps(p + n + 4), f));
        const __m128 b =
            _mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(p + n + 8), f), _mm_cmpneq_ps(_mm_loadu_ps(p + n + 12), f));
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) return false;
    }
#endif
    return !differsFrom(p, n, count, first);
}

} // namespace fast

// A control value that is not finite counts as 0, so one bad sample on a
// level pin cannot turn every later output into NaN.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// Bit mask of operator numbers (1-based): ops(2, 3, 5).
template <class... Op> constexpr uint8_t ops(Op... op) {
    return static_cast<uint8_t>(((1u << (op - 1)) | ... | 0u));
}

// One routing row. modulators[m] is the mask of the operators whose outputs
// sum into operator m's modulation; carriers the mask summed into the
// output; feedback source and destination are operator numbers, 0 for none.
template <size_t N> struct Route {
    std::array<uint8_t, N> modulators{};
    uint8_t carriers = 0;
    uint8_t feedbackSource = 0;
    uint8_t feedbackDestination = 0;
};

// A feedback route on its own: the operator whose output is fed back and
// the operator whose modulation sum it becomes, operator numbers, 0 for none.
struct Feedback {
    uint8_t source = 0;
    uint8_t destination = 0;
};

// The state of N operators, arrays indexed by operator number - 1.
template <size_t N> struct Operators {
    std::array<float, N> envelope{};   // this sample's envelope input
    std::array<float, N> summed{};     // this sample's pitch input + modulation
    std::array<float, N> lastPitch{};  // summed pitch of the last increment
    std::array<float, N> phase{};      // degrees, in [0, 360)
    std::array<float, N> increment{};  // degrees per sample, in [0, 360)
    std::array<float, N> output{};     // table value x envelope
    std::array<float, N> modulation{}; // added to the pitch on the next sample

    void reset() { *this = Operators{}; }

    // A modulation sum that `route` neither assigns nor feeds back would
    // otherwise go on detuning its operator: clear it.
    void clearUnassigned(const Route<N> &route) {
        for (size_t i = 0; i < N; ++i) {
            if (route.modulators[i] == 0 && route.feedbackDestination != i + 1) modulation[i] = 0.0f;
        }
    }
};

// The buffers of one slice, already at its offset. A null input reads as 0,
// a null table leaves the operator's output at its previous value (its phase
// still advances), a null output is not written.
template <size_t N> struct Slice {
    std::array<const float *, N> pitch{};
    std::array<const float *, N> envelope{};
    std::array<const float *, N> table{};
    float *out = nullptr;
    int32_t count = 0;

    // Samples [from, from + length) of this slice.
    Slice part(int32_t from, int32_t length) const {
        Slice p = *this;
        const auto at = [from](auto *q) { return q != nullptr ? q + from : nullptr; };
        for (size_t i = 0; i < N; ++i) {
            p.pitch[i] = at(pitch[i]);
            p.envelope[i] = at(envelope[i]);
        }
        p.out = at(out);
        p.count = length;
        return p;
    }
};

// What a missing input reads and a missing output is written to, a run of
// samples at a time, so that the loops never ask whether a buffer is there.
inline constexpr int32_t kStandInLength = 64;
alignas(64) inline constexpr float kSilence[kStandInLength] = {};

struct Levels {
    float sampleRate = 44100.0f;
    float feedbackFactor = 0.0f;
    float outputFactor = 0.0f;
};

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

template <size_t N>
using RenderFn = bool (*)(Operators<N> &, const Slice<N> &, const Levels &);
template <size_t N>
using RenderWithFeedbackFn = bool (*)(Operators<N> &, const Slice<N> &, const Levels &, Feedback);

} // namespace qz::fm

// The loop with four lanes: SSE2, or plain floats where there is no SSE2.
#define QZ_FM_LOOP_NAMESPACE baseline
#define QZ_FM_LOOP_LANES fast
#include "fm_loop.h"
#undef QZ_FM_LOOP_NAMESPACE
#undef QZ_FM_LOOP_LANES

// The loop with eight lanes, compiled for AVX2 and FMA, on 64-bit x86 with
// GCC or Clang; and again for AVX-512, whose eight lanes share one register
// and whose power of two works all eight doubles at once. Everything in
// these regions is ours and lives in namespaces of their own, so the linker
// never takes one of their functions for a baseline one.
#if QZ_FM_WIDE
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#include "fm_wide.h"
#define QZ_FM_LOOP_NAMESPACE widened
#define QZ_FM_LOOP_LANES wide
#include "fm_loop.h"
#undef QZ_FM_LOOP_NAMESPACE
#undef QZ_FM_LOOP_LANES
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,fma,avx512f,avx512vl"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,fma,avx512f,avx512vl")
#endif
#include "fm_wide512.h"
#define QZ_FM_LOOP_NAMESPACE widened512
#define QZ_FM_LOOP_LANES wide512
#include "fm_loop.h"
#undef QZ_FM_LOOP_NAMESPACE
#undef QZ_FM_LOOP_LANES
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace qz::fm {

// Which loops run: the widest the processor runs, or at most those
// QZ_FM_LOOPS asks for.
using qz::kLoopSet;
using qz::LoopSet;
using qz::processorLoopSet;
using qz::usableLoopSet;

// A loop for each routing row, for every set of loops there is;
// renderers[row] answers the one this processor runs.
template <class Fn, size_t Count> struct Renderers {
    std::array<Fn, Count> baseline;
#if QZ_FM_WIDE
    std::array<Fn, Count> widened;
    std::array<Fn, Count> widened512;
    Fn operator[](size_t row) const {
        switch (kLoopSet) {
        case LoopSet::kAvx512: return widened512[row];
        case LoopSet::kAvx2: return widened[row];
        case LoopSet::kBase: break;
        }
        return baseline[row];
    }
#else
    Fn operator[](size_t row) const { return baseline[row]; }
#endif
};

template <size_t N, size_t Count, std::array<Route<N>, Count> Rows>
constexpr Renderers<RenderFn<N>, Count> makeRenderers() {
#if QZ_FM_WIDE
    return {baseline::makeRenderers<N, Count, Rows>(), widened::makeRenderers<N, Count, Rows>(),
            widened512::makeRenderers<N, Count, Rows>()};
#else
    return {baseline::makeRenderers<N, Count, Rows>()};
#endif
}

template <size_t N, size_t Count, std::array<Route<N>, Count> Rows, bool OwnFeedback = false>
constexpr Renderers<RenderWithFeedbackFn<N>, Count> makeRenderersWithFeedback() {
#if QZ_FM_WIDE
    return {baseline::makeRenderersWithFeedback<N, Count, Rows, OwnFeedback>(),
            widened::makeRenderersWithFeedback<N, Count, Rows, OwnFeedback>(),
            widened512::makeRenderersWithFeedback<N, Count, Rows, OwnFeedback>()};
#else
    return {baseline::makeRenderersWithFeedback<N, Count, Rows, OwnFeedback>()};
#endif
}

} // namespace qz::fm

// The loops the modules run: those above, or in the test build that compares
// them with the plain loop (QZ_FM_REFERENCE_LOOP), that one.
#if defined(QZ_FM_REFERENCE_LOOP) && QZ_FM_REFERENCE_LOOP
#include "fm_plain.h"
namespace qz::fm {
namespace loops = plain;
} // namespace qz::fm
#else
namespace qz::fm::loops {
using qz::fm::makeRenderers;
using qz::fm::makeRenderersWithFeedback;
} // namespace qz::fm::loops
#endif
