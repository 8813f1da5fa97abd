// QZ_OpEG_v1: the seven-stage machine, sample for sample, and the output
// state and sleep rules.
#include "op_eg_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace op_eg;

// Settings shared by the module setup and the reference model. Levels are divided by 9.9 in
// derive, so 9.9 means full scale.
struct Settings {
    float rate[4] = {9.0f, 8.0f, 8.5f, 8.0f};
    float level[4] = {9.9f, 7.0f, 5.0f, 0.0f};
    float outputLevel = 9.9f;
    int16_t rateScale = 0;
    int16_t on = 1;
};

struct Event {
    int32_t at;  // sample index at which it arrives
    int32_t pin; // kGateIn, kOnOff, kOutputLevel, a rate or a level
    float value;
};

// The stated division of a span by a stage count taken as a signed 32-bit
// integer; a count of 0 gives what floating-point division gives (spelled
// out, so that the reference itself never divides by zero).
float divide(float span, uint32_t count) {
    if (count == 0) {
        if (span > 0.0f) return std::numeric_limits<float>::infinity();
        if (span < 0.0f) return -std::numeric_limits<float>::infinity();
        return std::numeric_limits<float>::quiet_NaN();
    }
    // For example, the default release span of -0.505 over 36 samples gives a step of about -0.014
    // per sample.
    return span / static_cast<float>(static_cast<int32_t>(count));
}

// The envelope as the stage rules describe it, with the arithmetic exactly
// as stated, infinities and NaN from stages of 0 samples included.
// Velocity, keyboard and AM factors are 1.
class Expected {
public:
    // Deriving at once gives next() its counts, targets and steps before any event arrives.
    Expected(const Settings &s, float sampleRate) : s_(s), sampleRate_(sampleRate) { derive(); }

    // A gate event only passes through the edge check. Every event then re-derives all counts,
    // targets and steps, so a rate change mid-stage alters that stage's step from the next sample
    // on, as in RateChangeDuringDecay.
    void apply(const Event &e) {
        if (e.pin == kGateIn) {
            // Any positive value counts as 1. So 0.5 after 1, and -1 after 0, are no change in
            // SameGateTwiceIsNoChange.
            gate(e.value > 0.0f ? 1 : 0);
        } else if (e.pin == kOnOff) {
            s_.on = static_cast<int16_t>(e.value);
        } else if (e.pin == kOutputLevel) {
            s_.outputLevel = e.value;
        } else if (e.pin >= kRate1 && e.pin <= kRate4) {
            s_.rate[e.pin - kRate1] = e.value;
        } else if (e.pin >= kLevel1 && e.pin <= kLevel4) {
            s_.level[e.pin - kLevel1] = e.value;
        }
        derive();
    }

    // Stages: 0 idle, 1 attack, 2 and 3 decays, 4 sustain, 5 release from sustain, 6 early
    // release. The blocks are sequential ifs, not else-ifs, so a stage that ends falls into the
    // next stage's block in the same call. That is why the attack's last sample already carries
    // the first decay step.
    float next() {
        if (stage_ == 1) {
            // flag_ marks a stage's first sample. The attack restarts from the base b_ and zeroes
            // its counter there.
            if (flag_) value_ = b_, flag_ = false, counter_ = 0;
            value_ += d_[0];
            ++counter_;
            // The value is not clamped here; stage 2 starts exactly at t_[0] on the next line's
            // pass.
            if (counter_ >= n_[0] || value_ >= t_[0]) stage_ = 2, flag_ = true;
        }
        for (int k = 1; k <= 2; ++k) { // stages 2 and 3
            if (stage_ != k + 1) continue;
            if (flag_) counter_ = 0, value_ = t_[k - 1], flag_ = false;
            value_ += d_[k];
            ++counter_;
            // A stage ends on its count or on crossing its target in the step's direction. A count
            // of 0 ends it on the first sample, since the counter is already 1. A zero or NaN step
            // can end only on the count.
            if (counter_ >= n_[k] || (d_[k] > 0 && value_ >= t_[k]) || (d_[k] < 0 && value_ <= t_[k])) {
                value_ = t_[k];
                // The next stage follows only while its target lies above the base; otherwise the
                // note goes idle at once, as in Level2AtZeroEndsAfterStage2.
                if (t_[k] > b_) {
                    stage_ = k + 2, flag_ = true;
                } else {
                    value_ = b_, stage_ = 0;
                }
            }
        }
        // Sustain takes t_[2] only on its first sample but checks against the current targets
        // every sample. Lowering level 3 to the base ends the note; raising it changes nothing
        // until release.
        if (stage_ == 4) {
            if (flag_) flag_ = false, value_ = t_[2];
            if (!(t_[2] > b_)) stage_ = 0, value_ = b_;
        }
        if (stage_ == 5) {
            value_ += d_[3];
            // The release stops at or below the base, or at once if the step is not negative
            // (zero, positive or NaN). It outputs 0 rather than the base, so a lifted base drops
            // straight to 0.
            if (!(d_[3] < 0) || value_ <= b_) stage_ = 0, value_ = 0;
        }
        if (stage_ == 6) {
            // An early release computes its own step from wherever the value stands down to the
            // base, over n_[3] samples. So the release length does not depend on where the gate
            // fell.
            if (flag_) flag_ = false, e_ = divide(b_ - value_, n_[3]);
            value_ += e_;
            if (!(e_ < 0) || value_ <= b_) stage_ = 0, value_ = 0;
        }
        // Off zeroes only the output; the stage machine keeps running underneath, as in
        // OffMidNoteZeroesWhileStagesGoOn.
        if (stage_ == 0 || s_.on == 0) value_ = 0;
        // The constant factors stand for neutral velocity, keyboard and AM. They leave value_ *
        // out_ unchanged.
        return 1.0f * 1.0f * value_ * out_ * (0.0f * 0.0f + 1.0f);
    }

private:
    // Level 4 is the base b_, and each target is its level plus the base. With the defaults b_ = 0
    // and targets are 1, 7/9.9 and 5/9.9; with level 4 at 4.95 the attack target becomes 1.5. The
    // rate scale is passed to stageCount as multiplier rateScale + 1.
    void derive() {
        const auto mult = static_cast<float>(s_.rateScale + 1);
        float l[4];
        for (int k = 0; k < 4; ++k) {
            l[k] = s_.level[k] / 9.9f;
            n_[k] = stageCount(s_.rate[k], mult, sampleRate_);
        }
        b_ = l[3];
        for (int k = 0; k < 3; ++k) t_[k] = l[k] + l[3];
        const float from[4] = {b_, t_[0], t_[1], t_[2]}, to[4] = {t_[0], t_[1], t_[2], b_};
        // Steps run attack from the base to t_[0], each decay from the previous target to its own,
        // and release from t_[2] back to the base.
        for (int k = 0; k < 4; ++k) d_[k] = divide(to[k] - from[k], n_[k]);
        out_ = s_.outputLevel / 9.9f;
    }

    // Only edges act. A rise starts the attack only while on, with a positive output level and a
    // first target above the base, yet previousGate_ still updates. A later fall therefore finds
    // stage 0 and does nothing, as in FallAfterARiseThatStartedNothing.
    void gate(int32_t g) {
        if (g == previousGate_) return;
        if (s_.on != 0 && out_ > 0 && g == 1 && t_[0] > b_) stage_ = 1, flag_ = true;
        // A fall during sustain takes the precomputed release (stage 5); a fall from any other
        // running stage takes the early release (stage 6).
        if (stage_ != 0 && g == 0) stage_ = stage_ == 4 ? 5 : 6, flag_ = true;
        previousGate_ = g;
    }

    Settings s_;
    float sampleRate_;
    uint32_t n_[4] = {};
    float b_ = 0, t_[3] = {}, d_[4] = {}, out_ = 0, value_ = 0, e_ = 0;
    int32_t stage_ = 0, previousGate_ = 0;
    bool flag_ = false;
    uint32_t counter_ = 0;
};

struct StageCase {
    std::string name;
    Settings settings;
    std::vector<Event> events;
    int32_t length;
};
// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const StageCase &c, std::ostream *os) { *os << c.name; }


// Overwrites the first levels in order and keeps the rest; with(kDefault, {9.9f, 0.0f, 5.0f})
// leaves level 4 at 0.
Settings with(Settings s, std::initializer_list<float> levels) {
    int k = 0;
    for (float v : levels) s.level[k++] = v;
    return s;
}

Settings withRates(Settings s, std::initializer_list<float> rates) {
    int k = 0;
    for (float v : rates) s.rate[k++] = v;
    return s;
}

const Settings kDefault{};
// A rate far above the top makes a stage of 0 samples.
constexpr float kInstant = 50.0f;
constexpr float kInf = std::numeric_limits<float>::infinity();

class OpEgStages : public ::testing::TestWithParam<StageCase> {};

// Rates 9, 8, 8.5 and 8 at 1 kHz make stages of 18, 36, 25 and 36 samples;
// slices of the 64-sample blocks end at every event.
TEST_P(OpEgStages, FollowTheStageRules) {
    const StageCase &c = GetParam();
    constexpr float kRate = 1000.0f;
    Eg eg(kRate, 64);
    // open, not openPlain, followed by every setting written explicitly, so the module and the
    // model start from the same Settings.
    eg.host.open();
    eg.host.setEnum(kEgRateScale, c.settings.rateScale);
    eg.host.setEnum(kOnOff, c.settings.on);
    eg.host.setStream(kOutputLevel, c.settings.outputLevel);
    for (int32_t k = 0; k < 4; ++k) {
        eg.host.setStream(kRate1 + k, c.settings.rate[k]);
        eg.host.setStream(kLevel1 + k, c.settings.level[k]);
    }
    Expected expected(c.settings, kRate);

    int32_t at = 0;
    size_t next = 0;
    while (at < c.length) {
        // Every event due at this sample is applied to both the module and the model in the order
        // listed before any rendering. At sample 150, for instance, the level 3 change lands
        // before the gate's fall.
        while (next < c.events.size() && c.events[next].at == at) {
            const Event &e = c.events[next++];
            // On/off is an enum pin; every other event pin is a stream.
            if (e.pin == kOnOff) {
                eg.host.setEnum(kOnOff, static_cast<int16_t>(e.value));
            } else {
                eg.host.setStream(e.pin, e.value);
            }
            expected.apply(e);
        }
        // Rendering stops at the next event. With events at 0 and 150 and a length of 220, the
        // slices are 150 and 70 samples.
        const int32_t until = next < c.events.size() ? c.events[next].at : c.length;
        const std::vector<float> out = eg.render(until - at);
        for (float got : out) {
            const float want = expected.next();
            // Exact float equality, stopping at the first sample that differs.
            ASSERT_EQ(got, want) << "sample " << at;
            ++at;
        }
    }
}

const StageCase kStageCases[] = {
    {"SustainThenRelease", kDefault, {{0, kGateIn, 1}, {150, kGateIn, 0}}, 220},
    {"FallInAttack", kDefault, {{0, kGateIn, 1}, {10, kGateIn, 0}}, 80},
    {"FallInFirstDecay", kDefault, {{0, kGateIn, 1}, {30, kGateIn, 0}}, 100},
    {"FallInSecondDecay", kDefault, {{0, kGateIn, 1}, {65, kGateIn, 0}}, 140},
    {"RiseInRelease", kDefault, {{0, kGateIn, 1}, {150, kGateIn, 0}, {165, kGateIn, 1}, {300, kGateIn, 0}}, 380},
    {"RiseInEarlyRelease", kDefault, {{0, kGateIn, 1}, {10, kGateIn, 0}, {20, kGateIn, 1}, {150, kGateIn, 0}}, 220},
    {"SameGateTwiceIsNoChange", kDefault, {{0, kGateIn, 1}, {5, kGateIn, 0.5f}, {150, kGateIn, 0}, {160, kGateIn, -1}}, 220},
    {"Level2AtZeroEndsAfterStage2", with(kDefault, {9.9f, 0.0f, 5.0f}), {{0, kGateIn, 1}}, 120},
    {"Level3AtZeroHasNoSustain", with(kDefault, {9.9f, 7.0f, 0.0f}), {{0, kGateIn, 1}}, 120},
    {"BaseLiftsTheEnvelope", with(kDefault, {9.9f, 9.9f, 9.9f, 4.95f}), {{0, kGateIn, 1}, {120, kGateIn, 0}}, 200},
    {"FallingDecaysEndAtTheirTargets", with(kDefault, {9.9f, 2.0f, 1.0f, 0.5f}), {{0, kGateIn, 1}, {140, kGateIn, 0}}, 200},
    {"RisingDecays", with(kDefault, {2.0f, 6.0f, 9.0f, 0.0f}), {{0, kGateIn, 1}, {140, kGateIn, 0}}, 200},
    {"Level1AtZeroStartsNothing", with(kDefault, {0.0f, 7.0f, 5.0f}), {{0, kGateIn, 1}, {40, kGateIn, 0}}, 60},
    {"OutputLevelZeroStartsNothing", [] { Settings s; s.outputLevel = 0; return s; }(), {{0, kGateIn, 1}}, 60},
    {"GateWhileOff", [] { Settings s; s.on = 0; return s; }(), {{0, kGateIn, 1}, {50, kGateIn, 0}}, 100},
    {"OffMidNoteZeroesWhileStagesGoOn", kDefault, {{0, kGateIn, 1}, {40, kOnOff, 0}, {60, kOnOff, 1}, {150, kGateIn, 0}}, 220},
    {"FallAfterARiseThatStartedNothing", kDefault,
     {{0, kGateIn, 1}, {150, kGateIn, 0}, {155, kOutputLevel, 0}, {156, kGateIn, 1}, {158, kOutputLevel, 9.9f}, {160, kGateIn, 0}},
     240},
    {"RateScaleTwo", [] { Settings s; s.rateScale = 2; return s; }(), {{0, kGateIn, 1}, {400, kGateIn, 0}}, 560},
    {"SustainIgnoresANewLevel3UntilRelease", kDefault, {{0, kGateIn, 1}, {120, kLevel3, 9.0f}, {150, kGateIn, 0}}, 220},
    {"SustainEndsWhenLevel3Drops", kDefault, {{0, kGateIn, 1}, {120, kLevel3, 0.0f}}, 160},
    {"RateChangeDuringDecay", kDefault, {{0, kGateIn, 1}, {25, kRate2, 9.5f}, {150, kGateIn, 0}}, 220},
    // Stages of 0 samples end on their first sample at their targets, and
    // the sample shows what the plain arithmetic gives there.
    {"ZeroSampleAttack", withRates(kDefault, {kInstant}), {{0, kGateIn, 1}, {150, kGateIn, 0}}, 220},
    {"ZeroSampleDecays", withRates(kDefault, {9.0f, kInstant, kInstant}), {{0, kGateIn, 1}, {150, kGateIn, 0}}, 220},
    {"EveryStageZeroSamples", withRates(with(kDefault, {9.9f, 7.0f, 5.0f, 1.0f}), {kInstant, kInstant, kInstant, kInstant}),
     {{0, kGateIn, 1}, {10, kGateIn, 0}, {20, kGateIn, 1}, {30, kGateIn, 0}}, 40},
    {"ZeroSampleRelease", withRates(with(kDefault, {9.9f, 7.0f, 5.0f, 1.0f}), {9.0f, 8.0f, 8.5f, kInstant}),
     {{0, kGateIn, 1}, {150, kGateIn, 0}}, 170},
    {"ZeroSampleEarlyRelease", withRates(with(kDefault, {9.9f, 7.0f, 5.0f, 1.0f}), {9.0f, 8.0f, 8.5f, kInstant}),
     {{0, kGateIn, 1}, {10, kGateIn, 0}, {40, kGateIn, 1}, {60, kGateIn, 0}}, 80},
    {"ZeroSampleReleaseFromBelowTheBase", withRates(kDefault, {9.0f, 8.0f, 8.5f, kInstant}),
     {{0, kGateIn, 1}, {150, kLevel3, -1.0f}, {150, kGateIn, 0}}, 170},
    {"ZeroSampleReleaseAtTheBase", withRates(kDefault, {9.0f, 8.0f, 8.5f, kInstant}),
     {{0, kGateIn, 1}, {150, kLevel3, 0.0f}, {150, kGateIn, 0}}, 170},
    {"ZeroSampleEarlyReleaseFromTheBase", withRates(kDefault, {9.0f, 8.0f, 8.5f, kInstant}),
     {{0, kGateIn, 1}, {0, kGateIn, 0}, {10, kGateIn, 1}, {20, kGateIn, 0}}, 40},
    {"InfiniteRateIsAZeroSampleStage", kDefault,
     {{0, kRate2, kInf}, {0, kGateIn, 1}, {100, kRate4, kInf}, {150, kGateIn, 0}}, 170},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpEgStages, ::testing::ValuesIn(kStageCases),
                         [](const auto &info) { return info.param.name; });

// Landmarks of a note, worked out from the formulas alone.
TEST(OpEgLandmarks, AttackEndCarriesTheFirstDecayStep) {
    Eg eg(1000.0f, 64);
    eg.openPlain();
    eg.host.setStream(kRate1, 9.0f);
    eg.host.setStream(kRate2, 8.0f);
    eg.host.setStream(kLevel2, 7.0f);
    // At 1 kHz these are 18 and 36 samples.
    const uint32_t n1 = stageCount(9.0f, 1, 1000), n2 = stageCount(8.0f, 1, 1000);
    const float t1 = 9.9f / 9.9f, t2 = 7.0f / 9.9f;
    eg.host.setStream(kGateIn, 1.0f);
    const std::vector<float> out = eg.render(40);
    // Index n1 - 1 is the attack's last sample, and it already holds the first decay step: 1 +
    // (7/9.9 - 1)/36.
    EXPECT_EQ(out[n1 - 1], t1 + (t2 - t1) / static_cast<float>(n2));
}

TEST(OpEgLandmarks, LiftedBaseStartsHoldsAndDrops) {
    Eg eg(44100.0f, 1024);
    eg.openPlain();
    eg.host.setStream(kLevel4, 4.95f);
    eg.host.setStream(kGateIn, 1.0f);
    const std::vector<float> on = eg.render(1400);
    EXPECT_NEAR(on.front(), 0.5f, 0.01f) << "the first sample starts from the base";
    EXPECT_NEAR(on.back(), 1.5f, 1e-6f);
    eg.host.setStream(kGateIn, 0.0f);
    const std::vector<float> off = eg.render(500);
    // end is the first zero after the fall, so off[end - 1] is the release's last sample before
    // the jump to 0.
    size_t end = 0;
    while (end < off.size() && off[end] != 0.0f) ++end;
    ASSERT_GT(end, 0u);
    ASSERT_LT(end, off.size());
    EXPECT_NEAR(off[end - 1], 0.5f, 0.01f) << "the release ends from about the base straight to 0";
}

TEST(OpEgLandmarks, EarlyReleaseTakesN4FromWhereverItStarts) {
    for (int32_t fallAt : {3, 8, 14}) {
        Eg eg(1000.0f, 64);
        eg.openPlain();
        eg.host.setStream(kRate1, 8.0f);  // 36-sample attack
        eg.host.setStream(kRate4, 7.0f);  // release of N4 samples
        eg.host.setStream(kLevel4, 1.0f); // base above 0, so the fall to 0 shows
        const int32_t n4 = static_cast<int32_t>(stageCount(7.0f, 1, 1000));
        eg.host.setStream(kGateIn, 1.0f);
        eg.render(fallAt);
        eg.host.setStream(kGateIn, 0.0f);
        const std::vector<float> out = eg.render(n4 + 4);
        size_t end = 0;
        while (end < out.size() && out[end] != 0.0f) ++end;
        // The fall comes at 3, 8 and 14 samples into a 36-sample attack, yet each release ends
        // about N4 - 1 samples after the fall.
        EXPECT_NEAR(static_cast<double>(end), n4 - 1, 1.0) << "gate fell at " << fallAt;
    }
}

// A rate far above the top makes a stage of 0 samples: it ends on its
// first sample and lands on its target.
TEST(OpEgLandmarks, ZeroSampleStagesEndOnTheirFirstSample) {
    Eg eg(1000.0f, 64);
    eg.openPlain();
    eg.host.setStream(kLevel2, 7.0f);
    eg.host.setStream(kLevel3, 5.0f);
    for (int32_t k = 0; k < 4; ++k) eg.host.setStream(kRate1 + k, 50.0f);
    eg.host.setStream(kGateIn, 1.0f);
    // With level 4 left at 0, this is level 3's target after attack and both decays have passed in
    // one sample.
    EXPECT_EQ(eg.render(1)[0], 5.0f / 9.9f) << "every stage passed in one sample, sustain reached";
    eg.host.setStream(kGateIn, 0.0f);
    EXPECT_EQ(eg.render(1)[0], 0.0f) << "the release ends at once";


    Eg single(1000.0f, 64);
    single.openPlain();
    single.host.setStream(kLevel2, 7.0f);
    single.host.setStream(kRate1, 50.0f);
    single.host.setStream(kRate2, 9.0f);
    single.host.setStream(kGateIn, 1.0f);
    const float t1 = 1.0f, t2 = 7.0f / 9.9f;
    // Only the attack is skipped, so the first sample is the attack target plus one first-decay
    // step.
    EXPECT_EQ(single.render(1)[0], t1 + (t2 - t1) / static_cast<float>(stageCount(9.0f, 1, 1000)))
        << "only the attack was of 0 samples";
}

// A return whose step is too small to move the value (a slow return just
// above a base far from 0) holds the value, exactly as the arithmetic does,
// and ends once it has taken its N4 samples instead of holding for ever.
TEST(OpEgLandmarks, AReturnTooSmallToMoveEndsAfterItsSamples) {
    struct Case {
        const char *name;
        float rate1, level3;
        int32_t fallAt; // samples after the rise
    };
    // Both cases hold a value just above a base of about 0.505 with rate 4 at 0: one from a low
    // sustain, the other one sample into an attack of rate 0.
    const Case cases[] = {{"ReleaseFromSustain", 9.9f, 0.1f, 1400}, {"EarlyReleaseFromTheAttack", 0.0f, 9.9f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eg eg(44100.0f, 1024);
        eg.openPlain();
        eg.host.setStream(kLevel4, 5.0f);
        eg.host.setStream(kLevel3, c.level3);
        eg.host.setStream(kRate1, c.rate1);
        eg.host.setStream(kRate4, 0.0f);
        const uint32_t n4 = stageCount(0.0f, 1.0f, 44100.0f);
        eg.host.setStream(kGateIn, 1.0f);
        const float held = eg.render(c.fallAt).back();
        const float b = 5.0f / 9.9f;
        ASSERT_GT(held, b);
        // This is the early release's step from the held value to the base over N4 samples. The
        // asserts make sure float addition really absorbs it.
        const float step = (b - held) / static_cast<float>(n4);
        ASSERT_LT(step, 0.0f);
        ASSERT_EQ(held + step, held) << "premise: the step does not move the value";

        eg.host.setStream(kGateIn, 0.0f);
        const std::vector<float> out = eg.render(static_cast<int32_t>(n4) + 2);
        for (size_t i : {size_t{0}, size_t{1}, size_t{n4 / 2}, size_t{n4 - 2}}) EXPECT_EQ(out[i], held) << i;
        EXPECT_EQ(out[n4 - 1], 0.0f) << "the return ends on its N4-th sample";
        EXPECT_EQ(out[n4], 0.0f);
        eg.host.clearLogs();
        eg.render(1);
        ASSERT_FALSE(eg.host.statusLog.empty());
        // Once the return ends, the next slice reports Changed, the idle report.
        EXPECT_EQ(eg.host.statusLog.back().status, QZ_STATUS_CHANGED) << "idle again";
    }
}

// ---- output state and sleep ----------------------------------------------------

size_t countStatus(const TestHost &host, int32_t status) {
    // Only reports on EG Out with the given status are counted.
    size_t n = 0;
    for (const auto &s : host.statusLog) n += (s.pin == kEgOut && s.status == status) ? 1 : 0;
    return n;
}

TEST(OpEgSleep, IdleSlicesReportChangedAndSleepAfterAFullBlock) {
    struct Case {
        const char *name;
        int32_t slice;
        int32_t slices;
        int32_t sleeps;
    };
    // Block size 1024: every idle slice reloads the countdown, so only a
    // slice of a whole block sends Sleep, from the slice after the first
    // Changed report on (the one open's Streaming report ran).
    const Case cases[] = {{"QuarterBlocks", 256, 8, 0}, {"WholeBlocks", 1024, 3, 2}, {"OneSample", 1, 50, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Eg eg(44100.0f, 1024);
        eg.host.open();
        ASSERT_EQ(eg.host.statusLog.size(), 1u);
        EXPECT_EQ(eg.host.statusLog[0].pin, kEgOut);
        EXPECT_EQ(eg.host.statusLog[0].status, QZ_STATUS_STREAMING);
        eg.host.clearLogs();
        for (int32_t i = 0; i < c.slices; ++i) eg.host.run(c.slice);
        EXPECT_EQ(countStatus(eg.host, QZ_STATUS_CHANGED), static_cast<size_t>(c.slices));
        EXPECT_EQ(eg.host.sleepCount, c.sleeps);
    }
}

TEST(OpEgSleep, ANoteStreamsUntilItsReleaseEnds) {
    Eg eg(44100.0f, 1024);
    eg.openPlain();
    eg.host.runBlock();
    eg.host.clearLogs();
    eg.host.setStream(kGateIn, 1.0f);
    // The rise must report Streaming at once, stamped with the current clock.
    ASSERT_EQ(eg.host.statusLog.size(), 1u);
    EXPECT_EQ(eg.host.statusLog[0].status, QZ_STATUS_STREAMING);
    EXPECT_EQ(eg.host.statusLog[0].clock, eg.host.clock);
    for (int i = 0; i < 4; ++i) eg.host.runBlock();
    EXPECT_EQ(countStatus(eg.host, QZ_STATUS_CHANGED), 0u);
    EXPECT_EQ(eg.host.sleepCount, 0);
    // A nonzero last sample shows the note still sounding after four whole blocks.
    EXPECT_NE(eg.host.buffer(kEgOut)[1023], 0.0f);

    eg.host.setStream(kGateIn, 0.0f);
    eg.host.runBlock(); // the 434-sample release ends inside this block
    EXPECT_EQ(countStatus(eg.host, QZ_STATUS_CHANGED), 1u);
    EXPECT_EQ(eg.host.sleepCount, 0) << "one further block is computed first";
    // The final sample of the block is 0, so the release has ended within it.
    EXPECT_EQ(eg.host.buffer(kEgOut)[1023], 0.0f);
    eg.host.runBlock();
    EXPECT_EQ(countStatus(eg.host, QZ_STATUS_CHANGED), 2u);
    EXPECT_EQ(eg.host.sleepCount, 1);
}

TEST(OpEgSleep, OffReportsChangedEvenWhileStagesRun) {
    Eg eg(44100.0f, 1024);
    eg.openPlain();
    eg.host.setStream(kGateIn, 1.0f);
    eg.host.runBlock();
    eg.host.clearLogs();
    eg.host.setEnum(kOnOff, 0);
    eg.host.run(512);
    EXPECT_EQ(countStatus(eg.host, QZ_STATUS_CHANGED), 1u);
    eg.host.run(512);
    EXPECT_EQ(eg.host.sleepCount, 0) << "slices of half a block never reach the countdown's end";
    eg.host.runBlock();
    EXPECT_EQ(eg.host.sleepCount, 1);
}

TEST(OpEgSleep, ZeroSampleSliceChangesNothing) {
    Eg eg(1000.0f, 64);
    eg.openPlain();
    eg.host.setStream(kGateIn, 1.0f);
    eg.host.clearLogs();
    eg.host.run(0);
    EXPECT_TRUE(eg.host.statusLog.empty());
    EXPECT_EQ(eg.host.sleepCount, 0);
    const std::vector<float> out = eg.render(1);
    // The empty slice moved nothing: the first sample is the attack's first step from 0, 1 over N1
    // samples.
    EXPECT_EQ(out[0], 1.0f / static_cast<float>(stageCount(9.9f, 1, 1000)));
}

} // namespace
