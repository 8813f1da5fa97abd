// qz_cli.h: the two commands of qz, callable from tests.
#pragma once

#include "midi_file.h"
#include "voice_engine.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qz::cli {

enum ExitCode { kOk = 0, kBadInput = 2 };

// Runs one command: a bad input (host::HostError) or exhausted memory ends
// in one line on standard error and kBadInput, whichever command it was.
int reportingErrors(const std::function<int()> &command);

struct RenderOptions {
    std::string patch;   // empty: the built-in default voice
    std::string midi;    // empty: the built-in phrase
    std::string output;  // "-" is standard output
    std::string plugins; // plug-in folder; empty: QZ_PLUGIN_PATH or build/plugins
    double rate = 44100.0;
    int32_t block = 1024;
    int32_t voices = 16;
    double tailSeconds = 2.0;
    double gainDb = 0.0;
    std::string format = "s16"; // float, s16, s24
    bool quiet = false;
    bool verbose = false;
    std::string plot;   // a PNG overview of the render (writeRenderOverview); empty: none
};

// A message at a sample time.
struct Timed {
    int64_t sample = 0;
    uint8_t status = 0, data1 = 0, data2 = 0;
};

const char *defaultPatchText();
// The built-in phrase of a few seconds, at `rate`.
std::vector<Timed> builtInPhrase(double rate);
// The file's channel messages at their sample times.
std::vector<Timed> fileEvents(const host::MidiFile &file, uint32_t rate);

struct RenderResult {
    std::vector<float> samples; // mono, gain applied
    double peak = 0.0;
    host::EngineStats stats;
    double seconds = 0.0;
};
// Renders the events through the engine; the length is the last event plus
// the tail. Nothing in the block loop allocates.
RenderResult renderEvents(host::VoiceEngine &engine, const std::vector<Timed> &events, double tailSeconds,
                          double gainDb, bool progress);

// `qz render`; messages to stderr; returns the exit code.
int render(const RenderOptions &options);
// `qz info`; the tables to stdout.
int info(const std::vector<std::string> &plugins, const std::string &pluginDir);

struct PanelOptions {
    std::string plugin;  // uniqueId
    std::string output;  // PNG file
    std::string plugins; // plug-in folder; empty: QZ_PLUGIN_PATH or build/plugins
    double value = 0.0;  // the frequency display: a pitch; another panel: its module's first input
    bool hasValue = false;
    double hz = 0.0;     // the frequency display: a frequency
    bool hasHz = false;
    int32_t scale = 1;   // each pixel drawn as a scale x scale block
    bool quiet = false;
};
// The pixels of a panel as the host shows it, 0x00RRGGBB row by row.
struct PanelPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
};
// Makes the module's processing and panel instances, passes the value on to
// the panel and has it paint into a canvas of the size it asked for. Throws
// host::HostError for bad options, an unknown plug-in or one without a panel.
PanelPicture paintPanel(const PanelOptions &options);
// Writes pixels as a PNG, each one a scale x scale block; an existing file is
// replaced only once the new one is written. Throws host::HostError.
void writePng(const std::string &path, const std::vector<uint32_t> &pixels, int32_t width, int32_t height,
              int32_t scale);
// `qz panel`; returns the exit code.
int panel(const PanelOptions &options);

struct PlotOptions {
    std::string subject;           // a uniqueId, or PATCH.json:INSTANCE
    std::vector<std::string> sets; // LABEL=VALUE in control units, after the patch's settings
    double gateOn = 0.1, gateOff = 1.0, length = 2.0; // seconds
    std::string output;
    std::string plugins;
    int32_t width = 1200, height = 600;
    bool quiet = false;
};
// The module's output, one sample at a time, at 44100 Hz.
struct EnvelopeTrace {
    std::vector<float> samples;
    float rate = 44100.0f;
    double gateOn = 0.0, gateOff = 0.0;
    std::string title, settings, outputLabel;
    // Stage boundaries of an envelope generator: the samples where its
    // output's slope changes or it steps (slopeChanges).
    std::vector<int64_t> boundaries;
};
// The corners and steps of a signal made of straight lines, in time order:
// where the slope over the 32 samples after a sample differs from the slope
// over the 32 before by more than the rounding of 32-bit samples allows (at
// the sample where the difference peaks), and every single-sample step far
// steeper than its neighbours; of marks no more than 32 samples apart only
// the strongest is kept.
std::vector<int64_t> slopeChanges(const std::vector<float> &samples);
// Runs the envelope generator or LFO alone through the host with the gate
// switched on and off. Throws host::HostError for bad options (a length of
// less than two samples or more than 600 s, a gate-on outside it, a gate-off
// not at least a sample after the gate-on, a size outside 300 to 8000 by 200
// to 8000), a subject that is not there and settings it does not take.
EnvelopeTrace traceEnvelope(const PlotOptions &options);
// `qz plot envelope`; returns the exit code.
int plotEnvelope(const PlotOptions &options);

struct WaveOptions {
    std::string patch;   // empty: the built-in default voice
    int32_t note = 60;   // MIDI key, held from the start
    int32_t velocity = 100;
    double at = 0.5;     // seconds after the note-on
    std::string output;
    std::string plugins;
    int32_t width = 1200, height = 900;
    bool quiet = false;
};
struct WaveTrace {
    float rate = 44100.0f;
    double fundamental = 0.0;        // Hz of the key on the voice's pitch scale
    std::vector<float> wave;         // four periods (at least 64 samples) from --at
    size_t fftSize = 0;              // samples from --at transformed under a Hann window
    double binHz = 0.0;
    std::vector<double> spectrumDb;  // fftSize / 2 + 1 bins (spectrumDb)
    std::string title, settings;
};
// Renders the held note through the patch with the voice engine (one voice,
// the patch's gain applied) and takes waveform and spectrum at --at; throws
// host::HostError.
WaveTrace traceWave(const WaveOptions &options);
// `qz plot wave`; returns the exit code.
int plotWave(const WaveOptions &options);
// The magnitude spectrum of n samples under a Hann window (FFTW, planned
// with FFTW_ESTIMATE, so the same samples give the same numbers), bins 0 to
// n / 2, in dB against a full-scale sine: a sine of amplitude 1 at a bin's
// frequency reads 0 dB there. Silence reads -300 dB, and samples that are
// not finite count as silence. n is 2 to 2^24; throws host::HostError
// otherwise.
std::vector<double> spectrumDb(const float *samples, size_t n);
// The picture of `qz render --plot`: the waveform's extremes per pixel
// column over the whole render above its spectrogram (also of no samples
// at all; samples that are not finite are drawn as 0); throws
// host::HostError.
void writeRenderOverview(const std::vector<float> &samples, double rate, const std::string &title,
                         const std::string &path);

// Adds `panel` and `plot` to the command line (nothing where qz is built
// without pictures). After parsing, the returned function runs the picture
// command that was given and returns its exit code, or -1 when none was.
using PictureDispatch = std::function<int()>;
PictureDispatch addPictureCommands(CLI::App &app);

// The whole command line; returns the exit code.
int run(int argc, char **argv);

} // namespace qz::cli
