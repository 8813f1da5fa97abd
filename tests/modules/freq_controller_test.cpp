// QZ_FreqController_v1 through its built library.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

// Pin indices in the order the module describes them. kPinTotal is the count, 9, and also the
// first index out of range.
enum Pin : int32_t {
    kPitchIn,
    kRatioFixed,
    kCourseRatio,
    kCourseFixed,
    kFine,
    kDetune,
    kPModIn,
    kPmSensitivity,
    kPitchOut,
    kPinTotal
};

// The library is loaded on first use and shared by every test in this file.
const Plugin &plugin() {
    static Plugin p("QZ_FreqController_v1");
    return p;
}

// The defaults match the pins' default texts: ratio mode, ratio index 1 (x1), fixed index 2 (100
// Hz), detune index 7 (0) and sensitivity 0.
struct Settings {
    int16_t mode = 0, ratio = 1, fixed = 2, detune = 7, pm = 0;
    float fine = 0.0f;
};

// The pitch the formulas give for one sample.
float expectedPitch(const Settings &s, float pitchIn, float pmodIn) {
    // Fine is truncated toward zero to whole tenths, then divided by 100. For example, 5.0 gives
    // 50 / 10 / 100 = 0.05, added as x / 10 = 0.005 in ratio mode (FineHalfwayRatio: 0.5 + 0.005 =
    // 0.505) and as x * 0.3321928 in fixed mode.
    const double x = std::trunc(static_cast<double>(s.fine) * 10.0) / 10.0 / 100.0;
    // Index 7 is zero detune and each step adds 1/70, so index 14 adds 0.1 and index 0 subtracts
    // 0.1.
    const float detune = static_cast<float>(s.detune - 7) / 70.0f;
    if (s.mode == 1) {
        // In fixed mode the output is one of four bases chosen by "Course Fixed", plus detune and
        // fine. Pitch In and PMod In play no part.
        const float bases[4] = {-0.37813598f, -0.045943160f, 0.28624964f, 0.61844248f};
        return bases[s.fixed] + detune + static_cast<float>(x * 0.3321928);
    }
    // Index 0 gives -0.1 and each further index adds 0.1 from zero at index 1. For example, index
    // 3 gives 0.2, so 0.5 becomes 0.7 in RatioX3IsFour.
    const float ratio = s.ratio == 0 ? -0.1f : static_cast<float>(s.ratio - 1) * 0.1f;
    // Sensitivity 7 gives depth 1, so a PMod In of 1.0 adds 0.1 after the division by 10
    // (PmFullOctave: 0.5 to 0.6).
    const float depth = static_cast<float>(s.pm) / 7.0f;
    return pitchIn + ratio + detune + static_cast<float>(x / 10.0) + pmodIn * depth / 10.0f;
}

// Wraps a TestHost at 44100 Hz with the given block size and pin count.
struct Controller {
    TestHost host;
    explicit Controller(int32_t blockSize = 64, int32_t pinCount = -1) : host(plugin(), 44100.0f, blockSize, pinCount) {}

    // Writes every control at once: the choices as enumerations and "Fine" as a stream value.
    void apply(const Settings &s) {
        host.setEnum(kRatioFixed, s.mode);
        host.setEnum(kCourseRatio, s.ratio);
        host.setEnum(kCourseFixed, s.fixed);
        host.setEnum(kDetune, s.detune);
        host.setEnum(kPmSensitivity, s.pm);
        host.setStream(kFine, s.fine);
    }

    // Runs one block and returns its first output sample. With constant inputs that sample stands
    // for the whole block.
    float first() {
        host.runBlock();
        return host.buffer(kPitchOut)[0];
    }
};

TEST(FreqController, IdentityAndPins) {
    QzModuleProperties p{};
    ASSERT_EQ(plugin().getModuleProperties(0, &p), 1);
    EXPECT_STREQ(p.name, "QZ_FreqController_v1");
    EXPECT_STREQ(p.uniqueId, "QZ_FreqController_v1");
    EXPECT_EQ(std::string(p.about).rfind("This module developed by Orwin Malvane\n\n", 0), 0u);
    // The module offers no panel, so asking for the panel profile must return null.
    EXPECT_EQ(plugin().makeModule(0, QZ_PROFILE_PANEL, nullptr, nullptr), nullptr);

    struct Expected {
        const char *name;
        int32_t direction, dataType;
        const char *defaultText, *extra;
    };
    const Expected expected[kPinTotal] = {
        {"Pitch In", QZ_DIR_IN, QZ_DT_STREAM, "0", nullptr},
        {"Ratio/Fixed", QZ_DIR_IN, QZ_DT_ENUMERATION, "0", " Ratio, Fixed"},
        {"Course Ratio", QZ_DIR_IN, QZ_DT_ENUMERATION, "1", "x0.5,x1,x2,x3,x4,x5,x6"},
        {"Course Fixed", QZ_DIR_IN, QZ_DT_ENUMERATION, "2", " 1 Hz, 10 Hz, 100 Hz, 1 KHz"},
        {"Fine", QZ_DIR_IN, QZ_DT_STREAM, "0", "99,0,99,0"},
        {"Detune", QZ_DIR_IN, QZ_DT_ENUMERATION, "7", "-7,-6,-5,-4,-3,-2,-1,0,+1,+2,+3,+4,+5,+6,+7"},
        {"PMod In", QZ_DIR_IN, QZ_DT_STREAM, "0", nullptr},
        {"PM Sensitivity", QZ_DIR_IN, QZ_DT_ENUMERATION, "0", "0,1,2,3,4,5,6,7"},
        {"Pitch Out", QZ_DIR_OUT, QZ_DT_STREAM, nullptr, nullptr},
    };
    TestHost host(plugin());
    ASSERT_EQ(host.pins.size(), static_cast<size_t>(kPinTotal));
    for (int32_t i = 0; i < kPinTotal; ++i) {
        const QzPinDescription &d = host.pins[static_cast<size_t>(i)];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(d.name, e.name);
        EXPECT_EQ(d.direction, e.direction);
        EXPECT_EQ(d.dataType, e.dataType);
        EXPECT_EQ(d.flags, 0);
        EXPECT_NE(d.variable, nullptr);
        // A default text must be present exactly where one is expected, and the texts are compared
        // only when both are present.
        EXPECT_EQ(d.defaultValue == nullptr, e.defaultText == nullptr);
        if (e.defaultText != nullptr && d.defaultValue != nullptr) {
            EXPECT_STREQ(d.defaultValue, e.defaultText);
        }
        EXPECT_EQ(d.datatypeExtra == nullptr, e.extra == nullptr);
        if (e.extra != nullptr && d.datatypeExtra != nullptr) {
            EXPECT_STREQ(d.datatypeExtra, e.extra);
        }
    }
    QzPinDescription none{};
    // Indices just past either end of the pin list must answer 0 instead of describing a pin.
    EXPECT_EQ(host.dispatch(QZ_OP_GET_PIN_PROPERTIES, kPinTotal, 0, &none), 0);
    EXPECT_EQ(host.dispatch(QZ_OP_GET_PIN_PROPERTIES, -1, 0, &none), 0);
}

struct PitchCase {
    std::string name;
    Settings settings;
    float pitchIn, pmodIn;
    float figure; // a hand-worked pitch, or NaN where there is none
};
// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const PitchCase &c, std::ostream *os) { *os << c.name; }

class FreqControllerPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(FreqControllerPitch, FollowsTheFormula) {
    const PitchCase &c = GetParam();
    Controller fc;
    fc.host.open();
    fc.apply(c.settings);
    fc.host.fill(kPitchIn, c.pitchIn);
    fc.host.fill(kPModIn, c.pmodIn);
    fc.host.runBlock();
    const float want = expectedPitch(c.settings, c.pitchIn, c.pmodIn);
    // Every sample of the block must equal the formula exactly. The hand figure is then checked
    // against the formula only within 2e-7, since the figures are rounded by hand.
    for (int32_t i = 0; i < fc.host.blockSize; ++i) ASSERT_EQ(fc.host.buffer(kPitchOut)[i], want) << "sample " << i;
    if (!std::isnan(c.figure)) {
        EXPECT_NEAR(want, c.figure, 2e-7f);
    }
}

// The argument order is mode, ratio, fixed, fine, detune, pm, which differs from the field order
// in Settings, where fine comes last.
Settings make(int16_t mode, int16_t ratio, int16_t fixed, float fine, int16_t detune, int16_t pm) {
    Settings s;
    s.mode = mode, s.ratio = ratio, s.fixed = fixed, s.fine = fine, s.detune = detune, s.pm = pm;
    return s;
}

constexpr float kNoFigure = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, FreqControllerPitch,
    ::testing::Values(PitchCase{"Fixed1kHzIgnoresInputs", make(1, 1, 3, 0, 7, 7), 0.3f, 0.9f, 0.61844248f},
                      PitchCase{"Fixed1Hz", make(1, 1, 0, 0, 7, 0), 0.5f, 0, -0.37813598f},
                      PitchCase{"Fixed10HzDetunedDown", make(1, 1, 1, 0, 0, 0), 0, 0, -0.045943160f - 0.1f},
                      PitchCase{"Fixed100HzFine", make(1, 1, 2, 5.0f, 9, 0), 0, 0, kNoFigure},
                      PitchCase{"RatioHalf", make(0, 0, 2, 0, 7, 0), 0.5f, 0, 0.4f},
                      PitchCase{"RatioOne", make(0, 1, 2, 0, 7, 0), 0.5f, 0, 0.5f},
                      PitchCase{"RatioX3IsFour", make(0, 3, 2, 0, 7, 0), 0.5f, 0, 0.7f},
                      PitchCase{"RatioX6IsThirtyTwo", make(0, 6, 2, 0, 7, 0), 0.5f, 0, 1.0f},
                      PitchCase{"DetuneUpAnOctave", make(0, 1, 2, 0, 14, 0), 0.5f, 0, 0.6f},
                      PitchCase{"PmFullOctave", make(0, 1, 2, 0, 7, 7), 0.5f, 1.0f, 0.6f},
                      PitchCase{"PmOffIgnoresModulation", make(0, 1, 2, 0, 7, 0), 0.5f, 1.0f, 0.5f},
                      PitchCase{"PmPartial", make(0, 2, 2, 3.3f, 4, 3), 0.37f, -0.6f, kNoFigure},
                      PitchCase{"FineHalfwayRatio", make(0, 1, 2, 5.0f, 7, 0), 0.5f, 0, 0.505f},
                      PitchCase{"Defaults", Settings{}, 0, 0, 0.0f}),
    [](const auto &info) { return info.param.name; });

// "Fine" counts in whole tenths, truncated toward zero from its 32-bit
// value: each pair gives the same pitch.
TEST(FreqController, FineQuantisation) {
    struct Case {
        const char *name;
        float fine, actsAs;
    };
    // Each pair must act alike because of the float's own value. For example, 0.7f is slightly
    // below 0.7, so times 10 it is about 6.9999999, which truncates to 6, as 0.6 does. Likewise
    // 0.9f truncates to 8, 9.9f to 98, and -0.39f to -3.
    const Case cases[] = {{"PointThreeNine", 0.39f, 0.3f}, {"MinusPointThreeNine", -0.39f, -0.3f},
                          {"PointSeven", 0.7f, 0.6f},      {"TopOfRange", 9.9f, 9.8f},
                          {"Five", 5.0f, 5.0f},            {"PointNineFallsShortToo", 0.9f, 0.8f}};
    for (int16_t mode : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (mode == 1 ? " fixed" : " ratio"));
            Controller a, b;
            a.host.open();
            b.host.open();
            Settings s;
            s.mode = mode;
            s.fine = c.fine;
            a.apply(s);
            s.fine = c.actsAs;
            b.apply(s);
            EXPECT_EQ(a.first(), b.first());
            // The second call runs another block with the same settings, so this also checks that
            // the output holds from one block to the next.
            EXPECT_EQ(a.first(), expectedPitch(s, 0, 0));
        }
    }
    // 9.9 counts as 9.8: x = 0.098, a factor of 1.253 on a fixed frequency.
    Controller fc;
    fc.host.open();
    Settings s;
    s.mode = 1;
    fc.apply(s);
    const float plain = fc.first();
    fc.host.setStream(kFine, 9.9f);
    // A pitch difference d corresponds to a frequency factor of 2^(10 d). Here x = 0.098 gives d =
    // 0.098 * 0.3321928, about 0.03256, and 2^0.3256 is about 1.253.
    const double factor = std::pow(2.0, 10.0 * static_cast<double>(fc.first() - plain));
    EXPECT_NEAR(factor, 1.253, 5e-4);
}

TEST(FreqController, PitchAndModulationAreReadOnEverySample) {
    Controller fc;
    fc.host.open();
    Settings s = make(0, 2, 2, 1.2f, 10, 5);
    fc.apply(s);
    float *pitch = fc.host.buffer(kPitchIn);
    float *pmod = fc.host.buffer(kPModIn);
    for (int32_t i = 0; i < 64; ++i) {
        pitch[i] = 0.2f + static_cast<float>(i) * 0.01f;
        pmod[i] = std::sin(static_cast<float>(i));
    }
    // The inputs vary per sample, and the block is run as two slices of 10 and 54 samples. Every
    // output must match its own sample's inputs, so the second slice must start reading at offset
    // 10.
    fc.host.newBlock();
    fc.host.run(10);
    fc.host.run(54);
    for (int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(fc.host.buffer(kPitchOut)[i], expectedPitch(s, pitch[i], pmod[i])) << "sample " << i;
    }
}

// With nothing else in the sum the modulation term shows to the last bit:
// it is divided by 10, not multiplied by 0.1.
TEST(FreqController, ModulationTermAlone) {
    Controller fc;
    fc.host.open();
    // Sensitivity 3 with every other term zero leaves only PMod In * 3/7 / 10. With the input
    // ranging from -1 to 1, any regrouping of the product shows in the bits.
    const Settings s = make(0, 1, 2, 0, 7, 3);
    fc.apply(s);
    float *pmod = fc.host.buffer(kPModIn);
    for (int32_t i = 0; i < 64; ++i) pmod[i] = -1.0f + static_cast<float>(i) / 31.5f;
    fc.host.runBlock();
    for (int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(fc.host.buffer(kPitchOut)[i], pmod[i] * (3.0f / 7.0f) / 10.0f) << "sample " << i;
    }
}

// The loop's arithmetic to the bit: PitchIn + ratio + detune + fine +
// PModIn x depth / 10, summed left to right in 32-bit floats, the product
// divided by 10 (not multiplied by a precomputed depth / 10). The inputs are
// spread widely enough that a regrouped sum or a precomputed factor gives
// other bits on some of them, which the counts at the end confirm.
TEST(FreqController, LoopArithmeticToTheBit) {
    // Compares bit patterns, so a difference in the last bit or in the sign of zero fails where a
    // float comparison might not.
    const auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    constexpr int32_t kBlock = 1024;
    // A linear congruential generator with a fixed seed, so the inputs are the same on every run.
    // The top 24 bits of each state, divided by 2^24, give a value in [lo, hi).
    uint32_t seed = 12345u;
    const auto next = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    int regroupedDiffers = 0, factorDiffers = 0;
    // Eight depths times three settings, chosen to cover ratio indices 3, 0 and 6, negative and
    // top-of-range fine, and detune both down and up.
    for (int16_t pm = 0; pm <= 7; ++pm) {
        for (const Settings &s : {make(0, 3, 2, 3.7f, 9, pm), make(0, 0, 2, -6.3f, 2, pm), make(0, 6, 2, 9.9f, 14, pm)}) {
            Controller fc(kBlock);
            fc.host.open();
            fc.apply(s);
            float *pitch = fc.host.buffer(kPitchIn);
            float *pmod = fc.host.buffer(kPModIn);
            for (int32_t i = 0; i < kBlock; ++i) {
                pitch[i] = next(-0.6f, 1.6f);
                pmod[i] = next(-1.5f, 1.5f);
            }
            fc.host.runBlock();
            const float ratio = s.ratio == 0 ? -0.1f : static_cast<float>(s.ratio - 1) * 0.1f;
            const float detune = static_cast<float>(s.detune - 7) / 70.0f;
            // The fine term is worked out in double, including the extra division by 10 that ratio
            // mode applies, and is rounded to float once.
            const auto fine = static_cast<float>(std::trunc(static_cast<double>(s.fine) * 10.0) / 10.0 / 100.0 / 10.0);
            const float depth = static_cast<float>(s.pm) / 7.0f;
            for (int32_t i = 0; i < kBlock; ++i) {
                const float want = pitch[i] + ratio + detune + fine + pmod[i] * depth / 10.0f;
                ASSERT_EQ(bits(fc.host.buffer(kPitchOut)[i]), bits(want))
                    << "PM " << pm << " sample " << i << ": " << fc.host.buffer(kPitchOut)[i] << " for " << want;
                // These two counters track the alternatives the test must tell apart: a regrouped
                // sum, and a precomputed depth / 10 factor.
                regroupedDiffers += bits(pitch[i] + (ratio + detune + fine) + pmod[i] * depth / 10.0f) != bits(want);
                factorDiffers += bits(pitch[i] + ratio + detune + fine + pmod[i] * (depth / 10.0f)) != bits(want);
            }
        }
    }
    // If either count were zero, these inputs could not tell that variant from the real loop, and
    // the bit comparison above would prove nothing about it.
    EXPECT_GT(regroupedDiffers, 0);
    EXPECT_GT(factorDiffers, 0);
}

// The host owns the buffers: a host that never announces a block size (1024
// holds) may still hand over longer slices, and every sample of them is
// computed, at any offset, in both modes.
TEST(FreqController, SlicesLongerThanTheAnnouncedBlock) {
    constexpr int32_t kLong = 3000;
    for (const Settings &s : {make(0, 2, 2, 1.2f, 10, 5), make(1, 1, 3, 4.4f, 3, 7)}) {
        // The 3000 samples are split three ways: one whole slice, two halves, or 1 then 2999.
        // Output is prefilled with -7, so any sample left unwritten fails the comparison.
        for (const int32_t firstSlice : {kLong, 1500, 1}) {
            SCOPED_TRACE(std::string(s.mode == 1 ? "fixed" : "ratio") + ", first slice " + std::to_string(firstSlice));
            TestHost host(plugin(), 44100.0f, kLong);
            // Announces 1024 while the buffers hold 3000, so the slices below exceed the announced
            // block size.
            host.dispatch(QZ_OP_SET_BLOCK_SIZE, 0, 1024); // the module's own default
            host.open();
            host.setEnum(kRatioFixed, s.mode);
            host.setEnum(kCourseRatio, s.ratio);
            host.setEnum(kCourseFixed, s.fixed);
            host.setEnum(kDetune, s.detune);
            host.setEnum(kPmSensitivity, s.pm);
            host.setStream(kFine, s.fine);
            float *pitch = host.buffer(kPitchIn);
            float *pmod = host.buffer(kPModIn);
            float *out = host.buffer(kPitchOut);
            for (int32_t i = 0; i < kLong; ++i) {
                pitch[i] = 0.3f + static_cast<float>(i) * 1e-4f;
                pmod[i] = std::sin(static_cast<float>(i) * 0.01f);
                out[i] = -7.0f;
            }
            host.newBlock();
            host.run(firstSlice);
            if (firstSlice < kLong) host.run(kLong - firstSlice);
            for (int32_t i = 0; i < kLong; ++i) ASSERT_EQ(out[i], expectedPitch(s, pitch[i], pmod[i])) << "sample " << i;
        }
    }
}

TEST(FreqController, ModeSwitchRescalesFineAndComputesTheOtherBase) {
    Controller fc;
    fc.host.open();
    Settings s;
    s.fine = 4.4f;
    fc.apply(s);
    // In ratio mode the new fixed index is stored but not used. Switching to fixed mode below must
    // pick it up.
    fc.host.setEnum(kCourseFixed, 3); // ratio mode: not yet taken up
    s.fixed = 3;
    EXPECT_EQ(fc.first(), expectedPitch(s, 0, 0));
    fc.host.setEnum(kRatioFixed, 1);
    s.mode = 1;
    EXPECT_EQ(fc.first(), expectedPitch(s, 0, 0));
    // The same in reverse: ratio index 5 is stored during fixed mode and must take effect when the
    // mode returns to ratio.
    fc.host.setEnum(kCourseRatio, 5); // fixed mode: not yet taken up
    fc.host.setEnum(kRatioFixed, 0);
    s.mode = 0;
    s.ratio = 5;
    EXPECT_EQ(fc.first(), expectedPitch(s, 0, 0));
}

TEST(FreqController, ControlsChangeOnlyWithAStatusReport) {
    Controller fc;
    fc.host.open();
    Settings s;
    s.fine = 2.0f;
    fc.apply(s);
    // fill changes the buffer without a status report, so the output still follows the fine value
    // of 2.0.
    fc.host.fill(kFine, 7.0f);
    EXPECT_EQ(fc.first(), expectedPitch(s, 0, 0));
    // A mode change computes the fine offset again from "Fine" as it reads
    // at that moment.
    fc.host.setEnum(kRatioFixed, 1);
    s.mode = 1;
    s.fine = 7.0f;
    EXPECT_EQ(fc.first(), expectedPitch(s, 0, 0));
}

TEST(FreqController, UnknownChoicesKeepTheirBase) {
    Controller fc;
    fc.host.open();
    Settings s = make(1, 1, 1, 0, 7, 0);
    fc.apply(s);
    const float tenHz = fc.first();
    // Out-of-range fixed indices, negative or too large, leave the 10 Hz base in place. The same
    // holds below for ratio index -3, which keeps the x0.5 ratio.
    for (int16_t bad : {4, -1, 32767}) {
        fc.host.setEnum(kCourseFixed, bad);
        EXPECT_EQ(fc.first(), tenHz) << bad;
    }
    fc.host.setEnum(kRatioFixed, 0);
    fc.host.setEnum(kCourseRatio, 0);
    const float half = fc.first();
    fc.host.setEnum(kCourseRatio, -3);
    EXPECT_EQ(fc.first(), half);
}

TEST(FreqController, AlwaysStreamingNeverSleeps) {
    Controller fc(1024);
    fc.host.open();
    // Opening reports exactly one status: streaming on Pitch Out.
    ASSERT_EQ(fc.host.statusLog.size(), 1u);
    EXPECT_EQ(fc.host.statusLog[0].pin, kPitchOut);
    EXPECT_EQ(fc.host.statusLog[0].status, QZ_STATUS_STREAMING);
    struct Change {
        const char *name;
        int32_t pin;
        size_t reports;
    };
    // In fixed mode, changes to the mode, fixed index, fine and detune each report streaming once.
    // Sensitivity and ratio index, which fixed mode does not use, report nothing.
    const Change changes[] = {{"Mode", kRatioFixed, 1},  {"CourseFixedInFixedMode", kCourseFixed, 1},
                              {"Fine", kFine, 1},        {"Detune", kDetune, 1},
                              {"PmSensitivity", kPmSensitivity, 0}, {"CourseRatioInFixedMode", kCourseRatio, 0}};
    // Sets fixed mode without sending a status, so the loop below runs in fixed mode from the
    // first change.
    fc.host.writeEnum(kRatioFixed, 1);
    for (const Change &c : changes) {
        fc.host.clearLogs();
        // Advancing the clock by 17 each time means a report stamped with the current clock cannot
        // have come from an earlier change.
        fc.host.clock += 17;
        fc.host.sendStatus(c.pin, QZ_STATUS_CHANGED);
        ASSERT_EQ(fc.host.statusLog.size(), c.reports) << c.name;
        if (c.reports == 1) {
            EXPECT_EQ(fc.host.statusLog[0].status, QZ_STATUS_STREAMING) << c.name;
            EXPECT_EQ(fc.host.statusLog[0].clock, fc.host.clock) << c.name;
        }
    }
    fc.host.clearLogs();
    // Five blocks must run without sleeping and without any further status report.
    for (int i = 0; i < 5; ++i) fc.host.runBlock();
    EXPECT_EQ(fc.host.sleepCount, 0);
    EXPECT_TRUE(fc.host.statusLog.empty());
}

TEST(FreqController, BadInputStaysSafe) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // Covers NaN, both infinities and huge finite values of "Fine". The output must stay finite;
    // NaN must act as zero; and setting fine back to 0 must restore the plain pitch.
    for (float fine : {kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, 1e30f}) {
        SCOPED_TRACE(std::to_string(fine));
        for (int16_t mode : {0, 1}) {
            Controller fc;
            fc.host.open();
            fc.host.setEnum(kRatioFixed, mode);
            fc.host.setStream(kFine, fine);
            const float got = fc.first();
            EXPECT_TRUE(std::isfinite(got)) << got;
            if (std::isnan(fine)) {
                EXPECT_EQ(got, expectedPitch(make(mode, 1, 2, 0, 7, 0), 0, 0));
            }
            fc.host.setStream(kFine, 0.0f);
            EXPECT_EQ(fc.first(), expectedPitch(make(mode, 1, 2, 0, 7, 0), 0, 0));
        }
    }
    // Non-finite played pitches pass through sample by sample and poison nothing.
    Controller fc;
    fc.host.open();
    float *pitch = fc.host.buffer(kPitchIn);
    // A non-finite input affects only its own sample. Sample 0 stays NaN, while sample 3 comes out
    // as its plain 0.5.
    pitch[0] = kNaN, pitch[1] = kInf, pitch[2] = -kInf, pitch[3] = 0.5f;
    fc.host.runBlock();
    EXPECT_TRUE(std::isnan(fc.host.buffer(kPitchOut)[0]));
    EXPECT_EQ(fc.host.buffer(kPitchOut)[3], 0.5f);

    // Slices with a negative offset or no samples write nothing.
    std::vector<float> guard(80, -7.0f);
    fc.host.useBuffer(kPitchOut, guard.data());
    fc.host.record->subProcess(fc.host.record->object, -3, 10);
    fc.host.record->subProcess(fc.host.record->object, 10, 0);
    fc.host.record->subProcess(fc.host.record->object, 10, -5);
    for (size_t i = 0; i < guard.size(); ++i) EXPECT_EQ(guard[i], -7.0f) << i;

    // No output buffer, no inputs.
    fc.host.useBuffer(kPitchOut, nullptr);
    fc.host.runBlock();
    // With both input streams unconnected, they act as zero. Ratio x3 and full sensitivity then
    // give the formula with pitch 0 and modulation 0.
    Controller unwired;
    unwired.host.useBuffer(kPitchIn, nullptr);
    unwired.host.useBuffer(kPModIn, nullptr);
    unwired.host.open();
    unwired.apply(make(0, 3, 2, 0, 7, 7));
    EXPECT_EQ(unwired.first(), expectedPitch(make(0, 3, 2, 0, 7, 7), 0, 0));
}

TEST(FreqController, FewerPinsThanDescribed) {
    // Every count tried stops short of Pitch Out at index 8. Setting the pins that exist, sending
    // a change, running a block and running a zero-sample slice must therefore report no status at
    // all.
    for (int32_t count : {0, 1, 4, 5, 8}) {
        SCOPED_TRACE(count);
        Controller fc(64, count);
        fc.host.open();
        for (int32_t pin = 0; pin < count; ++pin) {
            if (fc.host.pins[static_cast<size_t>(pin)].dataType == QZ_DT_STREAM) {
                fc.host.setStream(pin, 1.0f);
            } else {
                fc.host.setEnum(pin, 1);
            }
        }
        fc.host.sendStatus(kPitchOut, QZ_STATUS_CHANGED);
        fc.host.runBlock();
        fc.host.run(0);
        EXPECT_TRUE(fc.host.statusLog.empty());
    }
}

} // namespace
