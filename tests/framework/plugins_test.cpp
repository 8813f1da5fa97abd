// Every built plug-in, as a host meets it: exactly two exports, properties,
// and a lifecycle of open, blocks of several sizes, a rate change and close.
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::test::Plugin;
using qz::test::TestHost;

// Feeds both the full-build list check and the parameter list of EachPlugin, so each test below
// runs once for every plug-in the build produced and for no other.
std::vector<std::string> builtPlugins() { return qz::test::builtPluginNames(); }

// Lists the dynamic symbols a shared library defines by running nm -D --defined-only and keeping
// the third field of each line that scans as address, type letter and name. A line that does not
// scan into all three is skipped. If the pipe cannot open, or nm prints nothing (its errors go to
// /dev/null), the set is empty and the equality check that uses it fails.
std::set<std::string> exportedSymbols(const std::string &path) {
    std::set<std::string> symbols;
    const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return symbols;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        char type = 0;
        char name[400] = {};
        unsigned long long address = 0;
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) symbols.insert(name);
    }
    pclose(pipe);
    return symbols;
}

TEST(Plugins, EveryDeliverableIsBuilt) {
#ifdef QZ_FULL_BUILD
    // Compared as a vector, so the names must also come back in this byte order, not just as the
    // same set.
    const std::vector<std::string> expected = {"QZ_FreqController_v1", "QZ_FreqDisplay_v1", "QZ_LFO",
                                               "QZ_ListToBool_v1",     "QZ_OSC4_v1",        "QZ_OSC6_v1",
                                               "QZ_OpEG_v1",           "QZ_PitchEG",        "QZ_Transposer_v1"};
    EXPECT_EQ(builtPlugins(), expected);
#else
    GTEST_SKIP() << "a partial build (QZ_ONLY) holds only some plug-ins";
#endif
}

class EachPlugin : public ::testing::TestWithParam<std::string> {};

TEST_P(EachPlugin, ExportsExactlyTheTwoEntryPoints) {
#if defined(_WIN32)
    // GTEST_SKIP returns from the test body, so nm is never run on Windows.
    GTEST_SKIP() << "the Windows export tables are read with objdump when the DLLs are built";
#endif
    // Exactly these two: any further exported symbol makes the sets differ.
    const std::set<std::string> expected = {"getModuleProperties", "makeModule"};
    EXPECT_EQ(exportedSymbols(qz::test::pluginPath(GetParam())), expected);
}

TEST_P(EachPlugin, DescribesItselfUnderItsFileName) {
    Plugin plugin(GetParam());
    QzModuleProperties p{};
    // Index 0 must answer 1; ASSERT ends the test otherwise, so the pointer fields below are never
    // read from the zero-filled struct.
    ASSERT_EQ(plugin.getModuleProperties(0, &p), 1);
    EXPECT_EQ(p.frameworkVersion, 2230);
    ASSERT_NE(p.uniqueId, nullptr);
    EXPECT_EQ(std::string(p.uniqueId), GetParam());
    ASSERT_NE(p.name, nullptr);
    ASSERT_NE(p.about, nullptr);
    const char *about = p.about;
    // The about text is the library's own storage: the same pointer and text
    // on every call.
    QzModuleProperties again{};
    plugin.getModuleProperties(0, &again);
    EXPECT_EQ(again.about, about);
    EXPECT_GT(std::string(about).size(), 8u);
    // QZ_Transposer_v1 is the one plug-in whose display name may differ from its id.
    if (GetParam() != "QZ_Transposer_v1") {
        EXPECT_STREQ(p.name, p.uniqueId);
    }
}

TEST_P(EachPlugin, LivesThroughAHostLifecycle) {
    Plugin plugin(GetParam());
    for (float rate : {44100.0f, 48000.0f, 8000.0f}) {
        TestHost host(plugin, rate, 256);
        // Controls at mid-range values, pitches at 440 Hz.
        for (size_t p = 0; p < host.pins.size(); ++p) {
            if (host.pins[p].dataType == QZ_DT_STREAM && host.pins[p].direction == QZ_DIR_IN) {
                host.fill(static_cast<int32_t>(p), 0.5f);
            }
        }
        // Inputs are filled before open, so the plug-in's first reads already see 0.5.
        host.open();
        for (size_t p = 0; p < host.pins.size(); ++p) {
            // Every input except MIDI gets a Changed status once the instance is open.
            if (host.pins[p].direction == QZ_DIR_IN && host.pins[p].dataType != QZ_DT_MIDI) {
                host.sendStatus(static_cast<int32_t>(p), QZ_STATUS_CHANGED);
            }
        }
        host.sendMidi(0, 0x643C90);
        // A new block starts only when a slice would pass the 256-sample end: 1 + 255 = 256 still
        // fits, 256 and then 100 each need a fresh block, and 100 + 0 + 156 ends exactly at 256.
        // Empty slices come both at a block start and part way through.
        for (int32_t slice : {0, 1, 255, 256, 100, 0, 156}) {
            if (host.offset + slice > host.blockSize) host.newBlock();
            host.run(slice);
        }
        // A rate the host was not built with, changed on a live instance; one full block after it
        // must still give finite output.
        host.dispatch(QZ_OP_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
        host.runBlock();
        for (size_t p = 0; p < host.pins.size(); ++p) {
            if (host.pins[p].dataType == QZ_DT_STREAM && host.pins[p].direction == QZ_DIR_OUT) {
                const float *b = host.buffer(static_cast<int32_t>(p));
                for (int32_t i = 0; i < host.blockSize; ++i) {
                    // ASSERT stops at the first NaN or infinity, so one bad block reports a single
                    // sample.
                    ASSERT_TRUE(std::isfinite(b[i])) << "pin " << p << " sample " << i;
                }
            }
        }
    }
}

TEST_P(EachPlugin, SurvivesWithoutHostFunctionAndWithoutPins) {
    Plugin plugin(GetParam());
    auto *record = static_cast<QzModuleRecord *>(plugin.makeModule(0, QZ_PROFILE_PROCESSING, nullptr, nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x5345504Cu);
    // The dispatcher takes the record itself, while subProcess and eventHandler take
    // record->object.
    record->dispatcher(record, QZ_OP_OPEN, 0, 0, nullptr, 0.0f);
    record->subProcess(record->object, 0, 64);
    QzModuleEvent e{};
    e.kind = QZ_EVENT_PIN_STATUS_CHANGE;
    e.intParam1 = QZ_STATUS_CHANGED;
    record->eventHandler(record->object, &e);
    e.kind = QZ_EVENT_MIDI;
    e.intParam1 = 0x643C90;
    record->eventHandler(record->object, &e);
    record->subProcess(record->object, 0, 64);
    EXPECT_EQ(record->dispatcher(record, QZ_OP_CLOSE, 0, 0, nullptr, 0.0f), 1);

    // A panel instance, where the module has one, lives without a host too.
    auto *gui = static_cast<QzGuiRecord *>(plugin.makeModule(0, QZ_PROFILE_PANEL, nullptr, nullptr));
    // makeModule may answer null for the panel profile; only then is the panel check skipped.
    if (gui != nullptr) {
        EXPECT_EQ(gui->magic, 0x5345504Du);
        EXPECT_EQ(gui->dispatcher(gui, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f), 1);
    }
}

// The plug-in name becomes the test name suffix, so each failure is reported under its plug-in.
INSTANTIATE_TEST_SUITE_P(Built, EachPlugin, ::testing::ValuesIn(builtPlugins()),
                         [](const auto &info) { return info.param; });

} // namespace
