// A host may leave an oscillator's pitch or envelope input, or its output,
// without a buffer. The fast loop then runs on stand-ins (zeros in, scratch
// out) a run of samples at a time; the plain loop of bench/reference asks
// about every buffer on every sample. Both must give the same output bits
// and the same silence answers, also over slices longer than one run.
#include "../../bench/reference/fm_reference.h"
#include "../../modules/osc_common/fm_core.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace fm = qz::fm;
using fm::ops;

constexpr fm::Route<6> kStack{{ops(2), 0, ops(4), ops(5), ops(6), 0}, ops(1, 3), 6, 6};
constexpr fm::Route<6> kCarriers{{0, 0, 0, 0, 0, 0}, ops(1, 2, 3, 4, 5, 6), 6, 6};

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Which buffers a case leaves out: bit i of pitch or envelope for operator
// i + 1; the output every `outEvery`-th slice (0: never).
struct Missing {
    const char *what;
    unsigned pitch, envelope;
    int outEvery;
};

const Missing kCases[] = {
    {"every buffer there", 0, 0, 0},
    {"one modulator's pitch", ops(2), 0, 0},
    {"a carrier's envelope", 0, ops(1), 0},
    {"a modulator's envelope", 0, ops(4), 0},
    {"every pitch", 0x3f, 0, 0},
    {"every envelope", 0, 0x3f, 0},
    {"the output now and then", 0, 0, 2},
    {"all of it", ops(1, 5), ops(3, 6), 3},
};

// Slices shorter than, as long as and longer than a run of stand-ins.
const int32_t kLengths[] = {1, 63, 64, 65, 200, 1000, 3};

template <fm::Route<6> R> void compare(fm::RenderFn<6> fast, const char *width) {
    fm::WaveTable sine{};
    fm::buildSineTable(sine);
    for (const Missing &c : kCases) {
        std::vector<float> pitch[6], envelope[6];
        for (size_t i = 0; i < 6; ++i) {
            pitch[i].resize(1000);
            envelope[i].resize(1000);
            for (size_t n = 0; n < 1000; ++n) {
                pitch[i][n] = 0.4f + 0.03f * static_cast<float>(i) + 2e-5f * static_cast<float>(n);
                envelope[i][n] = i % 2 == 0 ? 0.8f : 1.0f - 0.001f * static_cast<float>(n);
            }
        }
        fm::Operators<6> a{}, b{};
        fm::Levels levels;
        levels.feedbackFactor = 3.0f / 0.8f;
        levels.outputFactor = 0.99f;
        int slice = 0;
        for (int32_t length : kLengths) {
            std::vector<float> outA(1000, 7.0f), outB(1000, 7.0f);
            fm::Slice<6> io;
            for (size_t i = 0; i < 6; ++i) {
                io.pitch[i] = (c.pitch >> i & 1) != 0 ? nullptr : pitch[i].data();
                io.envelope[i] = (c.envelope >> i & 1) != 0 ? nullptr : envelope[i].data();
                io.table[i] = sine.data();
            }
            const bool noOut = c.outEvery != 0 && slice % c.outEvery == 0;
            io.count = length;
            io.out = noOut ? nullptr : outA.data();
            const bool silentA = fast(a, io, levels);
            io.out = noOut ? nullptr : outB.data();
            const bool silentB = fm::reference::render<6, R>(b, io, levels);
            const std::string where = std::string(width) + ", " + c.what + ", slice " + std::to_string(slice);
            ASSERT_EQ(silentA, silentB) << where;
            for (size_t n = 0; n < outA.size(); ++n)
                ASSERT_EQ(bitsOf(outA[n]), bitsOf(outB[n])) << where << ", sample " << n;
            ++slice;
        }
    }
}

TEST(OscillatorMissingBuffers, ReadAsZerosAndLeaveTheOutputAlone) {
    compare<kStack>(&fm::baseline::render<6, kStack>, "four lanes");
    compare<kCarriers>(&fm::baseline::render<6, kCarriers>, "four lanes");
#if QZ_FM_WIDE
    if (fm::processorLoopSet() >= fm::LoopSet::kAvx2) {
        compare<kStack>(&fm::widened::render<6, kStack>, "eight lanes");
        compare<kCarriers>(&fm::widened::render<6, kCarriers>, "eight lanes");
    }
    if (fm::processorLoopSet() >= fm::LoopSet::kAvx512) {
        compare<kStack>(&fm::widened512::render<6, kStack>, "eight lanes, AVX-512");
        compare<kCarriers>(&fm::widened512::render<6, kCarriers>, "eight lanes, AVX-512");
    }
#endif
}

} // namespace
