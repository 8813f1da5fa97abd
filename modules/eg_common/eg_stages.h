// eg_stages.h: the stage arithmetic both envelope generators share: how
// long a stage lasts for a rate, and the step that covers a stage.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace qz::eg {

inline constexpr float kLargest = std::numeric_limits<float>::max();

// A double rounded to a float as the hardware rounds it: past the largest
// float (by half a unit in its last place) the result is an infinity.
inline float roundToFloat(double v) {
    constexpr double kOverflow = 0x1.ffffffp127;
    if (v >= kOverflow) return std::numeric_limits<float>::infinity();
    if (v <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// The stage time factor c = 2^(r - 6.66666) for r = 9.9 - rate control, the
// power in double precision: 9.404 s at rate 0, 9.84 ms at rate 9.9.
inline float rateFactor(float r) { return roundToFloat(std::pow(2.0, static_cast<double>(r) - 6.66666)); }

// Samples as a stage count, truncated toward zero. Anything below one
// sample (also NaN from a broken sample rate) is a stage of 0 samples, and
// a count past 32 bits is the longest stage there is.
inline uint32_t stageSamples(float samples) {
    if (!(samples >= 1.0f)) return 0;
    if (samples >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(samples);
}

// The increment that covers `span` in `count` samples. The count divides
// as the unsigned number it is, so a stage longer than 2^31 samples still
// moves towards its target. A stage of 0 samples ends on its first sample:
// its step is then the largest float towards the target (the infinity of
// the plain division, kept finite), and 0 where there is nothing to cover.
inline float stepOver(float span, uint32_t count) {
    if (count == 0) return span > 0.0f ? kLargest : (span < 0.0f ? -kLargest : 0.0f);
    return span / static_cast<float>(count);
}

} // namespace qz::eg
