// QZ_OSC6_v1 through its built library: identity, pins, the sine, levels,
// going quiet and waking, and bad input.
#include "fm_reference.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

constexpr int32_t kAlgorithm = 0, kFeedback = 13, kOutputLevel = 14, kAudioOut = 15;
constexpr int32_t pitchPin(int op) { return 2 * op - 1; } // operator 1..6
constexpr int32_t egPin(int op) { return 2 * op; }

const Plugin &plugin() {
    static Plugin p("QZ_OSC6_v1");
    return p;
}

// Algorithm 32 with operator 1 alone: a plain carrier.
void singleCarrier(TestHost &host, float pitch, float outputLevel = 9.9f) {
    // Algorithm 32 leaves every operator unmodulated, so operator 1, with the only envelope set
    // here, is a bare carrier; the default output level of 9.9 gives the output factor 9.9 / 10 =
    // 0.99 used throughout.
    host.writeEnum(kAlgorithm, 32);
    host.fill(pitchPin(1), pitch);
    host.fill(egPin(1), 1.0f);
    host.fill(kOutputLevel, outputLevel);
}

TEST(Osc6, Identity) {
    const QzModuleProperties p = plugin().properties();
    EXPECT_STREQ(p.name, "QZ_OSC6_v1");
    EXPECT_STREQ(p.uniqueId, "QZ_OSC6_v1");
    EXPECT_STREQ(p.about, "This module developed by Orwin Malvane\n\norwin.malvane@qzfm.dev");
    // Asking for a module under the panel profile must yield no module at all.
    EXPECT_EQ(plugin().makeModule(0, QZ_PROFILE_PANEL, nullptr, nullptr), nullptr);
}

TEST(Osc6, PinTable) {
    struct Expected {
        const char *name;
        int32_t direction, dataType;
        const char *defaultText, *extra;
    };
    // Pin 0 is the algorithm enumeration, defaulting to "1" and limited to the range 1..32 that
    // the routing tests use.
    std::vector<Expected> expected{{"Algorithm", QZ_DIR_IN, QZ_DT_ENUMERATION, "1", "range 1,32"}};
    static const char *const names[] = {"Pitch 1 In", "EG 1 In", "Pitch 2 In", "EG 2 In", "Pitch 3 In", "EG 3 In",
                                        "Pitch 4 In", "EG 4 In", "Pitch 5 In", "EG 5 In", "Pitch 6 In", "EG 6 In"};
    // The twelve operator inputs alternate pitch and EG, the same order pitchPin and egPin
    // compute, each a stream with default "0" and no extra text.
    for (const char *n : names) expected.push_back({n, QZ_DIR_IN, QZ_DT_STREAM, "0", nullptr});
    expected.push_back({"Feedback Level", QZ_DIR_IN, QZ_DT_STREAM, "0", "7,0,7,0"});
    expected.push_back({"Output Level", QZ_DIR_IN, QZ_DT_STREAM, "0", "99,0,99,0"});
    // The output is pin 15 and carries neither a default nor extra text, which the null checks
    // below require.
    expected.push_back({"Audio Out", QZ_DIR_OUT, QZ_DT_STREAM, nullptr, nullptr});

    TestHost host(plugin());
    // Sixteen pins in all; a description past the table would make the indexed comparison below
    // run off the expected list.
    ASSERT_EQ(host.pins.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const QzPinDescription &d = host.pins[i];
        const Expected &e = expected[i];
        SCOPED_TRACE("pin " + std::to_string(i) + " " + e.name);
        EXPECT_STREQ(d.name, e.name);
        EXPECT_EQ(d.direction, e.direction);
        EXPECT_EQ(d.dataType, e.dataType);
        // A null expectation demands a null pointer, not an empty string.
        if (e.defaultText == nullptr) EXPECT_EQ(d.defaultValue, nullptr);
        else EXPECT_STREQ(d.defaultValue, e.defaultText);
        if (e.extra == nullptr) EXPECT_EQ(d.datatypeExtra, nullptr);
        else EXPECT_STREQ(d.datatypeExtra, e.extra);
        EXPECT_EQ(d.flags, 0);
        EXPECT_NE(d.variable, nullptr);
    }
    // Indices outside 0..15 must return 0 and leave the description untouched; it starts
    // value-initialized, so a null name proves nothing was written.
    for (int32_t index : {-1, 16, 1000}) {
        QzPinDescription none{};
        EXPECT_EQ(host.dispatch(QZ_OP_GET_PIN_PROPERTIES, index, 0, &none), 0) << index;
        EXPECT_EQ(none.name, nullptr);
    }
}

TEST(Osc6, TableFigures) {
    const std::vector<float> t = fmref::sineTable();
    EXPECT_EQ(t[0], 0.0f);
    // Index 180 holds the peak 0.1 and 540 its negative, which fits the indexing in the sine test
    // below: two table entries per degree of phase.
    EXPECT_EQ(t[180], 0.1f);
    EXPECT_EQ(t[540], -0.1f);
    // Pitch 0.5 is 440 Hz (see below), and 360 / (44100 / 440) = 3.5918367 degrees of phase per
    // sample.
    EXPECT_NEAR(fmref::increment(0.5f, 44100.0f), 3.5918367f, 1e-6f);
}

// The 440 Hz sine of peak 5 x 0.1 x 0.99, sample for sample against the
// phase arithmetic done here.
TEST(Osc6, SineAt440HzMatchesTheTableArithmetic) {
    TestHost host(plugin());
    singleCarrier(host, 0.5f);
    host.open();
    const std::vector<float> table = fmref::sineTable();
    // Each 0.1 of pitch is an octave: 2^(10 x 0.5 - 5) x 440 = 2^0 x 440 = 440 Hz.
    const float hz = static_cast<float>(std::pow(2.0, 10.0 * 0.5 - 5.0) * 440.0);
    const float increment = 360.0f / (44100.0f / hz);
    const float outputFactor = 9.9f / 10.0f;
    float phase = 0.0f;
    float peak = 0.0f;
    for (int block = 0; block < 3; ++block) {
        host.runBlock();
        const float *out = host.buffer(kAudioOut);
        for (int n = 0; n < host.blockSize; ++n) {
            // Phase is in degrees, so doubling it indexes the table, for example phase 90 reads
            // entry 180, the peak 0.1; the sample is 5 x table x envelope 1 x factor 0.99.
            const float expected = 5.0f * (table[static_cast<size_t>(2.0f * phase)] * 1.0f) * outputFactor;
            ASSERT_EQ(out[n], expected) << "block " << block << " sample " << n;
            peak = std::max(peak, std::fabs(out[n]));
            phase += increment;
            // Wrapping once per sample keeps 2 x phase below 720, inside the table, since the
            // increment is far below 360 here.
            if (phase >= 360.0f) phase -= 360.0f;
        }
    }
    // 5 x 0.1 x 0.99 = 0.495, reached within the tolerance somewhere in three blocks.
    EXPECT_NEAR(peak, 0.495f, 1e-4f);
}

// Above the sample rate the increment is taken modulo 360, which samples the
// same phases; at exactly 0 the operator keeps the increment 0 open gave it.
TEST(Osc6, PitchesAtAndAboveTheSampleRate) {
    const std::vector<float> table = fmref::sineTable();
    // Pitch 0 gives increment 0, and 0.9 is 7040 Hz, below the rate. 1.1647 is about the sample
    // rate, since 2^(10p - 5) x 440 = 44100 gives 10p - 5 ≈ 6.647, and 1.2 through 4.0 lie above
    // it.
    for (float pitch : {0.0f, 0.9f, 1.1647f, 1.2f, 1.5f, 2.0f, 4.0f}) {
        SCOPED_TRACE("pitch " + std::to_string(pitch));
        TestHost host(plugin());
        singleCarrier(host, pitch);
        host.open();
        fmref::Model model(6, 44100.0f);
        model.row = fmref::parseRow(6, "", "1+2+3+4+5+6", "6>6");
        for (auto &t : model.tables) t = table.data();
        model.outputFactor = 9.9f / 10.0f;
        // The model gets a zero envelope on operators 2..6, so only operator 1 contributes to its
        // step.
        std::vector<float> pitches(6, 0.0f), envs(6, 0.0f);
        pitches[0] = pitch;
        envs[0] = 1.0f;
        host.runBlock();
        for (int n = 0; n < host.blockSize; ++n)
            ASSERT_EQ(host.buffer(kAudioOut)[n], model.step(pitches, envs)) << "sample " << n;
    }
}

TEST(Osc6, LevelsAreReadOnlyAtPinChanges) {
    // Feedback 0.4 gives the factor 0.5: with operator 1 feeding itself
    // (algorithm 32 feeds 6 back to 6, so use algorithm 2: 2 -> 2).
    TestHost host(plugin());
    host.writeEnum(kAlgorithm, 2);
    host.fill(pitchPin(1), 0.5f);
    host.fill(pitchPin(2), 0.45f);
    host.fill(egPin(1), 1.0f);
    host.fill(egPin(2), 1.0f);
    host.fill(kOutputLevel, 5.0f);
    host.open();
    // The reported feedback level 0.4 takes effect; the output level stays at the 5.0 read at
    // open.
    host.setStream(kFeedback, 0.4f);
    host.fill(kOutputLevel, 9.0f); // not reported: no effect

    const std::vector<float> table = fmref::sineTable();
    fmref::Model model(6, 44100.0f);
    // The row of algorithm 2, whose feedback route takes operator 2 back into itself.
    model.row = fmref::parseRow(6, "1<2;3<4;4<5;5<6", "1+3", "2>2");
    for (auto &t : model.tables) t = table.data();
    // 0.4 / 0.8 = 0.5, exact in float, as the next check confirms.
    model.feedbackFactor = 0.4f / 0.8f;
    EXPECT_EQ(model.feedbackFactor, 0.5f);
    model.outputFactor = 5.0f / 10.0f;
    std::vector<float> pitches{0.5f, 0.45f, 0, 0, 0, 0}, envs{1, 1, 0, 0, 0, 0};
    for (int block = 0; block < 2; ++block) {
        host.runBlock();
        for (int n = 0; n < host.blockSize; ++n)
            ASSERT_EQ(host.buffer(kAudioOut)[n], model.step(pitches, envs)) << "block " << block << " sample " << n;
        // Raising feedback to 7 between the blocks without a report must leave the second block
        // still on the factor 0.5.
        host.fill(kFeedback, 7.0f); // not reported either
    }
}

// A level is the pin's sample at the clock of the report, not the block's
// first sample.
TEST(Osc6, OutputLevelIsTheSampleAtTheReportedClock) {
    TestHost host(plugin(), 44100.0f, 256);
    singleCarrier(host, 0.5f);
    host.open();
    fmref::Model model(6, 44100.0f);
    model.row = fmref::parseRow(6, "", "1+2+3+4+5+6", "6>6");
    const std::vector<float> table = fmref::sineTable();
    for (auto &t : model.tables) t = table.data();
    model.outputFactor = 9.9f / 10.0f;
    std::vector<float> pitches{0.5f, 0, 0, 0, 0, 0}, envs{1.0f, 0, 0, 0, 0, 0};
    host.newBlock();
    // The first 100 samples play at the output factor 0.99 read at open.
    host.run(100);
    // The ramp is written over the whole buffer, including samples already played; at sample 100
    // it is 5.0.
    for (int n = 0; n < host.blockSize; ++n) host.buffer(kOutputLevel)[n] = 0.05f * static_cast<float>(n);
    host.sendStatus(kOutputLevel, QZ_STATUS_CHANGED);
    host.run(156);
    // The model must pass through the first 100 samples at 0.99 so its phase lines up with the
    // module's at sample 100.
    for (int n = 0; n < 100; ++n) model.step(pitches, envs);
    // 5.0 / 10 = 0.5 applies to the rest of the block, even though the pin keeps ramping up to
    // 12.75.
    model.outputFactor = host.buffer(kOutputLevel)[100] / 10.0f;
    for (int n = 100; n < host.blockSize; ++n) ASSERT_EQ(host.buffer(kAudioOut)[n], model.step(pitches, envs)) << n;
}

// ---- going quiet, sleeping, waking --------------------------------------

struct StatusCount {
    int streaming = 0, changed = 0;
};
// Tallies the logged Streaming and Changed reports and requires every logged status to come from
// the audio output.
StatusCount outputReports(const TestHost &host) {
    StatusCount c;
    for (const auto &s : host.statusLog) {
        EXPECT_EQ(s.pin, kAudioOut);
        if (s.status == QZ_STATUS_STREAMING) ++c.streaming;
        if (s.status == QZ_STATUS_CHANGED) ++c.changed;
    }
    return c;
}

TEST(Osc6Sleep, SilentEnvelopesReportChangedThenSleepAfterOneBlock) {
    TestHost host(plugin());
    singleCarrier(host, 0.5f);
    host.fill(egPin(1), 0.0f);
    host.open();
    // Open reports Streaming exactly once, stamped with clock 1000.
    ASSERT_EQ(host.statusLog.size(), 1u);
    EXPECT_EQ(host.statusLog[0].status, QZ_STATUS_STREAMING);
    EXPECT_EQ(host.statusLog[0].clock, 1000u);
    host.clearLogs();

    // The first silent block reports Changed once but does not yet put the module to sleep.
    host.runBlock(); // the loop finds it silent
    ASSERT_EQ(host.statusLog.size(), 1u);
    EXPECT_EQ(host.statusLog[0].status, QZ_STATUS_CHANGED);
    EXPECT_EQ(host.sleepCount, 0);
    host.runBlock(); // the counting variant: reload, then count the whole block
    // The count covers both silent blocks since the logs were cleared: one Changed each, and the
    // second ends in sleep.
    EXPECT_EQ(outputReports(host).changed, 2);
    EXPECT_EQ(host.sleepCount, 1);

    // A pitch change does not wake it; an envelope change does.
    host.clearLogs();
    // A reported pitch change while asleep must log nothing.
    host.setStream(pitchPin(1), 0.6f);
    EXPECT_TRUE(host.statusLog.empty());
    host.fill(egPin(1), 1.0f);
    // Even a Stopped status on an EG pin wakes the module, which at once reports Streaming.
    host.sendStatus(egPin(1), QZ_STATUS_STOPPED);
    ASSERT_EQ(host.statusLog.size(), 1u);
    EXPECT_EQ(host.statusLog[0].status, QZ_STATUS_STREAMING);
    host.runBlock();
    EXPECT_EQ(host.statusLog.size(), 1u) << "sounding: nothing more to report";
    EXPECT_EQ(host.sleepCount, 0);
}

// Asleep, a status change of each pin in turn: only the envelopes (with
// any status) and an output level above 0 bring the loop back.
TEST(Osc6Sleep, WhatWakesIt) {
    struct Case {
        int32_t pin, status;
        float value;
        bool wakes;
    };
    // The output level wakes the module only above zero; 0 and -3 leave it asleep.
    std::vector<Case> cases{{kAlgorithm, QZ_STATUS_CHANGED, 0, false},
                            {kFeedback, QZ_STATUS_CHANGED, 7.0f, false},
                            {kOutputLevel, QZ_STATUS_CHANGED, 0.0f, false},
                            {kOutputLevel, QZ_STATUS_CHANGED, -3.0f, false},
                            {kOutputLevel, QZ_STATUS_CHANGED, 0.1f, true},
                            {kAudioOut, QZ_STATUS_CHANGED, 0, false}};
    for (int op = 1; op <= 6; ++op) {
        cases.push_back({pitchPin(op), QZ_STATUS_STREAMING, 0.6f, false});
        cases.push_back({egPin(op), QZ_STATUS_STOPPED, 0.0f, true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE("pin " + std::to_string(c.pin) + " value " + std::to_string(c.value));
        TestHost host(plugin());
        // Output level 0 silences the module even with operator 1's envelope at 1, so two blocks
        // put it to sleep.
        singleCarrier(host, 0.5f, 0.0f);
        host.open();
        host.runBlock();
        host.runBlock();
        ASSERT_EQ(host.sleepCount, 1);
        host.clearLogs();
        // The algorithm pin is an enumeration, so it only gets the status, not a stream fill.
        if (c.pin != kAlgorithm) host.fill(c.pin, c.value);
        host.sendStatus(c.pin, c.status);
        const bool woke = !host.statusLog.empty();
        EXPECT_EQ(woke, c.wakes);
        if (woke) {
            ASSERT_EQ(host.statusLog.size(), 1u);
            EXPECT_EQ(host.statusLog[0].status, QZ_STATUS_STREAMING);
            // A wake report is stamped with the host's current clock.
            EXPECT_EQ(host.statusLog[0].clock, host.clock);
        }
    }
}

TEST(Osc6Sleep, SlicesShorterThanTheBlockNeverSleep) {
    TestHost host(plugin());
    host.open(); // all envelopes 0
    host.clearLogs();
    // Each 256-sample slice is shorter than this host's block, so each reports Changed once and
    // the module never sleeps.
    for (int i = 0; i < 12; ++i) host.run(256);
    EXPECT_EQ(outputReports(host).changed, 12);
    EXPECT_EQ(host.sleepCount, 0);
}

TEST(Osc6Sleep, NegativeEnvelopeSoundsButCountsAsSilent) {
    TestHost host(plugin());
    singleCarrier(host, 0.5f);
    host.fill(egPin(1), -1.0f);
    host.open();
    host.clearLogs();
    host.runBlock();
    float peak = 0.0f;
    for (int n = 0; n < host.blockSize; ++n) peak = std::max(peak, std::fabs(host.buffer(kAudioOut)[n]));
    // The envelope -1 still plays the full 0.495 peak, yet the block reports Changed as a silent
    // one would.
    EXPECT_NEAR(peak, 0.495f, 1e-4f);
    EXPECT_EQ(outputReports(host).changed, 1);
}

TEST(Osc6Sleep, OutputLevelZeroSleepsAndRaisingItWakes) {
    TestHost host(plugin());
    singleCarrier(host, 0.5f, 0.0f);
    host.open();
    host.clearLogs();
    host.runBlock();
    host.runBlock();
    EXPECT_EQ(outputReports(host).changed, 2);
    EXPECT_EQ(host.sleepCount, 1);
    // Asleep, the module leaves output 0 in every sample.
    for (int n = 0; n < host.blockSize; ++n) ASSERT_EQ(host.buffer(kAudioOut)[n], 0.0f);

    host.clearLogs();
    // Reporting a level that is still 0 leaves the module asleep and logs nothing.
    host.setStream(kOutputLevel, 0.0f); // still 0: stays asleep
    EXPECT_TRUE(host.statusLog.empty());
    host.setStream(kOutputLevel, 9.9f);
    ASSERT_EQ(host.statusLog.size(), 1u);
    EXPECT_EQ(host.statusLog[0].status, QZ_STATUS_STREAMING);
    host.runBlock();
    EXPECT_EQ(host.sleepCount, 0);
    // After waking at 9.9 the carrier sounds again, for example at sample 100.
    EXPECT_NE(host.buffer(kAudioOut)[100], 0.0f);
}

// A slice of no samples has no last sample: it changes nothing and reports
// nothing, in either sub-process.
TEST(Osc6Sleep, ZeroSampleSlicesChangeNothing) {
    TestHost a(plugin()), b(plugin());
    for (TestHost *h : {&a, &b}) {
        singleCarrier(*h, 0.43f);
        h->open();
        h->run(100);
        h->clearLogs();
    }
    // A slice with no samples must neither report nor count as a sub-process change.
    a.run(0);
    EXPECT_TRUE(a.statusLog.empty());
    EXPECT_EQ(a.subProcessChanges, 0);
    a.run(300);
    b.run(300);
    // Hosts a and b then match sample for sample over 100..399, so the empty slice did not advance
    // the phase.
    for (int n = 100; n < 400; ++n) ASSERT_EQ(a.buffer(kAudioOut)[n], b.buffer(kAudioOut)[n]) << n;

    a.fill(egPin(1), 0.0f);
    // A silent 10-sample slice reports Changed and reloads the countdown; the empty slice after it
    // must neither report nor sleep.
    a.run(10); // silent: Changed, countdown reloaded
    a.clearLogs();
    a.run(0);
    EXPECT_TRUE(a.statusLog.empty());
    EXPECT_EQ(a.sleepCount, 0);
}

// ---- bad input -------------------------------------------------------------

struct BadInput {
    std::string name;
    float value;
    bool onEnvelopes; // else on every pitch input
};

class Osc6BadInput : public ::testing::TestWithParam<BadInput> {};

// Every operator modulated or fed back (algorithm 1, feedback 7): a bad block
// must not read outside the table, and once the inputs are sound again the
// voice sounds again with finite samples.
TEST_P(Osc6BadInput, RecoversOnceInputsAreFinite) {
    const BadInput &c = GetParam();
    TestHost host(plugin());
    host.writeEnum(kAlgorithm, 1);
    for (int op = 1; op <= 6; ++op) {
        host.fill(pitchPin(op), 0.4f + 0.01f * static_cast<float>(op));
        host.fill(egPin(op), 1.0f);
    }
    host.fill(kFeedback, 7.0f);
    host.fill(kOutputLevel, 9.9f);
    host.open();
    host.runBlock();
    // One block with the bad value on all six envelopes or all six pitch inputs, with every
    // operator routed and feedback at its maximum.
    for (int op = 1; op <= 6; ++op) host.fill(c.onEnvelopes ? egPin(op) : pitchPin(op), c.value);
    host.runBlock();
    // An empty slice and a one-sample slice follow the bad block before the inputs are restored.
    host.run(0);
    host.run(1);
    for (int op = 1; op <= 6; ++op) {
        host.fill(pitchPin(op), 0.4f + 0.01f * static_cast<float>(op));
        host.fill(egPin(op), 1.0f);
    }
    host.runBlock();
    // Only the second clean block is checked, leaving one block for state carried from the bad one
    // to pass through.
    host.runBlock();
    float peak = 0.0f;
    for (int n = 0; n < host.blockSize; ++n) {
        const float v = host.buffer(kAudioOut)[n];
        ASSERT_TRUE(std::isfinite(v)) << "sample " << n << " = " << v;
        peak = std::max(peak, std::fabs(v));
    }
    // Against the 0.495 a single carrier reaches, 0.1 shows the voice is back, not merely finite.
    EXPECT_GT(peak, 0.1f) << "the voice sounds again";
}

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(Cases, Osc6BadInput,
                         ::testing::Values(BadInput{"NaNPitch", kNaN, false}, BadInput{"InfPitch", kInf, false},
                                           BadInput{"MinusInfPitch", -kInf, false},
                                           BadInput{"HugePitch", 1e30f, false},
                                           BadInput{"MaxPitch", FLT_MAX, false},
                                           BadInput{"HugeNegativePitch", -1e30f, false},
                                           BadInput{"DenormalPitch", 1e-40f, false},
                                           BadInput{"NaNEnvelope", kNaN, true}, BadInput{"InfEnvelope", kInf, true},
                                           BadInput{"HugeEnvelope", 1e30f, true}),
                         [](const auto &info) { return info.param.name; });

TEST(Osc6BadInput, NonFiniteLevelsCountAsZero) {
    TestHost host(plugin());
    // A NaN output level and an infinite feedback level are both read as 0, so every sample must
    // be 0.
    singleCarrier(host, 0.5f, kNaN);
    host.fill(kFeedback, kInf);
    host.open();
    host.runBlock();
    for (int n = 0; n < host.blockSize; ++n) ASSERT_EQ(host.buffer(kAudioOut)[n], 0.0f) << n;
}

TEST(Osc6BadInput, OddSampleRates) {
    // Zero, negative, NaN, infinite, tiny and unit sample rates must still give finite output.
    for (float rate : {0.0f, -44100.0f, kNaN, kInf, 1e-30f, 1.0f}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        TestHost host(plugin(), rate, 64);
        singleCarrier(host, 0.5f);
        host.open();
        host.runBlock();
        for (int n = 0; n < host.blockSize; ++n) ASSERT_TRUE(std::isfinite(host.buffer(kAudioOut)[n]));
    }
}

// The host owns the buffers: a slice longer than the block size the module
// was told (here 256, with buffers of 1024) is processed whole, as the same
// samples in a host that announced 1024; slices with no samples or a
// negative offset do nothing.
TEST(Osc6BadInput, SlicesLongerThanTheAnnouncedBlockArePlayedWhole) {
    TestHost a(plugin(), 44100.0f, 1024), b(plugin(), 44100.0f, 1024);
    // Host a has 1024-sample buffers but tells the module the block is 256; b announces its full
    // 1024.
    a.dispatch(QZ_OP_SET_BLOCK_SIZE, 0, 256);
    for (TestHost *h : {&a, &b}) {
        singleCarrier(*h, 0.43f);
        h->open();
        h->newBlock();
        h->run(100);
        h->clearLogs();
    }
    // A negative offset, a zero count and a negative count each must do nothing, so nothing is
    // reported.
    for (const auto &[offset, count] : {std::pair{-5, 10}, std::pair{100, 0}, std::pair{100, -3}})
        a.record->subProcess(a.record->object, offset, count);
    EXPECT_TRUE(a.statusLog.empty());
    // 900 samples from offset 100 run past the announced 256 and must equal b's output for the
    // same span.
    a.run(900);
    b.run(900);
    for (int n = 100; n < 1000; ++n) ASSERT_EQ(a.buffer(kAudioOut)[n], b.buffer(kAudioOut)[n]) << n;
    // A nonzero last sample shows the tail past 256 was really written, not left at 0.
    EXPECT_NE(a.buffer(kAudioOut)[999], 0.0f);
}

// A host may make fewer pins than described (or more): the missing inputs
// read as 0, a missing output is neither written nor reported.
TEST(Osc6BadInput, PinCountsOtherThanTheTable) {
    for (int32_t count : {0, 1, 3, 12, 14, 15, 16, 20}) {
        SCOPED_TRACE("pins " + std::to_string(count));
        TestHost host(plugin(), 44100.0f, 128, count);
        // Operator 1's pins are filled only when the host made them, that is for more than 2 pins.
        if (count > egPin(1)) {
            host.fill(pitchPin(1), 0.5f);
            host.fill(egPin(1), 1.0f);
        }
        host.open();
        for (int32_t slice : {128, 0, 1, 127}) host.run(slice);
        // Statuses on pins from -1 to 21, most outside the pins the host made, must be tolerated
        // without a report from them.
        for (int32_t pin = -1; pin < 22; ++pin) host.sendStatus(pin, QZ_STATUS_CHANGED);
        host.runBlock();
        for (const auto &s : host.statusLog) EXPECT_EQ(s.pin, kAudioOut);
        // Reports appear only when the output pin 15 exists, that is for 16 or more pins.
        EXPECT_EQ(host.statusLog.empty(), count <= kAudioOut);
    }
}

} // namespace
