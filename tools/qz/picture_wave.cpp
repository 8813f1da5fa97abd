// picture_wave.cpp: `qz plot wave` (a held note's waveform above its
// spectrum) and the overview picture of `qz render --plot` (the waveform's
// extremes above a spectrogram).
#include "picture_draw.h"
#include "qz_cli.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace qz::cli {

using host::HostError;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The floor for every dB value: a bin of zero magnitude reads this, and it also starts the
// searches for the loudest bin.
constexpr double kSilenceDb = -300.0;
constexpr size_t kWaveFft = 8192;     // 0.19 s at 44100 Hz, 5.38 Hz a bin
constexpr size_t kOverviewFft = 2048; // one spectrogram column

// Memory from fftw_malloc must go back through fftw_free, so the buffers are held with this
// deleter.
struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};
struct PlanFree {
    void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};

// One real transform of a fixed size under a Hann window, planned once.
class Spectrum {
public:
    // n_ is the first member, so checked() rejects a bad size before anything is allocated.
    // FFTW_ESTIMATE chooses a plan without timing trial transforms. The window is the periodic
    // Hann, divided by n and not n - 1. Its sum is n / 2: for 8192 samples the sum is 4096, so
    // scale_ is 2/4096.
    explicit Spectrum(size_t n)
        : n_(checked(n)), in_(static_cast<double *>(fftw_malloc(sizeof(double) * n))),
          out_(static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * (n / 2 + 1)))), window_(n) {
        if (!in_ || !out_) throw HostError("no memory for a transform of " + std::to_string(n));
        plan_.reset(fftw_plan_dft_r2c_1d(static_cast<int>(n), in_.get(), out_.get(), FFTW_ESTIMATE));
        if (!plan_) throw HostError("FFTW made no plan for " + std::to_string(n) + " samples");
        double sum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            window_[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
            sum += window_[i];
        }
        // A sine of amplitude 1 gives |X| = sum / 2 at its bin.
        scale_ = 2.0 / sum;
    }
    size_t size() const { return n_; }
    // Samples from `from` (may lie before 0 or past the end: silence there).
    void run(const float *samples, size_t count, int64_t from, std::vector<double> &db) {
        // Indices before 0 or past `count` read as silence. Non-finite samples become 0, so one
        // NaN cannot spread through the transform into every bin.
        for (size_t i = 0; i < n_; ++i) {
            const int64_t k = from + static_cast<int64_t>(i);
            const double v = k >= 0 && static_cast<size_t>(k) < count && samples != nullptr
                                 ? static_cast<double>(samples[static_cast<size_t>(k)])
                                 : 0.0;
            in_.get()[i] = std::isfinite(v) ? v * window_[i] : 0.0;
        }
        fftw_execute(plan_.get());
        // Bins 0 to n/2 run from 0 Hz to the Nyquist frequency; bin b lies at b × rate / n Hz.
        db.resize(n_ / 2 + 1);
        for (size_t b = 0; b < db.size(); ++b) {
            const double mag = std::hypot(out_.get()[b][0], out_.get()[b][1]) * scale_;
            // 20·log10 of the scaled magnitude, so a full-scale sine reads about 0 dB at its bin.
            db[b] = mag > 0.0 ? std::max(kSilenceDb, 20.0 * std::log10(mag)) : kSilenceDb;
        }
    }

private:
    // 2 to 2^24 samples: a transform FFTW plans with an int, in memory qz can spare.
    static size_t checked(size_t n) {
        if (n < 2 || n > (size_t{1} << 24))
            throw HostError("a transform of " + std::to_string(n) + " samples: expected 2 to 16777216");
        return n;
    }

    size_t n_;
    std::unique_ptr<double, FftwFree> in_;
    std::unique_ptr<fftw_complex, FftwFree> out_;
    std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanFree> plan_;
    std::vector<double> window_;
    double scale_ = 1.0;
};

const char *const kKeyNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Octaves count from -1 at key 0, so key 60 is "C4" and key 69 is "A4". The key must not be
// negative; traceWave checks that it is 0 to 127.
std::string keyName(int32_t key) { return kKeyNames[key % 12] + std::to_string(key / 12 - 1); }

std::string fixed(double v, int decimals) {
    char s[48];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    return s;
}

// 1, 2, 5 or 10 harmonics between labels, so that labels stand apart.
int labelEvery(double spacing) {
    // Takes the first k whose labels stand at least 22 px apart. Example: harmonics 8 px apart
    // give 16 px for k = 2 and 40 px for k = 5, so every fifth harmonic is labelled.
    for (const int k : {1, 2, 5, 10, 20, 50})
        if (spacing * k >= 22.0) return k;
    return 100;
}

void drawWave(const WaveTrace &t, const WaveOptions &o) {
    // The waveform takes the top 44% of the height, under the title, and the spectrum sits below
    // it with room for its caption and harmonic numbers.
    draw::Picture pic(o.width, o.height);
    cairo_t *cr = pic.cr();
    const double split = o.height * 0.44;
    const draw::Area top{100, 76, o.width - 30.0, split};
    const draw::Area bottom{100, split + 96, o.width - 30.0, o.height - 70.0};
    draw::title(cr, top, t.title, t.settings);

    // Waveform: milliseconds from --at, symmetric about 0.
    double peak = 0.0;
    for (const float v : t.wave)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    // 10% headroom over the peak. When every sample is 0 or not finite, the axis is ±1 so that it
    // does not collapse.
    const double span = peak > 0.0 ? peak * 1.1 : 1.0;
    // The length of the waveform in ms. Example: 401 samples at 44100 Hz make about 9.09 ms.
    const double ms = static_cast<double>(t.wave.size()) * 1000.0 / t.rate;
    const draw::Axis wx{0.0, ms, "time after " + draw::number(o.at) + " s (ms)"};
    const draw::Axis wy{-span, span, "output", false, 6};
    draw::axes(cr, top, wx, wy);
    // The clip keeps the line inside the frame; save and restore undo it before the spectrum is
    // drawn.
    cairo_save(cr);
    cairo_rectangle(cr, top.left, top.top, top.width(), top.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 2);
    for (size_t i = 0; i < t.wave.size(); ++i) {
        const double v = std::isfinite(t.wave[i]) ? static_cast<double>(t.wave[i]) : 0.0;
        const double px = draw::xOf(wx, top, static_cast<double>(i) * 1000.0 / t.rate), py = draw::yOf(wy, top, v);
        if (i == 0) cairo_move_to(cr, px, py); else cairo_line_to(cr, px, py);
    }
    cairo_stroke(cr);
    cairo_restore(cr);

    // Spectrum: dB against frequency, up to 32 harmonics (at least 2 kHz).
    const double nyquist = t.rate / 2.0;
    // Example: a 261.63 Hz fundamental gives about 8372 Hz, and a 55 Hz one is raised to 2000 Hz.
    // The range is never above the Nyquist frequency (22050 Hz here).
    const double fmax = std::min(nyquist, std::max(2000.0, t.fundamental * 32.0));
    double dbPeak = kSilenceDb;
    for (const double d : t.spectrumDb) dbPeak = std::max(dbPeak, d);
    // The peak is rounded up to a multiple of 10 dB, but never below 0, and 120 dB are shown
    // beneath it. A peak of -3.2 dB gives 0 down to -120; a peak of 7 dB gives 10 down to -110.
    const double dbTop = std::max(0.0, std::ceil(dbPeak / 10.0) * 10.0), dbBottom = dbTop - 120.0;
    const draw::Axis sx{0.0, fmax, "frequency (Hz)", false, 10};
    const draw::Axis sy{dbBottom, dbTop, "magnitude (dB, 0 = full-scale sine)", false, 6};
    cairo_set_source_rgb(cr, 0, 0, 0);
    draw::text(cr, bottom.left, bottom.top - 30,
               "spectrum: " + std::to_string(t.fftSize) + "-sample Hann window from " + draw::number(o.at) + " s, " +
                   fixed(t.binHz, 2) + " Hz a bin; dashed: harmonics of " + fixed(t.fundamental, 2) + " Hz",
               14);
    draw::axes(cr, bottom, sx, sy);
    // The pixels between neighbouring harmonics; labelEvery chooses from this how many harmonics
    // go unlabelled between numbers.
    const double spacing = bottom.width() * t.fundamental / fmax;
    const int every = labelEvery(spacing);
    // A dashed line is drawn at each harmonic up to fmax, never more than 1000 of them. The first
    // harmonic and every `every`-th one get a number.
    for (int k = 1; k * t.fundamental <= fmax && k <= 1000; ++k) {
        const double px = draw::xOf(sx, bottom, k * t.fundamental);
        // An empty label draws only the dashed line. The position is already in pixels, because
        // marker takes a pixel x.
        draw::marker(cr, bottom, px, "", 0, 0.85, 0.45, 0.1);
        if (k % every == 0 || k == 1) {
            cairo_set_source_rgb(cr, 0.75, 0.35, 0.05);
            draw::text(cr, px, bottom.top - 6, std::to_string(k), 12, draw::Align::Centre);
        }
    }
    cairo_save(cr);
    cairo_rectangle(cr, bottom.left, bottom.top, bottom.width(), bottom.height());
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 1.5);
    // Each pixel column shows the loudest bin that falls into it.
    const auto columns = static_cast<size_t>(bottom.width());
    bool started = false;
    for (size_t c = 0; c < columns; ++c) {
        // Column c covers frequencies f0 to f1, and takes the bins whose centre b × binHz lies in
        // [f0, f1). Example: with 5.38 Hz bins and a column from 0 to 10 Hz, the column takes bins
        // 0 and 1. When a column is narrower than a bin, it still takes one bin, which
        // neighbouring columns may share.
        const double f0 = fmax * static_cast<double>(c) / static_cast<double>(columns);
        const double f1 = fmax * static_cast<double>(c + 1) / static_cast<double>(columns);
        auto b0 = static_cast<size_t>(std::ceil(f0 / t.binHz));
        auto b1 = static_cast<size_t>(std::ceil(f1 / t.binHz));
        if (b1 <= b0) b1 = b0 + 1;
        double best = kSilenceDb;
        bool any = false;
        for (size_t b = b0; b < b1 && b < t.spectrumDb.size(); ++b) {
            best = std::max(best, t.spectrumDb[b]);
            any = true;
        }
        // Columns that lie past the last bin are left out of the line.
        if (!any) continue;
        const double px = bottom.left + static_cast<double>(c) + 0.5;
        // Bins quieter than the axis, down to -300 dB, are drawn 5 dB below its bottom, where the
        // clip hides them, instead of far off the picture.
        const double py = draw::yOf(sy, bottom, std::max(best, dbBottom - 5.0));
        if (!started) cairo_move_to(cr, px, py); else cairo_line_to(cr, px, py);
        started = true;
    }
    cairo_stroke(cr);
    cairo_restore(cr);
    pic.save(o.output);
}

// Dark blue through red and yellow to white, for 0 to 1.
void heat(double t, unsigned char rgb[3]) {
    // t is scaled to 0 to 5 across six stops, and each part is mixed linearly between two of them.
    // t = 0.5 gives 2.5: halfway between stops 2 and 3. t = 1 gives the last stop exactly, because
    // i is held at 4 and f becomes 1.
    static const double stops[][3] = {{0.02, 0.02, 0.08}, {0.15, 0.05, 0.45}, {0.65, 0.08, 0.35},
                                      {0.95, 0.45, 0.05}, {1.0, 0.9, 0.3},    {1.0, 1.0, 0.95}};
    constexpr int kLast = 5;
    t = std::clamp(t, 0.0, 1.0) * kLast;
    const int i = std::min(kLast - 1, static_cast<int>(t));
    const double f = t - i;
    for (int c = 0; c < 3; ++c)
        rgb[c] = static_cast<unsigned char>(std::lround(255.0 * (stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f)));
}

} // namespace

// The whole buffer is one window of n samples; an n outside 2 to 2^24 throws.
std::vector<double> spectrumDb(const float *samples, size_t n) {
    Spectrum s(n);
    std::vector<double> db;
    s.run(samples, n, 0, db);
    return db;
}

// Options are checked before anything is loaded. The note is then rendered through one voice at
// 44100 Hz in blocks of 64. Waveform and spectrum both start at the sample of --at.
WaveTrace traceWave(const WaveOptions &o) {
    if (o.note < 0 || o.note > 127) throw HostError("--note " + std::to_string(o.note) + ": expected a key from 0 to 127");
    if (o.velocity < 1 || o.velocity > 127)
        throw HostError("--velocity " + std::to_string(o.velocity) + ": expected 1 to 127");
    if (!(o.at >= 0.0 && o.at <= 60.0)) throw HostError("--at " + draw::number(o.at) + ": expected 0 to 60 seconds");
    if (o.width < 600 || o.width > draw::kMaxSide || o.height < 500 || o.height > draw::kMaxSide)
        throw HostError("--width " + std::to_string(o.width) + " --height " + std::to_string(o.height) +
                        ": expected 600 to 8000 by 500 to 8000 pixels");
    host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
    const host::Patch patch = o.patch.empty() ? host::Patch::parse(defaultPatchText(), "built-in default patch")
                                              : host::Patch::loadFile(o.patch);
    host::EngineOptions eo;
    eo.sampleRate = 44100.0f;
    eo.blockSize = 64;
    eo.voices = 1;
    host::VoiceEngine engine(patch, catalog, eo);

    WaveTrace t;
    t.rate = eo.sampleRate;
    t.fftSize = kWaveFft;
    t.binHz = static_cast<double>(t.rate) / static_cast<double>(t.fftSize);
    // The pitch the voice gets, 0.1 an octave and 0.5 at 440 Hz.
    t.fundamental = 440.0 * std::pow(2.0, 10.0 * static_cast<double>(host::VoiceEngine::keyPitch(o.note)) - 5.0);
    // Example: --at 0.5 gives sample 22050.
    const auto from = static_cast<int64_t>(std::llround(o.at * t.rate));
    // The render runs long enough to fill the whole window after --at. Example: at 0.5 s, (22050 +
    // 8192) / 44100 ≈ 0.686 s.
    const double tail = static_cast<double>(from + static_cast<int64_t>(t.fftSize)) / t.rate;
    // A single note-on at time 0, status 0x90 (MIDI channel 1), with no note-off, so the key is
    // held for the whole render.
    const std::vector<Timed> held = {{0, 0x90, static_cast<uint8_t>(o.note), static_cast<uint8_t>(o.velocity)}};
    const RenderResult r = renderEvents(engine, held, tail, patch.gainDb(), false);

    // About four periods of the fundamental, but at least 64 samples and no more than one
    // transform. Example: 440 Hz gives 4 × 44100 / 440 ≈ 401 samples.
    const auto periods = static_cast<size_t>(std::lround(4.0 * t.rate / t.fundamental));
    const size_t count = std::min(t.fftSize, std::max<size_t>(64, periods));
    const auto start = static_cast<size_t>(from);
    // Stops early if the render came out shorter than `from` + count.
    for (size_t i = 0; i < count && start + i < r.samples.size(); ++i) t.wave.push_back(r.samples[start + i]);
    Spectrum s(t.fftSize);
    // The transform starts at the same sample as the waveform; anything past the end of the render
    // reads as silence.
    s.run(r.samples.data(), r.samples.size(), from, t.spectrumDb);

    const std::string name = patch.name().empty() ? patch.origin() : patch.name();
    t.title = name + ": key " + std::to_string(o.note) + " (" + keyName(o.note) + ", " + fixed(t.fundamental, 2) +
              " Hz) held, velocity " + std::to_string(o.velocity);
    t.settings = (o.patch.empty() ? std::string("built-in default patch") : o.patch) + "; waveform: " +
                 std::to_string(count) + " samples (" + draw::number(std::round(count * t.fundamental / t.rate * 10) / 10) +
                 " periods) from " + draw::number(o.at) + " s after the note-on, 44100 Hz";
    // Counts non-finite samples from the window's start to the end of the render. The min keeps
    // the start iterator within the vector.
    const auto broken = std::count_if(r.samples.begin() + static_cast<std::ptrdiff_t>(std::min(start, r.samples.size())),
                                      r.samples.end(), [](float v) { return !std::isfinite(v); });
    if (broken > 0) t.settings += "; " + std::to_string(broken) + " samples not finite, taken as 0";
    return t;
}

int plotWave(const WaveOptions &o) {
    return reportingErrors([&] {
        // A missing -o is rejected before any plug-in is loaded or rendered.
        if (o.output.empty()) throw HostError("-o: give the PNG file to write");
        const WaveTrace t = traceWave(o);
        drawWave(t, o);
        if (!o.quiet) std::printf("%s: %d x %d pixels\n", o.output.c_str(), o.width, o.height);
        return static_cast<int>(kOk);
    });
}

void writeRenderOverview(const std::vector<float> &samples, double rate, const std::string &title,
                         const std::string &path) {
    // A fixed 1400 × 860 picture: the waveform's extremes on top, the spectrogram below it and a
    // colour scale to its right.
    constexpr int32_t kWidth = 1400, kHeight = 860;
    // The negated range test also rejects a NaN rate.
    if (!(rate >= 1000.0 && rate <= 1e6)) throw HostError("--plot " + path + ": no sample rate");
    draw::Picture pic(kWidth, kHeight);
    cairo_t *cr = pic.cr();
    const draw::Area top{100, 76, kWidth - 120.0, 330};
    const draw::Area bottom{100, 400, kWidth - 120.0, kHeight - 70.0};
    const size_t n = samples.size();
    // At least one sample's time, so that the time axis has a span even with no samples.
    const double seconds = std::max(static_cast<double>(n) / rate, 1.0 / rate);
    double peak = 0.0;
    for (const float v : samples)
        if (std::isfinite(v)) peak = std::max(peak, std::fabs(static_cast<double>(v)));
    const auto broken = std::count_if(samples.begin(), samples.end(), [](float v) { return !std::isfinite(v); });
    draw::title(cr, top, title,
                (n == 0 ? std::string("no samples") : draw::number(std::round(seconds * 100) / 100) + " s") +
                    " at " + draw::number(rate) + " Hz, peak " +
                    (peak > 0.0 ? fixed(20.0 * std::log10(peak), 1) + " dBFS" : "silence") +
                    (broken > 0 ? ", " + std::to_string(broken) + " samples not finite (taken as 0)" : "") +
                    "; spectrogram: " + std::to_string(kOverviewFft) + "-sample Hann windows, one a pixel column");

    // Waveform: each pixel column's lowest and highest sample.
    const double span = std::max(1.0, peak * 1.05);
    const draw::Axis tx{0.0, seconds, "time (s)", false, 12};
    const draw::Axis wy{-span, span, "output", false, 4};
    draw::axes(cr, top, tx, wy);
    const auto columns = static_cast<size_t>(top.width());
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
    cairo_set_line_width(cr, 1);
    auto val = [&](size_t i) { return std::isfinite(samples[i]) ? static_cast<double>(samples[i]) : 0.0; };
    for (size_t c = 0; c < columns && n > 0; ++c) {
        // Column c covers samples [c·n/columns, (c+1)·n/columns). With fewer samples than columns,
        // some ranges are empty and those columns are skipped.
        const size_t from = c * n / columns, to = (c + 1) * n / columns;
        if (to <= from) continue;
        double lo = val(from), hi = lo;
        for (size_t i = from; i < to; ++i) {
            lo = std::min(lo, val(i));
            hi = std::max(hi, val(i));
        }
        const double px = top.left + static_cast<double>(c) + 0.5;
        const double y0 = draw::yOf(wy, top, hi), y1 = draw::yOf(wy, top, lo);
        // Each column draws a vertical line from the highest to the lowest sample, half a pixel
        // longer at both ends, so even a flat column shows a 1-pixel dot.
        cairo_move_to(cr, px, y0 - 0.5);
        cairo_line_to(cr, px, std::max(y1, y0) + 0.5);
    }
    // All the column lines go out in one stroke.
    cairo_stroke(cr);

    // Spectrogram: a window centred on each pixel column, rows on a
    // logarithmic frequency axis, each row the loudest bin it covers.
    const double nyquist = rate / 2.0, fmin = 40.0;
    const draw::Axis fy{fmin, nyquist, "frequency (Hz)", true};
    const double dbLo = -100.0, dbHi = 0.0;
    const auto rows = static_cast<size_t>(bottom.height());
    const auto cols = static_cast<size_t>(bottom.width());
    std::vector<size_t> rowBin0(rows), rowBin1(rows);
    const double binHz = rate / static_cast<double>(kOverviewFft);
    // Row r covers f0 to f1 on the log axis from 40 Hz to the Nyquist frequency. The ends are
    // rounded to bins and held at n/2. rowBin1 is never below rowBin0, and the loop below includes
    // both ends, so every row reads at least one bin. Example: at 44100 Hz the bins are 21.53 Hz
    // wide, and the bottom row starts at 40 Hz, which is bin 2.
    for (size_t r = 0; r < rows; ++r) {
        // Row 0 is the top: the highest frequencies.
        const double t1 = 1.0 - static_cast<double>(r) / static_cast<double>(rows);
        const double t0 = 1.0 - static_cast<double>(r + 1) / static_cast<double>(rows);
        const double f0 = fmin * std::pow(nyquist / fmin, t0), f1 = fmin * std::pow(nyquist / fmin, t1);
        rowBin0[r] = std::min(kOverviewFft / 2, static_cast<size_t>(std::lround(f0 / binHz)));
        rowBin1[r] = std::min(kOverviewFft / 2, std::max(rowBin0[r], static_cast<size_t>(std::lround(f1 / binHz))));
    }
    // The spectrogram is built as its own image, one pixel for each column and row, and painted
    // into the picture in one go.
    cairo_surface_t *image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(cols), static_cast<int>(rows));
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(image);
        throw HostError("--plot " + path + ": cannot make the spectrogram");
    }
    // cairo requires a flush before its pixel memory is written directly, and mark_dirty after.
    cairo_surface_flush(image);
    unsigned char *data = cairo_image_surface_get_data(image);
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(image));
    Spectrum s(kOverviewFft);
    std::vector<double> db;
    for (size_t c = 0; c < cols; ++c) {
        // The window is centred on the sample at the middle of the column, so the first and last
        // windows reach into silence beyond the ends.
        const auto centre = static_cast<int64_t>((static_cast<double>(c) + 0.5) * static_cast<double>(n) /
                                                 static_cast<double>(cols));
        s.run(samples.data(), n, centre - static_cast<int64_t>(kOverviewFft / 2), db);
        for (size_t r = 0; r < rows; ++r) {
            double best = kSilenceDb;
            for (size_t b = rowBin0[r]; b <= rowBin1[r]; ++b) best = std::max(best, db[b]);
            unsigned char rgb[3];
            // -100 to 0 dBFS map to 0 to 1; heat clamps anything outside.
            heat((best - dbLo) / (dbHi - dbLo), rgb);
            // Each pixel is written as 0x00RRGGBB, the RGB24 layout; row r starts `stride` bytes
            // after row r - 1.
            auto *px = reinterpret_cast<uint32_t *>(data + r * stride) + c;
            *px = (static_cast<uint32_t>(rgb[0]) << 16) | (static_cast<uint32_t>(rgb[1]) << 8) | rgb[2];
        }
    }
    cairo_surface_mark_dirty(image);
    cairo_set_source_surface(cr, image, bottom.left, bottom.top);
    cairo_paint(cr);
    cairo_surface_destroy(image);
    // The axes come after the paint, so grid lines and frame lie over the spectrogram. They share
    // the time axis with the waveform above.
    draw::axes(cr, bottom, tx, fy);

    // The colour scale beside it.
    const draw::Area bar{bottom.right + 30, bottom.top, bottom.right + 50, bottom.bottom};
    // The top row is 1, the hottest colour, and the bottom row is 0, matching the labels placed
    // below.
    for (int y = 0; y < static_cast<int>(bar.height()); ++y) {
        unsigned char rgb[3];
        heat(1.0 - y / bar.height(), rgb);
        cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
        cairo_rectangle(cr, bar.left, bar.top + y, bar.width(), 1);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Labels -100, -80, … 0 every 20 dB, each at the height that maps to it.
    for (double d = dbLo; d <= dbHi; d += 20.0) {
        const double py = bar.bottom - (d - dbLo) / (dbHi - dbLo) * bar.height();
        draw::text(cr, bar.right + 4, py + 4, draw::number(d), 12);
    }
    draw::text(cr, bar.left - 6, bar.top - 10, "dBFS", 12);
    pic.save(path);
}

} // namespace qz::cli
