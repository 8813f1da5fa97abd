// The oscillators' phase increments, four operators at a time through the
// fast power of two, against the plain arithmetic kept in bench/reference
// (std::pow in double precision, the product with 440, the float steps), bit
// for bit. An increment that is off by one unit in its last place moves the
// phase by so little that the table index, and so the output, may not show
// it for thousands of samples: the increments themselves are compared here.
#include "../../bench/reference/fm_reference.h"
#include "../../modules/osc_common/fm_core.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fast = qz::fm::fast;
namespace reference = qz::fm::reference;

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float fromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// SplitMix64: the same numbers on every target.
uint64_t mix(uint64_t &state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Increments of `width` lanes at once: pitches in, increments out in half
// degrees, as the loops keep them; only the lanes of `want` count.
using LaneGroup = void (*)(const float *pitch, float rate, int want, float *increment);

void fourLanes(const float *pitch, float rate, int want, float *increment) {
    const fast::F4 in = fast::f4(pitch[0], pitch[1], pitch[2], pitch[3]);
    fast::store(increment, fast::increments(in, rate, want, 15, fast::f4(0.0f, 0.0f, 0.0f, 0.0f)));
}

// Compares `width` pitches at a time, every lane wanted and then every
// subset of lanes in turn, and each pitch through the scalar form the other
// targets use; answers the first mismatch as text, or an empty string.
std::string compare(std::vector<float> pitches, float rate, size_t width, LaneGroup group, const char *name) {
    while (pitches.size() % width != 0) pitches.push_back(0.5f);
    const int masks = (1 << width) - 1;
    for (size_t j = 0; j < 2 * pitches.size(); j += width) {
        const size_t i = j % pitches.size();
        const int want = j < pitches.size() ? masks : 1 + static_cast<int>(i / width % static_cast<size_t>(masks));
        float got[8] = {};
        group(&pitches[i], rate, want, got);
        for (size_t l = 0; l < width; ++l) {
            if ((want >> l & 1) == 0) continue;
            const float expected = reference::phaseIncrement(pitches[i + l], rate);
            const float scalar = fast::phaseIncrement(pitches[i + l], rate);
            if (bitsOf(got[l]) != bitsOf(2.0f * expected) || bitsOf(scalar) != bitsOf(expected)) {
                char text[220];
                std::snprintf(text, sizeof text,
                              "%s: pitch %.9g (0x%08x) at %g Hz: fast %.9g / 2, scalar %.9g, plain %.9g", name,
                              static_cast<double>(pitches[i + l]), bitsOf(pitches[i + l]), static_cast<double>(rate),
                              static_cast<double>(got[l]), static_cast<double>(scalar), static_cast<double>(expected));
                return text;
            }
        }
    }
    return {};
}

// Every form this processor runs: four lanes, and eight where it has them.
std::string compareAll(const std::vector<float> &pitches, float rate) {
    std::string found = compare(pitches, rate, 4, &fourLanes, "four lanes");
#if QZ_FM_WIDE
    using qz::fm::LoopSet;
    if (found.empty() && qz::fm::processorLoopSet() >= LoopSet::kAvx2)
        found = compare(pitches, rate, 8, &qz::fm::wide::increments, "eight lanes");
    if (found.empty() && qz::fm::processorLoopSet() >= LoopSet::kAvx512)
        found = compare(pitches, rate, 8, &qz::fm::wide512::increments, "eight lanes, AVX-512");
#endif
    return found;
}

const float kRates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f, 8000.0f, 192000.0f, 44100.5f};

// 10 p - 5 on and beside every multiple of 1/1024 (where the range reduction
// changes its table entry and power of two), over the whole range the fast
// path takes and a little past it, each with its four float neighbours.
TEST(IncrementExactness, OnAndBesideEveryBoundaryOfTheRangeReduction) {
    std::vector<float> pitches;
    for (int k = -67200; k <= 67200; ++k) {
        const auto p = static_cast<float>((static_cast<double>(k) / 1024.0 + 5.0) / 10.0);
        pitches.push_back(p);
        float up = p, down = p;
        for (int step = 0; step < 2; ++step) {
            pitches.push_back(up = std::nextafter(up, INFINITY));
            pitches.push_back(down = std::nextafter(down, -INFINITY));
        }
    }
    for (float rate : kRates) EXPECT_EQ(compareAll(pitches, rate), "");
}

// Random pitches over the musical range and beyond, and random bit patterns
// over the whole float range (NaN, infinities, denormals and huge values
// among them).
TEST(IncrementExactness, RandomPitchesAndBitPatterns) {
    uint64_t state = 20261212;
    std::vector<float> pitches;
    for (int n = 0; n < 400000; ++n) {
        const uint64_t r = mix(state);
        if (n % 4 == 3) pitches.push_back(fromBits(static_cast<uint32_t>(r)));
        else pitches.push_back(-7.0f + 15.0f * static_cast<float>(r >> 40) / static_cast<float>(1u << 24));
    }
    for (float rate : kRates) EXPECT_EQ(compareAll(pitches, rate), "");
}

// Every float pitch in the octaves around 440 Hz in steps of seven units in the last place
// dense enough to meet many float rounding boundaries of
// the frequency, where the guard hands the value to the plain arithmetic.
TEST(IncrementExactness, DenseSweepAroundTheMiddleOfTheKeyboard) {
    std::vector<float> pitches;
    for (uint32_t b = bitsOf(0.25f); b < bitsOf(1.2f); b += 7) pitches.push_back(fromBits(b));
    EXPECT_EQ(compareAll(pitches, 44100.0f), "");
}

const std::vector<float> kEdges = {
    0.0f, -0.0f, 0.5f, 1.1647f, 1.16475f, 1.2f, 2.0f, 6.9f, 7.0f, 7.1f, -5.9f, -6.0f, -6.1f, 1e-45f, -1e-45f,
    FLT_MIN, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, -NAN,
};

// The one float pitch of the whole range the fast path takes whose
// frequency the polynomial alone rounds to another float than std::pow does
// (found by trying every float from -5.9 to 6.9, with the long table's
// polynomial evaluated plainly and with fused steps, and with the short
// table's of the AVX-512 loops): only the guard gets it right.
const uint32_t kPolynomialAloneMissesThis = 0xb36c5f07u; // -5.50344588e-08

TEST(IncrementExactness, EdgesOfTheRangeAndValuesThatAreNoPitch) {
    std::vector<float> pitches = kEdges;
    pitches.push_back(fromBits(kPolynomialAloneMissesThis));
    while (pitches.size() % 4 != 0) pitches.push_back(0.5f);
    for (float rate : kRates) EXPECT_EQ(compareAll(pitches, rate), "");
    // Rates that leave no period: the plain arithmetic's answer all the same.
    for (float rate : {0.0f, -44100.0f, INFINITY, NAN, 1e-30f}) EXPECT_EQ(compareAll(pitches, rate), "") << rate;
    // A rate so small that 440 Hz advances by more than FLT_MAX / 2 degrees
    // a sample: twice that overflows, and the lane must still answer twice
    // the reduced increment.
    EXPECT_GT(reference::phaseIncrement(0.5f, 6.6e-34f), 0.0f);
    EXPECT_EQ(compareAll(pitches, 6.6e-34f), "");
}

// QZ_FM_LOOPS holds the oscillators to narrower loops than the processor
// runs, so that the tests that run once per set compare each with the plain
// loop; a set the processor lacks is never taken.
void setLoopsVariable(const char *value) {
#if defined(_WIN32)
    _putenv_s("QZ_FM_LOOPS", value);
#else
    if (value[0] == '\0') unsetenv("QZ_FM_LOOPS");
    else setenv("QZ_FM_LOOPS", value, 1);
#endif
}

TEST(IncrementExactness, TheLoopsVariableCapsTheLoopSet) {
    using qz::fm::LoopSet;
    const LoopSet widest = qz::fm::processorLoopSet();
    const struct {
        const char *value;
        LoopSet expected;
    } cases[] = {
        {"base", LoopSet::kBase},
        {"avx2", widest < LoopSet::kAvx2 ? widest : LoopSet::kAvx2},
        {"avx512", widest},
        {"", widest},
        {"anything else", widest},
    };
    for (const auto &c : cases) {
        setLoopsVariable(c.value);
        EXPECT_EQ(qz::fm::usableLoopSet(), c.expected) << c.value;
    }
    setLoopsVariable("");
}

} // namespace
