// The oscillators' per-sample loop is fast (four operators at a time, a
// polynomial power of two with a guard near rounding boundaries, no table
// reads for operators that are silent over a slice); the plain loop of
// bench/reference computes one std::pow per changed operator per sample.
// Both oscillators are built a second time with the plain loop
// (plugins-reference/), and both builds must give the same output bits on
// inputs chosen to be hard: pitch sums on and beside every boundary of the
// power's range reduction, random sums over the whole float range, NaN,
// infinities and denormals, every algorithm and wave, feedback on, held and
// moving pitches, silent and negative envelopes, slices of every length.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

// A small deterministic generator (SplitMix64), the same on every target.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    float uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(next() >> 40) / static_cast<float>(1u << 24);
    }
    float anyBits() {
        const auto bits = static_cast<uint32_t>(next());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    uint64_t state_;
};

uint32_t bitsOf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// Pitches whose 10 p - 5 falls on or next to a multiple of 1/64, where the
// power's range reduction changes its table entry, over the whole range the
// fast path takes (|10 p - 5| <= 64) and a little beyond.
std::vector<float> boundaryPitches() {
    std::vector<float> out;
    for (int k = -4160; k <= 4160; ++k) {
        const auto p = static_cast<float>((static_cast<double>(k) / 64.0 + 5.0) / 10.0);
        out.push_back(p);
        float up = p, down = p;
        for (int step = 0; step < 2; ++step) {
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
            out.push_back(up);
            out.push_back(down);
        }
    }
    return out;
}

const std::vector<float> kSpecialPitches = {
    0.0f, -0.0f, 0.5f, 1.1647f, 1.1648f, 1.2f, 2.0f, -1.0f, 6.9f, 7.0f, -5.9f, -6.0f, 1e-45f, -1e-45f,
    FLT_MIN, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, INFINITY, -INFINITY, NAN, 0.1f, 0.3f, 0.7f, 1.0f,
};

// One input stream of a block, by how it moves.
enum class Shape { Held, Boundaries, Random, AnyBits, Mixed };

struct Source {
    Random random;
    const std::vector<float> &boundaries;
    size_t next = 0;

    float pitch(Shape shape) {
        switch (shape) {
        case Shape::Boundaries: return boundaries[next++ % boundaries.size()];
        case Shape::Random: return random.uniform(-6.5f, 7.5f);
        case Shape::AnyBits: return random.anyBits();
        case Shape::Mixed:
            if (random.below(16) == 0) return kSpecialPitches[random.below(static_cast<uint32_t>(kSpecialPitches.size()))];
            return random.below(2) == 0 ? boundaries[next++ % boundaries.size()] : random.uniform(0.0f, 1.3f);
        case Shape::Held: break;
        }
        return 0.5f;
    }
};

// The two builds of one oscillator, fed the same inputs side by side.
struct Pair {
    Pair(const std::string &name, int32_t block)
        : fast(name), plain("../plugins-reference/" + name), a(fast, 44100.0f, block), b(plain, 44100.0f, block) {}
    Plugin fast, plain;
    TestHost a, b;

    void fillBoth(int32_t pin, const std::vector<float> &values) {
        for (int32_t n = 0; n < a.blockSize; ++n) {
            a.buffer(pin)[n] = values[static_cast<size_t>(n)];
            b.buffer(pin)[n] = values[static_cast<size_t>(n)];
        }
    }
    void setEnumBoth(int32_t pin, int16_t value) {
        a.setEnum(pin, value);
        b.setEnum(pin, value);
    }
    void setStreamBoth(int32_t pin, float value) {
        a.setStream(pin, value);
        b.setStream(pin, value);
    }
    // Runs one block in the given slices; false (with a message) at the
    // first output sample whose bits differ.
    ::testing::AssertionResult runBlock(const std::vector<int32_t> &slices, int32_t out, const std::string &what) {
        a.newBlock();
        b.newBlock();
        for (int32_t s : slices) {
            a.run(s);
            b.run(s);
        }
        for (int32_t n = 0; n < a.blockSize; ++n) {
            const float x = a.buffer(out)[n], y = b.buffer(out)[n];
            if (bitsOf(x) != bitsOf(y))
                return ::testing::AssertionFailure() << what << ", sample " << n << ": fast " << x << " plain " << y;
        }
        if (a.statusLog.size() != b.statusLog.size() || a.sleepCount != b.sleepCount)
            return ::testing::AssertionFailure() << what << ": the two builds report differently";
        return ::testing::AssertionSuccess();
    }
};

constexpr int32_t kBlock = 512;

// Slices of every kind: whole blocks, odd lengths, single samples, empty.
const std::vector<std::vector<int32_t>> kSlicings = {
    {kBlock}, {1, 0, 100, 37, 374}, {256, 256}, {3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 353},
};

std::vector<float> streamOf(Source &source, Shape shape, float held) {
    std::vector<float> v(kBlock);
    for (auto &x : v) x = shape == Shape::Held ? held : source.pitch(shape);
    return v;
}

// Envelopes: on, silent over the whole block, negative, or moving.
std::vector<float> envelopeOf(Random &random, uint32_t kind) {
    std::vector<float> v(kBlock, 0.0f);
    switch (kind % 5) {
    case 0: std::fill(v.begin(), v.end(), 1.0f); break;
    case 1: break; // silent: the fast loop skips its table reads
    case 2: std::fill(v.begin(), v.end(), -0.75f); break;
    case 3:
        for (auto &x : v) x = random.uniform(-1.5f, 1.5f);
        break;
    default:
        for (size_t n = 0; n < v.size(); ++n) v[n] = n + 1 == v.size() ? 0.0f : 0.3f; // silent on the last sample only
        break;
    }
    return v;
}

const std::vector<float> &boundaries() {
    static const std::vector<float> b = boundaryPitches();
    return b;
}

struct Oscillator {
    const char *name;
    int32_t operators, algorithms;
    int32_t algorithmPin, feedbackPin, outputLevelPin, audioOut;
    std::vector<int32_t> pitchPins, egPins, wavePins;
};

const Oscillator kOsc6{"QZ_OSC6_v1", 6, 32, 0, 13, 14, 15, {1, 3, 5, 7, 9, 11}, {2, 4, 6, 8, 10, 12}, {}};
const Oscillator kOsc4{"QZ_OSC4_v1", 4, 8, 0, 13, 14, 15, {2, 5, 8, 11}, {3, 6, 9, 12}, {1, 4, 7, 10}};

// Every algorithm in turn on one pair of instances, so that each also
// starts from the state the previous one left (and its changes mid-run).
void playEveryAlgorithm(const Oscillator &osc, uint64_t seed) {
    Pair pair(osc.name, kBlock);
    Random random(seed);
    Source source{Random(seed ^ 0xA5A5A5A5u), boundaries()};
    const bool sixOperators = osc.wavePins.empty();
    pair.a.writeEnum(osc.algorithmPin, 1);
    pair.b.writeEnum(osc.algorithmPin, 1);
    pair.fillBoth(osc.outputLevelPin, std::vector<float>(kBlock, 9.9f));
    pair.fillBoth(osc.feedbackPin, std::vector<float>(kBlock, 3.0f));
    if (!sixOperators) {
        pair.a.writeEnum(osc.feedbackPin, 5);
        pair.b.writeEnum(osc.feedbackPin, 5);
    }
    pair.a.open();
    pair.b.open();

    constexpr Shape kShapes[] = {Shape::Held, Shape::Boundaries, Shape::Random, Shape::AnyBits, Shape::Mixed};
    int32_t blocks = 0;
    for (int32_t algorithm = 1; algorithm <= osc.algorithms; ++algorithm) {
        pair.setEnumBoth(osc.algorithmPin, static_cast<int16_t>(algorithm));
        for (int32_t round = 0; round < 6; ++round, ++blocks) {
            for (int32_t op = 0; op < osc.operators; ++op) {
                const Shape shape = kShapes[(static_cast<uint32_t>(op + round) + random.below(2)) % 5];
                pair.fillBoth(osc.pitchPins[static_cast<size_t>(op)],
                              streamOf(source, shape, 0.3f + 0.05f * static_cast<float>(op)));
                pair.fillBoth(osc.egPins[static_cast<size_t>(op)], envelopeOf(random, random.below(5)));
                pair.a.sendStatus(osc.egPins[static_cast<size_t>(op)], QZ_STATUS_STREAMING);
                pair.b.sendStatus(osc.egPins[static_cast<size_t>(op)], QZ_STATUS_STREAMING);
                if (!sixOperators) // every wave, and one value outside the list now and then
                    pair.setEnumBoth(osc.wavePins[static_cast<size_t>(op)],
                                     static_cast<int16_t>(random.below(7) == 0 ? 5 : random.below(5)));
            }
            if (round == 3) {
                if (sixOperators) pair.setStreamBoth(osc.feedbackPin, random.uniform(0.0f, 7.0f));
                else pair.setEnumBoth(osc.feedbackPin, static_cast<int16_t>(random.below(8)));
            }
            const auto &slices = kSlicings[static_cast<size_t>(blocks) % kSlicings.size()];
            ASSERT_TRUE(pair.runBlock(slices, osc.audioOut,
                                      std::string(osc.name) + " algorithm " + std::to_string(algorithm) + " round " +
                                          std::to_string(round)));
        }
    }
}

TEST(OscillatorExactness, SixOperatorsEveryAlgorithmOnHardPitches) {
    for (uint64_t seed : {1u, 2u}) playEveryAlgorithm(kOsc6, seed);
}

TEST(OscillatorExactness, FourOperatorsEveryAlgorithmAndWaveOnHardPitches) {
    for (uint64_t seed : {1u, 2u, 3u}) playEveryAlgorithm(kOsc4, seed);
}

// Every boundary pitch on its own, unmodulated: algorithm 32 has six plain
// carriers, so each operator's increment comes straight from its input.
TEST(OscillatorExactness, EveryBoundaryPitchOnAPlainCarrier) {
    Pair pair(kOsc6.name, kBlock);
    pair.a.writeEnum(kOsc6.algorithmPin, 32);
    pair.b.writeEnum(kOsc6.algorithmPin, 32);
    pair.fillBoth(kOsc6.outputLevelPin, std::vector<float>(kBlock, 9.9f));
    for (int32_t op = 0; op < 6; ++op)
        pair.fillBoth(kOsc6.egPins[static_cast<size_t>(op)], std::vector<float>(kBlock, 0.5f));
    pair.a.open();
    pair.b.open();
    const std::vector<float> &all = boundaries();
    size_t next = 0;
    for (int32_t block = 0; next < all.size(); ++block) {
        for (int32_t op = 0; op < 6; ++op) {
            std::vector<float> v(kBlock);
            for (auto &x : v) x = all[next++ % all.size()];
            pair.fillBoth(kOsc6.pitchPins[static_cast<size_t>(op)], v);
        }
        ASSERT_TRUE(pair.runBlock({kBlock}, kOsc6.audioOut, "boundary block " + std::to_string(block)));
    }
}

// Held pitches and silent modulators: slices over which only the carriers'
// phases and envelopes move, which the loop runs a shorter way. Pitches
// low (a phase wraps now and then) and high (every few samples) and beyond
// range; carriers sounding, silent with either zero, or cancelling each
// other exactly, so that the output is a signed zero formed from the
// silent carriers' zeros.
enum Envelope { kOn, kPlusZero, kMinusZero, kMinusOne, kMoving };

struct HeldCase {
    const char *what;
    const Oscillator &osc;
    int16_t algorithm;
    std::vector<float> pitch;
    std::vector<Envelope> envelope;
};

TEST(OscillatorExactness, HeldPitchesWithSilentModulators) {
    const float nan = NAN, inf = INFINITY;
    const std::vector<HeldCase> cases = {
        {"one low carrier", kOsc6, 32, {0.5f, 0, 0, 0, 0, 0}, {kOn, kPlusZero, kPlusZero, kPlusZero, kPlusZero, kPlusZero}},
        {"negative zeros", kOsc6, 32, {0.5f, 0, 0.2f, 0, 0, 0}, {kOn, kMinusZero, kMinusZero, kPlusZero, kMinusZero, kMinusZero}},
        {"cancelling carriers", kOsc6, 32, {0.45f, 0.45f, 0.3f, 0.2f, 0.1f, 0},
         {kOn, kMinusOne, kMinusZero, kPlusZero, kMinusZero, kPlusZero}},
        {"high carriers", kOsc6, 32, {1.0f, 1.1f, 0.9f, 1.2f, 0.95f, 1.05f}, {kMoving, kMoving, kMoving, kOn, kMoving, kMinusOne}},
        {"all silent", kOsc6, 32, {0.5f, 0.6f, 0.7f, 0.2f, 0.3f, 0.4f},
         {kMinusZero, kPlusZero, kMinusZero, kMinusZero, kPlusZero, kMinusZero}},
        {"beyond range", kOsc6, 32, {nan, inf, -inf, 1e30f, -6.0f, 6.9f}, {kOn, kOn, kMoving, kOn, kMoving, kOn}},
        {"silent modulators", kOsc6, 1, {0.5f, 0.7f, 0.45f, 0.8f, 0.9f, 0.3f},
         {kMoving, kPlusZero, kOn, kMinusZero, kPlusZero, kMinusZero}},
        {"four carriers", kOsc4, 8, {0.5f, 0.25f, 1.05f, 0.45f}, {kOn, kMinusZero, kMoving, kMinusOne}},
        {"four, silent modulators", kOsc4, 1, {0.4f, 0.9f, 0.6f, 0.2f}, {kMoving, kMinusZero, kPlusZero, kMinusZero}},
    };
    for (const HeldCase &c : cases) {
        Pair pair(c.osc.name, kBlock);
        Random random(7);
        pair.a.writeEnum(c.osc.algorithmPin, c.algorithm);
        pair.b.writeEnum(c.osc.algorithmPin, c.algorithm);
        pair.fillBoth(c.osc.outputLevelPin, std::vector<float>(kBlock, 9.9f));
        pair.fillBoth(c.osc.feedbackPin, std::vector<float>(kBlock, 3.0f));
        pair.a.open();
        pair.b.open();
        for (size_t op = 0; op < c.pitch.size(); ++op) {
            pair.fillBoth(c.osc.pitchPins[op], std::vector<float>(kBlock, c.pitch[op]));
            if (!c.osc.wavePins.empty()) pair.setEnumBoth(c.osc.wavePins[op], static_cast<int16_t>(op % 5));
        }
        for (size_t block = 0; block < 2 * kSlicings.size(); ++block) {
            for (size_t op = 0; op < c.pitch.size(); ++op) {
                std::vector<float> e(kBlock);
                for (auto &x : e) {
                    switch (c.envelope[op]) {
                    case kOn: x = 1.0f; break;
                    case kPlusZero: x = 0.0f; break;
                    case kMinusZero: x = -0.0f; break;
                    case kMinusOne: x = -1.0f; break;
                    case kMoving: x = random.uniform(-1.5f, 1.5f); break;
                    }
                }
                pair.fillBoth(c.osc.egPins[op], e);
            }
            ASSERT_TRUE(pair.runBlock(kSlicings[block % kSlicings.size()], c.osc.audioOut,
                                      std::string(c.what) + ", block " + std::to_string(block)));
        }
    }
}

} // namespace
