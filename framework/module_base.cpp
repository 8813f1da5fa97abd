/*
 * Processing-side base of the library. The host receives a record with three entries: dispatch
 * maps opcodes onto virtual operations, eventEntry handles pin status, MIDI and deferred calls,
 * and subProcess is the function currently rendering audio. open() asks the host for a pin count,
 * then builds the pin table from getPinProperties descriptions, skipping panel-only pins and
 * auto-duplicating the last description. getPin is usable only after that. setMainSubProcess must
 * come before setOutputState: a status below streaming switches to a counting wrapper that still
 * renders, then asks the host to sleep after one block.
 */
#include "module_base.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

namespace qz {

// One block for the whole library, handed out by QZ_OP_GET_SUB_PROCESS_INFO.
QzSubProcessInfo ModuleBase::subProcessInfo_{};

// ---- Pin ------------------------------------------------------------

void Pin::setUp(ModuleBase *owner, int32_t index, int32_t dataType, void *moduleVariable) {
    owner_ = owner;
    index_ = index;
    dataType_ = dataType;
    // A new pin reads as stopped until an event changes it.
    status_ = QZ_STATUS_STOPPED;
    // Every byte, whatever member the data type uses, so the pin reads 0.
    std::memset(&storage_, 0, sizeof storage_);
    variable_ = nullptr;
    if (moduleVariable != nullptr) {
        // The host fills the module's field; the framework never writes it.
        variable_ = moduleVariable;
        return;
    }
    // For value types, the pin's value lives in storage_. A stream stores the host's buffer
    // pointer there, which getValue later reads as a float*. Any other type leaves variable_ null.
    switch (dataType) {
    case QZ_DT_ENUMERATION:
    case QZ_DT_BOOLEAN:
    case QZ_DT_FLOAT:
    case QZ_DT_INTEGER:
        variable_ = &storage_;
        break;
    case QZ_DT_STREAM:
        storage_.buffer = reinterpret_cast<float *>(owner->callHost(QZ_HOST_GET_PIN_BUFFER, index));
        variable_ = &storage_;
        break;
    default:
        break;
    }
}

float Pin::getValue() const {
    // Only stream pins have a value here; every other case answers 0.
    if (owner_ == nullptr || variable_ == nullptr || dataType_ != QZ_DT_STREAM) return 0.0f;
    const auto start = static_cast<uint32_t>(owner_->callHost(QZ_HOST_GET_BUFFER_START_CLOCK, index_));
    const uint32_t now = owner_->getSampleClock();
    const float *buffer = *static_cast<float *const *>(variable_);
    // The difference of two wrapping 32-bit clocks, as a signed position.
    const auto position = static_cast<int32_t>(now - start);
    // For example, a start of 0xFFFFFFF0 and a now of 0x00000010 give position 32, which is then
    // checked against the known buffer length.
    if (buffer == nullptr || position < 0 || position >= owner_->knownBufferLength()) return 0.0f;
    return buffer[position];
}

void Pin::sendStatus(uint32_t clock, int32_t status) const {
    // The clock reaches the host in the pointer argument.
    if (owner_ != nullptr) owner_->callHost(QZ_HOST_SEND_PIN_STATUS, index_, status, clockToPtr(clock));
}

void Pin::sendMidi(uint32_t clock, int32_t message) const {
    if (owner_ != nullptr) owner_->callHost(QZ_HOST_SEND_MIDI, index_, message, clockToPtr(clock));
}

// An integer answer, read from the low 32 bits like every other.
bool Pin::query() const {
    return owner_ != nullptr && static_cast<int32_t>(owner_->callHost(QZ_HOST_QUERY_PIN, index_)) != 0;
}

void Pin::setStatus(int32_t status) {
    // The hook sees CHANGED once; afterwards the pin is back to STOPPED. owner_ is used unchecked,
    // so the pin must have been set up.
    status_ = status;
    owner_->onPinStatusChanged(*this);
    if (status == QZ_STATUS_CHANGED) status_ = QZ_STATUS_STOPPED;
}

// ---- ModuleBase: construction and the three entries -------------------

ModuleBase::ModuleBase(QzHostCallback host, void *hostData) : host_(host) {
    std::memset(&record_, 0, sizeof record_);
    record_.magic = QZ_MODULE_MAGIC;
    record_.version = 1;
    record_.hostData = hostData;
    record_.object = static_cast<void *>(this);
    record_.dispatcher = &dispatcherEntry;
    // subProcess and the descriptor start at a function that does nothing, so the host has
    // something to call before the module chooses one.
    record_.subProcess = &idleSubProcess;
    record_.eventHandler = &eventEntry;
    descriptor_.function = &idleSubProcess;
}

// pins_ stays null when open built no table, and deleting null does nothing.
ModuleBase::~ModuleBase() { delete[] pins_; }

QzResult QZ_CALL ModuleBase::dispatcherEntry(QzModuleRecord *record, int32_t opcode, int32_t index, int32_t value,
                                            void *ptr, float opt) {
    if (record == nullptr || record->object == nullptr) return 0;
    return static_cast<ModuleBase *>(record->object)->dispatch(opcode, index, value, ptr, opt);
}

void QZ_CALL ModuleBase::eventEntry(void *object, QzModuleEvent *event) {
    if (object == nullptr || event == nullptr) return;
    static_cast<ModuleBase *>(object)->handleEvent(*event);
}

void QZ_CALL ModuleBase::idleSubProcess(void *, int32_t, int32_t) {}

// ---- host requests ----------------------------------------------------

QzResult ModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
    switch (opcode) {
    case QZ_OP_OPEN:
        open();
        return 0;
    case QZ_OP_CLOSE:
        close();
        delete this; // the record dies with the instance
        return 1;
    case QZ_OP_SET_SAMPLE_RATE:
        // The rate arrives in `opt` and the block size in `value`.
        setSampleRate(opt);
        return 0;
    case QZ_OP_SET_BLOCK_SIZE:
        setBlockSize(value);
        return 0;
    case QZ_OP_GET_PIN_PROPERTIES:
        // A null description pointer answers 0; otherwise the answer is 1 when a description
        // exists at `index`.
        if (ptr == nullptr) return 0;
        return getPinProperties(index, *static_cast<QzPinDescription *>(ptr)) ? 1 : 0;
    case QZ_OP_HOST_NOTIFY8:
        hostNotify8();
        // hostNotify8 runs on every request, and the indexed variant only for a positive index.
        if (index > 0) hostNotify8Index(index);
        return 0;
    case QZ_OP_HOST_NOTIFY12:
        hostNotify12(value, index, ptr);
        return 0;
    case QZ_OP_GET_SUB_PROCESS_INFO: {
        // One block for the library, valid until the next request. Hosts
        // with several processing threads may ask at the same time; the
        // words are stored atomically so that such a race stays defined
        // (the answer then describes whichever instance asked last). They
        // must be plain stores, never a library lock.
        static_assert(std::atomic_ref<intptr_t>::is_always_lock_free);
        static_assert(std::atomic_ref<QzSubProcessDescriptor *>::is_always_lock_free);
        std::atomic_ref<intptr_t>(subProcessInfo_.one).store(1, std::memory_order_relaxed);
        std::atomic_ref<intptr_t>(subProcessInfo_.descriptorBytes).store(16, std::memory_order_relaxed);
        std::atomic_ref<QzSubProcessDescriptor *>(subProcessInfo_.descriptor)
            .store(&descriptor_, std::memory_order_relaxed);
        std::atomic_ref<intptr_t>(subProcessInfo_.reserved).store(0, std::memory_order_relaxed);
        // The block's address is the answer, cast to QzResult.
        return reinterpret_cast<QzResult>(&subProcessInfo_);
    }
    default:
        return 0;
    }
}

QzResult ModuleBase::callHost(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
    if (host_ == nullptr) return 0;
    return host_(&record_, opcode, index, value, ptr, opt);
}

// The host's clock is cut to 32 bits and wraps, as getValue expects.
uint32_t ModuleBase::getSampleClock() { return static_cast<uint32_t>(callHost(QZ_HOST_GET_SAMPLE_CLOCK)); }

void ModuleBase::sleep() { callHost(QZ_HOST_SLEEP); }

void ModuleBase::addEvent(uint32_t time, int32_t kind, int32_t intParam1, int32_t intParam2, intptr_t ptrParam) {
    QzModuleEvent event{};
    event.timeStamp = time;
    event.kind = kind;
    event.intParam1 = intParam1;
    event.intParam2 = intParam2;
    event.ptrParam = ptrParam;
    event.next = nullptr;
    // The event is a local, so it exists only for the length of this call.
    callHost(QZ_HOST_ADD_EVENT, 0, 0, &event);
}

void ModuleBase::setSubProcess(QzSubProcess function) {
    // Passing null, or the function already in use, leaves everything as it is and sends the host
    // no notification.
    if (function == nullptr || function == descriptor_.function) return;
    descriptor_.function = function;
    // The record and the descriptor always name the same function.
    record_.subProcess = function;
    callHost(QZ_HOST_SUB_PROCESS_CHANGED);
}

// ---- default virtual operations -----------------------------------------

void ModuleBase::onPinStatusChanged(Pin &) {}
void ModuleBase::close() {}
void ModuleBase::setSampleRate(float rate) { sampleRate_ = rate; }
void ModuleBase::setBlockSize(int32_t size) { blockSize_ = size; }
float ModuleBase::getSampleRate() const { return sampleRate_; }
int32_t ModuleBase::getBlockSize() const { return blockSize_; }
// With this default, open finds no descriptions and sets up no pins.
bool ModuleBase::getPinProperties(int32_t, QzPinDescription &) { return false; }
void ModuleBase::hostNotify8() {}
void ModuleBase::hostNotify8Index(int32_t) {}
void ModuleBase::onMidiData(uint32_t, int32_t, int16_t) {}
void ModuleBase::hostNotify12(int32_t, int32_t, void *) {}

// ---- pin table ----------------------------------------------------------

bool ModuleBase::keepsDescription(const QzPinDescription &description) const {
    const bool guiSide = (description.flags & QZ_PIN_GUI_SIDE) != 0;
    const bool bothSides = (description.flags & QZ_PIN_BOTH_SIDES) != 0;
    // A pin is kept unless it is panel-side only.
    return !guiSide || bothSides;
}

void ModuleBase::open() {
    // Only the first Open builds the table.
    if (pins_ != nullptr) return; // a second Open keeps the table the first one built
    const auto count = static_cast<int32_t>(callHost(QZ_HOST_GET_PIN_COUNT));
    // A count of zero or less leaves the instance without pins.
    if (count <= 0) return;
    pins_ = new (std::nothrow) Pin[static_cast<size_t>(count)];
    if (pins_ == nullptr) return;
    // pinCount_ is set only once the array exists, so getPin never indexes a missing table.
    pinCount_ = count;

    // d walks the descriptions and p the kept pins. For descriptions [processing, panel-only,
    // processing], pins 0 and 1 come from descriptions 0 and 2. The loop ends at count pins or at
    // the first missing description.
    int32_t d = 0;
    int32_t p = 0;
    QzPinDescription description;
    while (p < count) {
        std::memset(&description, 0, sizeof description);
        if (!getPinProperties(d, description)) break;
        if (keepsDescription(description)) {
            pins_[p].setUp(this, p, description.dataType, description.variable);
            ++p;
        }
        ++d;
    }

    if (d == 0) return;
    std::memset(&description, 0, sizeof description);
    // When the host reports more pins than the kept descriptions supply, the last description, if
    // flagged for duplication, fills the rest with pin-owned storage. For example, a count of 5
    // and three kept pins set up pins 3 and 4. If p already equals count, the loop adds nothing.
    if (getPinProperties(d - 1, description) && keepsDescription(description) &&
        (description.flags & QZ_PIN_AUTO_DUPLICATE) != 0) {
        for (; p < count; ++p) pins_[p].setUp(this, p, description.dataType, nullptr);
    }
}

Pin *ModuleBase::getPin(int32_t index) {
    // This returns null for an index out of range or for a slot that setUp did not fill.
    if (index < 0 || index >= pinCount_ || !pins_[index].isSetUp()) return nullptr;
    return &pins_[index];
}

// ---- events -------------------------------------------------------------

void ModuleBase::handleEvent(const QzModuleEvent &event) {
    switch (event.kind) {
    case QZ_EVENT_PIN_STATUS_CHANGE: {
        const intptr_t index = event.ptrParam;
        // The index is checked as an intptr_t before narrowing, so a large value cannot wrap into
        // range.
        if (index < 0 || index >= pinCount_) return;
        Pin *pin = getPin(static_cast<int32_t>(index));
        if (pin != nullptr) pin->setStatus(event.intParam1);
        return;
    }
    case QZ_EVENT_MIDI:
        // Only the low 16 bits are kept: 0x12345 arrives as 0x2345.
        onMidiData(event.timeStamp, event.intParam1, static_cast<int16_t>(event.intParam2 & 0xFFFF));
        return;
    case QZ_EVENT_DEFERRED_CALL:
        // ptrParam carries a function, which is called with this instance's object pointer.
        if (event.ptrParam != 0) reinterpret_cast<QzDeferredCall>(event.ptrParam)(record_.object);
        return;
    default:
        return;
    }
}

// ---- output state and sleep ------------------------------------------------

void ModuleBase::setMainSubProcess(QzSubProcess main, int32_t outputPin) {
    mainSubProcess_ = main;
    outputPin_ = outputPin;
    // The pin and the function are stored first, so setOutputState can find both later.
    setSubProcess(main);
}

void ModuleBase::setOutputState(int32_t status) {
    // The status goes out on the output pin at the current clock, if that pin exists.
    if (const Pin *pin = getPin(outputPin_)) pin->sendStatus(getSampleClock(), status);
    if (status < QZ_STATUS_STREAMING) {
        // The countdown is one block. With a block size of 64 and blocks of 64, the first counted
        // call reaches 0 and asks to sleep.
        sleepCountdown_ = getBlockSize();
        setSubProcess(&countingSubProcess);
    } else {
        setSubProcess(mainSubProcess_);
    }
}

void QZ_CALL ModuleBase::countingSubProcess(void *object, int32_t offset, int32_t count) {
    auto *self = static_cast<ModuleBase *>(object);
    // The main loop still renders during the countdown.
    if (self->mainSubProcess_ != nullptr) self->mainSubProcess_(object, offset, count);
    // A host may go on calling a sleeping module for hours: the countdown
    // stops at the bottom of its range instead of wrapping round to a large
    // positive value, which would silence Sleep for as long again.
    const int64_t left = int64_t{self->sleepCountdown_} - count;
    self->sleepCountdown_ = static_cast<int32_t>(
        std::clamp<int64_t>(left, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    // Once the countdown is at or below 0, every further call asks the host to sleep again, until
    // setOutputState switches back to the main loop.
    if (self->sleepCountdown_ <= 0) self->sleep();
}

} // namespace qz
