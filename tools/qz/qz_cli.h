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
};
// Runs the envelope generator or LFO alone through the host with the gate
// switched on and off; throws host::HostError.
EnvelopeTrace traceEnvelope(const PlotOptions &options);
// `qz plot envelope`; returns the exit code.
int plotEnvelope(const PlotOptions &options);

// Adds `panel` and `plot` to the command line (nothing where qz is built
// without pictures). After parsing, the returned function runs the picture
// command that was given and returns its exit code, or -1 when none was.
using PictureDispatch = std::function<int()>;
PictureDispatch addPictureCommands(CLI::App &app);

// The whole command line; returns the exit code.
int run(int argc, char **argv);

} // namespace qz::cli
