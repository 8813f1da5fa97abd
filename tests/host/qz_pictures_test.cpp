// qz panel: the saved PNG holds exactly what the panel paints through the
// host, scaled without smoothing, and bad arguments fail cleanly.
#include "gdi_host.h"
#include "panel_host.h"
#include "qz_cli.h"
#include "qz_pictures_test.h"
#include "test_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qz::cli::PanelOptions;
using qz_pictures::Png;
using qz_pictures::pluginDir;
using qz_pictures::readPng;

// directPaint uses this one index for both setFloat and pinChanged, so the scale-one test only
// passes if it is the pin through which the command line's value reaches the same panel.
constexpr int32_t kValFromDsp = 4; // the frequency display's panel-side link

// What a host shows for the value `hz` in whole hertz: a panel instance made
// directly, told the value and painted into a 75 x 15 canvas.
std::vector<uint32_t> directPaint(float hz) {
    qz::test::Plugin plugin("QZ_FreqDisplay_v1");
    qz::test::PanelHost panel(plugin.makeModule);
    // The value is stored before pinChanged announces it, so whatever the panel reads in response
    // to the change is already the new hertz value.
    panel.setFloat(kValFromDsp, hz);
    panel.pinChanged(kValFromDsp);
    qz::gdi::Canvas canvas(75, 15);
    QzWindowInfo window{75, 15};
    // Painting goes through the host's dispatch with the canvas's paint index and a window of the
    // same 75 x 15 size, the size the saved PNG is checked against at scale one.
    panel.dispatch(QZ_GUI_PAINT, canvas.paintIndex(), 0, &window);
    // The tests compare this vector with readPng's pixels by plain equality, so it must hold
    // row-major 0x00RRGGBB values, 75 per row.
    return canvas.pixels();
}

// Adds to the per-test temporary folder a builder for the panel options every test here starts
// from.
class QzPanel : public qz_pictures::PictureTest {
protected:
    // Leaves value, hz and scale at PanelOptions' defaults; callers switch on hasHz or hasValue
    // themselves, and the default-picture case relies on neither being set.
    PanelOptions options(const std::string &file) const {
        PanelOptions o;
        o.plugin = "QZ_FreqDisplay_v1";
        o.output = path(file);
        o.plugins = pluginDir();
        o.quiet = true;
        return o;
    }
};

TEST_F(QzPanel, PngAtScaleOneIsTheDirectPaint) {
    // 440 Hz given as a frequency, and as the pitch 0.5 on the host's scale.
    struct Case {
        const char *name;
        bool hz;
        double value;
        float shown;
    };
    // Each case's shown value is what directPaint is told, not what the command line gets: 439.6
    // Hz must paint like 440, and 0.5 on the host's scale must paint the same pixels as 440 Hz.
    const Case cases[] = {{"--hz 440", true, 440.0, 440.0f},
                          {"--value 0.5", false, 0.5, 440.0f},
                          {"--hz 439.6 rounds up", true, 439.6, 440.0f},
                          {"--hz 19500", true, 19500.0, 19500.0f}};
    for (const Case &c : cases) {
        // The same file is reused in every case; the next two lines use conditional lvalues to set
        // either the hz pair or the value pair, never both.
        PanelOptions o = options("panel.png");
        (c.hz ? o.hasHz : o.hasValue) = true;
        (c.hz ? o.hz : o.value) = c.value;
        ASSERT_EQ(qz::cli::panel(o), qz::cli::kOk) << c.name;
        const Png png = readPng(o.output);
        ASSERT_EQ(png.width, 75) << c.name;
        ASSERT_EQ(png.height, 15) << c.name;
        const std::vector<uint32_t> expected = directPaint(c.shown);
        EXPECT_EQ(png.pixels, expected) << c.name;
        // Two blank pictures would also pass the equality above, so at least one pixel of the
        // colour the message calls text must appear.
        EXPECT_NE(std::count(expected.begin(), expected.end(), 0xD4D400u), 0) << c.name << ": text painted";
    }
    // Without a value the panel shows what the module's defaults give, 100 Hz.
    PanelOptions o = options("default.png");
    ASSERT_EQ(qz::cli::panel(o), qz::cli::kOk);
    EXPECT_EQ(readPng(o.output).pixels, directPaint(100.0f));
}

TEST_F(QzPanel, ScaleTwoDrawsEachPixelAsATwoByTwoBlock) {
    PanelOptions o = options("x2.png");
    o.hasHz = true;
    o.hz = 440.0;
    o.scale = 2;
    ASSERT_EQ(qz::cli::panel(o), qz::cli::kOk);
    const Png png = readPng(o.output);
    ASSERT_EQ(png.width, 150);
    ASSERT_EQ(png.height, 30);
    const std::vector<uint32_t> one = directPaint(440.0f);
    // Nearest-neighbour scaling: output pixel (x, y) must equal source pixel (x / 2, y / 2) with
    // integer division, so output (3, 5) reads one[2 * 75 + 1], index 151, and any blending
    // between neighbours would break the equality.
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 150; ++x)
            ASSERT_EQ(png.pixels[static_cast<size_t>(y * 150 + x)], one[static_cast<size_t>((y / 2) * 75 + x / 2)])
                << "pixel " << x << ", " << y;
}

TEST_F(QzPanel, BadArgumentsFailWithExitCodeTwoAndKeepAnExistingFile) {
    const std::string keep = (dir_ / "keep.png").string();
    // The file exists with known content before any case runs, so each case can check that a
    // failed run neither replaced nor removed it.
    std::ofstream(keep) << "old";
    struct Case {
        const char *name;
        std::string plugin;
        std::string output;
        int32_t scale;
        double hz;
    };
    // Most cases aim at keep.png; the last three aim at a path under missing folders, an empty
    // path and the test folder itself.
    const Case cases[] = {
        {"unknown plug-in", "QZ_NoSuchThing_v1", keep, 1, 440.0},
        {"plug-in without a panel", "QZ_OpEG_v1", keep, 1, 440.0},
        {"scale 0", "QZ_FreqDisplay_v1", keep, 0, 440.0},
        {"scale too large", "QZ_FreqDisplay_v1", keep, 1000, 440.0},
        {"NaN frequency", "QZ_FreqDisplay_v1", keep, 1, std::nan("")},
        {"negative frequency", "QZ_FreqDisplay_v1", keep, 1, -5.0},
        {"unwritable file", "QZ_FreqDisplay_v1", (dir_ / "no" / "such" / "dir.png").string(), 1, 440.0},
        {"no output", "QZ_FreqDisplay_v1", "", 1, 440.0},
        {"output is a folder", "QZ_FreqDisplay_v1", dir_.string(), 1, 440.0},
    };
    for (const Case &c : cases) {
        // The unused.png path is replaced by c.output straight away, so the leftover check below
        // never has to allow it.
        PanelOptions o = options("unused.png");
        o.plugin = c.plugin;
        o.output = c.output;
        o.scale = c.scale;
        // hasHz is on in every case, so the NaN and negative hz values reach the argument checks.
        o.hasHz = true;
        o.hz = c.hz;
        EXPECT_EQ(qz::cli::panel(o), qz::cli::kBadInput) << c.name;
        std::ifstream in(keep);
        std::string content;
        in >> content;
        EXPECT_EQ(content, "old") << c.name << ": the existing file is kept";
        // Only keep.png may remain in the test folder, so a failing run must leave no partial
        // output behind.
        for (const auto &entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename(), "keep.png") << c.name << ": nothing else left behind";
    }
}

TEST_F(QzPanel, CommandLineGivesExitCodes) {
    const std::string out = (dir_ / "cli.png").string();
    const std::string dir = pluginDir();
    struct Case {
        const char *name;
        std::vector<std::string> args;
        int expected;
    };
    const Case cases[] = {
        {"good", {"qz", "panel", "QZ_FreqDisplay_v1", "--hz", "440", "--scale", "3", "-q", "-o", out, "--plugins", dir},
         qz::cli::kOk},
        {"scale not a number", {"qz", "panel", "QZ_FreqDisplay_v1", "--scale", "big", "-o", out, "--plugins", dir},
         qz::cli::kBadInput},
        {"no output", {"qz", "panel", "QZ_FreqDisplay_v1", "--plugins", dir}, qz::cli::kBadInput},
        {"both value and hz", {"qz", "panel", "QZ_FreqDisplay_v1", "--hz", "1", "--value", "0.5", "-o", out, "--plugins", dir},
         qz::cli::kBadInput},
    };
    for (const Case &c : cases) {
        // argv holds pointers into the copied strings, which stay alive across the run call; the
        // copy is needed because data() on a const string gives const char pointers.
        std::vector<char *> argv;
        std::vector<std::string> args = c.args;
        for (std::string &a : args) argv.push_back(a.data());
        EXPECT_EQ(qz::cli::run(static_cast<int>(argv.size()), argv.data()), c.expected) << c.name;
    }
    // The failing cases also name out; the file still being 225 pixels wide, 3 times 75, shows the
    // good case's picture survived them.
    EXPECT_EQ(readPng(out).width, 225) << "scale 3 of 75 pixels";
}

// No scale is given, so the selector's picture is expected at the same 75 x 15 area as the
// frequency display.
TEST_F(QzPanel, SelectorPanelIsPaintedAtTheDefaultArea) {
    PanelOptions o = options("selector.png");
    o.plugin = "QZ_ListToBool_v1";
    o.hasValue = true;
    o.value = 3;
    ASSERT_EQ(qz::cli::panel(o), qz::cli::kOk);
    const Png png = readPng(o.output);
    EXPECT_EQ(png.width, 75);
    EXPECT_EQ(png.height, 15);
}

} // namespace
