// picture_draw.h: what the plots of qz share: a white picture to draw on
// with cairo, axes with round ticks, text, and saving as a PNG.
#pragma once

#include "qz_cli.h"

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qz::cli::draw {

// A plot area in picture coordinates.
struct Area {
    double left = 0, top = 0, right = 0, bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

// One axis: the values at the two ends, its name, linear or logarithmic.
struct Axis {
    double lo = 0.0, hi = 1.0;
    std::string label;
    bool logarithmic = false;
    int ticks = 8; // about this many numbered ticks
};

// The largest side of any picture qz makes: 8000 x 8000 pixels take 256 MB.
constexpr int32_t kMaxSide = 8000;

// Writes the surface as a PNG into a new file beside `path`, renamed over
// it once complete: a failed write leaves an existing file as it was.
// Throws host::HostError naming the file and the reason.
void savePng(cairo_surface_t *surface, const std::string &path);

class Picture {
public:
    // White, `width` x `height` pixels (1 to kMaxSide each); throws
    // host::HostError when it cannot be made.
    Picture(int32_t width, int32_t height);
    cairo_t *cr() const { return cr_.get(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Pixels 0x00RRGGBB row by row.
    std::vector<uint32_t> pixels() const;
    // Through savePng: an existing file is replaced only by a whole new one.
    void save(const std::string &path) const;

private:
    int32_t width_, height_;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface_;
    std::unique_ptr<cairo_t, void (*)(cairo_t *)> cr_;
};

// Position of value v along the axis, from `from` to `to` in pixels.
double place(const Axis &axis, double v, double from, double to);
inline double xOf(const Axis &a, const Area &r, double v) { return place(a, v, r.left, r.right); }
inline double yOf(const Axis &a, const Area &r, double v) { return place(a, v, r.bottom, r.top); }

// A round step for about `count` ticks over `span`.
double tickStep(double span, int count);
// Shortest form of a number: 0.25, 1200, 1e-05.
std::string number(double v);

enum class Align { Left, Centre, Right };
// Text with its baseline at y.
void text(cairo_t *cr, double x, double y, const std::string &s, double size, Align align = Align::Left);
// Text turned a quarter to the left, centred on (x, y).
void textUp(cairo_t *cr, double x, double y, const std::string &s, double size);

// Grid lines, numbered ticks, the frame and both axis names.
void axes(cairo_t *cr, const Area &area, const Axis &x, const Axis &y);
// A title in large type and a line of settings under it, at the top.
void title(cairo_t *cr, const Area &area, const std::string &title, const std::string &subtitle);
// A dashed vertical marker across the area, its label at `labelY`.
void marker(cairo_t *cr, const Area &area, double x, const std::string &label, double labelY, double r, double g,
            double b);

} // namespace qz::cli::draw

namespace qz::cli {

// Where `qz plot envelope` draws a trace in a picture of width x height:
// the plot area and its two axes (seconds, the output's values).
struct EnvelopeFrame {
    draw::Area area;
    draw::Axis x, y;
};
EnvelopeFrame envelopeFrame(const EnvelopeTrace &trace, int32_t width, int32_t height);

} // namespace qz::cli
