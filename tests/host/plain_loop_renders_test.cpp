// Whole renders through the development host: every shipped patch and the
// built-in voice, played once with the oscillators as built and once with
// their plain-loop builds (plugins-reference/, one std::pow per changed
// operator per sample), give the same samples bit for bit.
#if defined(QZ_NO_CLI)
#include <gtest/gtest.h>
TEST(PlainLoopRenders, NeedTheTools) { GTEST_SKIP() << "built without the qz command"; }
#else
#include "qz_cli.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace qz::host;
namespace fs = std::filesystem;

namespace {

using qz::test::pluginDir;

std::vector<float> render(const Patch &patch, const std::vector<std::string> &folders,
                          const std::vector<qz::cli::Timed> &events) {
    PluginCatalog catalog(folders);
    EngineOptions o;
    o.blockSize = 256;
    VoiceEngine engine(patch, catalog, o);
    return qz::cli::renderEvents(engine, events, 1.0, patch.gainDb(), false).samples;
}

// The index of the first sample whose bits differ, or the size.
size_t firstDifference(const std::vector<float> &a, const std::vector<float> &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return a.size() == b.size() ? a.size() : n;
}

TEST(PlainLoopRenders, EveryPatchSoundsTheSameWithThePlainLoop) {
    const std::string plain = (fs::path(pluginDir()) / ".." / "plugins-reference").string();
    ASSERT_TRUE(fs::exists(fs::path(plain) / "QZ_OSC6_v1.so")) << "no plain-loop build in " << plain;
    const auto song = qz::cli::fileEvents(MidiFile::loadFile(QZ_SOURCE_DIR "/patches/phrase.mid"), 44100);
    std::vector<std::pair<std::string, Patch>> patches;
    patches.emplace_back("built-in voice", Patch::parse(qz::cli::defaultPatchText(), "default"));
    for (const auto &entry : fs::directory_iterator(fs::path(QZ_SOURCE_DIR) / "patches"))
        if (entry.path().extension() == ".json")
            patches.emplace_back(entry.path().filename().string(), Patch::loadFile(entry.path().string()));
    ASSERT_GE(patches.size(), 6u);
    for (const auto &[name, patch] : patches) {
        for (const auto &events : {qz::cli::builtInPhrase(44100.0), song}) {
            const auto fast = render(patch, {pluginDir()}, events);
            const auto reference = render(patch, {plain, pluginDir()}, events);
            ASSERT_GT(fast.size(), 44100u) << name;
            EXPECT_EQ(firstDifference(fast, reference), fast.size()) << name << ": the first sample that differs";
        }
    }
}

} // namespace
#endif
