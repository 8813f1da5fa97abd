/*
 * Builds and runs a graph of plug-in instances. add, connect, connectPanel, connectSource and
 * setInput wire modules, voice Sources and panel pins together and are all refused once open has
 * run; processBlock then runs every instance once per block. Stream wires share one buffer, the
 * producer's or the Source's, so computeOrder puts producers first. Single values, statuses and
 * MIDI travel as events that each Instance keeps in a time-ordered queue and receives at their
 * sample, with subProcess called on the slices between them. Modules reach the graph through
 * hostCallback and panelCallback, and clock_ holds the sample a module is being called at.
 */
#include "graph.h"

#include <algorithm>
#include <cstring>

namespace qz::host {

namespace {
// Events one instance may hold at once; more in one block is a runaway.
constexpr size_t kEventCapacity = 1024;
// Panel link values passed on after one block.
constexpr size_t kLinkCapacity = 4096;

uint32_t floatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
// The module passes the event's clock in the pointer argument of its status and MIDI requests;
// only the low 32 bits are kept.
uint32_t clockOf(void *ptr) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr)); }
std::string pinName(const Instance &inst, const PinInfo &pin) { return inst.name() + "." + pin.label; }
// "a stream input", "an enum output".
std::string pinKind(const PinInfo &pin) {
    const std::string type = dataTypeName(pin.dataType);
    // True only when the first character is a lowercase vowel, so "enum" gives "an enum output"
    // and "stream" gives "a stream input".
    const bool vowel = type.find_first_of("aeiou") == 0;
    return (vowel ? "an " : "a ") + type + (pin.isInput() ? " input" : " output");
}
} // namespace

// ---- Source --------------------------------------------------------------

Source::Source(Graph &graph, std::string name, bool midi)
    : graph_(graph), name_(std::move(name)), midi_(midi),
      buffer_(static_cast<size_t>(graph.blockSize()), 0.0f) {}

void Source::set(int32_t offset, float value) {
    if (midi_) return;
    // An offset past the block is clamped to its last sample: with a block of 64, offset 100
    // becomes 63.
    offset = std::clamp(offset, 0, graph_.blockSize() - 1);
    // Only the rest of the current block gets the value; dirty_ makes beginBlock fill the whole
    // buffer with it before the next block.
    std::fill(buffer_.begin() + offset, buffer_.end(), value);
    value_ = value;
    dirty_ = true;
    QzModuleEvent e{};
    e.timeStamp = graph_.blockStart() + static_cast<uint32_t>(offset);
    e.kind = QZ_EVENT_PIN_STATUS_CHANGE;
    e.intParam1 = QZ_STATUS_CHANGED;
    // The samples are already in the shared buffer, so each target only hears that its input
    // changed, at the sample the value starts.
    for (const PinRef &t : targets_) {
        e.ptrParam = t.pin;
        t.instance->queue(e);
    }
}

void Source::sendMidi(int32_t offset, int32_t message) {
    if (!midi_) return;
    offset = std::clamp(offset, 0, graph_.blockSize() - 1);
    QzModuleEvent e{};
    e.timeStamp = graph_.blockStart() + static_cast<uint32_t>(offset);
    e.kind = QZ_EVENT_MIDI;
    e.intParam1 = message;
    for (const PinRef &t : targets_) {
        // For MIDI the target pin index travels in intParam2, not in ptrParam as for status
        // changes.
        e.intParam2 = t.pin;
        t.instance->queue(e);
    }
}

// ---- Instance ------------------------------------------------------------

Instance::Instance(Graph &graph, std::string name, std::shared_ptr<PluginLibrary> library)
    : graph_(graph), name_(std::move(name)), library_(std::move(library)) {
    const auto &kept = library_->processingPins();
    pins_.resize(kept.size());
    for (size_t p = 0; p < kept.size(); ++p) {
        Pin &pin = pins_[p];
        pin.info = &kept[p];
        if (pin.info->dataType == QZ_DT_STREAM) {
            // Each stream pin starts with its own zeroed buffer; connect and connectSource may
            // later point an input at another one.
            pin.ownBuffer.assign(static_cast<size_t>(graph.blockSize()), 0.0f);
            pin.buffer = pin.ownBuffer.data();
        }
        // If several output pins are panel links, the last one found becomes linkOut_.
        if (pin.info->guiLink() && !pin.info->isInput()) linkOut_ = static_cast<int32_t>(p);
    }
    // Sized to every description, so panel pins are indexed by description index, not by
    // processing pin index.
    panelPins_.resize(library_->descriptions().size());
    for (const auto &d : library_->panelPins())
        if (d.guiLink() && d.isInput()) linkIn_ = d.descriptionIndex;
    // queue treats this capacity as the queue's limit.
    events_.reserve(kEventCapacity);
}

int32_t Instance::findPin(const std::string &label) const {
    for (size_t p = 0; p < pins_.size(); ++p)
        if (pins_[p].info->label == label) return static_cast<int32_t>(p);
    return -1;
}

// Returns a description index, the kind connectPanel and the panel accessors take, or -1.
int32_t Instance::findPanelPin(const std::string &label) const {
    for (const auto &d : library_->panelPins())
        if (d.label == label) return d.descriptionIndex;
    return -1;
}

uint32_t Instance::panelValueBits(int32_t d) const {
    if (d < 0 || static_cast<size_t>(d) >= panelPins_.size()) return 0;
    return panelPins_[static_cast<size_t>(d)].bits;
}

const std::string &Instance::panelText(int32_t d) const {
    static const std::string none;
    if (d < 0 || static_cast<size_t>(d) >= panelPins_.size()) return none;
    return panelPins_[static_cast<size_t>(d)].text;
}

void Instance::queue(const QzModuleEvent &event, bool hasValue, uint32_t valueBits) {
    // Full queue: space is only reclaimed by erasing events already delivered (before head_); if
    // none were delivered yet, the new event is dropped and counted.
    if (events_.size() == events_.capacity()) {
        if (head_ == 0) {
            ++droppedEvents_;
            return;
        }
        events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    Queued q;
    q.event = event;
    q.event.next = nullptr;
    q.hasValue = hasValue;
    q.valueBits = valueBits;
    // Keep time order; events of equal time stay in the order they came.
    const uint32_t base = graph_.blockStart();
    // Times are compared as signed offsets from the block start, so a clock that wraps still sorts
    // right: with base 0xFFFFFFF0, time 0x10 gives 32, and times before the block give negative
    // offsets and sort first.
    const auto rel = [base](uint32_t t) { return static_cast<int32_t>(t - base); };
    auto pos = events_.end();
    // The scan stops at head_, so a new event never lands among those already delivered; it goes
    // after every queued event of the same or earlier time.
    while (pos != events_.begin() + static_cast<std::ptrdiff_t>(head_) &&
           rel((pos - 1)->event.timeStamp) > rel(event.timeStamp))
        --pos;
    events_.insert(pos, q);
}

void Instance::writeValue(int32_t p, uint32_t bits) {
    if (p < 0 || static_cast<size_t>(p) >= pins_.size()) return;
    Pin &pin = pins_[static_cast<size_t>(p)];
    if (pin.variable == nullptr) return;
    switch (pin.info->dataType) {
    case QZ_DT_ENUMERATION: {
        // An enumeration keeps only the low 16 bits: 0x00012345 is stored as 0x2345.
        const auto v = static_cast<int16_t>(static_cast<int32_t>(bits));
        std::memcpy(pin.variable, &v, sizeof v);
        break;
    }
    case QZ_DT_BOOLEAN: {
        const uint8_t v = bits != 0 ? 1 : 0;
        std::memcpy(pin.variable, &v, sizeof v);
        break;
    }
    case QZ_DT_FLOAT:
    // Float and integer pins take the 32 bits unchanged; stream and MIDI pins have no value to
    // write.
    case QZ_DT_INTEGER: std::memcpy(pin.variable, &bits, sizeof bits); break;
    default: break;
    }
}

uint32_t Instance::readValue(int32_t p) const {
    if (p < 0 || static_cast<size_t>(p) >= pins_.size()) return 0;
    const Pin &pin = pins_[static_cast<size_t>(p)];
    if (pin.variable == nullptr) return 0;
    switch (pin.info->dataType) {
    case QZ_DT_ENUMERATION: {
        int16_t v;
        std::memcpy(&v, pin.variable, sizeof v);
        // Sign-extended, so a stored -1 reads back as 0xFFFFFFFF, the same bits setInput writes
        // for -1.
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    case QZ_DT_BOOLEAN: {
        uint8_t v;
        std::memcpy(&v, pin.variable, sizeof v);
        return v != 0 ? 1u : 0u;
    }
    case QZ_DT_FLOAT:
    case QZ_DT_INTEGER: {
        uint32_t v;
        std::memcpy(&v, pin.variable, sizeof v);
        return v;
    }
    default: return 0;
    }
}

// ---- Graph: building -----------------------------------------------------

Graph::Graph(GraphOptions options) : options_(options) {
    // Written as a negation so a NaN rate also fails the check.
    if (!(options_.sampleRate >= 1.0f && options_.sampleRate <= 1.0e6f))
        throw HostError("sample rate " + std::to_string(options_.sampleRate) + " is outside 1 to 1000000 Hz");
    if (options_.blockSize < 1 || options_.blockSize > 65536)
        throw HostError("block size " + std::to_string(options_.blockSize) + " is outside 1 to 65536 samples");
    blockStart_ = clock_ = options_.startClock;
    // sendStatus treats this capacity as the most link values kept between flushes.
    pendingLinks_.reserve(kLinkCapacity);
}

Graph::~Graph() {
    for (auto &inst : instances_) {
        // The panel record is closed before the processing record of the same instance, instances
        // in the order they were added.
        if (inst->panel_ != nullptr) inst->panel_->dispatcher(inst->panel_, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
        if (inst->record_ != nullptr) inst->record_->dispatcher(inst->record_, QZ_OP_CLOSE, 0, 0, nullptr, 0.0f);
        inst->panel_ = nullptr;
        inst->record_ = nullptr;
    }
}

Instance *Graph::find(const std::string &name) const {
    for (const auto &inst : instances_)
        if (inst->name() == name) return inst.get();
    return nullptr;
}

Instance &Graph::add(const std::string &name, std::shared_ptr<PluginLibrary> library) {
    if (opened_) throw HostError("cannot add " + name + " after the graph was opened");
    if (find(name) != nullptr) throw HostError("module name " + name + " is used twice");
    std::unique_ptr<Instance> inst(new Instance(*this, name, std::move(library)));
    Instance &i = *inst;
    // order_ is the instance's position in instances_, which computeOrder uses to index its
    // counters and to break ties.
    i.order_ = static_cast<int32_t>(instances_.size());
    instances_.push_back(std::move(inst));

    // The Instance address is handed to makeModule; hostCallback and panelCallback read it back
    // from the record's hostData.
    i.record_ = static_cast<QzModuleRecord *>(
        i.library_->makeModule()(0, QZ_PROFILE_PROCESSING, &Graph::hostCallback, &i));
    if (i.record_ == nullptr) throw HostError(i.library_->uniqueId() + " made no processing instance for " + name);
    // The variables of this very instance: the library's descriptions came
    // from another one.
    for (Instance::Pin &pin : i.pins_) {
        // Each instance has its own variables, so the pointers are asked of this record rather
        // than taken from the library's descriptions.
        QzPinDescription d{};
        if (i.record_->dispatcher(i.record_, QZ_OP_GET_PIN_PROPERTIES, pin.info->descriptionIndex, 0, &d, 0.0f) != 0)
            pin.variable = d.variable;
    }
    i.record_->dispatcher(i.record_, QZ_OP_SET_SAMPLE_RATE, 0, 0, nullptr, options_.sampleRate);
    i.record_->dispatcher(i.record_, QZ_OP_SET_BLOCK_SIZE, 0, options_.blockSize, nullptr, 0.0f);
    // Every input starts from its default value before any wire or Open.
    for (int32_t p = 0; p < i.pinCount(); ++p)
        if (i.pinInfo(p).isInput()) setInput(i, p, defaultInputValue(i.pinInfo(p)));
    if (i.library_->makesPanel()) {
        i.panel_ = static_cast<QzGuiRecord *>(i.library_->makeModule()(
            0, QZ_PROFILE_PANEL, reinterpret_cast<QzHostCallback>(&Graph::panelCallback), &i));
    }
    return i;
}

Source &Graph::addSource(const std::string &name, bool midi) {
    if (opened_) throw HostError("cannot add source " + name + " after the graph was opened");
    sources_.push_back(std::unique_ptr<Source>(new Source(*this, name, midi)));
    return *sources_.back();
}

void Graph::checkWire(const PinInfo &from, const PinInfo &to, Instance &toInst, int32_t toPin,
                      const std::string &what) {
    if (opened_) throw HostError("cannot wire " + what + " after the graph was opened");
    if (from.isInput()) throw HostError("cannot wire " + what + ": " + from.label + " is an input");
    if (!to.isInput()) throw HostError("cannot wire " + what + ": " + to.label + " is an output");
    if (from.dataType != to.dataType)
        throw HostError("cannot wire " + what + ": " + pinKind(from) + " does not fit " + pinKind(to));
    // An input takes one wire only; an output may feed any number through its to list.
    if (toInst.pins_[static_cast<size_t>(toPin)].wired)
        throw HostError("cannot wire " + what + ": " + pinName(toInst, to) + " is already wired");
}

void Graph::connect(Instance &from, int32_t fromPin, Instance &to, int32_t toPin) {
    if (fromPin < 0 || fromPin >= from.pinCount() || toPin < 0 || toPin >= to.pinCount())
        throw HostError("cannot wire " + from.name() + " to " + to.name() + ": no such pin");
    const PinInfo &a = from.pinInfo(fromPin);
    const PinInfo &b = to.pinInfo(toPin);
    checkWire(a, b, to, toPin, pinName(from, a) + " to " + pinName(to, b));
    Instance::Pin &out = from.pins_[static_cast<size_t>(fromPin)];
    Instance::Pin &in = to.pins_[static_cast<size_t>(toPin)];
    out.to.push_back({&to, toPin});
    in.wired = true;
    in.from = {&from, fromPin};
    // A stream input reads the producer's buffer directly, with no copy; that is why producers
    // must run before their consumers.
    if (a.dataType == QZ_DT_STREAM) in.buffer = out.buffer;
}

void Graph::connectPanel(Instance &from, int32_t d, Instance &to, int32_t toPin) {
    const auto &descs = from.library_->descriptions();
    if (d < 0 || static_cast<size_t>(d) >= descs.size() || !descs[static_cast<size_t>(d)].guiSide() ||
        toPin < 0 || toPin >= to.pinCount())
        throw HostError("cannot wire " + from.name() + " to " + to.name() + ": no such pin");
    const PinInfo &a = descs[static_cast<size_t>(d)];
    const PinInfo &b = to.pinInfo(toPin);
    checkWire(a, b, to, toPin, pinName(from, a) + " to " + pinName(to, b));
    if (a.dataType == QZ_DT_STREAM || a.dataType == QZ_DT_MIDI)
        throw HostError("cannot wire " + pinName(from, a) + ": panel pins carry single values only");
    if (from.panel_ == nullptr) throw HostError("cannot wire " + pinName(from, a) + ": " + from.name() + " has no panel");
    from.panelPins_[static_cast<size_t>(d)].to.push_back({&to, toPin});
    // The input has no source instance, so open reports it with a plain Changed and no value;
    // answerPanel supplies the values.
    to.pins_[static_cast<size_t>(toPin)].wired = true;
    to.pins_[static_cast<size_t>(toPin)].fromSource = true; // reported Changed at the start
}

void Graph::connectSource(Source &source, Instance &to, int32_t toPin) {
    if (opened_) throw HostError("cannot wire " + source.name() + " after the graph was opened");
    if (toPin < 0 || toPin >= to.pinCount()) throw HostError("cannot wire " + source.name() + ": no such pin");
    const PinInfo &b = to.pinInfo(toPin);
    const int32_t want = source.isMidi() ? QZ_DT_MIDI : QZ_DT_STREAM;
    if (!b.isInput() || b.dataType != want)
        throw HostError("cannot wire the voice's " + source.name() + " to " + pinName(to, b) + ": it needs a " +
                        dataTypeName(want) + " input, not " + pinKind(b));
    Instance::Pin &in = to.pins_[static_cast<size_t>(toPin)];
    if (in.wired) throw HostError("cannot wire the voice's " + source.name() + ": " + pinName(to, b) + " is already wired");
    in.wired = true;
    in.fromSource = true;
    // A MIDI source has no buffer; its messages reach the target through targets_ and sendMidi.
    if (!source.isMidi()) in.buffer = source.buffer_.data();
    source.targets_.push_back({&to, toPin});
}

void Graph::setInput(Instance &inst, int32_t p, double value) {
    if (p < 0 || p >= inst.pinCount()) return;
    Instance::Pin &pin = inst.pins_[static_cast<size_t>(p)];
    switch (pin.info->dataType) {
    case QZ_DT_STREAM:
        // Fills the pin's own buffer only: an input wired to another buffer does not see this
        // value.
        std::fill(pin.ownBuffer.begin(), pin.ownBuffer.end(), static_cast<float>(value));
        pin.lastValue = static_cast<float>(value);
        pin.heldFrom = Instance::kNotHeld;
        break;
    case QZ_DT_FLOAT: inst.writeValue(p, floatBits(static_cast<float>(value))); break;
    case QZ_DT_ENUMERATION:
    case QZ_DT_BOOLEAN:
    // The double is truncated toward zero, so 2.7 writes 2.
    case QZ_DT_INTEGER: inst.writeValue(p, static_cast<uint32_t>(static_cast<int32_t>(value))); break;
    default: break;
    }
}

void Graph::computeOrder() {
    // Producers first; among the ready ones, the order they were added. A
    // loop of wires is broken at the earliest added instance.
    const size_t n = instances_.size();
    // waiting counts, per instance, the wires into it from other instances whose producer has not
    // yet been placed; wires from itself are ignored.
    std::vector<int32_t> waiting(n, 0);
    for (const auto &inst : instances_)
        for (const auto &pin : inst->pins_)
            if (pin.wired && pin.from.instance != nullptr && pin.from.instance != inst.get()) ++waiting[static_cast<size_t>(inst->order_)];
    std::vector<bool> done(n, false);
    order_.clear();
    while (order_.size() < n) {
        size_t pick = n;
        for (size_t k = 0; k < n && pick == n; ++k)
            if (!done[k] && waiting[k] <= 0) pick = k;
        // No instance is ready, so a loop exists: the earliest added remaining instance goes next.
        // With A and B wired to each other and C added third with no inputs, the order is C, A, B.
        for (size_t k = 0; k < n && pick == n; ++k)
            if (!done[k]) pick = k;
        done[pick] = true;
        Instance *inst = instances_[pick].get();
        order_.push_back(inst);
        for (const auto &pin : inst->pins_)
            for (const PinRef &t : pin.to)
                if (t.instance != inst) --waiting[static_cast<size_t>(t.instance->order_)];
    }
}

void Graph::open() {
    if (opened_) return;
    computeOrder();
    opening_ = true;
    for (Instance *inst : order_) {
        for (Instance::Pin &pin : inst->pins_)
            if (pin.info->dataType == QZ_DT_STREAM && pin.variable != nullptr)
                *static_cast<float **>(pin.variable) = pin.buffer;
        // A module asking for the clock inside Open is told the start of the first block.
        clock_ = blockStart_;
        inst->record_->dispatcher(inst->record_, QZ_OP_OPEN, 0, 0, nullptr, 0.0f);
        if (inst->sleepAsked_) inst->sleeping_ = true;
    }
    opening_ = false;
    opened_ = true;
    // Every input learns its state once, at the first block.
    for (Instance *inst : order_) {
        for (int32_t p = 0; p < inst->pinCount(); ++p) {
            const Instance::Pin &pin = inst->pins_[static_cast<size_t>(p)];
            // MIDI inputs carry no state to announce.
            if (!pin.info->isInput() || pin.info->dataType == QZ_DT_MIDI) continue;
            QzModuleEvent e{};
            e.timeStamp = blockStart_;
            e.kind = QZ_EVENT_PIN_STATUS_CHANGE;
            e.ptrParam = p;
            e.intParam1 = QZ_STATUS_CHANGED;
            if (pin.from.instance != nullptr) {
                const Instance &src = *pin.from.instance;
                // The producer's status as it reported it during Open, and for single values its
                // current variable, so the consumer's variable is written before its handler runs.
                e.intParam1 = src.pins_[static_cast<size_t>(pin.from.pin)].status;
                const bool single = pin.info->dataType != QZ_DT_STREAM;
                inst->queue(e, single, single ? src.readValue(pin.from.pin) : 0);
            } else {
                inst->queue(e);
            }
        }
    }
    // Link values reported during Open reach the panels before the first block.
    flushPanelLinks();
}

// ---- Graph: running ------------------------------------------------------

void Graph::beginBlock() {
    for (auto &s : sources_) {
        if (!s->dirty_) continue;
        // Completes what Source::set began: the samples before its offset in the old block now get
        // the new value too.
        std::fill(s->buffer_.begin(), s->buffer_.end(), s->value_);
        s->dirty_ = false;
    }
}

void Graph::processBlock() {
    if (!opened_) open();
    for (Instance *inst : order_) processInstance(*inst);
    // Unsigned addition, so the block start wraps past 2^32 like the clock it stands for.
    blockStart_ += static_cast<uint32_t>(options_.blockSize);
    clock_ = blockStart_;
    flushPanelLinks();
}

void Graph::deliver(Instance &inst, Instance::Queued &q, uint32_t clock) {
    QzModuleEvent &e = q.event;
    // An event timed before this sample, such as one from before the block, arrives with the
    // current sample as its time.
    e.timeStamp = clock; // a late event is delivered now, and says so
    if (e.kind == QZ_EVENT_PIN_STATUS_CHANGE && q.hasValue)
        inst.writeValue(static_cast<int32_t>(e.ptrParam), q.valueBits);
    clock_ = clock;
    inst.sleeping_ = false;
    // Cleared so that only a sleep request made inside this handler puts the instance to sleep
    // afterwards.
    inst.sleepAsked_ = false;
    // The handler may write to its outputs: what they hold is known no more.
    for (Instance::Pin &pin : inst.pins_) pin.heldFrom = Instance::kNotHeld;
    inst.record_->eventHandler(inst.record_->object, &e);
    if (inst.sleepAsked_) inst.sleeping_ = true;
}

void Graph::processInstance(Instance &inst) {
    const int32_t size = options_.blockSize;
    const uint32_t start = blockStart_;
    const auto rel = [start](uint32_t t) { return static_cast<int32_t>(t - start); };
    int32_t pos = 0;
    while (pos < size) {
        // Events due at or before pos, including ones the handler queues for now, are delivered
        // before the next slice.
        while (inst.head_ < inst.events_.size()) {
            // A copy: the handler may queue more and move the queue.
            Instance::Queued q = inst.events_[inst.head_];
            if (rel(q.event.timeStamp) > pos) break;
            ++inst.head_;
            deliver(inst, q, start + static_cast<uint32_t>(pos));
        }
        int32_t next = size;
        // An event beyond the block keeps next at size and stays queued for a later block; each
        // slice is at least one sample, since every event up to pos was just delivered.
        if (inst.head_ < inst.events_.size()) next = std::min(next, rel(inst.events_[inst.head_].event.timeStamp));
        const int32_t count = next - pos;
        if (inst.sleeping_) {
            // A sleeping instance's outputs hold their last value. Once a
            // buffer holds it from here to the end of the block nothing
            // writes there any more, so block after block it is left as it
            // is: a sleeping instance then costs nothing but this loop.
            for (Instance::Pin &pin : inst.pins_) {
                if (pin.info->isInput() || pin.info->dataType != QZ_DT_STREAM || pin.heldFrom <= pos) continue;
                std::fill(pin.buffer + pos, pin.buffer + next, pin.lastValue);
                // Example: block 64, no events, sleeping from sample 0: the fill covers 0 to 64
                // and heldFrom becomes 0, so later blocks skip the pin until a delivery or a
                // processed slice resets heldFrom.
                if (next >= pin.heldFrom || next == size) pin.heldFrom = pos;
            }
        } else {
            // GET_SAMPLE_CLOCK during subProcess answers the slice's first sample.
            clock_ = start + static_cast<uint32_t>(pos);
            inst.sleepAsked_ = false;
            ++inst.subProcessCalls_;
            inst.record_->subProcess(inst.record_->object, pos, count);
            for (Instance::Pin &pin : inst.pins_) {
                if (pin.info->isInput() || pin.info->dataType != QZ_DT_STREAM) continue;
                // The slice's last output sample is what the pin holds while the instance sleeps.
                pin.lastValue = pin.buffer[next - 1];
                pin.heldFrom = Instance::kNotHeld;
            }
            // A sleep asked inside subProcess takes effect from the next slice.
            if (inst.sleepAsked_) inst.sleeping_ = true;
        }
        pos = next;
    }
    // Only a fully delivered queue is emptied; otherwise future events keep their places and the
    // delivered ones are erased when queue needs room.
    if (inst.head_ == inst.events_.size()) {
        inst.events_.clear();
        inst.head_ = 0;
    }
}

void Graph::flushPanelLinks() {
    for (const auto &[inst, bits] : pendingLinks_) {
        // A link value goes to the same instance's panel, through its link input; without a panel
        // or a link input it is dropped.
        if (inst->panel_ == nullptr || inst->linkIn_ < 0) continue;
        inst->panelPins_[static_cast<size_t>(inst->linkIn_)].bits = bits;
        inst->panel_->dispatcher(inst->panel_, QZ_GUI_PIN_VALUE_CHANGED, inst->linkIn_, 0, nullptr, 0.0f);
    }
    pendingLinks_.clear();
}

bool Graph::setPanelLinkValue(Instance &inst, uint32_t bits) {
    if (inst.panel_ == nullptr || inst.linkIn_ < 0) return false;
    inst.panelPins_[static_cast<size_t>(inst.linkIn_)].bits = bits;
    // Unlike sendStatus, which collects values until flushPanelLinks, this hands the value to the
    // panel at once and says whether it could.
    inst.panel_->dispatcher(inst.panel_, QZ_GUI_PIN_VALUE_CHANGED, inst.linkIn_, 0, nullptr, 0.0f);
    return true;
}

void Graph::sendStatus(Instance &inst, int32_t p, int32_t status, uint32_t clock) {
    if (p < 0 || p >= inst.pinCount()) return;
    Instance::Pin &pin = inst.pins_[static_cast<size_t>(p)];
    if (pin.info->isInput()) return;
    // Kept so open can report each producer's status to its consumers.
    pin.status = status;
    const bool single = pin.info->dataType != QZ_DT_STREAM && pin.info->dataType != QZ_DT_MIDI;
    // A single value is read from the module's variable at the moment of the request and travels
    // with the event.
    const uint32_t bits = single ? inst.readValue(p) : 0;
    if (p == inst.linkOut_ && inst.panel_ != nullptr && status != QZ_STATUS_STOPPED &&
        pendingLinks_.size() < pendingLinks_.capacity())
        pendingLinks_.emplace_back(&inst, bits);
    // During Open the status and link value are recorded but no event is queued; open reports each
    // input once itself.
    if (opening_) return; // reported to the inputs once, at the first block
    QzModuleEvent e{};
    e.timeStamp = clock;
    e.kind = QZ_EVENT_PIN_STATUS_CHANGE;
    e.intParam1 = status;
    for (const PinRef &t : pin.to) {
        e.ptrParam = t.pin;
        t.instance->queue(e, single, bits);
    }
}

void Graph::sendMidi(Instance &inst, int32_t p, int32_t message, uint32_t clock) {
    if (p < 0 || p >= inst.pinCount()) return;
    QzModuleEvent e{};
    e.timeStamp = clock;
    e.kind = QZ_EVENT_MIDI;
    e.intParam1 = message;
    // Only instances wired to this pin receive the message; the pin's direction is not checked.
    for (const PinRef &t : inst.pins_[static_cast<size_t>(p)].to) {
        e.intParam2 = t.pin;
        t.instance->queue(e);
    }
}

QzResult QZ_CALL Graph::hostCallback(QzModuleRecord *record, int32_t opcode, int32_t index, int32_t value,
                                     void *ptr, float) {
    // Without a record or an Instance in its hostData the request is answered with 0.
    if (record == nullptr || record->hostData == nullptr) return 0;
    auto *inst = static_cast<Instance *>(record->hostData);
    return inst->graph_.answer(*inst, opcode, index, value, ptr);
}

QzResult Graph::answer(Instance &inst, int32_t opcode, int32_t index, int32_t value, void *ptr) {
    const bool validPin = index >= 0 && index < inst.pinCount();
    switch (opcode) {
    case QZ_HOST_SEND_PIN_STATUS: sendStatus(inst, index, value, clockOf(ptr)); return 0;
    case QZ_HOST_QUERY_PIN:
        if (!validPin) return 0;
        // A pin counts as connected when it is a wired input or an output with at least one
        // target.
        return (inst.pins_[static_cast<size_t>(index)].wired || !inst.pins_[static_cast<size_t>(index)].to.empty()) ? 1 : 0;
    case QZ_HOST_GET_SAMPLE_CLOCK: return static_cast<QzResult>(clock_);
    case QZ_HOST_SEND_MIDI: sendMidi(inst, index, value, clockOf(ptr)); return 0;
    case QZ_HOST_GET_PIN_BUFFER:
        if (!validPin) return 0;
        // A stream pin's buffer; inputs answer with the buffer they are wired to.
        return reinterpret_cast<QzResult>(inst.pins_[static_cast<size_t>(index)].buffer);
    case QZ_HOST_GET_BUFFER_START_CLOCK: return static_cast<QzResult>(blockStart_);
    case QZ_HOST_SLEEP:
        inst.sleepAsked_ = true;
        ++inst.sleepRequests_;
        // onSleep is an optional hook told of every sleep request.
        if (onSleep != nullptr) onSleep(inst, onSleepContext);
        return 0;
    case QZ_HOST_GET_PIN_COUNT: return inst.pinCount();
    case QZ_HOST_ADD_EVENT:
        if (ptr != nullptr) inst.queue(*static_cast<const QzModuleEvent *>(ptr));
        return 0;
    case QZ_HOST_SUB_PROCESS_CHANGED: ++inst.subProcessChanges_; return 0;
    default: return 0;
    }
}

QzResult QZ_CALL Graph::panelCallback(QzGuiRecord *record, int32_t opcode, int32_t index, int32_t value, void *ptr,
                                      float opt) {
    if (record == nullptr || record->hostData == nullptr) return 0;
    auto *inst = static_cast<Instance *>(record->hostData);
    return inst->graph_.answerPanel(*inst, opcode, index, value, ptr, opt);
}

QzResult Graph::answerPanel(Instance &inst, int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
    const bool valid = index >= 0 && static_cast<size_t>(index) < inst.panelPins_.size();
    Instance::PanelPin *pin = valid ? &inst.panelPins_[static_cast<size_t>(index)] : nullptr;
    switch (opcode) {
    case QZ_GUIHOST_REDRAW: ++inst.redraws_; return 0;
    case QZ_GUIHOST_SET_SIZE:
        // A size the drawing layer could not give a canvas for is not kept.
        if (index >= 1 && index <= 16384 && value >= 1 && value <= 16384) {
            inst.panelWidth_ = index;
            inst.panelHeight_ = value;
        }
        return 0;
    case QZ_GUIHOST_SET_PIN_TEXT:
        if (pin != nullptr) pin->text = ptr != nullptr ? static_cast<const char *>(ptr) : "";
        return 0;
    // The pointer stays valid only until the pin's text is set again.
    case QZ_GUIHOST_GET_PIN_TEXT: return pin != nullptr ? reinterpret_cast<QzResult>(pin->text.c_str()) : 0;
    case QZ_GUIHOST_GET_PIN_VALUE:
        if (pin != nullptr && ptr != nullptr) std::memcpy(ptr, &pin->bits, sizeof pin->bits);
        return 0;
    case QZ_GUIHOST_SET_PIN_VALUE: {
        if (pin == nullptr) return 0;
        const int32_t type = inst.library_->descriptions()[static_cast<size_t>(index)].dataType;
        // Float panel pins send their value in opt, other types in value; booleans are then
        // reduced to 0 or 1.
        pin->bits = type == QZ_DT_FLOAT ? floatBits(opt) : static_cast<uint32_t>(value);
        if (type == QZ_DT_BOOLEAN) pin->bits = pin->bits != 0 ? 1u : 0u;
        QzModuleEvent e{};
        // After open the event arrives at the next processed sample of its targets; before open
        // the value is written directly and the Changed report from open announces it.
        e.timeStamp = opened_ ? blockStart_ : options_.startClock;
        e.kind = QZ_EVENT_PIN_STATUS_CHANGE;
        e.intParam1 = QZ_STATUS_CHANGED;
        for (const PinRef &t : pin->to) {
            e.ptrParam = t.pin;
            if (opened_) {
                t.instance->queue(e, true, pin->bits);
            } else {
                t.instance->writeValue(t.pin, pin->bits); // the first report announces it
            }
        }
        return 0;
    }
    case QZ_GUIHOST_GET_PIN_WIDE_TEXT: {
        if (pin == nullptr) return 0;
        // Each byte becomes one 16-bit unit, with a terminator appended, so the answer counts the
        // terminator.
        pin->wide.assign(pin->text.begin(), pin->text.end());
        pin->wide.push_back(0);
        const auto needed = static_cast<QzResult>(pin->wide.size());
        if (ptr == nullptr) return needed;
        if (value <= 0) return 0;
        const size_t n = std::min(pin->wide.size(), static_cast<size_t>(value));
        std::memcpy(ptr, pin->wide.data(), n * sizeof(uint16_t));
        // The last copied unit is always a terminator: text "abc" into 2 units gives "a" and
        // returns 4, the size a full copy needs.
        static_cast<uint16_t *>(ptr)[n - 1] = 0;
        return needed;
    }
    default: return 0;
    }
}

} // namespace qz::host
