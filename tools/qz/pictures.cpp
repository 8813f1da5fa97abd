// pictures.cpp: `qz panel`, a module's panel painted as the host shows it and
// saved as a PNG.
#include "gdi_host.h"
#include "graph.h"
#include "host_error.h"
#include "plugin_library.h"
#include "patch.h"
#include "picture_draw.h"
#include "qz_cli.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qz::cli {

using host::HostError;
using host::Patch;

namespace {

// Upper bound for --scale in paintPanel; each panel pixel becomes a square block of at most 16 x
// 16 output pixels.
constexpr int32_t kMaxScale = 16;
// The area a panel gets when it never asks for one: the size the frequency
// display asks for, the only one any panel here asks for.
constexpr int32_t kDefaultPanelWidth = 75, kDefaultPanelHeight = 15;

// Returns the float's raw 32-bit pattern, copied byte for byte, so setPanelLinkValue can be handed
// the shown frequency as a plain 32-bit word.
uint32_t floatBits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

// Enlarges a width x height picture by scale, turning each source pixel into a scale x scale
// block. It checks that the pixel count matches the size and bounds the result by draw::kMaxSide
// before cairo allocates anything. For example, width 75 at scale 4 gives 300 columns, and output
// column 9 reads source column 9 / 4 = 2.
void writePng(const std::string &path, const std::vector<uint32_t> &pixels, int32_t width, int32_t height,
              int32_t scale) {
    if (width < 1 || height < 1 || scale < 1 || static_cast<size_t>(width) * static_cast<size_t>(height) != pixels.size())
        throw HostError("no picture to write to " + path);
    // Computed in 64 bits so that width * scale cannot overflow before it is compared with
    // kMaxSide.
    const int64_t w = int64_t{width} * scale, h = int64_t{height} * scale;
    if (w > draw::kMaxSide || h > draw::kMaxSide)
        throw HostError(path + ": a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                        " pixels is more than " + std::to_string(draw::kMaxSide) + " a side");
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h)), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError(path + ": cannot make a picture of " + std::to_string(w) + " x " + std::to_string(h));
    // Cairo needs a flush before its pixel memory is written directly, and mark_dirty after, so
    // the direct writes below are seen when the surface is saved.
    cairo_surface_flush(surface.get());
    unsigned char *data = cairo_image_surface_get_data(surface.get());
    // A row can be longer in memory than w * 4 bytes, so each row is found by the stride rather
    // than by the width.
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
    for (int64_t y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
        // Integer division maps every output row in a block of scale rows to the same source row;
        // from is that row's first index in pixels.
        const size_t from = static_cast<size_t>(y / scale) * static_cast<size_t>(width);
        // The top byte is cleared because an RGB24 surface leaves it unused; each source pixel
        // keeps only its low 24 colour bits.
        for (int64_t x = 0; x < w; ++x) row[x] = pixels[from + static_cast<size_t>(x / scale)] & 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty(surface.get());
    draw::savePng(surface.get(), path);
}

// Checks the options, loads the plug-in and builds a one-module graph at 44100 Hz with blocks of
// 64. It then sets the display's frequency or the first input, runs one block, and asks the panel
// to paint into a canvas of the size the panel asks for. The returned pixels are unscaled;
// writePng applies --scale.
PanelPicture paintPanel(const PanelOptions &o) {
    if (o.scale < 1 || o.scale > kMaxScale)
        throw HostError("--scale " + std::to_string(o.scale) + ": expected a whole number from 1 to " +
                        std::to_string(kMaxScale));
    // Both options choose what the panel shows, so only one may be given.
    if (o.hasValue && o.hasHz) throw HostError("--value and --hz: give one of them");
    host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
    std::shared_ptr<host::PluginLibrary> lib = catalog.find(o.plugin);
    if (!lib->makesPanel()) throw HostError(o.plugin + " has no panel");
    // The frequency display is recognised by its unique id; only it accepts --hz and the
    // pitch-to-hertz conversion below.
    const bool display = lib->uniqueId() == "QZ_FreqDisplay_v1";
    if (o.hasHz && !display) throw HostError("--hz: " + lib->uniqueId() + " shows no frequency");

    host::Graph graph({44100.0f, 64, 0});
    host::Instance &inst = graph.add("panel", lib);
    if (inst.panel() == nullptr) throw HostError(lib->uniqueId() + " made no panel instance");
    double hz = 0.0;
    if (display) {
        if (o.hasValue) {
            // A pitch on the host's scale: 0.1 an octave, 0.5 at 440 Hz.
            if (!std::isfinite(o.value) || std::fabs(o.value) > 10.0)
                throw HostError("--value " + std::to_string(o.value) + ": expected a pitch from -10 to 10");
            // Each 0.1 is an octave. For example, 0.5 gives 2^0 * 440 = 440 Hz, 0.6 gives 880 Hz
            // and 0.4 gives 220 Hz.
            hz = 440.0 * std::pow(2.0, 10.0 * o.value - 5.0);
        } else if (o.hasHz) {
            hz = o.hz;
        }
        // A pitch near 10 passes the range check above but gives 440 * 2^95 Hz, which fails here.
        // A NaN or negative --hz also fails, because every comparison with NaN is false.
        if ((o.hasValue || o.hasHz) && !(hz >= 0.0 && hz <= 1e9))
            throw HostError("frequency " + std::to_string(hz) + " Hz: expected 0 to 1000000000 Hz");
    } else if (o.hasValue) {
        // Another panel shows its module's first input (the selector's choice).
        int32_t first = -1;
        // Finds the lowest-numbered input pin; the loop stops as soon as first is set.
        for (int32_t p = 0; p < inst.pinCount() && first < 0; ++p)
            if (inst.pinInfo(p).isInput()) first = p;
        if (first < 0) throw HostError("--value: " + lib->uniqueId() + " has no input to set");
        if (!std::isfinite(o.value)) throw HostError("--value: expected a number");
        // Taken as a patch takes a setting: in range, a whole number where
        // the input is a choice.
        char json[40];
        // %.17g prints enough digits for a double to read back unchanged, so settingValue sees
        // exactly the given number; 40 characters hold any such text.
        std::snprintf(json, sizeof json, "%.17g", o.value);
        graph.setInput(inst, first, host::settingValue(inst.pinInfo(first), json, "--value"));
    }
    // The graph is opened and one block is processed before the link value is sent and the panel
    // paints, so the panel reflects a module that has already run.
    graph.open();
    graph.beginBlock();
    graph.processBlock();
    if (display && (o.hasValue || o.hasHz)) {
        // What the processing side sends: whole hertz, to the nearest.
        const auto shown = static_cast<float>(std::floor(hz + 0.5));
        graph.setPanelLinkValue(inst, floatBits(shown));
    }

    PanelPicture pic;
    // A panel that reports zero or a negative size gets the default 75 x 15.
    pic.width = inst.panelWidth() > 0 ? inst.panelWidth() : kDefaultPanelWidth;
    pic.height = inst.panelHeight() > 0 ? inst.panelHeight() : kDefaultPanelHeight;
    // The size comes from the plug-in: bounded before anything is allocated.
    if (int64_t{pic.width} * o.scale > draw::kMaxSide || int64_t{pic.height} * o.scale > draw::kMaxSide)
        throw HostError(lib->uniqueId() + " asks for a panel of " + std::to_string(pic.width) + " x " +
                        std::to_string(pic.height) + " pixels; at --scale " + std::to_string(o.scale) +
                        " that is more than " + std::to_string(draw::kMaxSide) + " a side");
    gdi::Canvas canvas(pic.width, pic.height);
    if (canvas.handle() == nullptr) throw HostError("no canvas of " + std::to_string(pic.width) + " x " +
                                                    std::to_string(pic.height) + " for the panel");
    // Zero-initialised so any field other than the size reaches the panel as zero.
    QzWindowInfo window{};
    window.width = pic.width;
    window.height = pic.height;
    // The panel paints itself through its dispatcher, given the canvas's paint index and the
    // window size; the canvas pixels are then copied out as the picture.
    inst.panel()->dispatcher(inst.panel(), QZ_GUI_PAINT, canvas.paintIndex(), 0, &window, 0.0f);
    pic.pixels = canvas.pixels();
    return pic;
}

// Checks -o before any plug-in is loaded, paints and writes the PNG, then prints the scaled size
// unless --quiet is given. Errors thrown inside the lambda go to reportingErrors.
int panel(const PanelOptions &o) {
    return reportingErrors([&] {
        if (o.output.empty()) throw HostError("-o: give the PNG file to write");
        const PanelPicture pic = paintPanel(o);
        writePng(o.output, pic.pixels, pic.width, pic.height, o.scale);
        if (!o.quiet)
            std::printf("%s: %d x %d pixels\n", o.output.c_str(), pic.width * o.scale, pic.height * o.scale);
        return static_cast<int>(kOk);
    });
}

namespace {

// A setting's value as the patch format has it: a number stays a number,
// anything else becomes a JSON string (a label such as "On" or "x3").
std::string settingJson(const std::string &text) {
    // Text counts as a number only if strtod consumes all of it and the result is finite. So "3.5"
    // stays as it is, while "On", "inf" and "nan" become strings. Empty text becomes "".
    if (!text.empty()) {
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != nullptr && *end == '\0' && std::isfinite(v)) return text;
    }
    std::string json = "\"";
    for (const char c : text) {
        // Quotes and backslashes are escaped; characters below 0x20 are dropped instead of
        // escaped.
        if (c == '"' || c == '\\') json += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) json += c;
    }
    return json + "\"";
}

// The module to trace, its settings, and a title naming where it came from.
struct Subject {
    std::string plugin;
    std::vector<Patch::Setting> settings; // the patch's, then the command line's
    size_t fromPatch = 0;                 // how many of them are the patch's
    std::string title;
};

// "FILE:NAME" is split at the last colon, and only when that colon is neither first nor last;
// otherwise the whole subject is a plug-in id. If several modules share the name, the last one
// wins. Each --set is appended after the patch's settings, so a later setting of the same input
// overrides an earlier one when they are applied in order.
Subject subjectOf(const PlotOptions &o) {
    Subject s;
    const size_t colon = o.subject.rfind(':');
    if (colon != std::string::npos && colon + 1 < o.subject.size() && colon > 0) {
        const std::string file = o.subject.substr(0, colon), name = o.subject.substr(colon + 1);
        const host::Patch patch = host::Patch::loadFile(file);
        for (const auto &m : patch.modules()) {
            if (m.name != name) continue;
            s.plugin = m.plugin;
            s.settings = m.settings;
        }
        if (s.plugin.empty()) throw HostError(file + ": no module named \"" + name + "\"");
        // Counted before the --set entries are appended, so traceEnvelope can tell which source to
        // name in an error.
        s.fromPatch = s.settings.size();
        s.title = file + ":" + name + " (" + s.plugin + ")";
    } else {
        s.plugin = o.subject;
        s.title = s.plugin;
    }
    for (const std::string &set : o.sets) {
        const size_t eq = set.find('=');
        // A missing '=' or an empty label is rejected; an empty value is allowed and becomes "".
        if (eq == std::string::npos || eq == 0) throw HostError("--set " + set + ": expected LABEL=VALUE");
        s.settings.push_back({set.substr(0, eq), settingJson(set.substr(eq + 1))});
    }
    return s;
}

std::string plainNumber(double v) { return draw::number(v); }

// Draws the title, the axes, the stage and gate markers, then the trace clipped to the plot area,
// and saves the picture to -o.
void drawPlot(const EnvelopeTrace &t, const PlotOptions &o) {
    draw::Picture pic(o.width, o.height);
    cairo_t *cr = pic.cr();
    const EnvelopeFrame frame = envelopeFrame(t, o.width, o.height);
    const draw::Area &area = frame.area;
    const draw::Axis &x = frame.x, &y = frame.y;
    const double seconds = x.hi;
    draw::title(cr, area, t.title, t.settings);
    draw::axes(cr, area, x, y);

    // Stage boundaries, then the gate on and off above them.
    for (size_t k = 0; k < t.boundaries.size(); ++k) {
        // Boundaries are sample indices; for example, index 4410 at 44100 Hz is 0.1 s. Labels are
        // rounded to four decimals and stepped over three heights (k % 3) so that close markers do
        // not overprint.
        const double sec = static_cast<double>(t.boundaries[k]) / t.rate;
        draw::marker(cr, area, draw::xOf(x, area, sec), plainNumber(std::round(sec * 1e4) / 1e4) + " s",
                     area.bottom - 8 - 16 * static_cast<double>(k % 3), 0.35, 0.35, 0.35);
    }
    for (const auto &[sec, label] : {std::pair<double, const char *>{t.gateOn, "gate on"}, {t.gateOff, "gate off"}}) {
        // Gate times outside the plotted span are skipped; the gate-off time may lie past
        // --length.
        if (!(sec >= 0.0 && sec <= seconds)) continue;
        draw::marker(cr, area, draw::xOf(x, area, sec), std::string(label) + " " + plainNumber(sec) + " s",
                     area.top + 16, 0.85, 0.2, 0.1);
    }

    // The output: one point a sample, or each pixel column's extremes.
    cairo_save(cr);
    // Clipping keeps the trace inside the axes when a segment runs beyond them.
    cairo_rectangle(cr, area.left, area.top, area.width(), area.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 2);
    const auto columns = static_cast<size_t>(std::max(1.0, area.width()));
    const size_t n = t.samples.size();
    // Non-finite samples are drawn at 0, as the note added by traceEnvelope says.
    auto val = [&](size_t i) { return std::isfinite(t.samples[i]) ? static_cast<double>(t.samples[i]) : 0.0; };
    // With at most two samples per pixel column, every sample is drawn. Otherwise each column
    // draws its first, lowest, highest and last value, so short peaks survive. For example, 44100
    // samples over 870 columns gives about 50 samples a column.
    if (n <= columns * 2) {
        for (size_t i = 0; i < n; ++i) {
            const double px = draw::xOf(x, area, static_cast<double>(i) / t.rate), py = draw::yOf(y, area, val(i));
            if (i == 0) cairo_move_to(cr, px, py); else cairo_line_to(cr, px, py);
        }
    } else {
        for (size_t c = 0; c < columns; ++c) {
            // Column c covers samples c * n / columns up to, but not including, (c + 1) * n /
            // columns; the max keeps at least one sample in each column.
            const size_t from = c * n / columns, to = std::max(from + 1, (c + 1) * n / columns);
            double cmin = val(from), cmax = cmin;
            for (size_t i = from; i < to; ++i) {
                cmin = std::min(cmin, val(i));
                cmax = std::max(cmax, val(i));
            }
            const double px = area.left + static_cast<double>(c) + 0.5;
            // Only the first column starts the path; each later column joins on from the previous
            // column's last value.
            if (c == 0) cairo_move_to(cr, px, draw::yOf(y, area, val(from)));
            cairo_line_to(cr, px, draw::yOf(y, area, val(from)));
            cairo_line_to(cr, px, draw::yOf(y, area, cmin));
            cairo_line_to(cr, px, draw::yOf(y, area, cmax));
            cairo_line_to(cr, px, draw::yOf(y, area, val(to - 1)));
        }
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    pic.save(o.output);
}

} // namespace

// Builds the plot area from fixed margins and the axis ranges from the finite samples; drawPlot
// relies on it for all its coordinates.
EnvelopeFrame envelopeFrame(const EnvelopeTrace &t, int32_t width, int32_t height) {
    EnvelopeFrame f;
    f.area = {100, 70, width - 30.0, height - 70.0};
    // From 0 (or the lowest value) to the highest, a little room above.
    double lo = 0.0, hi = 0.0;
    for (const float v : t.samples) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, static_cast<double>(v));
        hi = std::max(hi, static_cast<double>(v));
    }
    // A flat trace, for example all zeros, gets a span of 1 so the axis never has zero height.
    if (hi - lo < 1e-6) hi = lo + 1.0;
    // The 5% margin is added above, and below only when the trace goes negative. For example, 0 to
    // 1 becomes 0 to 1.05.
    const double pad = (hi - lo) * 0.05;
    // With no samples, the time axis still spans 1 second.
    const double seconds = t.samples.empty() ? 1.0 : static_cast<double>(t.samples.size()) / t.rate;
    f.x = {0.0, seconds, "time (s)"};
    f.y = {lo - (lo < 0.0 ? pad : 0.0), hi + pad, "\"" + t.outputLabel + "\""};
    return f;
}

// Returns the sample indices of sudden steps and slope corners, in order, with marks closer than W
// merged. It returns nothing for a trace with a non-finite sample, an all-zero trace, or fewer
// than 2W + 1 = 65 samples.
std::vector<int64_t> slopeChanges(const std::vector<float> &y) {
    // The slope over the W samples after i against the W samples before:
    // along a straight line they agree to the rounding of the samples, at a
    // corner they differ by the change of slope, most at the corner itself.
    constexpr size_t W = 32;
    const size_t n = y.size();
    double ymax = 0.0;
    for (const float v : y) {
        if (!std::isfinite(v)) return {};
        ymax = std::max(ymax, std::fabs(static_cast<double>(v)));
    }
    if (ymax == 0.0 || n < 2 * W + 1) return {};
    // 0x1p-23 is the float's relative rounding step; this allows for rounding across the window.
    // At ymax 1 it is 64 * 2^-23 / 32 = 2^-22, about 2.4e-7.
    const double tolerance = 64.0 * ymax * 0x1p-23 / W;
    auto at = [&](size_t i) { return static_cast<double>(y[i]); };
    struct Found {
        size_t at;
        double change; // a step counts more than any corner
    };
    std::vector<Found> found;
    // Steps: one sample's change beyond three times the slopes on both sides
    // of it (a corner between two stages changes by at most their sum).
    std::vector<bool> near(n, false);
    for (size_t i = 1; i < n; ++i) {
        const double d = std::fabs(at(i) - at(i - 1));
        const double before = i >= 2 ? std::fabs(at(i - 1) - at(i - 2)) : 0.0;
        const double after = i + 1 < n ? std::fabs(at(i + 1) - at(i)) : 0.0;
        // At ymax 1 the fixed allowance W * tolerance is 2^-17, about 7.6e-6, so an exact flat
        // line cannot trigger a step.
        if (d > 3.0 * std::max(before, after) + W * tolerance) {
            found.push_back({i, HUGE_VAL});
            // The W samples on each side of a step are excluded from the corner scan, whose window
            // would otherwise see the step as a corner.
            for (size_t k = i > W ? i - W : 0; k < std::min(n, i + W); ++k) near[k] = true;
        }
    }
    size_t best = 0;
    double bestChange = 0.0;
    for (size_t i = W; i + W < n; ++i) {
        // This is the change of slope per sample. For example, a rise of 0.001 a sample that turns
        // flat at i gives |0 - 2 * 0 + (-0.032)| / 32 = 0.001.
        const double change = near[i] ? 0.0 : std::fabs(at(i + W) - 2.0 * at(i) + at(i - W)) / W;
        // A run of samples above tolerance is reduced to its strongest sample, which is recorded
        // when the run ends.
        if (change > tolerance) {
            if (change > bestChange) {
                bestChange = change;
                best = i;
            }
        } else if (bestChange > 0.0) {
            found.push_back({best, bestChange});
            bestChange = 0.0;
        }
    }
    // A run still open at the end of the scan is recorded here.
    if (bestChange > 0.0) found.push_back({best, bestChange});
    // A corner whose first sample takes a larger step than both slopes (a
    // stage taking its first step on the last sample of the one before)
    // also shows, weaker, where the window after a sample first reaches
    // it: of marks no farther apart than the window, the strongest is the
    // corner.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.at < b.at; });
    std::vector<Found> kept;
    for (const Found &f : found) {
        // Each mark is compared with the last one kept, and a stronger mark replaces it. A step's
        // HUGE_VAL always beats a corner.
        if (!kept.empty() && f.at - kept.back().at <= W) {
            if (f.change > kept.back().change) kept.back() = f;
        } else {
            kept.push_back(f);
        }
    }
    std::vector<int64_t> out;
    for (const Found &f : kept) out.push_back(static_cast<int64_t>(f.at));
    return out;
}

// Checks the options, runs the module from a silent start with the gate raised and lowered at the
// given sample times, and records its first signal output. Stage boundaries are marked only for
// modules that have envelope-stage inputs.
EnvelopeTrace traceEnvelope(const PlotOptions &o) {
    constexpr double kMaxSeconds = 600.0;
    constexpr float kRate = 44100.0f;
    if (o.width < 300 || o.width > draw::kMaxSide || o.height < 200 || o.height > draw::kMaxSide)
        throw HostError("--width " + std::to_string(o.width) + " --height " + std::to_string(o.height) +
                        ": expected 300 to 8000 by 200 to 8000 pixels");
    if (!(o.length > 0.0 && o.length <= kMaxSeconds))
        throw HostError("--length " + plainNumber(o.length) + ": expected more than 0 and at most 600 seconds");
    if (!(o.gateOn >= 0.0 && o.gateOn <= o.length))
        throw HostError("--gate-on " + plainNumber(o.gateOn) + ": expected 0 to the length, " + plainNumber(o.length) +
                        " s");
    // A gate switched off where it goes on never reaches the module: it must
    // stay on for at least a sample.
    if (!(o.gateOff > o.gateOn && o.gateOff <= kMaxSeconds))
        throw HostError("--gate-off " + plainNumber(o.gateOff) + ": expected later than the gate-on time, " +
                        plainNumber(o.gateOn) + " s, and at most 600 seconds");
    // Times are rounded to whole samples. For example, 1 s gives 44100 and 0.25 s gives 11025.
    const auto total = static_cast<int64_t>(std::llround(o.length * kRate));
    const auto onAt = static_cast<int64_t>(std::llround(o.gateOn * kRate));
    const auto offAt = static_cast<int64_t>(std::llround(o.gateOff * kRate));
    if (total < 2) throw HostError("--length " + plainNumber(o.length) + ": shorter than two samples at 44100 Hz");
    // For example, on at 0.1 s and off at 0.10001 s both round to 4410, so they are rejected.
    if (offAt <= onAt)
        throw HostError("--gate-off " + plainNumber(o.gateOff) + ": less than a sample after the gate-on time");
    const Subject subject = subjectOf(o);
    host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
    std::shared_ptr<host::PluginLibrary> lib = catalog.find(subject.plugin);

    constexpr int32_t kBlock = 64;
    host::Graph graph({kRate, kBlock, 0});
    host::Instance &inst = graph.add("eg", lib);
    const int32_t gatePin = inst.findPin("Gate In");
    int32_t outPin = -1;
    // The first output pin carrying a stream is the one traced.
    for (int32_t p = 0; p < inst.pinCount() && outPin < 0; ++p)
        if (!inst.pinInfo(p).isInput() && inst.pinInfo(p).dataType == QZ_DT_STREAM) outPin = p;
    if (gatePin < 0 || outPin < 0)
        throw HostError(subject.plugin + " is not an envelope generator or LFO (no \"Gate In\" and signal output)");
    host::Source &gate = graph.addSource("gate", false);
    graph.connectSource(gate, inst, gatePin);
    // Full velocity unless the settings say otherwise.
    const int32_t velocityPin = inst.findPin("Velocity In");
    // Set before the settings loop, so a "Velocity In" setting applied there replaces this value.
    if (velocityPin >= 0) graph.setInput(inst, velocityPin, 1.0);

    EnvelopeTrace t;
    t.rate = kRate;
    t.gateOn = o.gateOn;
    t.gateOff = o.gateOff;
    t.title = subject.title;
    t.outputLabel = inst.pinInfo(outPin).label;
    for (size_t k = 0; k < subject.settings.size(); ++k) {
        const Patch::Setting &s = subject.settings[k];
        // Names the patch module or the --set option in any error about this setting.
        const std::string where = k < subject.fromPatch ? subject.title + ": setting \"" + s.label + "\""
                                                        : "--set " + s.label;
        const int32_t pin = inst.findPin(s.label);
        if (pin < 0 || !inst.pinInfo(pin).isInput())
            throw HostError(where + ": " + subject.plugin + " has no input with that label");
        // The gate pin is driven by the gate source, so a setting for it is refused.
        if (pin == gatePin) throw HostError(where + ": the gate is given by --gate-on and --gate-off");
        graph.setInput(inst, pin, host::settingValue(inst.pinInfo(pin), s.valueJson, where));
        t.settings += (t.settings.empty() ? "" : ", ") + s.label + " " + s.valueJson;
    }
    // The gate times come first in the caption, for example "gate on 0 s, off 1 s; Attack 0.5".
    t.settings = "gate on " + plainNumber(o.gateOn) + " s, off " + plainNumber(o.gateOff) + " s" +
                 (t.settings.empty() ? "" : "; " + t.settings);

    t.samples.reserve(static_cast<size_t>(total));
    graph.open();
    // Gate changes are placed at their offset inside the block that contains them. For example,
    // onAt 70 falls in the block starting at 64, at offset 6. Only total samples are kept, so with
    // total 100 the second block keeps 36.
    for (int64_t start = 0; start < total; start += kBlock) {
        graph.beginBlock();
        if (onAt >= start && onAt < start + kBlock) gate.set(static_cast<int32_t>(onAt - start), 1.0f);
        if (offAt >= start && offAt < start + kBlock) gate.set(static_cast<int32_t>(offAt - start), 0.0f);
        graph.processBlock();
        const float *out = inst.buffer(outPin);
        const int64_t n = std::min<int64_t>(kBlock, total - start);
        // A missing output buffer is recorded as silence.
        for (int64_t i = 0; i < n; ++i) t.samples.push_back(out != nullptr ? out[i] : 0.0f);
    }
    // The envelope generators draw straight lines between their stages; an
    // LFO's running wave has no corners worth marking.
    if (inst.findPin("Rate 1") >= 0 && inst.findPin("Level 1") >= 0) t.boundaries = slopeChanges(t.samples);
    const auto broken = std::count_if(t.samples.begin(), t.samples.end(), [](float v) { return !std::isfinite(v); });
    // The count of samples that were not finite is added to the caption.
    if (broken > 0) t.settings += "; " + std::to_string(broken) + " samples not finite, drawn at 0";
    return t;
}

// Checks -o, traces and draws the envelope, then prints the picture size and length unless --quiet
// is given.
int plotEnvelope(const PlotOptions &o) {
    return reportingErrors([&] {
        if (o.output.empty()) throw HostError("-o: give the PNG file to write");
        const EnvelopeTrace t = traceEnvelope(o);
        drawPlot(t, o);
        if (!o.quiet) std::printf("%s: %d x %d pixels, %.2f s\n", o.output.c_str(), o.width, o.height, o.length);
        return static_cast<int>(kOk);
    });
}

} // namespace qz::cli
