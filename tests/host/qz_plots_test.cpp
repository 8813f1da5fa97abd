// qz plot and qz render --plot: the envelope plot follows the module's own
// output, the spectrum finds a sine at its bin, each picture comes out byte
// for byte the same twice, and bad arguments fail with one line and exit
// code 2, leaving an existing file as it was.
#include "picture_draw.h"
#include "qz_cli.h"
#include "qz_pictures_test.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::cli::EnvelopeTrace;
using qz::cli::PlotOptions;
using qz::cli::WaveOptions;
using qz_pictures::fileBytes;
using qz_pictures::Png;
using qz_pictures::pluginDir;
using qz_pictures::readPng;
using qz_pictures::runQz;

// The test host runs at this rate, and it also turns sample indices back into seconds for the
// plot's x axis, so gateOn 0.1, gateOff 1.0 and length 1.6 become 4410, 44100 and 70560 samples.
constexpr float kRate = 44100.0f;
constexpr double kPi = 3.14159265358979323846;

// QZ_SOURCE_DIR is a string macro the build must define; literal concatenation joins it to the
// patches folder with a trailing slash.
const std::string kPatches = QZ_SOURCE_DIR "/patches/";

// ---- the envelope plot against the module --------------------------------

// Known rates and levels, in the host's control units (the module holds a
// tenth of each).
struct Control {
    const char *label;
    int value;
};
// The same numbers reach the module divided by 10 in moduleOutput and unchanged as LABEL=VALUE in
// the plot options, so both sides get one setting per label.
const Control kEnvelope[] = {{"Rate 1", 80},  {"Rate 2", 60},  {"Rate 3", 50},  {"Rate 4", 70},      {"Level 1", 99},
                             {"Level 2", 80}, {"Level 3", 60}, {"Level 4", 0}, {"Output Level", 99}};

// Linear search by pin name, skipping pins that have none; on a miss the failure is recorded and
// pin 0 is returned so the caller can go on.
int32_t pinOf(const qz::test::TestHost &host, const std::string &label) {
    for (size_t i = 0; i < host.pins.size(); ++i)
        if (host.pins[i].name != nullptr && label == host.pins[i].name) return static_cast<int32_t>(i);
    ADD_FAILURE() << "QZ_OpEG_v1 has no pin \"" << label << "\"";
    return 0;
}

// QZ_OpEG_v1's own output on the test host: the same settings, full
// velocity, the gate switched on and off at the same samples as the plot's.
std::vector<float> moduleOutput(int64_t onAt, int64_t offAt, int64_t total) {
    const qz::test::Plugin plugin("QZ_OpEG_v1");
    // Block size 64; the render helper below never runs past the end of a block.
    qz::test::TestHost host(plugin, kRate, 64);
    host.open();
    // Enum index 1 stands for the plot's OFF/ON=On setting.
    host.setEnum(pinOf(host, "OFF/ON"), 1);
    for (const Control &c : kEnvelope) host.setStream(pinOf(host, c.label), static_cast<float>(c.value) / 10.0f);
    host.setStream(pinOf(host, "Velocity In"), 1.0f);
    const int32_t gate = pinOf(host, "Gate In"), out = pinOf(host, "EG Out");
    std::vector<float> samples;
    // Each step runs k = min(n, blockSize - offset) samples and copies the output from the offset
    // the block had before the run; with offset 60 in a 64-sample block, at most 4 samples are run
    // in that step.
    auto render = [&](int64_t n) {
        while (n > 0) {
            const auto k = static_cast<int32_t>(std::min<int64_t>(n, host.blockSize - host.offset));
            const int32_t from = host.offset;
            host.run(k);
            const float *b = host.buffer(out);
            samples.insert(samples.end(), b + from, b + from + k);
            n -= k;
        }
    };
    // Rendering up to onAt, setting the gate, then rendering on makes the gate change fall between
    // samples onAt - 1 and onAt, the same samples the plot's gate times give.
    render(onAt);
    host.setStream(gate, 1.0f);
    render(offAt - onAt);
    host.setStream(gate, 0.0f);
    render(total - offAt);
    return samples;
}

// Both the module's output and the plot's trace go through crossings, so the two lists line up
// entry by entry.
struct Crossing {
    const char *what;
    int64_t at; // the first sample at the level
    float level;
};

// Where the output first reaches the peak, then the level it sustains at
// the gate-off, then 0 after the gate-off.
std::vector<Crossing> crossings(const std::vector<float> &y, int64_t offAt) {
    // Exact float equality, searching from index from onward; -1 when the level never occurs,
    // which the ordering assertions in the envelope test then reject.
    const auto first = [&](int64_t from, float level) {
        for (auto i = static_cast<size_t>(from); i < y.size(); ++i)
            if (y[i] == level) return static_cast<int64_t>(i);
        return int64_t{-1};
    };
    // y must not be empty, since max_element's result is dereferenced, and offAt must be at least
    // 1 for the sustain read.
    const float peak = *std::max_element(y.begin(), y.end());
    const int64_t attack = first(0, peak);
    // The sustain level is the last sample before gate-off, so the decay crossing is the first
    // time after the attack that the output hits exactly that value.
    const float sustain = y[static_cast<size_t>(offAt - 1)];
    return {{"attack reaches level 1", attack, peak},
            {"decay reaches level 3", first(attack, sustain), sustain},
            {"release reaches level 4", first(offAt, 0.0f), 0.0f}};
}

// A pixel of the curve's blue within `r` pixels of (x, y).
bool curveNear(const Png &png, double x, double y, int32_t r) {
    // Rounds to the nearest pixel; points outside the picture read as 0xFFFFFF through Png::at,
    // which never passes the colour test.
    const auto cx = static_cast<int32_t>(std::lround(x)), cy = static_cast<int32_t>(std::lround(y));
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const uint32_t p = png.at(cx + dx, cy + dy);
            // Blue channel at least 0xA0 and red at most 0x60; green is not checked.
            if ((p & 0xFF) >= 0xA0 && (p >> 16) <= 0x60) return true;
        }
    return false;
}

class QzPlotEnvelope : public qz_pictures::PictureTest {};

TEST_F(QzPlotEnvelope, CrossesItsLevelsWhenTheModuleDoes) {
    PlotOptions o;
    o.subject = "QZ_OpEG_v1";
    // OFF/ON=On goes first, then each control as LABEL=VALUE in the host's units, undivided.
    o.sets = {"OFF/ON=On"};
    for (const Control &c : kEnvelope) o.sets.push_back(std::string(c.label) + "=" + std::to_string(c.value));
    o.gateOn = 0.1;
    o.gateOff = 1.0;
    o.length = 1.6;
    o.output = path("eg.png");
    o.plugins = pluginDir();
    o.quiet = true;
    // These are the plot's 0.1, 1.0 and 1.6 seconds at kRate, so moduleOutput switches its gate at
    // the same samples the plot does.
    const int64_t onAt = 4410, offAt = 44100, total = 70560;

    const std::vector<float> own = moduleOutput(onAt, offAt, total);
    ASSERT_EQ(own.size(), static_cast<size_t>(total));
    const std::vector<Crossing> expected = crossings(own, offAt);
    // The module's own shape is checked first: attack after gate-on, decay done before gate-off,
    // release after it, and a peak above a nonzero sustain; a failure here points at the module
    // rather than the plot.
    ASSERT_GT(expected[0].at, onAt);
    ASSERT_GT(expected[1].at, expected[0].at);
    ASSERT_LT(expected[1].at, offAt) << "the decay ends before the gate-off";
    ASSERT_GT(expected[2].at, offAt);
    ASSERT_GT(expected[0].level, expected[1].level);
    ASSERT_GT(expected[1].level, 0.0f);

    const EnvelopeTrace t = qz::cli::traceEnvelope(o);
    // The trace must cover exactly as many samples as the module's output, or the crossing indices
    // could not match.
    ASSERT_EQ(t.samples.size(), own.size());
    const std::vector<Crossing> traced = crossings(t.samples, offAt);
    for (size_t k = 0; k < expected.size(); ++k) {
        const Crossing &c = expected[k];
        // Indices and levels are compared exactly, so the trace has to reproduce the module sample
        // for sample at these points.
        EXPECT_EQ(traced[k].at, c.at) << c.what;
        EXPECT_EQ(traced[k].level, c.level) << c.what;
        // A stage boundary is marked there.
        const bool marked = std::any_of(t.boundaries.begin(), t.boundaries.end(),
                                        [&](int64_t b) { return std::abs(b - c.at) <= 2; });
        // Any boundary within 2 samples of the crossing counts as its mark.
        EXPECT_TRUE(marked) << c.what << " at sample " << c.at;
    }

    // The picture: the curve passes through each level at its time.
    ASSERT_EQ(qz::cli::plotEnvelope(o), qz::cli::kOk);
    const Png png = readPng(o.output);
    ASSERT_EQ(png.width, o.width);
    ASSERT_EQ(png.height, o.height);
    // The frame is built for the picture's own width and height, so its x and y mappings give
    // pixel positions in the PNG.
    const qz::cli::EnvelopeFrame frame = qz::cli::envelopeFrame(t, o.width, o.height);
    for (const Crossing &c : expected) {
        // Sample index to seconds at kRate; a crossing at sample 44100, for example, maps to 1.0
        // s.
        const double x = qz::cli::draw::xOf(frame.x, frame.area, static_cast<double>(c.at) / kRate);
        const double y = qz::cli::draw::yOf(frame.y, frame.area, c.level);
        // A two-pixel radius allows for the curve's line width and the rounding of x and y.
        EXPECT_TRUE(curveNear(png, x, y, 2)) << c.what << ": no curve at pixel " << x << ", " << y;
    }
}

// ---- stage boundaries ----------------------------------------------------

TEST(QzSlopeChanges, MarksEachCornerAndStepOnce) {
    struct Case {
        const char *name;
        std::vector<float> samples;
        std::vector<int64_t> expected; // each within a sample
    };
    // ramp is 0 up to index 199; from 200 it rises by 1/1000 per sample, 0.001 at 200, reaching
    // 1.0 at 1199 and holding there, which gives corners at 199 and 1199.
    std::vector<float> ramp(2000, 0.0f);
    for (size_t i = 200; i < 2000; ++i) ramp[i] = std::min(1.0f, static_cast<float>(i - 199) / 1000.0f);
    // Two stages falling at different slopes, the second taking its first
    // step on the last sample of the first: a step larger than either slope.
    std::vector<float> stages(2000);
    // v falls 3.42e-5 per sample for the first 1000 samples, by 7.72e-5 at sample 1000, then
    // 1.14e-5 per sample; only index 1000 is expected, not a boundary on each side of the larger
    // step.
    double v = 0.55;
    for (size_t i = 0; i < 2000; ++i) {
        v -= i < 1000 ? 3.42e-5 : i == 1000 ? 7.72e-5 : 1.14e-5;
        stages[i] = static_cast<float>(v);
    }
    std::vector<float> step(1000, 0.5f);
    // A single jump from 0.5 to 0.2 at index 500.
    std::fill(step.begin() + 500, step.end(), 0.2f);
    std::vector<float> broken = ramp;
    // One NaN in the ramp is expected to suppress every boundary, the corners included.
    broken[700] = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"ramp between two holds", ramp, {199, 1199}},
        {"a larger first step between two slopes", stages, {1000}},
        {"a step", step, {500}},
        {"silence", std::vector<float>(1000, 0.0f), {}},
        {"a sample not finite", broken, {}},
        {"shorter than the window", std::vector<float>(40, 0.5f), {}},
    };
    for (const Case &c : cases) {
        // The count must match exactly; each position may differ by one sample.
        const std::vector<int64_t> found = qz::cli::slopeChanges(c.samples);
        ASSERT_EQ(found.size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < found.size(); ++k) EXPECT_NEAR(found[k], c.expected[k], 1) << c.name;
    }
}

// ---- spectra -------------------------------------------------------------

TEST(QzSpectrum, SineAtABinReadsItsAmplitudeThere) {
    // 8192 samples give n / 2 + 1 = 4097 bins, the size checked below.
    constexpr size_t n = 8192;
    struct Case {
        size_t bin;
        double amplitude, db;
    };
    // The expected dB is 20 log10 of the amplitude, 20 log10 0.5 = -6.0206, so a full-scale sine
    // at its bin reads 0 dB; bins 3 and 4000 sit near both ends of the spectrum.
    const Case cases[] = {{100, 1.0, 0.0}, {100, 0.5, -6.0206}, {1000, 0.01, -40.0}, {3, 1.0, 0.0}, {4000, 0.1, -20.0}};
    for (const Case &c : cases) {
        std::vector<float> x(n);
        // bin * i is multiplied as an integer before the division, so the sine completes exactly
        // bin cycles in n samples and falls on one bin.
        for (size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(c.amplitude * std::sin(2.0 * kPi * static_cast<double>(c.bin * i) / n));
        const std::vector<double> db = qz::cli::spectrumDb(x.data(), n);
        ASSERT_EQ(db.size(), n / 2 + 1);
        EXPECT_NEAR(db[c.bin], c.db, 0.01) << "bin " << c.bin;
        // The sine's bin must also be the largest bin of all.
        EXPECT_EQ(static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin()), c.bin);
    }
}

TEST(QzSpectrum, SamplesThatAreNotFiniteCountAsSilence) {
    constexpr size_t n = 2048;
    std::vector<float> clean(n), broken(n);
    for (size_t i = 0; i < n; ++i) clean[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
    broken = clean;
    // clean gets zeros where broken gets NaN and the two infinities, so exact equality of the
    // spectra means non-finite samples are taken as 0.
    for (const size_t i : {10u, 500u, 1500u}) clean[i] = 0.0f;
    broken[10] = std::numeric_limits<float>::quiet_NaN();
    broken[500] = std::numeric_limits<float>::infinity();
    broken[1500] = -std::numeric_limits<float>::infinity();
    EXPECT_EQ(qz::cli::spectrumDb(broken.data(), n), qz::cli::spectrumDb(clean.data(), n));
    const std::vector<float> nothing(n, std::numeric_limits<float>::quiet_NaN());
    // An input with no finite sample must give -300 dB in every bin.
    for (const double d : qz::cli::spectrumDb(nothing.data(), n)) ASSERT_EQ(d, -300.0);
    // A single sample is refused with HostError.
    EXPECT_THROW(qz::cli::spectrumDb(clean.data(), 1), qz::host::HostError);
}

// One sine carrier: operator 1 of the six-operator oscillator at ratio 1,
// its envelope at the top, every other operator silent.
const char *const kSinePatch = R"({
  "name": "One sine carrier",
  "modules": {
    "eg":  {"plugin": "QZ_OpEG_v1", "settings": {"OFF/ON": "On", "Rate 1": 99, "Rate 2": 99, "Rate 3": 99,
            "Rate 4": 99, "Level 1": 99, "Level 2": 99, "Level 3": 99, "Level 4": 0, "Output Level": 99}},
    "fc":  {"plugin": "QZ_FreqController_v1", "settings": {"Ratio/Fixed": "Ratio", "Course Ratio": "x1"}},
    "osc": {"plugin": "QZ_OSC6_v1", "settings": {"Algorithm": 32, "Feedback Level": 0, "Output Level": 99}}
  },
  "wires": [["fc.Pitch Out", "osc.Pitch 1 In"], ["eg.EG Out", "osc.EG 1 In"]],
  "inputs": {"gate": ["eg.Gate In"], "velocity": ["eg.Velocity In"], "pitch": ["fc.Pitch In"]},
  "output": "osc.Audio Out"
})";

class QzPlotWave : public qz_pictures::PictureTest {};

TEST_F(QzPlotWave, SineCarrierPeaksAtItsFrequencysBin) {
    // The patch is written into the test's own folder, which TearDown removes.
    std::ofstream(path("sine.json")) << kSinePatch;
    struct Case {
        int32_t key;
        double hz;
    };
    // Keys follow 440 Hz at key 69 with a factor of 2 per 12 keys; key 96 is 27 above, 440 times
    // 2^(27/12), about 2093.0045 Hz.
    const Case cases[] = {{45, 110.0}, {57, 220.0}, {69, 440.0}, {81, 880.0}, {96, 2093.0045}};
    for (const Case &c : cases) {
        WaveOptions o;
        o.patch = path("sine.json");
        o.note = c.key;
        o.plugins = pluginDir();
        const qz::cli::WaveTrace t = qz::cli::traceWave(o);
        EXPECT_NEAR(t.fundamental, c.hz, 0.01) << "key " << c.key;
        const auto peak = std::max_element(t.spectrumDb.begin(), t.spectrumDb.end());
        const auto bin = static_cast<size_t>(peak - t.spectrumDb.begin());
        // The expected bin is the nearest whole bin to the frequency, round(hz / binHz).
        EXPECT_EQ(bin, static_cast<size_t>(std::lround(c.hz / t.binHz))) << "key " << c.key;
        EXPECT_GT(*peak, -40.0) << "key " << c.key << ": the carrier sounds";
        // Nothing else: beyond the window's spread every bin lies far lower.
        double rest = -300.0;
        // Bins within 8 of the peak are skipped as the window's spread; every other bin must be
        // more than 40 dB below the peak.
        for (size_t b = 0; b < t.spectrumDb.size(); ++b)
            if (b + 8 < bin || b > bin + 8) rest = std::max(rest, t.spectrumDb[b]);
        EXPECT_LT(rest, *peak - 40.0) << "key " << c.key;
    }
}

// ---- the render overview -------------------------------------------------

class QzRenderPlot : public qz_pictures::PictureTest {};

TEST_F(QzRenderPlot, WritesItsPictureWithTheAudio) {
    // No patch is named, so render uses its default; the overview picture is expected at 1400 by
    // 860.
    const qz_pictures::Outcome r = runQz({"render", "-q", "--tail", "0.5", "-o", path("a.wav"), "--plot",
                                          path("a.png"), "--plugins", pluginDir()});
    ASSERT_EQ(r.code, qz::cli::kOk) << r.err;
    EXPECT_TRUE(fs::exists(path("a.wav")));
    const Png png = readPng(path("a.png"));
    ASSERT_EQ(png.width, 1400);
    ASSERT_EQ(png.height, 860);
    // The waveform in blue above a spectrogram of many colours.
    const auto blue = std::count_if(png.pixels.begin(), png.pixels.end(),
                                    [](uint32_t p) { return (p & 0xFF) >= 0xA0 && (p >> 16) <= 0x60; });
    // Rows 500 to 699, 200 rows of 1400 pixels, must hold over 100 distinct colours, which a fill
    // of one or a few colours would not.
    std::vector<uint32_t> colours(png.pixels.begin() + 500 * 1400, png.pixels.begin() + 700 * 1400);
    std::sort(colours.begin(), colours.end());
    EXPECT_GT(blue, 10000);
    EXPECT_GT(std::unique(colours.begin(), colours.end()) - colours.begin(), 100);
}

TEST_F(QzRenderPlot, EmptyOrBrokenRendersStillGiveAPicture) {
    std::vector<float> broken(44100, 0.25f);
    broken[100] = std::numeric_limits<float>::quiet_NaN();
    broken[200] = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        std::vector<float> samples;
    };
    const Case cases[] = {{"no samples", {}}, {"one sample", {0.5f}}, {"samples not finite", broken}};
    for (const Case &c : cases) {
        // Each case overwrites o.png; none may throw, and each must still leave a 1400-pixel-wide
        // picture.
        EXPECT_NO_THROW(qz::cli::writeRenderOverview(c.samples, 44100.0, c.name, path("o.png"))) << c.name;
        EXPECT_EQ(readPng(path("o.png")).width, 1400) << c.name;
    }
    // A sample rate of 0 is refused with HostError even when there are no samples.
    EXPECT_THROW(qz::cli::writeRenderOverview({}, 0.0, "no rate", path("o.png")), qz::host::HostError);
}

// ---- the same bytes twice ------------------------------------------------

class QzPictures : public qz_pictures::PictureTest {};

TEST_F(QzPictures, TheSameCommandTwiceGivesTheSameBytes) {
    const std::string dir = pluginDir();
    const std::vector<std::vector<std::string>> commands = {
        {"panel", "QZ_FreqDisplay_v1", "--hz", "440", "--scale", "3"},
        {"plot", "envelope", kPatches + "epiano.json:eg1"},
        {"plot", "envelope", "QZ_LFO", "--set", "Wave=Triangle", "--set", "Speed=70", "--set", "Output Level=99"},
        {"plot", "wave"},
        {"plot", "wave", kPatches + "bell.json", "--note", "72", "--at", "0.2"},
        {"render", "--tail", "0.5", "-o", path("r.wav")},
    };
    for (const auto &command : commands) {
        // The two argument lists differ only in the picture path, so byte-equal files show that
        // nothing else changes the output between runs.
        std::vector<std::string> a = command, b = command;
        const bool render = command[0] == "render";
        for (auto *args : {&a, &b}) args->insert(args->end(), {"-q", "--plugins", dir});
        // render takes its picture through --plot because its -o already names r.wav, which both
        // runs write.
        a.insert(a.end(), {render ? "--plot" : "-o", path("a.png")});
        b.insert(b.end(), {render ? "--plot" : "-o", path("b.png")});
        ASSERT_EQ(runQz(a).code, qz::cli::kOk) << command[0] << " " << command[1];
        ASSERT_EQ(runQz(b).code, qz::cli::kOk) << command[0] << " " << command[1];
        const std::string first = fileBytes(path("a.png")), second = fileBytes(path("b.png"));
        // The first 8 bytes must be the PNG signature.
        EXPECT_EQ(first.substr(0, 8), "\x89PNG\r\n\x1a\n") << command[0] << " " << command[1];
        // EXPECT_TRUE on a comparison avoids printing binary data; the message gives the two sizes
        // instead.
        EXPECT_TRUE(first == second) << command[0] << " " << command[1] << ": " << first.size() << " and "
                                     << second.size() << " bytes";
    }
}

// ---- bad arguments -------------------------------------------------------

TEST_F(QzPictures, BadArgumentsFailWithOneLineAndExitCodeTwo) {
    const std::string keep = path("keep.png"), dir = pluginDir();
    // A path under folders that do not exist, for the cannot-write cases.
    const std::string missing = path("no/such/folder/out.png");
    std::ofstream(keep) << "old";
    // The render cases write their audio into this folder, which the leftover check below allows.
    fs::create_directories(dir_ / "audio");
    const std::string eg = "QZ_OpEG_v1", epiano = kPatches + "epiano.json";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        const char *says; // a part of the message
    };
    // says is a fragment the message must contain, mostly the option or name it has to point at.
    const Case cases[] = {
        {"panel: a plug-in with no panel", {"panel", eg, "-o", keep}, "has no panel"},
        {"panel: an unwritable file", {"panel", "QZ_FreqDisplay_v1", "-o", missing}, "cannot write"},
        {"panel: the output is a folder", {"panel", "QZ_FreqDisplay_v1", "-o", dir_.string()}, "cannot write"},
        {"panel: a choice out of range", {"panel", "QZ_ListToBool_v1", "--value", "9", "-o", keep}, "--value"},
        {"panel: a choice between two", {"panel", "QZ_ListToBool_v1", "--value", "2.5", "-o", keep}, "--value"},
        {"panel: a huge choice", {"panel", "QZ_ListToBool_v1", "--value", "1e300", "-o", keep}, "--value"},
        {"envelope: unknown label", {"plot", "envelope", eg, "--set", "Rate 9=3", "-o", keep}, "Rate 9"},
        {"envelope: not LABEL=VALUE", {"plot", "envelope", eg, "--set", "Rate 1", "-o", keep}, "LABEL=VALUE"},
        {"envelope: the gate set", {"plot", "envelope", eg, "--set", "Gate In=1", "-o", keep}, "--gate-on"},
        {"envelope: a patch without such an instance", {"plot", "envelope", epiano + ":eg9", "-o", keep}, "eg9"},
        {"envelope: a patch that is not there", {"plot", "envelope", path("none.json") + ":eg1", "-o", keep},
         "none.json"},
        {"envelope: an unknown plug-in", {"plot", "envelope", "QZ_NoSuchThing_v1", "-o", keep}, "QZ_NoSuchThing_v1"},
        {"envelope: no envelope", {"plot", "envelope", "QZ_OSC6_v1", "-o", keep}, "not an envelope generator"},
        {"envelope: negative gate-on", {"plot", "envelope", eg, "--gate-on=-0.5", "-o", keep}, "--gate-on"},
        {"envelope: negative gate-off", {"plot", "envelope", eg, "--gate-on", "0", "--gate-off=-1", "-o", keep},
         "--gate-off"},
        {"envelope: gate-off before gate-on",
         {"plot", "envelope", eg, "--gate-on", "1", "--gate-off", "0.5", "-o", keep},
         "--gate-off"},
        {"envelope: gate-off at gate-on", {"plot", "envelope", eg, "--gate-on", "1", "--gate-off", "1", "-o", keep},
         "--gate-off"},
        {"envelope: gate-off within a sample",
         {"plot", "envelope", eg, "--gate-on", "1", "--gate-off", "1.000001", "-o", keep},
         "--gate-off"},
        {"envelope: gate-on after the end", {"plot", "envelope", eg, "--gate-on", "3", "--gate-off", "4", "-o", keep},
         "--gate-on"},
        {"envelope: zero length", {"plot", "envelope", eg, "--length", "0", "-o", keep}, "--length"},
        {"envelope: a length of one sample",
         {"plot", "envelope", eg, "--gate-on", "0", "--length", "0.00002", "-o", keep},
         "--length"},
        {"envelope: NaN length", {"plot", "envelope", eg, "--length", "nan", "-o", keep}, "--length"},
        {"envelope: an hour", {"plot", "envelope", eg, "--length", "3600", "-o", keep}, "--length"},
        {"envelope: huge width", {"plot", "envelope", eg, "--width", "1000000", "-o", keep}, "--width"},
        {"envelope: huge height", {"plot", "envelope", eg, "--height", "90000", "-o", keep}, "--height"},
        {"envelope: an unwritable file", {"plot", "envelope", eg, "-o", missing}, "cannot write"},
        {"wave: a key out of range", {"plot", "wave", "--note", "128", "-o", keep}, "--note"},
        {"wave: velocity 0", {"plot", "wave", "--velocity", "0", "-o", keep}, "--velocity"},
        {"wave: negative time", {"plot", "wave", "--at=-1", "-o", keep}, "--at"},
        {"wave: huge height", {"plot", "wave", "--height", "100000", "-o", keep}, "--height"},
        {"wave: a patch that is not there", {"plot", "wave", path("none.json"), "-o", keep}, "none.json"},
        {"wave: an unwritable file", {"plot", "wave", "-o", missing}, "cannot write"},
        {"render: an unwritable picture",
         {"render", "--tail", "0", "-o", path("audio/a.wav"), "--plot", missing},
         "cannot write"},
        {"render: a failed render", {"render", path("none.json"), "-o", path("audio/b.wav"), "--plot", keep},
         "none.json"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "--plugins", dir});
        const qz_pictures::Outcome r = runQz(args);
        EXPECT_EQ(r.code, qz::cli::kBadInput) << c.name;
        // rfind from position 0 returns 0 only when err starts with "qz: ".
        EXPECT_EQ(r.err.rfind("qz: ", 0), 0u) << c.name << ": " << r.err;
        // Exactly one newline, and the next check puts it at the end, so the message is a single
        // line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        EXPECT_FALSE(r.err.empty() || r.err.back() != '\n') << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(fileBytes(keep), "old") << c.name << ": the existing file is kept";
        // directory_iterator does not recurse, so files written inside audio are not examined.
        for (const auto &entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "keep.png" || name == "audio") << c.name << ": left behind " << name;
        }
    }
}

TEST_F(QzPictures, PicturesLargerThanTheLimitAreRefused) {
    const std::vector<uint32_t> pixels(100 * 10, 0x123456u);
    // The last argument multiplies the width: 100 times 81 is 8100 and is refused, 100 times 80 is
    // 8000 and is written.
    EXPECT_THROW(qz::cli::writePng(path("big.png"), pixels, 100, 10, 81), qz::host::HostError) << "8100 wide";
    EXPECT_NO_THROW(qz::cli::writePng(path("big.png"), pixels, 100, 10, 80)) << "8000 wide";
    // A Picture one pixel beyond kMaxSide is refused when it is constructed.
    EXPECT_THROW(qz::cli::draw::Picture(qz::cli::draw::kMaxSide + 1, 10), qz::host::HostError);
}

} // namespace
