// Every built plug-in loaded and unloaded again and again, with instances
// made, opened, played and closed in between, as a host does over a long
// session of patch edits. Nothing may be left behind: the sanitizer build's
// leak checker and valgrind see the frees, and the plain build watches the
// process's resident memory across the rounds.
#include "panel_host.h"
#include "sanitizers.h"
#include "test_host.h"

#if defined(QZ_HAVE_CANVAS)
#include "gdi_host.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::test::PanelHost;
using qz::test::Plugin;
using qz::test::TestHost;

std::vector<std::string> builtPlugins() { return qz::test::builtPluginNames(); }

// valgrind runs the program on its own synthetic CPU, some fifty times
// slower, and its own memory shows in the process's figures.
bool underValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Under an emulator (the 32-bit suite runs in qemu) the emulator's cache of
// translated code lives in the process too and grows with every load of a
// library; tests/CMakeLists.txt says so through QZ_EMULATED.
[[maybe_unused]] bool underEmulator() { return std::getenv("QZ_EMULATED") != nullptr; }

// Resident bytes of this process, or -1 where /proc is not there.
long long residentBytes() {
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lld %lld", &size, &resident);
    std::fclose(f);
    if (read != 2) return -1;
    return resident * 4096LL; // statm counts pages; 4 KiB on every Linux target we build
}

// Whether the file is still mapped into this process (false where /proc is
// not there). A library that stays mapped after its last unload keeps its
// tables and everything they hold for the life of the host.
bool stillMapped(const std::string &path) {
    FILE *f = std::fopen("/proc/self/maps", "r");
    if (f == nullptr) return false;
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f) != nullptr) found = std::strstr(line, path.c_str()) != nullptr;
    std::fclose(f);
    return found;
}

// What the rounds did, for the record and the failure messages.
struct Tally {
    long loads = 0;
    long processingInstances = 0;
    long panelInstances = 0;
    long blocks = 0;
};

constexpr int32_t kInstancesPerLoad = 3; // alive together, closed in a changing order
constexpr std::array<float, 3> kRates{44100.0f, 48000.0f, 96000.0f};
constexpr std::array<int32_t, 2> kBlockSizes{64, 256};

bool isGate(const QzPinDescription &d) { return d.name != nullptr && std::strstr(d.name, "Gate") != nullptr; }

// Inputs at mid-range, gates open, every input announced, a note on every
// MIDI input.
void start(TestHost &host) {
    for (size_t p = 0; p < host.pins.size(); ++p) {
        const QzPinDescription &d = host.pins[p];
        if (d.dataType == QZ_DT_STREAM && d.direction == QZ_DIR_IN && d.variable != nullptr)
            host.fill(static_cast<int32_t>(p), isGate(d) ? 1.0f : 0.5f);
    }
    host.open();
    for (size_t p = 0; p < host.pins.size(); ++p) {
        const QzPinDescription &d = host.pins[p];
        if (d.direction != QZ_DIR_IN) continue;
        if (d.dataType == QZ_DT_MIDI)
            host.sendMidi(static_cast<int32_t>(p), 0x643C90);
        else
            host.sendStatus(static_cast<int32_t>(p), QZ_STATUS_CHANGED);
    }
}

// Closes the gates and sends note-offs, so that envelopes release and
// signal modules go to sleep before they are closed.
void release(TestHost &host) {
    for (size_t p = 0; p < host.pins.size(); ++p) {
        const QzPinDescription &d = host.pins[p];
        if (d.direction != QZ_DIR_IN) continue;
        if (d.dataType == QZ_DT_MIDI) {
            host.sendMidi(static_cast<int32_t>(p), 0x403C80);
        } else if (d.dataType == QZ_DT_STREAM && isGate(d) && d.variable != nullptr) {
            host.setStream(static_cast<int32_t>(p), 0.0f);
        }
    }
}

// One block in three slices, an empty one among them.
void playBlock(TestHost &host) {
    host.newBlock();
    const int32_t first = host.blockSize / 3;
    host.run(first);
    host.run(0);
    host.run(host.blockSize - first);
}

// Description indexes of the panel side's pins.
std::vector<int32_t> panelPins(const TestHost &host) {
    std::vector<int32_t> found;
    for (int32_t d = 0; d < 256; ++d) {
        QzPinDescription description{};
        if (host.record->dispatcher(host.record, QZ_OP_GET_PIN_PROPERTIES, d, 0, &description, 0.0f) == 0) break;
        if ((description.flags & QZ_PIN_GUI_SIDE) != 0) found.push_back(d);
    }
    return found;
}

void exercisePanel(const Plugin &plugin, const std::vector<int32_t> &pins, int32_t round, Tally &tally) {
    PanelHost panel(plugin.makeModule);
    for (int32_t pin : pins) {
        // An integer for the selector, a frequency for the display: both are
        // plain 32-bit patterns to the host.
        panel.setInt(pin, round % 9);
        panel.pinChanged(pin);
        panel.setFloat(pin, 440.0f + static_cast<float>(round));
        panel.pinChanged(pin);
    }
    panel.dispatch(QZ_GUI_INITIALISE, 1);
#if defined(QZ_HAVE_CANVAS)
    qz::gdi::Canvas canvas(75, 15);
    QzWindowInfo window{75, 15};
    panel.dispatch(QZ_GUI_PAINT, canvas.paintIndex(), 0, &window);
#endif
    panel.close();
    ++tally.panelInstances;
}

// One load of the library: several instances alive together, played
// interleaved, closed in an order that changes with the round; then the
// panel, where there is one; then the unload.
void exerciseLibrary(const std::string &name, int32_t round, Tally &tally) {
    Plugin plugin(name);
    ++tally.loads;
    const float rate = kRates[static_cast<size_t>(round) % kRates.size()];
    const int32_t blockSize = kBlockSizes[static_cast<size_t>(round) % kBlockSizes.size()];

    std::array<std::unique_ptr<TestHost>, kInstancesPerLoad> hosts;
    for (auto &h : hosts) {
        h = std::make_unique<TestHost>(plugin, rate, blockSize);
        start(*h);
        ++tally.processingInstances;
    }
    for (int32_t b = 0; b < 4; ++b) {
        for (auto &h : hosts) {
            if (b == 2) release(*h);
            playBlock(*h);
            ++tally.blocks;
        }
    }
    const std::vector<int32_t> guiPins = panelPins(*hosts[0]);
    for (int32_t i = 0; i < kInstancesPerLoad; ++i) {
        const auto victim = static_cast<size_t>((i + round) % kInstancesPerLoad);
        const float *out = nullptr;
        for (size_t p = 0; p < hosts[victim]->pins.size(); ++p) {
            if (hosts[victim]->pins[p].dataType == QZ_DT_STREAM && hosts[victim]->pins[p].direction == QZ_DIR_OUT)
                out = hosts[victim]->buffer(static_cast<int32_t>(p));
        }
        if (out != nullptr) {
            ASSERT_TRUE(std::isfinite(out[0])) << name << " round " << round;
        }
        hosts[victim].reset(); // sends Close
    }

    void *probe = plugin.makeModule(0, QZ_PROFILE_PANEL, nullptr, nullptr);
    if (probe != nullptr) {
        auto *gui = static_cast<QzGuiRecord *>(probe);
        gui->dispatcher(gui, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
        exercisePanel(plugin, guiPins, round, tally);
    }
}

void runRound(const std::vector<std::string> &plugins, int32_t round, Tally &tally) {
    for (const std::string &name : plugins) {
        SCOPED_TRACE(name);
        exerciseLibrary(name, round, tally);
        if (::testing::Test::HasFatalFailure()) return;
        const std::string path = fs::canonical(qz::test::pluginPath(name)).string();
        ASSERT_FALSE(stillMapped(path)) << path << " stays loaded after its last unload, round " << round;
    }
}

TEST(Lifecycle, LoadsMakesPlaysAndClosesWithoutGrowth) {
    const std::vector<std::string> plugins = builtPlugins();
    ASSERT_FALSE(plugins.empty()) << "no plug-in in " << QZ_PLUGIN_DIR;

    // Two warm-up rounds bring in everything that stays for the life of the
    // process: the C++ run time's and the loader's first allocations, the
    // drawing layer's font caches, the allocator's arenas.
    const bool slow = underValgrind();
    const int32_t warmUp = 2;
    const int32_t rounds = slow ? 4 : 200;
    Tally tally;
    int32_t round = 0;
    for (; round < warmUp; ++round) {
        runRound(plugins, round, tally);
        if (HasFatalFailure()) return;
    }
    const long long warm = residentBytes();
    for (; round < warmUp + rounds; ++round) {
        runRound(plugins, round, tally);
        if (HasFatalFailure()) return;
    }
    const long long end = residentBytes();

    std::printf("%ld loads, %ld processing and %ld panel instances, %ld blocks; resident %lld -> %lld bytes\n",
                tally.loads, tally.processingInstances, tally.panelInstances, tally.blocks, warm, end);
    RecordProperty("loads", std::to_string(tally.loads));
    RecordProperty("residentGrowth", std::to_string(end - warm));
    EXPECT_EQ(tally.loads, static_cast<long>(plugins.size()) * (warmUp + rounds));

    // The leak checkers (the sanitizer build's, valgrind's) see every block
    // left behind; resident memory is compared where it means something.
#if defined(QZ_UNDER_ASAN)
    // The sanitizer holds freed blocks back in its quarantine on purpose, so
    // resident memory grows by design there.
    std::printf("resident memory not compared: the address sanitizer's quarantine grows it\n");
#else
    if (warm < 0 || end < 0) {
        std::printf("resident memory not compared: no /proc/self/statm on this platform\n");
    } else if (slow) {
        std::printf("resident memory not compared: valgrind's own memory shows in it\n");
    } else if (underEmulator()) {
        std::printf("resident memory not compared: the emulator's translated code shows in it\n");
    } else {
        // 5400 processing instances lie between the two samples: a leak of
        // 100 bytes each, a quarter of a small pin table, reaches the bound.
        constexpr long long kBound = 512 * 1024;
        EXPECT_LE(end - warm, kBound) << "resident memory grew over " << rounds << " rounds";
    }
#endif
}

} // namespace
