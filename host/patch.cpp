/*
 * Turns a JSON patch text into a checked description of modules, their settings, wires, voice
 * inputs, output pin and gain, then builds a runnable voice graph from that description. Parse
 * only checks shape; pin labels and setting values are checked in build, once each module's
 * plug-in is loaded and its pins are known. That is why settings are kept as JSON text and parsed
 * again by settingValue. Build adds all modules first, then wires, then the loop check, then the
 * four sources and the output, and opens the graph last. Each error names a place such as
 * modules.osc.settings.Level, with the origin in front.
 */
#include "patch.h"

#include "read_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <sstream>

namespace qz::host {

using Json = nlohmann::ordered_json;

namespace {

// A key is shown bare when it is non-empty and holds no space, dot or quote, and quoted otherwise,
// so that a message path like modules."my osc".plugin still splits at the visible dots. For
// example, osc stays osc and "Cut off" becomes "Cut off" with quotes.
std::string quoted(const std::string &key) {
    const bool plain = !key.empty() && key.find_first_of(" .\"") == std::string::npos;
    const std::string shown = shortened(key, 80);
    return plain ? shown : "\"" + shown + "\"";
}

// Values quoted in messages stay short, whatever size the patch gave them.
std::string describe(const Json &v) { return shortened(v.dump(), 60); }

// The largest patch file read: far beyond any voice, small enough that a
// wrong file cannot exhaust the memory.
constexpr size_t kMaxPatchBytes = size_t{16} << 20;

// Splits at the first dot, so only the module part is kept free of dots, and the pin label may
// hold dots: "a.b.c" gives module a, pin "b.c". Parse rejects dotted module names for the same
// reason. An empty module or pin part, as in ".x" or "x.", is refused.
Patch::Endpoint endpoint(const Json &v, const std::string &place) {
    if (!v.is_string()) throw HostError(place + ": expected \"module.Pin label\", got " + describe(v));
    const std::string s = v.get<std::string>();
    const auto dot = s.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size())
        throw HostError(place + ": \"" + shortened(s, 80) + "\" is not of the form \"module.Pin label\"");
    return {s.substr(0, dot), s.substr(dot + 1), place};
}

// Takes one pin or a list of pins. Each list element gets its index in its place, such as
// inputs.gate[1]. An empty list is accepted and gives no endpoints.
std::vector<Patch::Endpoint> endpoints(const Json &v, const std::string &place) {
    std::vector<Patch::Endpoint> list;
    if (v.is_string()) {
        list.push_back(endpoint(v, place));
    } else if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i) list.push_back(endpoint(v[i], place + "[" + std::to_string(i) + "]"));
    } else {
        throw HostError(place + ": expected a pin or a list of pins, got " + describe(v));
    }
    return list;
}

// Lists every pin label of the instance, quoted as needed, for "no such pin" messages.
std::string pinList(const Instance &inst) {
    std::string all;
    for (int32_t p = 0; p < inst.pinCount(); ++p) all += (all.empty() ? "" : ", ") + quoted(inst.pinInfo(p).label);
    return all;
}

// The wires must not lead from a module back to itself: a loop would feed
// a block's output into inputs that were read before it was written. Answers
// "a -> b -> a" and the index of a wire on the loop, or "" when there is none.
std::pair<std::string, size_t> findLoop(const std::vector<Patch::Module> &modules, const std::vector<Patch::Wire> &wires) {
    // Maps a module name to its position. Wires whose ends name no module in the map add no edge.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < modules.size(); ++i) index.emplace(modules[i].name, i);
    struct Edge {
        size_t to, wire;
    };
    std::vector<std::vector<Edge>> out(modules.size());
    for (size_t w = 0; w < wires.size(); ++w) {
        const auto from = index.find(wires[w].from.module), to = index.find(wires[w].to.module);
        if (from != index.end() && to != index.end()) out[from->second].push_back({to->second, w});
    }
    // Depth first without recursion: 0 unseen, 1 on the current path, 2 done.
    std::vector<int> state(modules.size(), 0);
    // Records the module from which each module was first reached. The loop path is walked back
    // along it.
    std::vector<size_t> parent(modules.size(), 0);
    // Each module not yet reached starts a new search, so loops are found in parts of the graph
    // that are not connected to each other.
    for (size_t root = 0; root < modules.size(); ++root) {
        if (state[root] != 0) continue;
        std::vector<std::pair<size_t, size_t>> stack{{root, 0}}; // module, next edge
        state[root] = 1;
        while (!stack.empty()) {
            // The reference into the stack stays valid here because the edge counter is advanced
            // before any push_back that could move the stack.
            auto &[m, next] = stack.back();
            if (next == out[m].size()) {
                state[m] = 2;
                stack.pop_back();
                continue;
            }
            const Edge e = out[m][next++];
            // An edge to a module still on the current path closes a loop. The chain walks from m
            // back to that module through parent. With wires a to b and b to a, it gives "a -> b
            // -> a", and the wire reported is the one that closes the loop. A wire from a module
            // to itself gives "a -> a".
            if (state[e.to] == 1) {
                std::string path = modules[e.to].name;
                std::vector<size_t> chain;
                for (size_t k = m; k != e.to; k = parent[k]) chain.push_back(k);
                for (auto k = chain.rbegin(); k != chain.rend(); ++k) path += " -> " + modules[*k].name;
                return {shortened(path + " -> " + modules[e.to].name, 300), e.wire};
            }
            // Modules already finished (state 2) are not entered again, so each module is searched
            // once.
            if (state[e.to] == 0) {
                state[e.to] = 1;
                parent[e.to] = m;
                stack.push_back({e.to, 0});
            }
        }
    }
    return {"", 0};
}

// Uses the stream's default format, so range ends print briefly, for example 20000 and 0.5 rather
// than 20000.000000.
std::string rangeText(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

// Converts one setting, given as JSON text, into the number stored on the pin, checked against
// that pin's data type. The number lambda rejects anything that is not a finite number. Each type
// below adds its own bounds, and a type that has no case here refuses any setting.
double settingValue(const PinInfo &pin, const std::string &valueJson, const std::string &place) {
    const Json v = Json::parse(valueJson);
    const auto number = [&]() {
        if (!v.is_number()) throw HostError(place + ": expected a number, got " + describe(v));
        const double d = v.get<double>();
        if (!std::isfinite(d)) throw HostError(place + ": " + describe(v) + " is not a finite number");
        return d;
    };
    switch (pin.dataType) {
    case QZ_DT_STREAM: {
        const double d = number();
        // A stream pin with a control must lie within the control range, and the value stored is a
        // tenth of the given number: 5 within a 0 to 10 control stores 0.5. Without a control, any
        // number up to 1e6 in size is stored as given.
        if (pin.hasControl) {
            if (d < pin.controlMin || d > pin.controlMax)
                throw HostError(place + ": " + describe(v) + " is outside the control range " +
                                rangeText(pin.controlMin) + " to " + rangeText(pin.controlMax));
            return d / 10.0;
        }
        if (std::fabs(d) > 1.0e6) throw HostError(place + ": " + describe(v) + " is too large for a signal");
        return d;
    }
    case QZ_DT_ENUMERATION: {
        // A range enumeration takes a whole number from rangeMin to rangeMax and keeps it as
        // given, not as a position.
        if (pin.isRange) {
            const double d = number();
            if (d != std::floor(d) || d < pin.rangeMin || d > pin.rangeMax)
                throw HostError(place + ": " + describe(v) + " is not a whole number from " +
                                std::to_string(pin.rangeMin) + " to " + std::to_string(pin.rangeMax));
            return d;
        }
        const auto &labels = pin.labels;
        std::string all;
        for (const auto &l : labels) all += (all.empty() ? "" : ", ") + trimmed(l);
        // A text setting selects a label by exact match, or else by match once both sides are
        // trimmed. The result is that label's position, for example 1 for "Saw" among "Sine",
        // "Saw".
        if (v.is_string()) {
            const std::string want = v.get<std::string>();
            for (size_t i = 0; i < labels.size(); ++i)
                if (labels[i] == want || trimmed(labels[i]) == trimmed(want)) return static_cast<double>(i);
            throw HostError(place + ": unknown label \"" + shortened(want, 80) + "\" (choose one of " + all + ")");
        }
        const double d = number();
        // A number names the label of that value where the labels are numbers
        // ("Detune": -3 is the label "-3"); otherwise it is the position.
        for (size_t i = 0; i < labels.size(); ++i)
            if (const auto n = numericLabel(labels[i]); n && *n == d) return static_cast<double>(i);
        // A number is taken as a position only when no label has that value and at least one label
        // is not a number. With labels "-3", "0", "3", the number 3 gives position 2, and 1 is
        // refused. With labels "Sine", "Saw", the number 1 gives 1. An empty label list refuses
        // every number.
        if (d == std::floor(d) && d >= 0 && d < static_cast<double>(labels.size())) {
            bool numeric = !labels.empty();
            for (const auto &l : labels) numeric = numeric && numericLabel(l).has_value();
            if (!numeric) return d;
        }
        throw HostError(place + ": " + describe(v) + " is not one of " + all);
    }
    case QZ_DT_BOOLEAN:
        if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
        // Only 0 and 1 are accepted as numbers for a boolean, and they are stored as given.
        if (v.is_number() && (v.get<double>() == 0.0 || v.get<double>() == 1.0)) return v.get<double>();
        throw HostError(place + ": expected true or false, got " + describe(v));
    case QZ_DT_FLOAT: {
        const double d = number();
        // 3.4e38 is close to the largest finite float, so larger values are refused rather than
        // stored.
        if (std::fabs(d) > 3.4e38) throw HostError(place + ": " + describe(v) + " does not fit a float");
        return d;
    }
    case QZ_DT_INTEGER: {
        const double d = number();
        // Accepts whole numbers from -2147483647 to 2147483647.
        if (d != std::floor(d) || std::fabs(d) > 2147483647.0)
            throw HostError(place + ": " + describe(v) + " is not a 32-bit whole number");
        return d;
    }
    default: throw HostError(place + ": a " + dataTypeName(pin.dataType) + " pin takes no setting");
    }
}

// Checks the structure of the patch and fills a Patch without loading any plug-in. Every HostError
// thrown inside the second try block gets "origin: " in front at the end.
Patch Patch::parse(const std::string &text, const std::string &origin) {
    Patch patch;
    patch.origin_ = origin;
    const std::string at = origin + ": ";
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::exception &e) {
        // Syntax errors and numbers beyond a double's range alike.
        throw HostError(at + "not valid JSON: " + shortened(e.what(), 300));
    }
    try {
        if (!root.is_object()) throw HostError("the patch must be a JSON object");
        for (const auto &[key, value] : root.items()) {
            // Unknown top-level keys are refused before any other check. The description key is
            // allowed but not stored.
            if (key != "name" && key != "description" && key != "modules" && key != "wires" && key != "inputs" &&
                key != "output" && key != "gain")
                throw HostError(quoted(key) + ": unknown key (expected name, description, modules, wires, inputs, "
                                              "output, gain)");
        }
        if (root.contains("name")) {
            if (!root["name"].is_string()) throw HostError("name: expected a text");
            patch.name_ = root["name"].get<std::string>();
        }
        // The gain must be a finite number of decibels with size at most 120.
        if (root.contains("gain")) {
            if (!root["gain"].is_number() || !std::isfinite(root["gain"].get<double>()) ||
                std::fabs(root["gain"].get<double>()) > 120.0)
                throw HostError("gain: expected a number of decibels from -120 to 120");
            patch.gainDb_ = root["gain"].get<double>();
        }
        // At least one module is required. Modules are kept in the order of the patch, because
        // ordered_json keeps keys in that order.
        if (!root.contains("modules") || !root["modules"].is_object() || root["modules"].empty())
            throw HostError("modules: expected an object of named modules");
        for (const auto &[name, entry] : root["modules"].items()) {
            const std::string place = "modules." + quoted(name);
            if (name.find('.') != std::string::npos) throw HostError(place + ": a module name may not hold a dot");
            if (!entry.is_object()) throw HostError(place + ": expected an object with \"plugin\"");
            Module m;
            m.name = name;
            for (const auto &[key, value] : entry.items()) {
                if (key == "plugin") {
                    if (!value.is_string()) throw HostError(place + ".plugin: expected a uniqueId text");
                    m.plugin = value.get<std::string>();
                } else if (key == "settings") {
                    if (!value.is_object()) throw HostError(place + ".settings: expected an object of pin labels");
                    // Each setting keeps its value as dumped JSON text. The value is converted by
                    // settingValue during build.
                    for (const auto &[label, v] : value.items()) m.settings.push_back({label, v.dump()});
                } else {
                    throw HostError(place + "." + quoted(key) + ": unknown key (expected plugin, settings)");
                }
            }
            // A module without a plugin key, or with an empty one, is refused here.
            if (m.plugin.empty()) throw HostError(place + ": \"plugin\" is missing");
            patch.modules_.push_back(std::move(m));
        }
        if (root.contains("wires")) {
            const Json &wires = root["wires"];
            if (!wires.is_array()) throw HostError("wires: expected a list of [from, to] pairs");
            for (size_t i = 0; i < wires.size(); ++i) {
                const std::string place = "wires[" + std::to_string(i) + "]";
                const Json &w = wires[i];
                // Each wire must be exactly a two-item list. Both ends share the same place, such
                // as wires[3], in messages.
                if (!w.is_array() || w.size() != 2) throw HostError(place + ": expected [\"module.Out pin\", \"module.In pin\"]");
                patch.wires_.push_back({endpoint(w[0], place), endpoint(w[1], place)});
            }
        }
        if (root.contains("inputs")) {
            const Json &in = root["inputs"];
            if (!in.is_object()) throw HostError("inputs: expected an object with midi, gate, velocity, pitch");
            for (const auto &[key, value] : in.items()) {
                const std::string place = "inputs." + quoted(key);
                // Each input accepts one pin or a list. Inputs left out keep empty lists.
                if (key == "midi") patch.midiIn_ = endpoints(value, place);
                else if (key == "gate") patch.gateIn_ = endpoints(value, place);
                else if (key == "velocity") patch.velocityIn_ = endpoints(value, place);
                else if (key == "pitch") patch.pitchIn_ = endpoints(value, place);
                else throw HostError(place + ": unknown input (expected midi, gate, velocity, pitch)");
            }
        }
        // The output is the one required endpoint. Its type is checked in build.
        if (!root.contains("output")) throw HostError("output: missing (the \"module.Pin\" whose signal is heard)");
        patch.output_ = endpoint(root["output"], "output");
    } catch (const HostError &e) {
        throw HostError(at + e.what());
    }
    return patch;
}

// Reads at most kMaxPatchBytes from the file. The path becomes the origin that starts every
// message.
Patch Patch::loadFile(const std::string &path) {
    const std::vector<unsigned char> bytes = readFileBounded(path, kMaxPatchBytes, "patch");
    return parse(std::string(bytes.begin(), bytes.end()), path);
}

// Plug-ins are found through the catalog, which keeps them loaded. The stored patch itself is left
// unchanged.
VoiceGraph Patch::build(PluginCatalog &catalog, const GraphOptions &options) const {
    const std::string at = origin_ + ": ";
    VoiceGraph voice;
    try {
        voice.graph = std::make_unique<Graph>(options);
        Graph &g = *voice.graph;
        for (const Module &m : modules_) {
            const std::string place = "modules." + quoted(m.name);
            std::shared_ptr<PluginLibrary> lib;
            try {
                // Catalog errors get the plugin place in front, so the message points to the
                // module that asked for the plug-in.
                lib = catalog.find(m.plugin);
            } catch (const HostError &e) {
                throw HostError(place + ".plugin: " + e.what());
            }
            Instance &inst = g.add(m.name, lib);
            for (const Setting &s : m.settings) {
                const std::string sp = place + ".settings." + quoted(s.label);
                // A setting must name an input pin that the processing instance knows.
                const int32_t pin = inst.findPin(s.label);
                if (pin < 0)
                    throw HostError(sp + ": " + m.plugin + " has no pin \"" + shortened(s.label, 80) + "\" (its pins: " + pinList(inst) + ")");
                if (!inst.pinInfo(pin).isInput()) throw HostError(sp + ": \"" + shortened(s.label, 80) + "\" is an output");
                g.setInput(inst, pin, settingValue(inst.pinInfo(pin), s.valueJson, sp));
            }
        }
        // Finds a module by name and a pin by label. Only when allowPanel is true does a label
        // that is not a processing pin fall back to the panel pins, and panel then tells which
        // kind matched.
        const auto resolve = [&](const Endpoint &e, bool allowPanel, bool &panel) -> std::pair<Instance *, int32_t> {
            Instance *inst = g.find(e.module);
            if (inst == nullptr) throw HostError(e.place + ": no module named " + shortened(e.module, 80));
            int32_t pin = inst->findPin(e.pin);
            panel = false;
            if (pin < 0 && allowPanel) {
                pin = inst->findPanelPin(e.pin);
                panel = pin >= 0;
            }
            if (pin < 0)
                throw HostError(e.place + ": " + inst->library().uniqueId() + " has no pin \"" + shortened(e.pin, 80) + "\" (its pins: " +
                                pinList(*inst) + ")");
            return {inst, pin};
        };
        // The source end of a wire may be a panel pin, and a panel source is connected with
        // connectPanel. The target end must be a processing pin. Connection errors name the wire's
        // place.
        for (const Wire &w : wires_) {
            bool panel = false, unused = false;
            const auto [fromInst, fromPin] = resolve(w.from, true, panel);
            const auto [toInst, toPin] = resolve(w.to, false, unused);
            try {
                if (panel) g.connectPanel(*fromInst, fromPin, *toInst, toPin);
                else g.connect(*fromInst, fromPin, *toInst, toPin);
            } catch (const HostError &e) {
                throw HostError(w.from.place + ": " + e.what());
            }
        }
        // The loop check runs only after every wire has been resolved and connected, so an error
        // in a wire's name is reported before any loop.
        if (const auto [loop, wire] = findLoop(modules_, wires_); !loop.empty())
            throw HostError("wires[" + std::to_string(wire) + "]: the wires make a loop, " + loop +
                            "; a module's output may not lead back to its own inputs");
        // Each of the four sources is added even when nothing is wired to it, so every source
        // pointer in the voice is set. Only the midi source is added with the midi flag.
        const auto wireSource = [&](Source *&source, const std::vector<Endpoint> &list, const char *name, bool midi) {
            source = &g.addSource(name, midi);
            for (const Endpoint &e : list) {
                bool unused = false;
                const auto [inst, pin] = resolve(e, false, unused);
                try {
                    g.connectSource(*source, *inst, pin);
                } catch (const HostError &err) {
                    throw HostError(e.place + ": " + err.what());
                }
            }
        };
        wireSource(voice.midi, midiIn_, "midi", true);
        wireSource(voice.gate, gateIn_, "gate", false);
        wireSource(voice.velocity, velocityIn_, "velocity", false);
        wireSource(voice.pitch, pitchIn_, "pitch", false);
        bool unused = false;
        const auto [outInst, outPin] = resolve(output_, false, unused);
        const PinInfo &outInfo = outInst->pinInfo(outPin);
        // The output must be a stream output pin. An input, or a pin of another type, is refused
        // with its actual kind in the message.
        if (outInfo.isInput() || outInfo.dataType != QZ_DT_STREAM)
            throw HostError("output: " + output_.module + "." + output_.pin + " is a " + dataTypeName(outInfo.dataType) +
                            (outInfo.isInput() ? " input" : " output") + ", not a stream output");
        voice.output = outInst;
        voice.outputPin = outPin;
        // The graph is opened only after every check has passed.
        g.open();
    } catch (const HostError &e) {
        throw HostError(at + e.what());
    }
    return voice;
}

} // namespace qz::host
