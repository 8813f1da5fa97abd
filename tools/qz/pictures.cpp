// pictures.cpp: `qz panel`, a module's panel painted as the host shows it and
// saved as a PNG.
#include "gdi_host.h"
#include "graph.h"
#include "host_error.h"
#include "plugin_library.h"
#include "patch.h"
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

constexpr int32_t kMaxScale = 16;
// The area a panel gets when it never asks for one: the size the frequency
// display asks for, the only one any panel here asks for.
constexpr int32_t kDefaultPanelWidth = 75, kDefaultPanelHeight = 15;

uint32_t floatBits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

} // namespace

void writePng(const std::string &path, const std::vector<uint32_t> &pixels, int32_t width, int32_t height,
              int32_t scale) {
    if (width < 1 || height < 1 || scale < 1 || static_cast<size_t>(width) * static_cast<size_t>(height) != pixels.size())
        throw HostError("no picture to write to " + path);
    const int32_t w = width * scale, h = height * scale;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw HostError(path + ": cannot make a picture of " + std::to_string(w) + " x " + std::to_string(h));
    cairo_surface_flush(surface.get());
    unsigned char *data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
    for (int32_t y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
        const size_t from = static_cast<size_t>(y / scale) * static_cast<size_t>(width);
        for (int32_t x = 0; x < w; ++x) row[x] = pixels[from + static_cast<size_t>(x / scale)] & 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty(surface.get());
    // Written beside the target first, so that a failed write leaves an
    // existing file as it was.
    const std::string part = path + ".part";
    if (cairo_surface_write_to_png(surface.get(), part.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::remove(part.c_str());
        throw HostError("cannot write " + path);
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        throw HostError("cannot write " + path);
    }
}

PanelPicture paintPanel(const PanelOptions &o) {
    if (o.scale < 1 || o.scale > kMaxScale)
        throw HostError("--scale " + std::to_string(o.scale) + ": expected a whole number from 1 to " +
                        std::to_string(kMaxScale));
    if (o.hasValue && o.hasHz) throw HostError("--value and --hz: give one of them");
    host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
    std::shared_ptr<host::PluginLibrary> lib = catalog.find(o.plugin);
    if (!lib->makesPanel()) throw HostError(o.plugin + " has no panel");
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
            hz = 440.0 * std::pow(2.0, 10.0 * o.value - 5.0);
        } else if (o.hasHz) {
            hz = o.hz;
        }
        if ((o.hasValue || o.hasHz) && !(hz >= 0.0 && hz <= 1e9))
            throw HostError("frequency " + std::to_string(hz) + " Hz: expected 0 to 1000000000 Hz");
    } else if (o.hasValue) {
        // Another panel shows its module's first input (the selector's choice).
        int32_t first = -1;
        for (int32_t p = 0; p < inst.pinCount() && first < 0; ++p)
            if (inst.pinInfo(p).isInput()) first = p;
        if (first < 0) throw HostError("--value: " + lib->uniqueId() + " has no input to set");
        if (!std::isfinite(o.value)) throw HostError("--value: expected a number");
        graph.setInput(inst, first, o.value);
    }
    graph.open();
    graph.beginBlock();
    graph.processBlock();
    if (display && (o.hasValue || o.hasHz)) {
        // What the processing side sends: whole hertz, to the nearest.
        const auto shown = static_cast<float>(std::floor(hz + 0.5));
        graph.setPanelLinkValue(inst, floatBits(shown));
    }

    PanelPicture pic;
    pic.width = inst.panelWidth() > 0 ? inst.panelWidth() : kDefaultPanelWidth;
    pic.height = inst.panelHeight() > 0 ? inst.panelHeight() : kDefaultPanelHeight;
    gdi::Canvas canvas(pic.width, pic.height);
    if (canvas.handle() == nullptr) throw HostError("no canvas of " + std::to_string(pic.width) + " x " +
                                                    std::to_string(pic.height) + " for the panel");
    QzWindowInfo window{};
    window.width = pic.width;
    window.height = pic.height;
    inst.panel()->dispatcher(inst.panel(), QZ_GUI_PAINT, canvas.paintIndex(), 0, &window, 0.0f);
    pic.pixels = canvas.pixels();
    return pic;
}

int panel(const PanelOptions &o) {
    try {
        if (o.output.empty()) throw HostError("-o: give the PNG file to write");
        const PanelPicture pic = paintPanel(o);
        writePng(o.output, pic.pixels, pic.width, pic.height, o.scale);
        if (!o.quiet)
            std::printf("%s: %d x %d pixels\n", o.output.c_str(), pic.width * o.scale, pic.height * o.scale);
        return kOk;
    } catch (const HostError &e) {
        std::fprintf(stderr, "qz: %s\n", e.what());
        return kBadInput;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "qz: out of memory\n");
        return kBadInput;
    }
}

namespace {

// A setting's value as the patch format has it: a number stays a number,
// anything else becomes a JSON string (a label such as "On" or "x3").
std::string settingJson(const std::string &text) {
    if (!text.empty()) {
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        if (end != nullptr && *end == '\0' && std::isfinite(v)) return text;
    }
    std::string json = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') json += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) json += c;
    }
    return json + "\"";
}

struct Subject {
    std::string plugin;
    std::vector<Patch::Setting> settings; // the patch's, then the command line's
    std::string title;
};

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
        if (s.plugin.empty()) throw HostError(file + ": no module named " + name);
        s.title = name + " (" + s.plugin + ")";
    } else {
        s.plugin = o.subject;
        s.title = s.plugin;
    }
    for (const std::string &set : o.sets) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) throw HostError("--set " + set + ": expected LABEL=VALUE");
        s.settings.push_back({set.substr(0, eq), settingJson(set.substr(eq + 1))});
    }
    return s;
}

std::string plainNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A round step for about `count` ticks over `span`.
double tickStep(double span, int count) {
    const double raw = span / count;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * p) return m * p;
    return 10.0 * p;
}

void drawPlot(const EnvelopeTrace &t, const PlotOptions &o) {
    const int32_t w = o.width, h = o.height;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
    std::unique_ptr<cairo_t, void (*)(cairo_t *)> crHolder(cairo_create(surface.get()), cairo_destroy);
    cairo_t *cr = crHolder.get();
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) throw HostError(o.output + ": cannot make the plot");
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);

    const double left = 90, right = w - 30.0, top = 60, bottom = h - 70.0;
    double lo = 0.0, hi = 0.0;
    for (const float v : t.samples) {
        lo = std::min(lo, static_cast<double>(v));
        hi = std::max(hi, static_cast<double>(v));
    }
    if (hi - lo < 1e-6) hi = lo + 1.0;
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
    const double seconds = t.samples.empty() ? 1.0 : static_cast<double>(t.samples.size()) / t.rate;
    auto xOf = [&](double sec) { return left + (right - left) * sec / seconds; };
    auto yOf = [&](double v) { return bottom - (bottom - top) * (v - lo) / (hi - lo); };

    // Grid, ticks and their numbers.
    cairo_set_font_size(cr, 13);
    cairo_set_line_width(cr, 1);
    const double xs = tickStep(seconds, 10), ys = tickStep(hi - lo, 8);
    for (double sec = 0.0; sec <= seconds + 1e-9; sec += xs) {
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, std::round(xOf(sec)) + 0.5, top);
        cairo_line_to(cr, std::round(xOf(sec)) + 0.5, bottom);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        const std::string label = plainNumber(sec);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        cairo_move_to(cr, xOf(sec) - e.width / 2, bottom + 20);
        cairo_show_text(cr, label.c_str());
    }
    for (double v = std::ceil(lo / ys) * ys; v <= hi + 1e-9; v += ys) {
        const double shown = std::fabs(v) < ys * 1e-6 ? 0.0 : v;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, left, std::round(yOf(shown)) + 0.5);
        cairo_line_to(cr, right, std::round(yOf(shown)) + 0.5);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        const std::string label = plainNumber(shown);
        cairo_text_extents_t e;
        cairo_text_extents(cr, label.c_str(), &e);
        cairo_move_to(cr, left - 8 - e.width, yOf(shown) + e.height / 2);
        cairo_show_text(cr, label.c_str());
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, left + 0.5, top + 0.5, right - left, bottom - top);
    cairo_stroke(cr);

    // Gate on and off.
    cairo_set_font_size(cr, 13);
    const double dash[] = {6.0, 4.0};
    for (const auto &[sec, label] : {std::pair<double, const char *>{t.gateOn, "gate on"}, {t.gateOff, "gate off"}}) {
        if (!(sec >= 0.0 && sec <= seconds)) continue;
        cairo_set_source_rgb(cr, 0.85, 0.2, 0.1);
        cairo_set_dash(cr, dash, 2, 0);
        cairo_move_to(cr, std::round(xOf(sec)) + 0.5, top);
        cairo_line_to(cr, std::round(xOf(sec)) + 0.5, bottom);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0);
        cairo_move_to(cr, xOf(sec) + 4, top + 16);
        cairo_show_text(cr, (std::string(label) + " " + plainNumber(sec) + " s").c_str());
    }

    // The output, one point a sample (or the extremes of each column).
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 2);
    for (size_t i = 0; i < t.samples.size(); ++i) {
        const double x = xOf(static_cast<double>(i) / t.rate), y = yOf(t.samples[i]);
        if (i == 0) cairo_move_to(cr, x, y); else cairo_line_to(cr, x, y);
    }
    cairo_stroke(cr);

    // Title and axis labels.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 18);
    cairo_move_to(cr, left, 26);
    cairo_show_text(cr, t.title.c_str());
    cairo_set_font_size(cr, 12);
    cairo_move_to(cr, left, 46);
    cairo_show_text(cr, t.settings.c_str());
    cairo_set_font_size(cr, 14);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "time (s)", &e);
    cairo_move_to(cr, (left + right) / 2 - e.width / 2, h - 22.0);
    cairo_show_text(cr, "time (s)");
    const std::string yLabel = "output (" + t.outputLabel + ")";
    cairo_text_extents(cr, yLabel.c_str(), &e);
    cairo_save(cr);
    cairo_move_to(cr, 24, (top + bottom) / 2 + e.width / 2);
    cairo_rotate(cr, -M_PI / 2);
    cairo_show_text(cr, yLabel.c_str());
    cairo_restore(cr);

    cairo_surface_flush(surface.get());
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    const unsigned char *data = cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(w)], data + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(w) * sizeof(uint32_t));
    writePng(o.output, pixels, w, h, 1);
}

} // namespace

EnvelopeTrace traceEnvelope(const PlotOptions &o) {
    constexpr double kMaxSeconds = 600.0;
    if (!(o.length > 0.0 && o.length <= kMaxSeconds))
        throw HostError("--length " + plainNumber(o.length) + ": expected more than 0 and at most 600 seconds");
    if (!(o.gateOn >= 0.0 && o.gateOn <= o.length))
        throw HostError("--gate-on " + plainNumber(o.gateOn) + ": expected 0 to the length");
    if (!(o.gateOff >= o.gateOn && o.gateOff <= kMaxSeconds))
        throw HostError("--gate-off " + plainNumber(o.gateOff) + ": expected the gate-on time or later");
    if (o.width < 300 || o.width > 8000 || o.height < 200 || o.height > 8000)
        throw HostError("--width/--height: expected 300 to 8000 by 200 to 8000 pixels");
    const Subject subject = subjectOf(o);
    host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
    std::shared_ptr<host::PluginLibrary> lib = catalog.find(subject.plugin);

    constexpr float kRate = 44100.0f;
    constexpr int32_t kBlock = 64;
    host::Graph graph({kRate, kBlock, 0});
    host::Instance &inst = graph.add("eg", lib);
    const int32_t gatePin = inst.findPin("Gate In");
    int32_t outPin = -1;
    for (int32_t p = 0; p < inst.pinCount() && outPin < 0; ++p)
        if (!inst.pinInfo(p).isInput() && inst.pinInfo(p).dataType == QZ_DT_STREAM) outPin = p;
    if (gatePin < 0 || outPin < 0)
        throw HostError(subject.plugin + " is not an envelope generator or LFO (no \"Gate In\" and signal output)");
    host::Source &gate = graph.addSource("gate", false);
    graph.connectSource(gate, inst, gatePin);
    // Full velocity unless the settings say otherwise.
    const int32_t velocityPin = inst.findPin("Velocity In");
    if (velocityPin >= 0) graph.setInput(inst, velocityPin, 1.0);

    EnvelopeTrace t;
    t.rate = kRate;
    t.gateOn = o.gateOn;
    t.gateOff = o.gateOff;
    t.title = subject.title;
    t.outputLabel = inst.pinInfo(outPin).label;
    for (const Patch::Setting &s : subject.settings) {
        const int32_t pin = inst.findPin(s.label);
        if (pin < 0 || !inst.pinInfo(pin).isInput())
            throw HostError("--set " + s.label + ": " + subject.plugin + " has no input with that label");
        if (pin == gatePin) throw HostError("--set " + s.label + ": the gate is given by --gate-on and --gate-off");
        graph.setInput(inst, pin, host::settingValue(inst.pinInfo(pin), s.valueJson, s.label));
        t.settings += (t.settings.empty() ? "" : ", ") + s.label + " " + s.valueJson;
    }
    t.settings = "gate on " + plainNumber(o.gateOn) + " s, off " + plainNumber(o.gateOff) + " s" +
                 (t.settings.empty() ? "" : "; " + t.settings);

    const auto total = static_cast<int64_t>(std::llround(o.length * kRate));
    const auto onAt = static_cast<int64_t>(std::llround(o.gateOn * kRate));
    const auto offAt = static_cast<int64_t>(std::llround(o.gateOff * kRate));
    t.samples.reserve(static_cast<size_t>(total));
    graph.open();
    for (int64_t start = 0; start < total; start += kBlock) {
        graph.beginBlock();
        if (onAt >= start && onAt < start + kBlock) gate.set(static_cast<int32_t>(onAt - start), 1.0f);
        if (offAt > onAt && offAt >= start && offAt < start + kBlock) gate.set(static_cast<int32_t>(offAt - start), 0.0f);
        graph.processBlock();
        const float *out = inst.buffer(outPin);
        const int64_t n = std::min<int64_t>(kBlock, total - start);
        for (int64_t i = 0; i < n; ++i) t.samples.push_back(out != nullptr ? out[i] : 0.0f);
    }
    return t;
}

int plotEnvelope(const PlotOptions &o) {
    try {
        if (o.output.empty()) throw HostError("-o: give the PNG file to write");
        const EnvelopeTrace t = traceEnvelope(o);
        drawPlot(t, o);
        if (!o.quiet) std::printf("%s: %d x %d pixels, %.2f s\n", o.output.c_str(), o.width, o.height, o.length);
        return kOk;
    } catch (const HostError &e) {
        std::fprintf(stderr, "qz: %s\n", e.what());
        return kBadInput;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "qz: out of memory\n");
        return kBadInput;
    }
}

} // namespace qz::cli
