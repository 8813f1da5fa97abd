// What the picture tests of qz share: the plug-in folder, a temporary
// folder per test, PNGs read back as pixels, and the command line run as a
// person runs it, with what it printed on standard error.
#pragma once

#include "qz_cli.h"
#include "test_host.h"

#include <cairo.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qz_pictures {

namespace fs = std::filesystem;

using qz::test::pluginDir;

struct Png {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB
    uint32_t at(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]
                                                           : 0xFFFFFFu;
    }
};

// Width and height 0 when the file is no PNG.
inline Png readPng(const std::string &path) {
    Png png;
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        png.width = cairo_image_surface_get_width(s);
        png.height = cairo_image_surface_get_height(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(s));
        for (int32_t y = 0; y < png.height; ++y)
            for (int32_t x = 0; x < png.width; ++x)
                png.pixels.push_back(reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride)[x] &
                                     0x00FFFFFFu);
    }
    cairo_surface_destroy(s);
    return png;
}

inline std::string fileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A folder of its own for each test, removed afterwards.
class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *unit = ::testing::UnitTest::GetInstance();
        dir_ = fs::temp_directory_path() / ("qz_pictures_" + std::to_string(unit->random_seed()) + "_" +
                                            unit->current_test_info()->test_suite_name() + "_" +
                                            unit->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string &file) const { return (dir_ / file).string(); }
    fs::path dir_;
};

struct Outcome {
    int code = -1;
    std::string err; // what went to standard error
};

// `qz ARGS...` through the whole command line.
inline Outcome runQz(std::vector<std::string> args) {
    args.insert(args.begin(), "qz");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    Outcome out;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    out.code = qz::cli::run(static_cast<int>(argv.size()), argv.data());
    ::testing::internal::GetCapturedStdout();
    out.err = ::testing::internal::GetCapturedStderr();
    return out;
}

} // namespace qz_pictures
