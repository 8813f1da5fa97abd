// Instances of one plug-in driven from several threads at once, as a host
// with several processing threads does: each instance on one thread at a
// time, different instances on different threads. The library is loaded
// afresh and the first opens of its instances race, so that tables shared
// by the library are built while other instances already open and play.
// Identical instances fed the same inputs must give the same output, bit for
// bit, whichever thread they run on; ThreadSanitizer (scripts/tsan.sh)
// watches every access.
#include "panel_host.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::test::PanelHost;
using qz::test::Plugin;
using qz::test::TestHost;

std::vector<std::string> builtPlugins() { return qz::test::builtPluginNames(); }

constexpr int32_t kThreads = 4;
constexpr int32_t kSessions = 3;  // instances made one after another on each thread
constexpr int32_t kBlocks = 48;   // per session
constexpr int32_t kBlockSize = 128;

// Everything an instance produced, as bit patterns: every output sample of
// every Stream output, then every status and MIDI word it sent.
using Trace = std::vector<uint32_t>;

void append(Trace &trace, float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    trace.push_back(bits);
}

bool isGate(const QzPinDescription &d) { return d.name != nullptr && std::strstr(d.name, "Gate") != nullptr; }

// The same script for every instance: inputs changed in turn to values of
// a fixed table, notes started and ended, one block of three slices.
Trace playSession(const Plugin &plugin, std::string &problem) {
    static constexpr float kValues[] = {0.5f, 9.9f, 0.0f, 1.0f, 0.25f, 5.0f, 0.1f, 3.3f};
    Trace trace;
    TestHost host(plugin, 48000.0f, kBlockSize);
    for (size_t p = 0; p < host.pins.size(); ++p) {
        const QzPinDescription &d = host.pins[p];
        if (d.dataType == QZ_DT_STREAM && d.direction == QZ_DIR_IN && d.variable != nullptr)
            host.fill(static_cast<int32_t>(p), isGate(d) ? 1.0f : 0.5f);
    }
    host.open();

    // A host may ask any instance for its sub-process at any time. The
    // block is the library's, so on several threads it may describe another
    // instance by the time it is read; it must still describe one of them
    // and never be torn.
    for (int32_t ask = 0; ask < 8; ++ask) {
        auto *info = reinterpret_cast<QzSubProcessInfo *>(host.dispatch(QZ_OP_GET_SUB_PROCESS_INFO));
        const QzSubProcessDescriptor *descriptor =
            info != nullptr ? std::atomic_ref<QzSubProcessDescriptor *>(info->descriptor).load() : nullptr;
        if (descriptor == nullptr) {
            problem = "the sub-process information names no descriptor";
            break;
        }
    }

    int32_t nextInput = 0;
    const auto pinCount = static_cast<int32_t>(host.pins.size());
    for (int32_t b = 0; b < kBlocks; ++b) {
        host.newBlock();
        for (int32_t p = 0; p < pinCount; ++p) {
            const QzPinDescription &d = host.pins[static_cast<size_t>(p)];
            if (d.direction != QZ_DIR_IN) continue;
            if (d.dataType == QZ_DT_MIDI && b % 16 == 0) host.sendMidi(p, 0x703C90 + ((b / 16) << 8));
            if (d.dataType == QZ_DT_MIDI && b % 16 == 10) host.sendMidi(p, 0x403C80 + ((b / 16) << 8));
            if (d.dataType == QZ_DT_STREAM && isGate(d) && d.variable != nullptr && b % 16 == 10)
                host.setStream(p, 0.0f);
            if (d.dataType == QZ_DT_STREAM && isGate(d) && d.variable != nullptr && b % 16 == 0 && b > 0)
                host.setStream(p, 1.0f);
        }
        if (b % 2 == 1 && pinCount > 0) {
            const QzPinDescription &d = host.pins[static_cast<size_t>(nextInput)];
            const float value = kValues[(b / 2) % 8];
            if (d.direction == QZ_DIR_IN && !isGate(d) && d.variable != nullptr) {
                if (d.dataType == QZ_DT_STREAM) host.setStream(nextInput, value);
                if (d.dataType == QZ_DT_ENUMERATION) host.setEnum(nextInput, static_cast<int16_t>(value));
            }
            nextInput = (nextInput + 1) % pinCount;
        }
        host.run(kBlockSize / 4);
        host.run(0);
        host.run(kBlockSize - kBlockSize / 4);
        for (int32_t p = 0; p < pinCount; ++p) {
            const QzPinDescription &d = host.pins[static_cast<size_t>(p)];
            if (d.dataType != QZ_DT_STREAM || d.direction != QZ_DIR_OUT) continue;
            const float *out = host.buffer(p);
            for (int32_t i = 0; i < kBlockSize; ++i) append(trace, out[i]);
        }
    }
    for (const auto &s : host.statusLog) trace.insert(trace.end(), {uint32_t(s.pin), uint32_t(s.status), s.clock});
    for (const auto &m : host.midiLog) trace.insert(trace.end(), {uint32_t(m.pin), uint32_t(m.message), m.clock});
    return trace;
}

// A panel instance made, fed and closed. The panel side of a library shares
// one pin accessor, so all panel instances of a library stay on one thread.
void playPanel(const Plugin &plugin, int32_t session) {
    if (void *probe = plugin.makeModule(0, QZ_PROFILE_PANEL, nullptr, nullptr)) {
        auto *gui = static_cast<QzGuiRecord *>(probe);
        gui->dispatcher(gui, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
        // The panel side's pins are among the processing side's descriptions.
        std::vector<int32_t> pins;
        auto *record = static_cast<QzModuleRecord *>(plugin.makeModule(0, QZ_PROFILE_PROCESSING, nullptr, nullptr));
        for (int32_t d = 0; record != nullptr && d < 256; ++d) {
            QzPinDescription description{};
            if (record->dispatcher(record, QZ_OP_GET_PIN_PROPERTIES, d, 0, &description, 0.0f) == 0) break;
            if ((description.flags & QZ_PIN_GUI_SIDE) != 0) pins.push_back(d);
        }
        if (record != nullptr) record->dispatcher(record, QZ_OP_CLOSE, 0, 0, nullptr, 0.0f);
        PanelHost panel(plugin.makeModule);
        for (int32_t pin : pins) {
            panel.setInt(pin, session);
            panel.pinChanged(pin);
        }
    }
}

struct ThreadResult {
    std::vector<Trace> traces;
    std::string problem;
};

size_t firstDifference(const Trace &a, const Trace &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return i;
    }
    return n;
}

class Threads : public ::testing::TestWithParam<std::string> {};

TEST_P(Threads, InstancesOnSeveralThreadsPlayAlikeBitForBit) {
    // Each round loads the library afresh (the loader itself is not under
    // test: it loads on this thread, as hosts do), then the threads start at
    // once and their first instances race to build what the library shares.
    constexpr int32_t kRounds = 2;
    std::vector<ThreadResult> results(kThreads * kRounds);
    for (int32_t round = 0; round < kRounds; ++round) {
        Plugin plugin(GetParam());
        std::atomic<int32_t> ready{0};
        std::vector<std::thread> threads;
        for (int32_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                ThreadResult &mine = results[static_cast<size_t>(round * kThreads + t)];
                for (int32_t s = 0; s < kSessions; ++s) {
                    std::string problem;
                    mine.traces.push_back(playSession(plugin, problem));
                    if (!problem.empty() && mine.problem.empty()) mine.problem = problem;
                    if (t == 0) playPanel(plugin, s);
                }
            });
        }
        for (auto &t : threads) t.join();
    }

    // And once more alone, after everything is built.
    Plugin plugin(GetParam());
    std::string aloneProblem;
    const Trace alone = playSession(plugin, aloneProblem);
    EXPECT_EQ(aloneProblem, "");
    ASSERT_FALSE(alone.empty());

    for (size_t r = 0; r < results.size(); ++r) {
        const ThreadResult &result = results[r];
        const auto round = r / kThreads, thread = r % kThreads;
        EXPECT_EQ(result.problem, "") << "round " << round << " thread " << thread;
        ASSERT_EQ(result.traces.size(), static_cast<size_t>(kSessions)) << "round " << round << " thread " << thread;
        for (int32_t s = 0; s < kSessions; ++s) {
            const Trace &trace = result.traces[static_cast<size_t>(s)];
            const size_t at = firstDifference(trace, alone);
            EXPECT_TRUE(trace.size() == alone.size() && at == alone.size())
                << "round " << round << " thread " << thread << " session " << s << ": " << trace.size()
                << " words against " << alone.size() << ", first difference at word " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Built, Threads, ::testing::ValuesIn(builtPlugins()),
                         [](const auto &info) { return info.param; });

} // namespace
