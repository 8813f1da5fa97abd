// QZ_OpEG_v1 with bad input: non-finite and huge controls, odd choices,
// broken sample rates, missing pins and buffers, controls that change
// without a status report.
#include "op_eg_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace op_eg;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

bool allFinite(const std::vector<float> &v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// Every control stream, one at a time, with every kind of bad value: the
// output stays finite, and once the control is sane again a new note
// sounds exactly as it should.
TEST(OpEgRobustness, NonFiniteAndHugeControlsKeepTheOutputFinite) {
    const int32_t controls[] = {kGateIn,  kRate1,  kRate2,  kRate3,       kRate4,    kLevel1,    kLevel2,
                                kLevel3,  kLevel4, kOutputLevel, kLeftDepth, kRightDepth};
    const float values[] = {kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, -50.0f};
    for (int32_t pin : controls) {
        for (float v : values) {
            SCOPED_TRACE("pin " + std::to_string(pin) + " value " + std::to_string(v));
            Eg eg;
            eg.openPlain();
            eg.host.setEnum(kKbdRateScale, 7);
            eg.host.setEnum(kRightCurve, 3);
            eg.host.setStream(pin, v);
            eg.host.sendMidi(kMidiIn, midi(0x90, 127, 1));
            eg.host.setStream(kGateIn, 1.0f);
            EXPECT_TRUE(allFinite(eg.render(200)));
            eg.host.setStream(kGateIn, 0.0f);
            EXPECT_TRUE(allFinite(eg.render(200)));
            eg.host.setEnum(kRightCurve, 0);
            eg.host.setStream(pin, pin == kGateIn ? 0.0f : (pin == kLeftDepth || pin == kRightDepth ? 0.0f : 9.9f));
            if (pin == kLevel4) eg.host.setStream(kLevel4, 0.0f);
            eg.host.sendMidi(kMidiIn, midi(0x90, 127, 1));
            EXPECT_EQ(eg.sustained(), 1.0f) << "a sane control again gives a sane note";
        }
    }
}

TEST(OpEgRobustness, OddChoicesKeepTheOutputFinite) {
    struct Case {
        const char *name;
        int32_t pin;
        int16_t value;
    };
    const Case cases[] = {
        {"BreakPointNegative", kBreakPoint, -5},        {"BreakPointPastTheKeys", kBreakPoint, 300},
        {"BreakPointLowest", kBreakPoint, -32768},      {"BreakPointHighest", kBreakPoint, 32767},
        {"KbdScaleMinusOne", kKbdRateScale, -1},        {"KbdScaleHuge", kKbdRateScale, 32767},
        {"LeftCurveUnknown", kLeftCurve, 9},            {"RightCurveNegative", kRightCurve, -1},
        {"RateScaleMinusOne", kEgRateScale, -1},        {"RateScaleHuge", kEgRateScale, 32767},
        {"VelocitySensitivityHuge", kVelocitySensitivity, 32767},
        {"AmSensitivityNegative", kAmSensitivity, -32768},
        {"OnOffOther", kOnOff, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eg eg;
        eg.openPlain();
        eg.host.setStream(kLeftDepth, 9.9f);
        eg.host.setStream(kRightDepth, 9.9f);
        eg.host.setEnum(kLeftCurve, 3);
        eg.host.setEnum(kRightCurve, 1);
        eg.host.setEnum(c.pin, c.value);
        eg.host.fill(kVelocityIn, 0.5f);
        eg.host.fill(kAmIn, 0.5f);
        for (uint32_t key : {0u, 1u, 60u, 127u}) {
            eg.host.sendMidi(kMidiIn, midi(0x90, key, 1));
            eg.host.setStream(kGateIn, 1.0f);
            EXPECT_TRUE(allFinite(eg.render(100))) << key;
            eg.host.setStream(kGateIn, 0.0f);
            EXPECT_TRUE(allFinite(eg.render(100))) << key;
        }
    }
}

// An unknown curve leaves its side unscaled.
TEST(OpEgRobustness, UnknownCurveLeavesItsSideAlone) {
    Eg eg;
    eg.openPlain();
    eg.host.setEnum(kKbdRateScale, 7);
    eg.host.setEnum(kLeftCurve, 4);
    eg.host.setStream(kLeftDepth, 9.9f);
    eg.host.sendMidi(kMidiIn, midi(0x90, 0, 1));
    EXPECT_EQ(eg.sustained(), 1.0f);
}

TEST(OpEgRobustness, BrokenSampleRates) {
    for (float rate : {0.0f, -44100.0f, kNaN, kInf, 1e30f}) {
        SCOPED_TRACE(std::to_string(rate));
        Eg eg(rate, 64);
        eg.openPlain();
        eg.host.setStream(kGateIn, 1.0f);
        EXPECT_TRUE(allFinite(eg.render(130)));
        eg.host.setStream(kGateIn, 0.0f);
        EXPECT_TRUE(allFinite(eg.render(130)));
    }
}

// Fewer pins than described: the module must touch neither the missing
// pins nor their variables, and events for them are dropped.
TEST(OpEgRobustness, FewerPinsThanDescribed) {
    for (int32_t count : {0, 1, 2, 3, 9, 12, 13, 19, 22, 23}) {
        SCOPED_TRACE("pin count " + std::to_string(count));
        Eg eg(44100.0f, 64, count);
        eg.host.open();
        if (count > kOnOff) eg.host.setEnum(kOnOff, 1);
        if (count > kGateIn) eg.host.setStream(kGateIn, 1.0f);
        for (int32_t pin = kRate1; pin < count; ++pin) {
            if (eg.host.pins[static_cast<size_t>(pin)].dataType == QZ_DT_STREAM && pin != kGateIn) {
                eg.host.setStream(pin, 9.9f);
            }
        }
        eg.host.sendMidi(kMidiIn, midi(0x90, 10, 1));
        eg.host.sendStatus(kEgOut, QZ_STATUS_CHANGED); // beyond the table for all these counts
        for (int i = 0; i < 3; ++i) eg.host.runBlock();
        if (count > kGateIn) eg.host.setStream(kGateIn, 0.0f);
        eg.host.runBlock();
        EXPECT_EQ(eg.host.statusLog.size(), 0u) << "no EG Out pin to report on";
    }
}

TEST(OpEgRobustness, MissingBuffers) {
    Eg eg;
    eg.openPlain();
    eg.host.useBuffer(kVelocityIn, nullptr);
    eg.host.useBuffer(kAmIn, nullptr);
    EXPECT_EQ(eg.sustained(), 1.0f) << "missing velocity and AM read as 0";
    eg.host.setEnum(kVelocitySensitivity, 7);
    EXPECT_EQ(eg.sustained(), 0.0f);

    // Without an output buffer the envelope still runs its course.
    Eg silent(44100.0f, 1024);
    silent.openPlain();
    silent.host.useBuffer(kEgOut, nullptr);
    silent.host.setStream(kGateIn, 1.0f);
    silent.host.runBlock();
    silent.host.setStream(kGateIn, 0.0f);
    silent.host.clearLogs();
    for (int i = 0; i < 4; ++i) silent.host.runBlock();
    EXPECT_GE(silent.host.sleepCount, 1) << "the release ended and the module went to sleep";
}

// The host owns the buffers and may hand over a slice longer than the block
// size it announced (or, having announced none, longer than 1024): every
// sample of it is processed, with the inputs read where the slice lies, and
// nothing is written past its end.
TEST(OpEgRobustness, SlicesLongerThanTheBlockAreProcessedWhole) {
    constexpr int32_t kSlice = 300, kGuard = 16;
    struct Case {
        const char *name;
        int32_t announced; // block size the host announced; 1024 is also what applies when it announces none
        int32_t offset;
    };
    for (const Case &c : {Case{"PastAnAnnouncedBlock", 64, 0}, Case{"FromAnOffset", 64, 40},
                          Case{"PastTheDefaultBlock", 1024, 900}}) {
        SCOPED_TRACE(c.name);
        const auto velocityAt = [](int32_t i) { return 0.25f + static_cast<float>(i % 97) / 128.0f; };
        const auto amAt = [](int32_t i) { return static_cast<float>(i % 31) / 64.0f - 0.2f; };

        // The reference: a block long enough to hold the slice.
        Eg ref(1000.0f, kSlice);
        ref.openPlain();
        ref.host.setEnum(kVelocitySensitivity, 7);
        ref.host.setEnum(kAmSensitivity, 5);
        for (int32_t i = 0; i < kSlice; ++i) {
            ref.host.buffer(kVelocityIn)[i] = velocityAt(i);
            ref.host.buffer(kAmIn)[i] = amAt(i);
        }
        ref.host.setStream(kGateIn, 1.0f);
        const std::vector<float> expected = ref.render(kSlice);

        Eg eg(1000.0f, c.announced);
        eg.openPlain();
        eg.host.setEnum(kVelocitySensitivity, 7);
        eg.host.setEnum(kAmSensitivity, 5);
        eg.host.setStream(kGateIn, 1.0f);
        const auto size = static_cast<size_t>(c.offset + kSlice + kGuard);
        std::vector<float> out(size, -7.0f), velocity(size, 0.0f), am(size, 0.0f);
        for (int32_t i = 0; i < kSlice; ++i) {
            velocity[static_cast<size_t>(c.offset + i)] = velocityAt(i);
            am[static_cast<size_t>(c.offset + i)] = amAt(i);
        }
        eg.host.useBuffer(kEgOut, out.data());
        eg.host.useBuffer(kVelocityIn, velocity.data());
        eg.host.useBuffer(kAmIn, am.data());
        eg.host.record->subProcess(eg.host.record->object, c.offset, kSlice);
        for (int32_t i = 0; i < kSlice; ++i) {
            ASSERT_EQ(out[static_cast<size_t>(c.offset + i)], expected[static_cast<size_t>(i)]) << "sample " << i;
        }
        for (int32_t i = 0; i < c.offset; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], -7.0f) << i;
        for (size_t i = size - kGuard; i < size; ++i) EXPECT_EQ(out[i], -7.0f) << i;
    }

    // Slices with nothing in them, or that start before the buffer, write
    // and report nothing.
    Eg eg(1000.0f, 64);
    eg.openPlain();
    eg.host.setStream(kGateIn, 1.0f);
    std::vector<float> out(64, -7.0f);
    eg.host.useBuffer(kEgOut, out.data());
    eg.host.clearLogs();
    eg.host.record->subProcess(eg.host.record->object, -5, 10);
    eg.host.record->subProcess(eg.host.record->object, 8, 0);
    eg.host.record->subProcess(eg.host.record->object, 8, -3);
    for (float x : out) EXPECT_EQ(x, -7.0f);
    EXPECT_TRUE(eg.host.statusLog.empty());
}

// A control is read when its own status changes, and also where another
// pin's action reads it: "EG Rate Scale" reads every level and rate again,
// every keyboard pin reads both depths again. Any other report leaves a
// sample that changed unreported alone.
TEST(OpEgRobustness, ControlsAreReadOnTheirReportAndWhereAnotherPinReadsThem) {
    struct Case {
        const char *name;
        int32_t pin;      // the control whose samples change without a report
        float unreported; // its new samples
        int32_t report;   // the pin whose report follows
        bool takenUp;     // whether that report reads the control
    };
    const Case cases[] = {
        {"Level1ByRateScale", kLevel1, 2.0f, kEgRateScale, true},
        {"Level4ByRateScale", kLevel4, 3.0f, kEgRateScale, true},
        {"Rate1ByRateScale", kRate1, 7.0f, kEgRateScale, true},
        {"Rate4ByRateScale", kRate4, 8.0f, kEgRateScale, true},
        {"OutputLevelNotByRateScale", kOutputLevel, 3.0f, kEgRateScale, false},
        {"LeftDepthNotByRateScale", kLeftDepth, 4.0f, kEgRateScale, false},
        {"LeftDepthByBreakPoint", kLeftDepth, 4.0f, kBreakPoint, true},
        {"LeftDepthByKbdRateScale", kLeftDepth, 4.0f, kKbdRateScale, true},
        {"LeftDepthByRightCurve", kLeftDepth, 4.0f, kRightCurve, true},
        {"RightDepthByLeftCurve", kRightDepth, 6.0f, kLeftCurve, true},
        {"RightDepthByLeftDepth", kRightDepth, 6.0f, kLeftDepth, true},
        {"Level1NotByBreakPoint", kLevel1, 2.0f, kBreakPoint, false},
        {"Rate2NotByOutputLevel", kRate2, 7.0f, kOutputLevel, false},
        {"Level3NotByVelocitySensitivity", kLevel3, 6.0f, kVelocitySensitivity, false},
        {"OutputLevelNotByOnOff", kOutputLevel, 3.0f, kOnOff, false},
    };
    // Both curves "+LIN" at full multiplier; a note at key 0 and one at key
    // 127 show both sides of the table.
    const auto play = [](Eg &eg) {
        std::vector<float> out;
        for (uint32_t key : {0u, 127u}) {
            eg.host.sendMidi(kMidiIn, midi(0x90, key, 1));
            eg.host.setStream(kGateIn, 1.0f);
            const std::vector<float> on = eg.render(64);
            eg.host.setStream(kGateIn, 0.0f);
            const std::vector<float> off = eg.render(64);
            out.insert(out.end(), on.begin(), on.end());
            out.insert(out.end(), off.begin(), off.end());
        }
        return out;
    };
    const auto setUp = [](Eg &eg) {
        eg.openPlain();
        eg.host.setStream(kRate1, 9.0f);
        eg.host.setStream(kLevel2, 7.0f);
        eg.host.setStream(kLevel3, 5.0f);
        eg.host.setEnum(kKbdRateScale, 7);
        eg.host.setEnum(kLeftCurve, 2);
        eg.host.setEnum(kRightCurve, 2);
        eg.host.setStream(kLeftDepth, 9.9f);
        eg.host.setStream(kRightDepth, 9.9f);
    };
    Eg plain;
    setUp(plain);
    const std::vector<float> unchanged = play(plain);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eg reported;
        setUp(reported);
        reported.host.setStream(c.pin, c.unreported);
        const std::vector<float> changed = play(reported);
        ASSERT_NE(changed, unchanged) << "the new setting must show in the output";

        Eg eg;
        setUp(eg);
        eg.host.fill(c.pin, c.unreported);
        eg.host.sendStatus(c.report, QZ_STATUS_CHANGED); // that pin keeps its own setting
        EXPECT_EQ(play(eg), c.takenUp ? changed : unchanged);
    }

    Eg gate;
    gate.openPlain();
    gate.host.fill(kGateIn, 1.0f);
    EXPECT_EQ(gate.render(64).back(), 0.0f) << "a gate sample without a report starts nothing";
}

// "EG Out" wired back into its own "AM In" or "Velocity In", so that both
// are one buffer: each sample reads what the block before left there, then
// writes its own. A twin instance fed a copy of the previous block's output
// must give the same samples through a whole note, at every stage end.
TEST(OpEgRobustness, OutputWiredBackToItsOwnInput) {
    struct Case {
        const char *name;
        int32_t input, sensitivity;
    };
    for (const Case c : {Case{"AM", kAmIn, kAmSensitivity}, Case{"velocity", kVelocityIn, kVelocitySensitivity}}) {
        SCOPED_TRACE(c.name);
        Eg self, twin;
        std::vector<float> twinInput(64, 0.0f);
        for (Eg *eg : {&self, &twin}) {
            if (eg == &self) eg->host.useBuffer(c.input, eg->host.buffer(kEgOut));
            else eg->host.useBuffer(c.input, twinInput.data());
            eg->host.open();
            eg->host.setEnum(kOnOff, 1);
            eg->host.setEnum(c.sensitivity, 5);
            eg->host.setStream(kOutputLevel, 9.9f);
            const float rates[4] = {9.0f, 8.0f, 8.5f, 8.0f}, levels[4] = {9.9f, 7.0f, 5.0f, 0.0f};
            for (int32_t k = 0; k < 4; ++k) {
                eg->host.setStream(kRate1 + k, rates[k]);
                eg->host.setStream(kLevel1 + k, levels[k]);
            }
        }
        std::vector<float> previous(64, 0.0f);
        for (int32_t block = 0; block < 8; ++block) {
            std::copy(previous.begin(), previous.end(), twinInput.begin());
            for (Eg *eg : {&self, &twin}) {
                eg->host.newBlock();
                if (block == 0) eg->host.setStream(kGateIn, 1.0f);
                if (block == 3) eg->host.setStream(kGateIn, 0.0f);
                eg->host.run(64);
            }
            for (int32_t i = 0; i < 64; ++i)
                ASSERT_EQ(self.host.buffer(kEgOut)[i], twin.host.buffer(kEgOut)[i]) << "block " << block << ", sample " << i;
            std::copy(self.host.buffer(kEgOut), self.host.buffer(kEgOut) + 64, previous.begin());
        }
    }
}

} // namespace
