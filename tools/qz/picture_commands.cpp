// picture_commands.cpp: the command line of `qz panel` and `qz plot`. Built
// everywhere; without the drawing layer the commands are simply not there.
#include "qz_cli.h"

#include <CLI/CLI.hpp>

#include <memory>

namespace qz::cli {

#if defined(QZ_HAVE_PICTURES)

// Registers `panel` and `plot envelope|wave` on `app` and returns a function to call after
// parsing. CLI11 keeps references to the option fields it fills, so those fields live in one
// shared Commands block that the returned lambda captures. The block therefore outlives this
// function and stays valid until the dispatch runs.
PictureDispatch addPictureCommands(CLI::App &app) {
    struct Commands {
        PanelOptions panel;
        PlotOptions envelope;
        WaveOptions wave;
        CLI::App *panelCmd = nullptr, *envelopeCmd = nullptr, *waveCmd = nullptr;
    };
    // A shared_ptr rather than locals, because the lambda returned below must keep the option
    // fields alive after this function returns.
    auto c = std::make_shared<Commands>();
    const char *pluginsHelp = "plug-in folder (default: QZ_PLUGIN_PATH, else build/plugins)";

    c->panelCmd = app.add_subcommand("panel", "paint a module's panel into a PNG");
    CLI::App *p = c->panelCmd;
    PanelOptions &po = c->panel;
    p->add_option("PLUGIN", po.plugin, "uniqueId of a module with a panel")->required();
    p->add_option("--value", po.value, "value shown: a pitch (0.1 an octave, 0.5 = 440 Hz) for the frequency "
                                       "display, the choice for the selector");
    p->add_option("--hz", po.hz, "frequency shown by the frequency display");
    p->add_option("--scale", po.scale, "each pixel drawn as an N x N block")->capture_default_str();
    p->add_option("-o,--output", po.output, "PNG file to write")->required();
    p->add_option("--plugins", po.plugins, pluginsHelp);
    p->add_flag("-q,--quiet", po.quiet, "no summary");

    CLI::App *plot = app.add_subcommand("plot", "draw pictures of modules and patches");
    // `qz plot` on its own is rejected: exactly one of envelope or wave must follow.
    plot->require_subcommand(1);
    c->envelopeCmd = plot->add_subcommand("envelope", "plot an envelope generator's or LFO's output over time");
    CLI::App *e = c->envelopeCmd;
    PlotOptions &eo = c->envelope;
    e->add_option("SUBJECT", eo.subject, "uniqueId, or PATCH.json:INSTANCE")->required();
    e->add_option("--set", eo.sets, "LABEL=VALUE in the host's control units (repeatable)");
    e->add_option("--gate-on", eo.gateOn, "gate on time in seconds")->capture_default_str();
    e->add_option("--gate-off", eo.gateOff, "gate off time in seconds")->capture_default_str();
    e->add_option("--length", eo.length, "seconds plotted")->capture_default_str();
    e->add_option("--width", eo.width, "picture width in pixels")->capture_default_str();
    e->add_option("--height", eo.height, "picture height in pixels")->capture_default_str();
    e->add_option("-o,--output", eo.output, "PNG file to write")->required();
    e->add_option("--plugins", eo.plugins, pluginsHelp);
    e->add_flag("-q,--quiet", eo.quiet, "no summary");

    c->waveCmd = plot->add_subcommand("wave", "plot a held note's waveform and spectrum");
    CLI::App *w = c->waveCmd;
    WaveOptions &wo = c->wave;
    w->add_option("PATCH", wo.patch, "patch file (JSON); the built-in default voice when left out");
    w->add_option("--note", wo.note, "MIDI key held")->capture_default_str();
    w->add_option("--velocity", wo.velocity, "note-on velocity, 1 to 127")->capture_default_str();
    w->add_option("--at", wo.at, "seconds after the note-on where the waveform and spectrum are taken")
        ->capture_default_str();
    w->add_option("--width", wo.width, "picture width in pixels")->capture_default_str();
    w->add_option("--height", wo.height, "picture height in pixels")->capture_default_str();
    w->add_option("-o,--output", wo.output, "PNG file to write")->required();
    w->add_option("--plugins", wo.plugins, pluginsHelp);
    w->add_flag("-q,--quiet", wo.quiet, "no summary");

    // Each CLI::App converts to true when its subcommand was parsed. Only one of them can be, so
    // the checks run in turn. -1 tells the caller that none of the picture commands ran.
    return [c]() -> int {
        if (*c->panelCmd) {
            // Whether --value and --hz were given comes from CLI11's count. The option fields
            // cannot tell this themselves, because a default in them looks the same as a value
            // that was typed.
            c->panel.hasValue = c->panelCmd->count("--value") > 0;
            c->panel.hasHz = c->panelCmd->count("--hz") > 0;
            return panel(c->panel);
        }
        if (*c->envelopeCmd) return plotEnvelope(c->envelope);
        if (*c->waveCmd) return plotWave(c->wave);
        return -1;
    };
}

#else

// Without the drawing layer no commands are registered, so the dispatcher has nothing to run and
// always answers -1.
PictureDispatch addPictureCommands(CLI::App &) {
    return [] { return -1; };
}

// `qz render --plot` still reaches this function, and it throws a HostError naming the path rather
// than skipping the picture without a word.
void writeRenderOverview(const std::vector<float> &, double, const std::string &, const std::string &path) {
    throw host::HostError("--plot " + path + ": this qz was built without pictures");
}

#endif

} // namespace qz::cli
