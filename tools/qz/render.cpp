/*
 * Implements `qz render` and the whole command line. `run` parses the arguments with CLI11, then
 * hands control to `info`, to a picture command, or to `render`. `render` checks the options and
 * works out the output format. It loads the plug-in catalog, the patch and the events, then drives
 * a `VoiceEngine` through `renderEvents` block by block. It encodes the samples in memory with
 * libsndfile's virtual I/O and writes them out in one step, to standard output or to a temporary
 * file that is renamed over the target. Every command runs inside `reportingErrors`, which turns a
 * `HostError` or exhausted memory into one line on stderr and `kBadInput`.
 */
#include "qz_cli.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace qz::cli {

namespace fs = std::filesystem;
using host::HostError;

// Each entry is a start beat, a length in beats, a key and a velocity. The phrase plays at two
// beats a second.
std::vector<Timed> builtInPhrase(double rate) {
    struct Note {
        double beat, beats;
        uint8_t key, velocity;
    };
    // An arpeggio, then four chords: two quarter notes a second.
    static const Note kNotes[] = {
        {0.0, 0.5, 60, 96}, {0.5, 0.5, 64, 88}, {1.0, 0.5, 67, 92}, {1.5, 0.5, 72, 100},
        {2.0, 1.9, 48, 80}, {2.0, 1.9, 60, 84}, {2.0, 1.9, 64, 76}, {2.0, 1.9, 67, 80},
        {4.0, 1.9, 53, 80}, {4.0, 1.9, 57, 72}, {4.0, 1.9, 60, 76}, {4.0, 1.9, 65, 84},
        {6.0, 1.4, 55, 84}, {6.0, 1.4, 59, 76}, {6.0, 1.4, 62, 80}, {6.0, 1.4, 65, 72},
        {7.5, 0.5, 71, 90}, {8.0, 3.0, 48, 88}, {8.0, 3.0, 60, 84}, {8.0, 3.0, 64, 80},
        {8.0, 3.0, 67, 84}, {8.0, 3.0, 72, 96},
    };
    std::vector<Timed> events;
    // At 44100 Hz a beat is 22050 samples, so the chord at beat 2.0 starts at sample 44100. The
    // last notes end at beat 11, which is sample 242550, or 5.5 s.
    const double samplesPerBeat = rate * 0.5;
    for (const Note &n : kNotes) {
        // Each note becomes a note-on (0x90) and a note-off (0x80) with velocity 0.
        events.push_back({static_cast<int64_t>(n.beat * samplesPerBeat), 0x90, n.key, n.velocity});
        events.push_back({static_cast<int64_t>((n.beat + n.beats) * samplesPerBeat), 0x80, n.key, 0});
    }
    // A stable sort keeps the push order of events that share a sample. Key 71 ends at beat 8.0
    // just as the final chord starts, and its note-off stays ahead of the chord's note-ons.
    std::stable_sort(events.begin(), events.end(), [](const Timed &a, const Timed &b) { return a.sample < b.sample; });
    return events;
}

// Keeps the file's own event order and converts only each tick to a sample time through the file's
// tempo map.
std::vector<Timed> fileEvents(const host::MidiFile &file, uint32_t rate) {
    std::vector<Timed> events;
    events.reserve(file.events.size());
    for (const auto &e : file.events) events.push_back({file.tickToSample(e.tick, rate), e.status, e.data1, e.data2});
    return events;
}

// The events are consumed in the order given, so their sample times must not decrease.
// `blockEvents` and `out` are sized before the loop: at most every event plus one can fall into a
// block, and nothing grows inside the loop.
RenderResult renderEvents(host::VoiceEngine &engine, const std::vector<Timed> &events, double tailSeconds,
                          double gainDb, bool progress) {
    RenderResult result;
    const int32_t block = engine.blockSize();
    const double rate = engine.sampleRate();
    const int64_t last = events.empty() ? 0 : events.back().sample;
    // The length is the last event plus the rounded tail. With a last event at sample 242550 and a
    // 2 s tail at 44100 Hz, the total is 242550 + 88200 = 330750 samples.
    const auto total = static_cast<int64_t>(last + static_cast<int64_t>(std::llround(tailSeconds * rate)));
    result.samples.assign(static_cast<size_t>(total), 0.0f);
    result.seconds = static_cast<double>(total) / rate;
    std::vector<host::TimedMidi> blockEvents(events.size() + 1);
    std::vector<float> out(static_cast<size_t>(block));
    // Converts decibels to a linear factor: -6 dB gives about 0.501, and 0 dB gives 1.
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    size_t next = 0;
    int lastShown = -1;
    float peak = 0.0f;
    for (int64_t start = 0; start < total; start += block) {
        size_t n = 0;
        // Takes every pending event before this block's end. Each one gets an offset from the
        // block start: with a block of 1024 starting at 2048, an event at 2100 gets offset 52. An
        // event that is already late is clamped to offset 0.
        while (next < events.size() && events[next].sample < start + block) {
            const Timed &t = events[next++];
            blockEvents[n++] = {static_cast<int32_t>(std::max<int64_t>(0, t.sample - start)), t.status, t.data1, t.data2};
        }
        // The engine always fills a whole block. `count` then trims the final, partial block so it
        // stays within `total`.
        engine.renderBlock(blockEvents.data(), n, out.data());
        const int64_t count = std::min<int64_t>(block, total - start);
        for (int64_t i = 0; i < count; ++i) {
            const float s = out[static_cast<size_t>(i)] * gain;
            result.samples[static_cast<size_t>(start + i)] = s;
            peak = std::max(peak, std::fabs(s));
        }
        if (progress) {
            // The percentage is recomputed each block, but the line is redrawn only when the
            // whole-number percent changes. The divisor is kept at least 1.
            const int shown = static_cast<int>(100 * (start + count) / std::max<int64_t>(total, 1));
            if (shown != lastShown) {
                lastShown = shown;
                char bar[41];
                std::memset(bar, ' ', 40);
                // Fills 40 cells in proportion: 50% gives 20 '#'. The '\r' in the print below
                // rewrites the same terminal line each time.
                std::memset(bar, '#', static_cast<size_t>(shown * 40 / 100));
                bar[40] = '\0';
                std::fprintf(stderr, "\r[%s] %3d%%", bar, shown);
            }
        }
    }
    // Ends the progress line so later messages start on a fresh line.
    if (progress) std::fprintf(stderr, "\n");
    result.peak = peak;
    result.stats = engine.stats();
    return result;
}

namespace {

// A byte buffer with a cursor, standing in for a file behind libsndfile's virtual I/O callbacks.
struct Memory {
    std::vector<unsigned char> bytes;
    sf_count_t pos = 0;
};
sf_count_t memLength(void *user) { return static_cast<sf_count_t>(static_cast<Memory *>(user)->bytes.size()); }
sf_count_t memSeek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<Memory *>(user);
    // The seek base depends on whence: the start for SEEK_SET, the cursor for SEEK_CUR, otherwise
    // the end. A resulting negative position is clamped to 0.
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : static_cast<sf_count_t>(m->bytes.size());
    m->pos = std::max<sf_count_t>(0, base + offset);
    return m->pos;
}
sf_count_t memRead(void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<Memory *>(user);
    // Reads stop at the end of the buffer. A read at or past the end returns 0.
    const sf_count_t left = std::max<sf_count_t>(0, static_cast<sf_count_t>(m->bytes.size()) - m->pos);
    const sf_count_t n = std::min(count, left);
    std::memcpy(ptr, m->bytes.data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
}
sf_count_t memWrite(const void *ptr, sf_count_t count, void *user) {
    auto *m = static_cast<Memory *>(user);
    // A write past the end grows the buffer first. Any gap left by an earlier seek beyond the end
    // is zero-filled by `resize`.
    const auto end = static_cast<size_t>(m->pos + count);
    if (m->bytes.size() < end) m->bytes.resize(end);
    std::memcpy(m->bytes.data() + m->pos, ptr, static_cast<size_t>(count));
    m->pos += count;
    return count;
}
sf_count_t memTell(void *user) { return static_cast<Memory *>(user)->pos; }

// Picks the container from the lower-cased extension, treating "-" as WAV. The sample type comes
// from `format`. For example, "Out.FLAC" with s24 gives FLAC | PCM_24. Float samples in FLAC are
// refused.
int sfFormat(const std::string &output, const std::string &format) {
    std::string ext = output == "-" ? ".wav" : fs::path(output).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    int container = 0;
    if (ext == ".wav") container = SF_FORMAT_WAV;
    else if (ext == ".flac") container = SF_FORMAT_FLAC;
    else throw HostError("output " + output + ": unknown file type \"" + ext + "\" (use .wav or .flac)");
    int sub = 0;
    if (format == "s16") sub = SF_FORMAT_PCM_16;
    else if (format == "s24") sub = SF_FORMAT_PCM_24;
    else if (format == "float") sub = SF_FORMAT_FLOAT;
    else throw HostError("--format " + format + ": expected float, s16 or s24");
    if (container == SF_FORMAT_FLAC && sub == SF_FORMAT_FLOAT)
        throw HostError("output " + output + ": FLAC holds s16 or s24 samples, not float");
    return container | sub;
}

// Encodes the whole file in memory, so that nothing is left behind when
// encoding fails and standard output needs no seeking.
std::vector<unsigned char> encode(const std::vector<float> &samples, int rate, int format) {
    Memory mem;
    SF_VIRTUAL_IO io{memLength, memSeek, memRead, memWrite, memTell};
    SF_INFO sfinfo{};
    sfinfo.samplerate = rate;
    sfinfo.channels = 1;
    sfinfo.format = format;
    // `sfinfo` describes mono audio at `rate`, and `mem` is passed to every callback as `user`.
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &sfinfo, &mem);
    if (file == nullptr) throw HostError(std::string("cannot encode audio: ") + sf_strerror(nullptr));
    // Clipping is switched on so that float samples beyond ±1 saturate rather than wrap when
    // converted to integer formats.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto n = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(file, samples.data(), n);
    // The error text is read before `sf_close`, because the handle is gone afterwards.
    const std::string error = sf_strerror(file);
    sf_close(file);
    if (written != n) throw HostError("cannot encode audio: " + error);
    return mem.bytes;
}

// Standard output gets the bytes in one `fwrite` plus a flush. A short write or a failed flush is
// an error.
void writeOutput(const std::string &output, const std::vector<unsigned char> &bytes) {
    if (output == "-") {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            throw HostError("cannot write the audio to standard output");
        return;
    }
    // Into a file beside the target, renamed over it only when complete.
    const fs::path target(output);
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The temporary file is hidden and sits in the target's directory, so the rename stays on the
    // same file system. For example, "out/a.wav" becomes "out/.a.wav.XXXXXX".
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw HostError("cannot write output " + output + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // `errno` is saved before `close`, which may overwrite it.
    const int err = errno;
    if (::close(fd) != 0) ok = false;
    std::error_code ec;
    if (ok) {
        // Opens up the permissions of the file that `mkstemp` created to rw-r--r--. A failure here
        // is ignored, and only the rename decides success.
        fs::permissions(tmpl, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
        fs::rename(tmpl, target, ec);
        if (!ec) return;
    }
    // On any failure the temporary file is removed, and the target is left as it was.
    fs::remove(tmpl, ec);
    throw HostError("cannot write output " + output + ": " + std::strerror(ok ? EIO : err));
}

// An hour: longer than any piece a voice is tried with, and 600 MB of samples.
constexpr double kMaxRenderSeconds = 3600.0;

// Returns the file name without its folder or last extension: "patches/bell.json" gives "bell".
std::string stemOf(const std::string &path) { return fs::path(path).stem().string(); }

} // namespace

// Only `HostError` and `bad_alloc` are caught; any other exception passes through to the caller.
int reportingErrors(const std::function<int()> &command) {
    try {
        return command();
    } catch (const HostError &e) {
        std::fprintf(stderr, "qz: %s\n", e.what());
        return kBadInput;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "qz: out of memory\n");
        return kBadInput;
    }
}

int render(const RenderOptions &o) {
    return reportingErrors([&] {
        // Each range is written as a negated test, so a NaN fails it as well and is reported.
        if (!(o.rate >= 8000.0 && o.rate <= 384000.0 && o.rate == std::floor(o.rate)))
            throw HostError("--rate " + std::to_string(o.rate) + ": expected a whole number of Hz from 8000 to 384000");
        if (o.block < 1 || o.block > 8192) throw HostError("--block " + std::to_string(o.block) + ": expected 1 to 8192 samples");
        if (o.voices < 1 || o.voices > 256) throw HostError("--voices " + std::to_string(o.voices) + ": expected 1 to 256");
        if (!(o.tailSeconds >= 0.0 && o.tailSeconds <= 600.0))
            throw HostError("--tail " + std::to_string(o.tailSeconds) + ": expected 0 to 600 seconds");
        if (!(std::fabs(o.gainDb) <= 120.0)) throw HostError("--gain: expected -120 to 120 dB");
        // Uses the explicit output if given, else "demo.wav" for the built-in voice, else the
        // patch's stem plus ".wav".
        const std::string output = !o.output.empty() ? o.output : o.patch.empty() ? "demo.wav" : stemOf(o.patch) + ".wav";
        // The output type is checked before the catalog, patch or MIDI file is loaded, so a bad
        // extension fails at once.
        const int format = sfFormat(output, o.format);
        const auto rate = static_cast<uint32_t>(o.rate);

        host::PluginCatalog catalog(host::pluginSearchPath(o.plugins));
        const host::Patch patch = o.patch.empty() ? host::Patch::parse(defaultPatchText(), "built-in default patch")
                                                  : host::Patch::loadFile(o.patch);
        // The built-in phrase takes the rate as a double, and the file path takes it truncated to
        // `uint32_t`. The two agree because the rate has already been checked to be a whole
        // number.
        std::vector<Timed> events = o.midi.empty() ? builtInPhrase(o.rate) : fileEvents(host::MidiFile::loadFile(o.midi), rate);
        // The whole render is held in memory before it is written: a file
        // whose last message lies days away must not take all of it.
        const double lastSeconds = events.empty() ? 0.0 : static_cast<double>(events.back().sample) / o.rate;
        // At 3600 s the limit holds 158.76 million samples at 44100 Hz.
        if (lastSeconds + o.tailSeconds > kMaxRenderSeconds)
            throw HostError(o.midi + ": its last message comes at " + std::to_string(std::lround(lastSeconds)) +
                            " s; qz renders at most " + std::to_string(std::lround(kMaxRenderSeconds)) + " s");
        if (o.verbose) {
            std::fprintf(stderr, "qz: patch %s (%s), %zu modules a voice, %d voices\n",
                         patch.name().empty() ? "unnamed" : patch.name().c_str(), patch.origin().c_str(),
                         patch.modules().size(), o.voices);
            std::fprintf(stderr, "qz: %zu MIDI messages from %s; plug-ins from", events.size(),
                         o.midi.empty() ? "the built-in phrase" : o.midi.c_str());
            for (const auto &d : catalog.dirs()) std::fprintf(stderr, " %s", d.c_str());
            std::fprintf(stderr, "\n");
        }
        host::EngineOptions eo;
        eo.sampleRate = static_cast<float>(o.rate);
        eo.blockSize = o.block;
        eo.voices = o.voices;
        host::VoiceEngine engine(patch, catalog, eo);
        // The progress bar is drawn only on a terminal, so it never lands in redirected stderr.
        const bool progress = !o.quiet && isatty(STDERR_FILENO) == 1;
        const auto t0 = std::chrono::steady_clock::now();
        // The patch's own gain is added to `--gain` before conversion to a factor.
        RenderResult r = renderEvents(engine, events, o.tailSeconds, o.gainDb + patch.gainDb(), progress);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The audio is fully encoded before anything is written, and the overview is drawn only
        // after the audio is in place.
        writeOutput(output, encode(r.samples, static_cast<int>(rate), format));
        if (!o.plot.empty())
            writeRenderOverview(r.samples, o.rate, patch.name().empty() ? patch.origin() : patch.name(), o.plot);
        if (!o.quiet) {
            const double peakDb = r.peak > 0.0 ? 20.0 * std::log10(r.peak) : -INFINITY;
            // When the audio goes to standard output, the summary goes to stderr so it does not
            // mix into the WAV stream.
            std::FILE *to = output == "-" ? stderr : stdout;
            std::fprintf(to, "%s: %.2f s, peak %.1f dBFS%s, %d voices used, %lld notes stolen, %.1fx realtime\n",
                         output == "-" ? "standard output" : output.c_str(), r.seconds, peakDb,
                         r.peak > 1.0 && o.format != "float" ? " (clipped)" : "", r.stats.voicesUsed,
                         static_cast<long long>(r.stats.notesStolen), took > 0.0 ? r.seconds / took : 0.0);
            if (r.stats.droppedEvents > 0)
                std::fprintf(stderr, "qz: warning: %lld events were dropped by full instance queues\n",
                             static_cast<long long>(r.stats.droppedEvents));
        }
        return static_cast<int>(kOk);
    });
}

// Registers `render` and `info` and their options, then the picture commands. All option values
// are bound to the locals above before `parse` fills them.
int run(int argc, char **argv) {
    CLI::App app{"qz: plays MIDI through qzfm module patches"};
    // Zero or one subcommand is accepted. With none, the defaults in `ro` are used for a render.
    app.require_subcommand(0, 1);
    RenderOptions ro;
    std::vector<std::string> infoPlugins;
    std::string infoDir;
    CLI::App *renderCmd = app.add_subcommand("render", "render a MIDI file through a patch into WAV or FLAC");
    renderCmd->add_option("PATCH", ro.patch, "patch file (JSON); the built-in default voice when left out");
    renderCmd->add_option("--midi", ro.midi, "standard MIDI file, type 0 or 1; the built-in phrase when left out");
    renderCmd->add_option("-o,--output", ro.output, "output .wav or .flac, - for WAV on standard output (default demo.wav)");
    renderCmd->add_option("-r,--rate", ro.rate, "sample rate in Hz")->capture_default_str();
    renderCmd->add_option("--block", ro.block, "block size in samples")->capture_default_str();
    renderCmd->add_option("--voices", ro.voices, "most notes sounding at once")->capture_default_str();
    renderCmd->add_option("--tail", ro.tailSeconds, "seconds rendered after the last MIDI message")->capture_default_str();
    renderCmd->add_option("-g,--gain", ro.gainDb, "gain in dB")->capture_default_str();
    renderCmd->add_option("--format", ro.format, "sample format: float, s16 or s24")->capture_default_str();
    renderCmd->add_option("--plugins", ro.plugins, "plug-in folder (default: QZ_PLUGIN_PATH, else build/plugins)");
    renderCmd->add_flag("-q,--quiet", ro.quiet, "no progress bar and no summary");
    renderCmd->add_flag("-v,--verbose", ro.verbose, "say what is loaded");
    renderCmd->add_option("--plot", ro.plot, "also draw the render's waveform and spectrogram into this PNG");
    CLI::App *infoCmd = app.add_subcommand("info", "show plug-ins' properties and pin tables");
    infoCmd->add_option("PLUGIN", infoPlugins, "plug-in file or uniqueId")->required();
    infoCmd->add_option("--plugins", infoDir, "plug-in folder for uniqueIds");
    const PictureDispatch pictures = addPictureCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // The help requests go through CLI11's own exit handling, which prints the help and
        // returns its code.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // One line, like every other bad input.
        std::fprintf(stderr, "qz: %s (qz --help lists the options)\n", e.what());
        return kBadInput;
    }
    // Dispatches `info` first, then any picture command (`pictures` returns -1 when none was
    // given), and otherwise `render`, which also covers a command line with no subcommand.
    if (*infoCmd) return info(infoPlugins, infoDir);
    if (const int code = pictures(); code >= 0) return code;
    return render(ro);
}

} // namespace qz::cli
