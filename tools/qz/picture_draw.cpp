// picture_draw.cpp: axes, text and the white picture of the plots.
#include "picture_draw.h"

#include "host_error.h"
#include "qz_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qz::cli::draw {

using host::HostError;

namespace {

// Carries the open descriptor into cairo's write callback and brings the first write error back to
// savePng.
struct PngSink {
    int fd = -1;
    int error = 0; // errno of the first failed write
};

// cairo's stream callback. write may take fewer bytes than asked, so it loops until all `length`
// bytes are out. An EINTR is retried. A write that returns 0 is recorded as EIO, so savePng always
// has an errno to report.
cairo_status_t writeAll(void *closure, const unsigned char *data, unsigned int length) {
    auto *sink = static_cast<PngSink *>(closure);
    while (length > 0) {
        const ssize_t n = ::write(sink->fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sink->error = n < 0 ? errno : EIO;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        data += n;
        length -= static_cast<unsigned int>(n);
    }
    return CAIRO_STATUS_SUCCESS;
}

// The size a picture may have: cairo draws up to 32767 a side, but the
// pixels of a huge one would take all memory.
bool fits(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

// Out-of-range sizes throw before cairo allocates anything. RGB24 has no alpha: each pixel is 32
// bits, 0x00RRGGBB.
cairo_surface_t *newSurface(int32_t width, int32_t height) {
    if (!fits(width, height))
        throw HostError("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels: expected 1 to " + std::to_string(kMaxSide) + " a side");
    return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
}

} // namespace

// The order is: write into a temporary file, set its mode, close it, then rename it over `path`.
// The first step to fail supplies the errno that is reported, and every later step is skipped. On
// any failure the temporary file is removed, and a file already at `path` is never touched.
void savePng(cairo_surface_t *surface, const std::string &path) {
    namespace fs = std::filesystem;
    if (path.empty()) throw HostError("-o: give the PNG file to write");
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) throw HostError("no picture to write to " + path);
    // A name of its own, so that nothing already there (another qz writing
    // the same picture, a file of the user's) is overwritten on the way.
    const fs::path target(path);
    // A bare "out.png" has an empty parent path, so the temporary file goes into the current
    // folder. Keeping it in the target's own folder keeps the rename within one file system.
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // For example, "plots/out.png" gets the template "plots/.out.png.XXXXXX". mkstemp replaces the
    // six Xs and creates the file exclusively, so it cannot collide with a file already there.
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    std::string part = (dir / name).string();
    // mkstemp rewrites the template in place, so `part` then holds the real temporary name that
    // the rename and remove below use.
    const int fd = ::mkstemp(part.data());
    if (fd < 0) throw HostError("cannot write " + path + ": " + std::strerror(errno));
    PngSink sink{fd, 0};
    bool ok = cairo_surface_write_to_png_stream(surface, writeAll, &sink) == CAIRO_STATUS_SUCCESS;
    // cairo can fail without the sink ever seeing a failed write; EIO is reported then.
    int error = sink.error != 0 ? sink.error : EIO;
    // mkstemp creates the file with mode 0600. It is set to 0644 so that the finished picture is
    // readable by group and others, as a file made the usual way would be.
    if (ok && ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) {
        ok = false;
        error = errno;
    }
    // The close is always done, but its result only counts when nothing failed earlier, because
    // the first error is the one reported. A write error can first show up at close.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // Removing the temporary file leaves the folder as it was before, apart from any file that was
    // already at `path`, which stays intact.
    if (!ok) {
        std::remove(part.c_str());
        throw HostError("cannot write " + path + ": " + std::strerror(error));
    }
}

// surface_ is declared before cr_, so the context is made from a surface that already exists and
// is destroyed before it. newSurface throws for bad sizes. An allocation that fails inside cairo
// shows only through the two status checks below.
Picture::Picture(int32_t width, int32_t height)
    : width_(width), height_(height), surface_(newSurface(width, height), cairo_surface_destroy),
      cr_(cairo_create(surface_.get()), cairo_destroy) {
    if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS || cairo_status(cr_.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError("cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height));
    // A new cairo image surface starts with every pixel 0, which is black in RGB24, so the whole
    // picture is painted white first.
    cairo_set_source_rgb(cr(), 1, 1, 1);
    cairo_paint(cr());
    // Sets the font face that every later text call on this context uses.
    cairo_select_font_face(cr(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
}

// The flush writes cairo's pending drawing into memory. Rows are copied one at a time because the
// stride can be wider than width × 4 bytes; the padding bytes are left out.
std::vector<uint32_t> Picture::pixels() const {
    cairo_surface_flush(surface_.get());
    std::vector<uint32_t> out(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    const unsigned char *data = cairo_image_surface_get_data(surface_.get());
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface_.get()));
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(&out[static_cast<size_t>(y) * static_cast<size_t>(width_)], data + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width_) * sizeof(uint32_t));
    return out;
}

void Picture::save(const std::string &path) const {
    cairo_surface_flush(surface_.get());
    savePng(surface_.get(), path);
}

// Maps v to a fraction t of the axis, linearly or by log10, and then to pixels. Example: axis 0 to
// 10, v = 2.5, from 100 to 500 gives t = 0.25 and position 200. On a log axis, v is raised to at
// least lo × 0.001, so 0 or a negative value lands below the axis instead of taking log10 of 0. On
// a degenerate axis, every value lands at `from`. Values outside lo to hi map outside from to
// `to`, and callers clip.
double place(const Axis &a, double v, double from, double to) {
    double t = 0.0;
    if (a.logarithmic) {
        const double lo = std::log10(a.lo), hi = std::log10(a.hi);
        t = hi > lo ? (std::log10(std::max(v, a.lo * 1e-3)) - lo) / (hi - lo) : 0.0;
    } else {
        t = a.hi > a.lo ? (v - a.lo) / (a.hi - a.lo) : 0.0;
    }
    return from + (to - from) * t;
}

// Rounds span / count up to 1, 2 or 5 times a power of ten. Example: span 3.7 and count 8 give raw
// 0.4625 and p 0.1; 0.1 and 0.2 are too small, so the step is 0.5. The 1.000001 factor keeps a
// step that is already round despite rounding error. A span that is zero, negative or NaN, or a
// count below 1, gives 1.
double tickStep(double span, int count) {
    if (!(span > 0.0) || count < 1) return 1.0;
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * p * 1.000001) return m * p;
    return 10.0 * p;
}

// %g keeps six significant digits and drops trailing zeros.
std::string number(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%g", v);
    return s;
}

// The pen is rounded to whole pixels so that the glyphs do not smear. Centre and Right alignment
// shift by the text's advance width. The colour is whatever source the caller has set.
void text(cairo_t *cr, double x, double y, const std::string &s, double size, Align align) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    const double dx = align == Align::Left ? 0.0 : align == Align::Centre ? -e.x_advance / 2 : -e.x_advance;
    cairo_move_to(cr, std::round(x + dx), std::round(y));
    cairo_show_text(cr, s.c_str());
}

// The rotation of -π/2 makes the text read from bottom to top. Starting half the advance below y
// centres it on y. save and restore undo the rotation for later drawing.
void textUp(cairo_t *cr, double x, double y, const std::string &s, double size) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_save(cr);
    cairo_move_to(cr, std::round(x), std::round(y + e.x_advance / 2));
    cairo_rotate(cr, -M_PI / 2);
    cairo_show_text(cr, s.c_str());
    cairo_restore(cr);
}

namespace {

// Sets its own grey, so callers must set their colour again after it, as axes does.
void gridLine(cairo_t *cr, double x0, double y0, double x1, double y1) {
    cairo_set_source_rgb(cr, 0.87, 0.87, 0.87);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
}

// The tick values of an axis: round steps, or 1-2-5 of each decade.
std::vector<double> tickValues(const Axis &a) {
    // On a log axis, decades start at the power of ten at or below lo. Each 1, 2 or 5 multiple
    // within lo to hi is kept, with a small tolerance at both ends. Example: 40 to 22050 gives 50,
    // 100, 200, 500, 1000, 2000, 5000, 10000 and 20000. There are no ticks unless 0 < lo < hi.
    std::vector<double> out;
    if (a.logarithmic) {
        if (!(a.lo > 0.0 && a.hi > a.lo)) return out;
        for (double decade = std::pow(10.0, std::floor(std::log10(a.lo))); decade <= a.hi; decade *= 10.0)
            for (const double m : {1.0, 2.0, 5.0})
                if (m * decade >= a.lo * 0.999999 && m * decade <= a.hi * 1.000001) out.push_back(m * decade);
        return out;
    }
    const double step = tickStep(a.hi - a.lo, a.ticks);
    // Ticks are the whole multiples of the step from lo to hi. The 1e-9 slack keeps a tick that
    // lies exactly on an end. The limit of 200 bounds the loop. k can start at -0.0 (ceil(-0.3) is
    // -0.0), so 0 is written out as 0.0 to keep "-0" from being printed.
    for (double k = std::ceil(a.lo / step - 1e-9); k * step <= a.hi + step * 1e-9 && out.size() < 200; k += 1.0)
        out.push_back(std::fabs(k) < 0.5 ? 0.0 : k * step);
    return out;
}

} // namespace

// Grid lines are drawn first, then the frame over them. Adding 0.5 to a rounded position puts a
// 1-pixel line on one pixel column instead of spreading it over two. y labels are right-aligned 7
// px left of the area; their baseline sits 4.5 px below the tick to centre the 13-pt digits. The x
// name goes 40 px below the area and the y name, turned, 62 px to the left of it.
void axes(cairo_t *cr, const Area &r, const Axis &x, const Axis &y) {
    for (const double v : tickValues(x)) {
        const double px = std::round(xOf(x, r, v)) + 0.5;
        gridLine(cr, px, r.top, px, r.bottom);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, px, r.bottom + 18, number(v), 13, Align::Centre);
    }
    for (const double v : tickValues(y)) {
        const double py = std::round(yOf(y, r, v)) + 0.5;
        gridLine(cr, r.left, py, r.right, py);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, r.left - 7, py + 4.5, number(v), 13, Align::Right);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, std::round(r.left) + 0.5, std::round(r.top) + 0.5, std::round(r.width()),
                    std::round(r.height()));
    cairo_stroke(cr);
    text(cr, (r.left + r.right) / 2, r.bottom + 40, x.label, 14, Align::Centre);
    textUp(cr, r.left - 62, (r.top + r.bottom) / 2, y.label, 14);
}

namespace {

// The text in the size that fits `room` pixels, down to `smallest`; cut
// short with "..." where even that is too wide.
void fitted(cairo_t *cr, double x, double y, std::string s, double size, double smallest, double room) {
    // The size first steps down by 1 until the text fits or reaches `smallest`. If it still does
    // not fit, each round cuts 4 bytes: the previous "..." and more. It then drops any trailing
    // UTF-8 continuation bytes and one more byte, so that only whole characters remain, and
    // appends "...". This stops once only "..." is left.
    cairo_text_extents_t e;
    for (;; size -= 1.0) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, s.c_str(), &e);
        if (e.x_advance <= room || size <= smallest) break;
    }
    while (e.x_advance > room && s.size() > 3) {
        s.resize(s.size() - 4);
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back(); // whole characters
        if (!s.empty()) s.pop_back();
        s += "...";
        cairo_text_extents(cr, s.c_str(), &e);
    }
    text(cr, x, y, s, size);
}

} // namespace

// Both lines may use the width from the area's left edge to 10 px short of the picture's right
// edge. The title shrinks from 19 down to 13 pt, and the grey settings line from 13 down to 10 pt.
void title(cairo_t *cr, const Area &r, const std::string &t, const std::string &sub) {
    const double room = cairo_image_surface_get_width(cairo_get_target(cr)) - r.left - 10.0;
    cairo_set_source_rgb(cr, 0, 0, 0);
    fitted(cr, r.left, 28, t, 19, 13, room);
    cairo_set_source_rgb(cr, 0.25, 0.25, 0.25);
    fitted(cr, r.left, 50, sub, 13, 10, room);
}

void marker(cairo_t *cr, const Area &r, double x, const std::string &label, double labelY, double red, double green,
            double blue) {
    // 5 px of dash, then 4 px of gap. The dash is cleared after the stroke so that later lines
    // come out solid.
    const double dash[] = {5.0, 4.0};
    const double px = std::round(x) + 0.5;
    cairo_set_source_rgb(cr, red, green, blue);
    cairo_set_line_width(cr, 1);
    cairo_set_dash(cr, dash, 2, 0);
    cairo_move_to(cr, px, r.top);
    cairo_line_to(cr, px, r.bottom);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    if (!label.empty()) {
        cairo_set_font_size(cr, 12);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        // Kept inside the area: to the left of the line near the right edge.
        const bool left = px + 4 + e.x_advance > r.right - 2;
        const double from = left ? px - 4 - e.x_advance : px + 4;
        // On white, so that lines drawn before it (other markers, the grid)
        // do not cross it; the curve is drawn later, over it.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
        // The white box starts 11 px above the baseline and is 14 px high. It reaches 1 px past
        // the text on each side.
        cairo_rectangle(cr, std::round(from) - 1, std::round(labelY) - 11, std::ceil(e.x_advance) + 2, 14);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, red, green, blue);
        text(cr, from, labelY, label, 12);
    }
}

} // namespace qz::cli::draw
