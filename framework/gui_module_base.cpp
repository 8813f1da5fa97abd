/*
 * Panel-side base of the library. The host gets a zeroed record whose dispatcher is the static
 * dispatcherEntry; that entry turns record->object back into the instance and calls guiDispatch,
 * which maps each opcode onto a virtual hook whose default does nothing. Calls to the host go out
 * through callGuiHost with the host callback and the same record. GuiPin is one static accessor
 * for every instance: getGuiPin points it at an index and an owner, and its reads and writes go
 * through that owner's callGuiHost. QZ_GUI_CLOSE deletes the instance, so nothing may use it after
 * that request.
 */
#include "gui_module_base.h"

#include <cstring>
#include <memory>
#include <new>

namespace qz {

// Every instance's getGuiPin hands out this same object, so a reference to it follows whichever
// index was set last.
GuiPin GuiModuleBase::sharedPin_{};

namespace {
// Longest wide pin text taken from the host, terminating zero included.
constexpr int32_t kMaxWideTextUnits = 1 << 16;
} // namespace

// ---- GuiPin ---------------------------------------------------------------

int32_t GuiPin::getValueInt() const {
    int32_t value = 0; // stays 0 when the host writes nothing
    // The host answers by writing through the pointer; with no owner the call is skipped and the 0
    // is returned.
    if (owner_ != nullptr) owner_->callGuiHost(QZ_GUIHOST_GET_PIN_VALUE, index_, 0, &value);
    return value;
}

float GuiPin::getValueFloat() const {
    float value = 0.0f;
    if (owner_ != nullptr) owner_->callGuiHost(QZ_GUIHOST_GET_PIN_VALUE, index_, 0, &value);
    return value;
}

void GuiPin::setValueInt(int32_t value) const {
    if (owner_ != nullptr) owner_->callGuiHost(QZ_GUIHOST_SET_PIN_VALUE, index_, value);
}

// An int travels in `value`, while a float travels in `opt` with `value` 0 and no pointer.
void GuiPin::setValueFloat(float value) const {
    if (owner_ != nullptr) owner_->callGuiHost(QZ_GUIHOST_SET_PIN_VALUE, index_, 0, nullptr, value);
}

void GuiPin::setText(const char *text) const {
    // The const is cast away only because the callback takes a non-const pointer; the caller's
    // string must stay valid for the call.
    if (owner_ != nullptr) owner_->callGuiHost(QZ_GUIHOST_SET_PIN_TEXT, index_, 0, const_cast<char *>(text));
}

std::string GuiPin::getText() const {
    if (owner_ == nullptr) return {};
    // The host answers with a pointer to its text, which is copied into the std::string at once; a
    // null answer gives an empty string.
    const auto *text = reinterpret_cast<const char *>(owner_->callGuiHost(QZ_GUIHOST_GET_PIN_TEXT, index_));
    return text != nullptr ? std::string(text) : std::string();
}

std::u16string GuiPin::getWideText() const {
    if (owner_ == nullptr) return {};
    // First ask for the length (in 16-bit units, the terminating zero
    // included), then for the text itself. A length no pin text comes near
    // is a faulty answer, like a negative one: allocating gigabytes for it
    // would stall the panel thread or fail.
    const auto length = static_cast<int32_t>(owner_->callGuiHost(QZ_GUIHOST_GET_PIN_WIDE_TEXT, index_, 0, nullptr));
    // For example, an answer of 6 allows five units and the terminator; 0, -3 or 65537 all give an
    // empty string.
    if (length <= 0 || length > kMaxWideTextUnits) return {};
    // The trailing () zero-fills the buffer, so units the host leaves unwritten read as 0; a
    // failed allocation gives an empty string.
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[static_cast<size_t>(length)]());
    if (!buffer) return {};
    // The second request passes the length as `value`, so the host knows how many units the buffer
    // holds.
    owner_->callGuiHost(QZ_GUIHOST_GET_PIN_WIDE_TEXT, index_, length, buffer.get());
    buffer[static_cast<size_t>(length) - 1] = 0; // never read past the buffer, whatever the host wrote
    // The copy stops at the first zero unit, so a text with an embedded zero ends there.
    return std::u16string(buffer.get());
}

// ---- GuiModuleBase -----------------------------------------------------------

GuiModuleBase::GuiModuleBase(QzGuiHostCallback host, void *hostData) : host_(host) {
    // Every field starts at 0 before the known ones are filled in.
    std::memset(&record_, 0, sizeof record_);
    record_.magic = QZ_GUI_MAGIC;
    record_.version = 1;
    record_.dispatcher = &dispatcherEntry;
    record_.hostData = hostData;
    // dispatcherEntry recovers the instance from this pointer.
    record_.object = static_cast<void *>(this);
}

GuiModuleBase::~GuiModuleBase() {
    // The accessor is detached only when it points at this instance, so a later use of it does not
    // call into a destroyed owner.
    if (sharedPin_.owner_ == this) sharedPin_.owner_ = nullptr;
}

QzResult QZ_CALL GuiModuleBase::dispatcherEntry(QzGuiRecord *record, int32_t opcode, int32_t index, int32_t value,
                                                void *ptr, float opt) {
    // A record without an object answers 0 instead of dispatching.
    if (record == nullptr || record->object == nullptr) return 0;
    return static_cast<GuiModuleBase *>(record->object)->guiDispatch(opcode, index, value, ptr, opt);
}

QzResult GuiModuleBase::guiDispatch(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
    // For the paint, point and hook 8 and 9 opcodes `ptr` is a window; hook 6 gets it unchanged.
    auto *window = static_cast<QzWindowInfo *>(ptr);
    uint32_t word = 0;
    // The bits are copied, not converted: an opt of 1.0f reaches the hooks as 0x3F800000.
    std::memcpy(&word, &opt, sizeof word); // passed on unchanged as 32 bits
    switch (opcode) {
    case QZ_GUI_INITIALISE:
        // Only an index of exactly 1 sets the flag.
        initialise(index == 1);
        return 0;
    case QZ_GUI_CLOSE:
        close();
        // record_ is a member, so it is destroyed here as well; the 1 is the last answer this
        // instance gives.
        delete this;
        return 1;
    case QZ_GUI_PAINT:
        paint(static_cast<intptr_t>(index), window);
        return 0;
    case QZ_GUI_POINT_HOOK3:
        // The index becomes x and the value becomes y.
        pointHook3(window, word, GuiPoint{index, value});
        return 0;
    case QZ_GUI_POINT_HOOK4:
        pointHook4(window, word, GuiPoint{index, value});
        return 0;
    case QZ_GUI_POINT_HOOK5:
        pointHook5(window, word, GuiPoint{index, value});
        return 0;
    case QZ_GUI_HOOK6:
        // Value and index swap places here relative to the dispatch arguments.
        guiHook6(value, index, ptr);
        return 0;
    case QZ_GUI_PIN_VALUE_CHANGED:
        // The shared accessor is pointed at this index and this instance before the hook sees it.
        onGuiPinValueChanged(getGuiPin(index));
        return 0;
    case QZ_GUI_HOOK8:
        guiHook8(window);
        return 0;
    case QZ_GUI_HOOK9:
        guiHook9(window);
        return 0;
    case QZ_GUI_HOOK10:
        // The hook's bool is reported to the host as 1 or 0.
        return guiHook10() ? 1 : 0;
    case QZ_GUI_HOOK11:
        guiHook11(index);
        return 0;
    case QZ_GUI_HOOK12:
        guiHook12(index);
        return 0;
    // Unknown opcodes answer 0.
    default:
        return 0;
    }
}

QzResult GuiModuleBase::callGuiHost(int32_t opcode, int32_t index, int32_t value, void *ptr, float opt) {
    // With no callback every request answers 0.
    if (host_ == nullptr) return 0;
    return host_(&record_, opcode, index, value, ptr, opt);
}

// Calling this from any instance points the same object somewhere new, so a held reference changes
// with it.
GuiPin &GuiModuleBase::getGuiPin(int32_t index) {
    sharedPin_.index_ = index;
    sharedPin_.owner_ = this;
    return sharedPin_;
}

// The defaults do nothing; guiHook10 answers false.
void GuiModuleBase::initialise(bool) {}
void GuiModuleBase::close() {}
void GuiModuleBase::paint(intptr_t, QzWindowInfo *) {}
void GuiModuleBase::pointHook3(QzWindowInfo *, uint32_t, GuiPoint) {}
void GuiModuleBase::pointHook4(QzWindowInfo *, uint32_t, GuiPoint) {}
void GuiModuleBase::pointHook5(QzWindowInfo *, uint32_t, GuiPoint) {}
void GuiModuleBase::guiHook8(QzWindowInfo *) {}
void GuiModuleBase::guiHook9(QzWindowInfo *) {}
bool GuiModuleBase::guiHook10() { return false; }
void GuiModuleBase::guiHook11(int32_t) {}
void GuiModuleBase::guiHook12(int32_t) {}
void GuiModuleBase::guiHook6(int32_t, int32_t, void *) {}
void GuiModuleBase::onGuiPinValueChanged(GuiPin &) {}

} // namespace qz
