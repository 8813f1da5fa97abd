// qz_render_probe: renders the signal modules from fixed inputs and writes
// the output samples, so that builds for different targets can be compared
// bit for bit.
//   qz_render_probe FILE            render every case into FILE
//   qz_render_probe --compare A B   per case: samples that differ and by how many ulps
#include "test_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using qz::test::Plugin;
using qz::test::TestHost;

// Samples per block; a case's output is blocks * 512 samples, so osc6 with 16 blocks gives 8192.
constexpr int32_t kBlock = 512;

// Looks a pin up by name with a linear search over the host's pins.
int32_t pinOf(const TestHost &host, const char *label) {
    for (size_t p = 0; p < host.pins.size(); ++p) {
        if (std::strcmp(host.pins[p].name, label) == 0) return static_cast<int32_t>(p);
    }
    // A missing pin ends the program with exit code 2 instead of writing an incomplete file.
    std::fprintf(stderr, "qz_render_probe: no pin \"%s\"\n", label);
    std::exit(2);
}

// Runs `blocks` blocks; `each` fills the inputs of block b before it runs.
std::vector<float> render(TestHost &host, const char *out, int blocks, const std::function<void(int)> &each) {
    std::vector<float> samples;
    const int32_t o = pinOf(host, out);
    for (int b = 0; b < blocks; ++b) {
        // The inputs for block b are set before runBlock, so they take effect in that same block.
        each(b);
        host.runBlock();
        const float *buffer = host.buffer(o);
        // Only the first kBlock samples of the output buffer are kept after each block, appended
        // in block order.
        samples.insert(samples.end(), buffer, buffer + kBlock);
    }
    return samples;
}

// Pitches that change on every sample, as modulated operators' do.
void glide(TestHost &host, int32_t pin, float base, int block) {
    float *b = host.buffer(pin);
    // The value counts samples from the start of the run, so it rises across block edges: block 2
    // sample 0 is base + 1e-5 * 1024 = base + 0.01024.
    for (int32_t i = 0; i < kBlock; ++i) b[i] = base + 1e-5f * static_cast<float>(block * kBlock + i);
}

std::vector<float> osc6() {
    Plugin plugin("QZ_OSC6_v1");
    TestHost host(plugin, 44100.0f, kBlock);
    host.open();
    host.setEnum(pinOf(host, "Algorithm"), 1);
    host.setStream(pinOf(host, "Feedback Level"), 0.7f);
    host.setStream(pinOf(host, "Output Level"), 9.9f);
    // Every operator's EG input is held at 1.0 throughout the run.
    for (int op = 1; op <= 6; ++op) host.setStream(pinOf(host, ("EG " + std::to_string(op) + " In").c_str()), 1.0f);
    return render(host, "Audio Out", 16, [&](int b) {
        for (int op = 1; op <= 6; ++op) {
            // Operator pitches start at 0.34 for operator 1 and step by 0.04 up to 0.54 for
            // operator 6.
            glide(host, pinOf(host, ("Pitch " + std::to_string(op) + " In").c_str()), 0.3f + 0.04f * op, b);
        }
    });
}

std::vector<float> osc4() {
    Plugin plugin("QZ_OSC4_v1");
    TestHost host(plugin, 44100.0f, kBlock);
    host.open();
    host.setEnum(pinOf(host, "Algorithm"), 1);
    host.setEnum(pinOf(host, "Feedback Level"), 5);
    host.setStream(pinOf(host, "Output Level"), 9.9f);
    for (int op = 1; op <= 4; ++op) {
        // op % 5 gives waves 1 to 4 for the four operators.
        host.setEnum(pinOf(host, ("Wave " + std::to_string(op)).c_str()), static_cast<int16_t>(op % 5));
        host.setStream(pinOf(host, ("EG " + std::to_string(op) + " In").c_str()), 1.0f);
    }
    return render(host, "Audio Out", 16, [&](int b) {
        for (int op = 1; op <= 4; ++op) {
            glide(host, pinOf(host, ("Pitch " + std::to_string(op) + " In").c_str()), 0.35f + 0.05f * op, b);
        }
    });
}

std::vector<float> opEg() {
    Plugin plugin("QZ_OpEG_v1");
    TestHost host(plugin, 44100.0f, kBlock);
    host.open();
    host.setEnum(pinOf(host, "OFF/ON"), 1);
    const std::pair<const char *, float> settings[] = {
        {"Rate 1", 8.5f},  {"Rate 2", 6.0f},  {"Rate 3", 4.0f},       {"Rate 4", 5.5f},
        {"Level 1", 9.9f}, {"Level 2", 7.0f}, {"Level 3", 5.0f},      {"Level 4", 0.0f},
        {"Output Level", 9.0f}, {"Left Depth", 5.0f}, {"Right Depth", 7.0f}, {"Velocity In", 0.8f}};
    for (const auto &[label, value] : settings) host.setStream(pinOf(host, label), value);
    host.setEnum(pinOf(host, "Right Curve"), 1);
    host.setEnum(pinOf(host, "Velocity Sensitivity"), 3);
    host.setEnum(pinOf(host, "EG Rate Scale"), 4);
    host.sendMidi(pinOf(host, "MIDI In"), 0x644890); // note on, key 72
    // The gate opens in block 0 and closes in block 40, so the last 24 of the 64 blocks render the
    // release.
    return render(host, "EG Out", 64, [&](int b) {
        if (b == 0) host.setStream(pinOf(host, "Gate In"), 1.0f);
        if (b == 40) host.setStream(pinOf(host, "Gate In"), 0.0f);
    });
}

std::vector<float> pitchEg() {
    Plugin plugin("QZ_PitchEG");
    TestHost host(plugin, 44100.0f, kBlock);
    host.open();
    const std::pair<const char *, float> settings[] = {{"Rate 1", 9.0f},  {"Rate 2", 7.5f},  {"Rate 3", 6.0f},
                                                       {"Rate 4", 8.0f},  {"Level 1", 8.0f}, {"Level 2", 2.0f},
                                                       {"Level 3", 6.5f}, {"Level 4", 4.0f}, {"Pitch In", 0.5f}};
    for (const auto &[label, value] : settings) host.setStream(pinOf(host, label), value);
    host.setEnum(pinOf(host, "Rate Scale"), 3);
    // The gate is switched off in block 1, on again in block 2 and off in block 30, so the output
    // covers a retrigger as well as a release.
    return render(host, "Pitch Out", 48, [&](int b) {
        if (b == 1) host.setStream(pinOf(host, "Gate In"), 0.0f);
        if (b == 2) host.setStream(pinOf(host, "Gate In"), 1.0f);
        if (b == 30) host.setStream(pinOf(host, "Gate In"), 0.0f);
    });
}

std::vector<float> lfo(int16_t wave) {
    Plugin plugin("QZ_LFO");
    TestHost host(plugin, 44100.0f, kBlock);
    // Pin 0 is written by index, before open and before any name lookup.
    host.setStream(0, 0.0f);
    host.open();
    host.setEnum(pinOf(host, "Wave"), wave);
    host.setStream(pinOf(host, "Speed"), 7.3f);
    host.setStream(pinOf(host, "Delay"), 2.0f);
    host.setStream(pinOf(host, "Output Level"), 9.9f);
    // The gate is on from block 0 to block 23, so the output holds the Delay setting's start as
    // well as the stop at block 24.
    return render(host, "LFO Out", 32, [&](int b) {
        if (b == 0) host.setStream(pinOf(host, "Gate In"), 1.0f);
        if (b == 24) host.setStream(pinOf(host, "Gate In"), 0.0f);
    });
}

using Cases = std::map<std::string, std::vector<float>>;

// Each case is its name and a newline, a 32-bit sample count, then the raw floats, all in the
// writing machine's byte order; the cases come out sorted by name.
bool write(const std::string &path, const Cases &cases) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    for (const auto &[name, samples] : cases) {
        const auto length = static_cast<uint32_t>(samples.size());
        std::fprintf(f, "%s\n", name.c_str());
        std::fwrite(&length, sizeof length, 1, f);
        std::fwrite(samples.data(), sizeof(float), samples.size(), f);
    }
    return std::fclose(f) == 0;
}

bool read(const std::string &path, Cases &cases) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char name[64];
    // Names longer than 62 characters would be split by fgets and break the format, so case names
    // must stay short.
    while (std::fgets(name, sizeof name, f) != nullptr) {
        name[std::strcspn(name, "\n")] = 0;
        uint32_t length = 0;
        // A count above 2^24 or a short read ends the file; cases read up to that point are kept.
        if (std::fread(&length, sizeof length, 1, f) != 1 || length > (1u << 24)) break;
        std::vector<float> samples(length);
        if (std::fread(samples.data(), sizeof(float), length, f) != length) break;
        cases[name] = std::move(samples);
    }
    std::fclose(f);
    // A file that holds no complete case counts as unreadable.
    return !cases.empty();
}

// Distance in units in the last place between two floats of the same sign.
uint64_t ulps(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    // Negative floats are mirrored below zero so that integer order follows float order; -0.0 maps
    // to 0, the same as +0.0.
    if (ia < 0) ia = INT32_MIN - ia;
    if (ib < 0) ib = INT32_MIN - ib;
    // The difference is taken in 64 bits because two 32-bit values far apart can differ by more
    // than INT32_MAX; 1.0f and the next float up give 1.
    return static_cast<uint64_t>(ia > ib ? static_cast<int64_t>(ia) - ib : static_cast<int64_t>(ib) - ia);
}

// Returns 0 when every case matches bit for bit, 1 when any differs or is missing, and 2 when a
// file cannot be read.
int compare(const std::string &a, const std::string &b) {
    Cases left, right;
    if (!read(a, left) || !read(b, right)) {
        std::fprintf(stderr, "qz_render_probe: cannot read %s or %s\n", a.c_str(), b.c_str());
        return 2;
    }
    int differing = 0;
    // Only cases present in the first file are checked.
    for (const auto &[name, samples] : left) {
        const auto it = right.find(name);
        if (it == right.end() || it->second.size() != samples.size()) {
            std::printf("  %-12s missing or of another length\n", name.c_str());
            ++differing;
            continue;
        }
        size_t count = 0;
        uint64_t worst = 0;
        size_t first = samples.size();
        for (size_t i = 0; i < samples.size(); ++i) {
            // Comparing bytes rather than values counts +0 against -0 as a difference and NaNs
            // with equal bits as the same.
            if (std::memcmp(&samples[i], &it->second[i], 4) != 0) {
                ++count;
                worst = std::max(worst, ulps(samples[i], it->second[i]));
                first = std::min(first, i);
            }
        }
        if (count == 0) {
            std::printf("  %-12s %zu samples, identical\n", name.c_str(), samples.size());
        } else {
            std::printf("  %-12s %zu of %zu samples differ, first at %zu, at most %llu ulps\n", name.c_str(), count,
                        samples.size(), first, static_cast<unsigned long long>(worst));
            ++differing;
        }
    }
    // A missing or different case makes the exit code 1.
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    // The compare form is recognised only with exactly two files after the flag.
    if (argc == 4 && std::strcmp(argv[1], "--compare") == 0) return compare(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qz_render_probe FILE | --compare A B\n");
        return 2;
    }
    Cases cases;
    cases["osc6"] = osc6();
    cases["osc4"] = osc4();
    cases["op_eg"] = opEg();
    cases["pitch_eg"] = pitchEg();
    // Waves 0 to 4 each get their own case, named lfo_wave0 to lfo_wave4.
    for (int16_t w = 0; w < 5; ++w) cases["lfo_wave" + std::to_string(w)] = lfo(w);
    // Each case renders in full before the file is opened, so a write failure leaves no partial
    // run behind.
    if (!write(argv[1], cases)) {
        std::fprintf(stderr, "qz_render_probe: cannot write %s\n", argv[1]);
        return 2;
    }
    return 0;
}
