// The panel side of the framework, through the record's dispatcher and the
// panel host requests, with a fixture panel class that logs what reaches it.
#include "gui_module_base.h"
#include "panel_host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qz::test::PanelHost;

// Log of what reached the fixture panel, one line per call. SetUp clears it, and the opcode test
// clears it again before each case so it can be compared with exactly one expected line.
std::vector<std::string> gSeen;
// What FixturePanel::guiHook10 answers. SetUp resets it to false, so opcode 10 normally answers 0.
bool gHook10Answer = false;
// Counts FixturePanel destructor runs, so the close test can see that the instance was freed.
int32_t gDestroyed = 0;

// Renders a window as "WxH", for example 75x15. A null pointer becomes "null", so an expected line
// also shows whether a pointer was passed at all.
std::string windowText(const QzWindowInfo *w) {
    return w == nullptr ? "null" : std::to_string(w->width) + "x" + std::to_string(w->height);
}

// Every override pushes a single line into gSeen that spells out the arguments it received.
// Comparing gSeen with one expected line then shows both which operation an opcode reached and how
// the dispatcher's index, value, pointer and float arguments were mapped onto its parameters.
class FixturePanel : public qz::GuiModuleBase {
public:
    using GuiModuleBase::GuiModuleBase;
    ~FixturePanel() override { ++gDestroyed; }

    void initialise(bool flag) override { gSeen.push_back(std::string("initialise ") + (flag ? "true" : "false")); }
    void close() override { gSeen.push_back("close"); }
    void paint(intptr_t dc, QzWindowInfo *w) override {
        gSeen.push_back("paint " + std::to_string(dc) + " " + windowText(w));
    }
    void pointHook3(QzWindowInfo *w, uint32_t word, qz::GuiPoint p) override { point("pointHook3", w, word, p); }
    void pointHook4(QzWindowInfo *w, uint32_t word, qz::GuiPoint p) override { point("pointHook4", w, word, p); }
    void pointHook5(QzWindowInfo *w, uint32_t word, qz::GuiPoint p) override { point("pointHook5", w, word, p); }
    void guiHook8(QzWindowInfo *w) override { gSeen.push_back("guiHook8 " + windowText(w)); }
    void guiHook9(QzWindowInfo *w) override { gSeen.push_back("guiHook9 " + windowText(w)); }
    bool guiHook10() override {
        gSeen.push_back("guiHook10");
        return gHook10Answer;
    }
    void guiHook11(int32_t index) override { gSeen.push_back("guiHook11 " + std::to_string(index)); }
    void guiHook12(int32_t index) override { gSeen.push_back("guiHook12 " + std::to_string(index)); }
    void guiHook6(int32_t value, int32_t index, void *ptr) override {
        gSeen.push_back("guiHook6 " + std::to_string(value) + " " + std::to_string(index) + " " +
                        windowText(static_cast<QzWindowInfo *>(ptr)));
    }
    // The value is read inside the handler, while the change is being delivered. The stored value
    // therefore shows which host the accessor asked at that moment.
    void onGuiPinValueChanged(qz::GuiPin &pin) override {
        gSeen.push_back("pin " + std::to_string(pin.getIndex()));
        lastPin = &pin;
        lastPinValue = pin.getValueInt(); // reaches the host as this instance
    }

    // Public so that tests can inspect, through objectOf, the last pin the handler saw and the
    // value it read.
    qz::GuiPin *lastPin = nullptr;
    int32_t lastPinValue = 0;

private:
    // Shared formatter for the three point hooks. The word is printed as an unsigned decimal, and
    // the point as (x,y).
    static void point(const char *name, QzWindowInfo *w, uint32_t word, qz::GuiPoint p) {
        gSeen.push_back(std::string(name) + " " + windowText(w) + " " + std::to_string(word) + " (" +
                        std::to_string(p.x) + "," + std::to_string(p.y) + ")");
    }
};

// A base instance that overrides nothing.
class PlainPanel : public qz::GuiModuleBase {
public:
    using GuiModuleBase::GuiModuleBase;
};

// Entry function with the generic host callback type. Only index 0 with the panel profile makes an
// instance; any other pair answers null. The callback is cast to the panel callback type. The host
// gets the instance's record, not the object itself.
extern "C" void *QZ_CALL makeFixture(int32_t index, int32_t profile, QzHostCallback host, void *data) {
    if (index != 0 || profile != QZ_PROFILE_PANEL) return nullptr;
    return (new FixturePanel(reinterpret_cast<QzGuiHostCallback>(host), data))->guiRecord();
}
extern "C" void *QZ_CALL makePlain(int32_t index, int32_t profile, QzHostCallback host, void *data) {
    if (index != 0 || profile != QZ_PROFILE_PANEL) return nullptr;
    return (new PlainPanel(reinterpret_cast<QzGuiHostCallback>(host), data))->guiRecord();
}

// record->object holds a GuiModuleBase pointer, so it is cast back to the base first and only then
// down to FixturePanel.
FixturePanel *objectOf(const PanelHost &host) {
    return static_cast<FixturePanel *>(static_cast<qz::GuiModuleBase *>(host.record->object));
}

// Builds a float with an exact bit pattern. memcpy avoids reading one type through a pointer to
// another.
float floatOf(uint32_t bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Resets the three globals before each test, because the fixture panels write into them.
class GuiFramework : public ::testing::Test {
protected:
    void SetUp() override {
        gSeen.clear();
        gHook10Answer = false;
        gDestroyed = 0;
    }
};

// Made with a null host callback. Closing through the dispatcher answers 1, and the record is not
// touched after that.
TEST_F(GuiFramework, RecordAtConstruction) {
    int hostData = 0;
    auto *record = static_cast<QzGuiRecord *>(makePlain(0, QZ_PROFILE_PANEL, nullptr, &hostData));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->magic, 0x5345504Du);
    EXPECT_EQ(record->version, 1);
    EXPECT_EQ(record->hostData, &hostData);
    EXPECT_NE(record->object, nullptr);
    EXPECT_NE(record->dispatcher, nullptr);
    for (uint8_t b : record->spare) EXPECT_EQ(b, 0);
    EXPECT_EQ(record->dispatcher(record, QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_F(GuiFramework, EachOpcodeReachesItsOperation) {
    QzWindowInfo window{75, 15};
    // In the point-hook cases the expected word is 3735928559, which is these same 32 bits read as
    // an unsigned decimal. The float's bits must therefore reach the word argument unchanged.
    const float opt = floatOf(0xDEADBEEFu); // passed on as its 32 bits
    struct Case {
        int32_t opcode, index, value;
        void *ptr;
        float opt;
        std::string reached;
    };
    // Only index 1 gives initialise true; 0, 2 and -1 all give false. For the point hooks the
    // index becomes x and the value becomes y. Opcode 6 passes the value before the index, so
    // value 22 with index 11 prints "22 11". Opcode 7 passes its index as the pin whose value
    // changed.
    const std::vector<Case> cases = {
        {0, 1, 0, nullptr, 0.0f, "initialise true"},
        {0, 0, 0, nullptr, 0.0f, "initialise false"},
        {0, 2, 0, nullptr, 0.0f, "initialise false"},
        {0, -1, 0, nullptr, 0.0f, "initialise false"},
        {2, 1234, 0, &window, 0.0f, "paint 1234 75x15"},
        {2, -5, 0, nullptr, 0.0f, "paint -5 null"},
        {3, 10, 20, &window, opt, "pointHook3 75x15 3735928559 (10,20)"},
        {4, -3, 7, &window, opt, "pointHook4 75x15 3735928559 (-3,7)"},
        {5, 0, 1, nullptr, 0.0f, "pointHook5 null 0 (0,1)"},
        {6, 11, 22, &window, 0.0f, "guiHook6 22 11 75x15"},
        {7, 4, 0, nullptr, 0.0f, "pin 4"},
        {8, 0, 0, &window, 0.0f, "guiHook8 75x15"},
        {9, 0, 0, &window, 0.0f, "guiHook9 75x15"},
        {10, 0, 0, nullptr, 0.0f, "guiHook10"},
        {11, 9, 0, nullptr, 0.0f, "guiHook11 9"},
        {12, -9, 0, nullptr, 0.0f, "guiHook12 -9"},
    };
    PanelHost host(&makeFixture);
    for (const Case &c : cases) {
        gSeen.clear();
        // Every opcode in the table answers 0 here, opcode 10 included, because gHook10Answer is
        // false.
        EXPECT_EQ(host.dispatch(c.opcode, c.index, c.value, c.ptr, c.opt), 0) << c.reached;
        EXPECT_EQ(gSeen, std::vector<std::string>{c.reached}) << "opcode " << c.opcode;
    }
}

// Opcodes past 12 and negative ones, down to INT32_MIN, answer 0. None of them reaches a hook, and
// none sends a request to the host.
TEST_F(GuiFramework, OpcodesOutsideTheTableChangeNothing) {
    PanelHost host(&makeFixture);
    for (int32_t opcode : {13, 14, 100, -1, INT32_MIN}) {
        EXPECT_EQ(host.dispatch(opcode, 1, 2, nullptr, 3.0f), 0) << opcode;
    }
    EXPECT_TRUE(gSeen.empty());
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(GuiFramework, Hook10AnswersItsTruthValue) {
    PanelHost plain(&makePlain);
    // A panel that overrides nothing answers 0 to opcode 10. With the fixture, a true answer from
    // the hook is returned as 1.
    EXPECT_EQ(plain.dispatch(QZ_GUI_HOOK10), 0);
    PanelHost fixture(&makeFixture);
    gHook10Answer = true;
    EXPECT_EQ(fixture.dispatch(QZ_GUI_HOOK10), 1);
}

TEST_F(GuiFramework, CloseRunsCloseThenDestroysTheInstance) {
    PanelHost host(&makeFixture);
    // Close answers 1, runs close() once and destroys the instance. The record belonged to that
    // instance, so the host's pointer to it is cleared.
    EXPECT_EQ(host.dispatch(QZ_GUI_CLOSE), 1);
    host.record = nullptr;
    EXPECT_EQ(gSeen, std::vector<std::string>{"close"});
    EXPECT_EQ(gDestroyed, 1);
}

TEST_F(GuiFramework, PinChangeGivesAnAccessorOfThisInstance) {
    PanelHost first(&makeFixture);
    PanelHost second(&makeFixture);
    // The two instances hold different values for the same pin. Each accessor must read from its
    // own instance's host: 42 for the second and 41 for the first, in either order.
    first.setInt(4, 41);
    second.setInt(4, 42);
    second.pinChanged(4);
    EXPECT_EQ(objectOf(second)->lastPinValue, 42) << "the accessor asked its own instance's host";
    first.pinChanged(4);
    EXPECT_EQ(objectOf(first)->lastPinValue, 41);
    EXPECT_EQ(objectOf(first)->lastPin->getIndex(), 4);
}

TEST_F(GuiFramework, SharedAccessorIsReused) {
    PanelHost host(&makeFixture);
    qz::GuiModuleBase *panel = objectOf(host);
    // getGuiPin hands out one shared accessor per instance and re-points it at the index asked
    // for. After asking for pin 4, the reference taken for pin 3 is the same object and now
    // reports 4.
    qz::GuiPin &three = panel->getGuiPin(3);
    EXPECT_EQ(three.getIndex(), 3);
    qz::GuiPin &four = panel->getGuiPin(4);
    EXPECT_EQ(&three, &four);
    EXPECT_EQ(three.getIndex(), 4);
}

TEST_F(GuiFramework, AccessorOfAClosedInstanceCallsNothing) {
    auto *host = new PanelHost(&makeFixture);
    host->setInt(2, 5);
    // The accessor is taken while the host still holds value 5 for pin 2. After close, it answers
    // 0 and empty texts, and setValueInt sends nothing.
    qz::GuiPin &pin = objectOf(*host)->getGuiPin(2);
    host->close();
    delete host; // the host is gone as well: a call through the pin would reach freed memory
    EXPECT_EQ(pin.getValueInt(), 0);
    pin.setValueInt(1);
    EXPECT_EQ(pin.getText(), "");
    EXPECT_EQ(pin.getWideText(), u"");
}

TEST_F(GuiFramework, PinOperationsBuildTheirRequests) {
    PanelHost host(&makeFixture);
    qz::GuiModuleBase *panel = objectOf(host);
    host.setInt(3, -77);
    host.setFloat(5, 2.5f);
    EXPECT_EQ(panel->getGuiPin(3).getValueInt(), -77);
    EXPECT_EQ(panel->getGuiPin(5).getValueFloat(), 2.5f);
    // No value held by the host: both start from 0.
    EXPECT_EQ(panel->getGuiPin(9).getValueInt(), 0);
    EXPECT_EQ(panel->getGuiPin(9).getValueFloat(), 0.0f);
    // Cleared so that only the requests of the three set operations below are counted.
    host.requests.clear();
    panel->getGuiPin(6).setValueInt(123);
    panel->getGuiPin(7).setValueFloat(0.25f);
    panel->getGuiPin(8).setText("Hello");
    ASSERT_EQ(host.requests.size(), 3u);
    EXPECT_EQ(host.requests[0].opcode, QZ_GUIHOST_SET_PIN_VALUE);
    EXPECT_EQ(host.requests[0].index, 6);
    EXPECT_EQ(host.requests[0].value, 123);
    EXPECT_EQ(host.requests[1].opcode, QZ_GUIHOST_SET_PIN_VALUE);
    EXPECT_EQ(host.requests[1].index, 7);
    // setValueFloat sends value 0 and carries the float in the opt argument. setValueInt carries
    // its number in value instead.
    EXPECT_EQ(host.requests[1].value, 0);
    EXPECT_EQ(host.requests[1].opt, 0.25f);
    EXPECT_EQ(host.requests[2].opcode, QZ_GUIHOST_SET_PIN_TEXT);
    EXPECT_EQ(host.requests[2].index, 8);
    EXPECT_EQ(host.requests[2].text, "Hello");
}

TEST_F(GuiFramework, NoHostFunctionAnswersZeroEverywhere) {
    // With false, the instance gets no host function. Every request then answers 0, texts read as
    // empty, windowQuery20 answers false and nothing is logged.
    PanelHost host(&makeFixture, false);
    qz::GuiModuleBase *panel = objectOf(host);
    EXPECT_EQ(panel->callGuiHost(QZ_GUIHOST_REDRAW), 0);
    EXPECT_EQ(panel->getGuiPin(2).getValueInt(), 0);
    EXPECT_EQ(panel->getGuiPin(2).getValueFloat(), 0.0f);
    EXPECT_EQ(panel->getGuiPin(2).getText(), "");
    EXPECT_EQ(panel->getGuiPin(2).getWideText(), u"");
    EXPECT_FALSE(panel->windowQuery20(nullptr));
    EXPECT_TRUE(host.requests.empty());
}

// ---- texts: a host with its own answers for GetPinText and GetPinWideText ----

struct TextHost {
    std::u16string wide;      // what the host writes
    int32_t announced = 0;    // the length it answers to the first call
    bool terminate = true;    // whether it writes the terminating zero
    // Pointer handed back for GetPinText. Null reads as an empty string.
    const char *text = nullptr;
    std::vector<std::pair<int32_t, bool>> wideCalls; // length argument, buffer given

    // Finds its TextHost through the record's hostData. A wide-text call with no buffer answers
    // the announced length. A call with a buffer writes the text, and the call is logged either
    // way.
    static QzResult QZ_CALL callback(QzGuiRecord *r, int32_t opcode, int32_t, int32_t value, void *ptr, float) {
        auto *self = static_cast<TextHost *>(r->hostData);
        if (opcode == QZ_GUIHOST_GET_PIN_TEXT) return reinterpret_cast<QzResult>(self->text);
        if (opcode != QZ_GUIHOST_GET_PIN_WIDE_TEXT) return 0;
        self->wideCalls.emplace_back(value, ptr != nullptr);
        if (ptr == nullptr) return self->announced;
        auto *buffer = static_cast<char16_t *>(ptr);
        // Writes as much as fits the length it was given, the zero only if asked.
        const auto room = static_cast<size_t>(value);
        size_t i = 0;
        for (; i < self->wide.size() && i < room; ++i) buffer[i] = self->wide[i];
        // The zero is written only while there is room left. A text as long as the buffer
        // therefore arrives without one.
        if (self->terminate && i < room) buffer[i] = 0;
        return 0;
    }
};

// Builds a plain panel on TextHost's callback, reads pin 1's wide text, then closes the panel
// through its dispatcher, which frees it.
std::u16string wideTextVia(TextHost &texts) {
    qz::GuiModuleBase *panel = new PlainPanel(&TextHost::callback, &texts);
    std::u16string result = panel->getGuiPin(1).getWideText();
    panel->guiDispatch(QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
    return result;
}

TEST(GuiPinText, WideTextAsksForTheLengthThenTheText) {
    TextHost texts;
    texts.wide = u"Alg \u00e9";
    texts.announced = 6;
    EXPECT_EQ(wideTextVia(texts), u"Alg \u00e9");
    // First a length query with 0 and no buffer, then a call with the announced 6 and a buffer.
    const std::vector<std::pair<int32_t, bool>> expected = {{0, false}, {6, true}};
    EXPECT_EQ(texts.wideCalls, expected);
}

TEST(GuiPinText, WideTextFromHostileHosts) {
    struct Case {
        const char *name;
        std::u16string wide;
        int32_t announced;
        bool terminate;
        std::u16string expected;
    };
    // For example, with "no terminator" the host announces 5 and writes "abcde" into the 5 units
    // without a zero. The last unit is taken as the end, which leaves "abcd". 65536 is the longest
    // length accepted; 65537 and INT32_MAX are refused.
    const Case cases[] = {
        // No terminator: the last unit of the buffer is taken as the end.
        {"no terminator", u"abcdefgh", 5, false, u"abcd"},
        {"no terminator, exact length", u"abcd", 4, false, u"abc"},
        {"length 1 is only the terminator", u"abc", 1, false, u""},
        {"length 0", u"abc", 0, true, u""},
        {"negative length", u"abc", -4, true, u""},
        {"shorter text than announced", u"ab", 10, true, u"ab"},
        {"longest length taken", u"ab", 65536, true, u"ab"},
        // Lengths no pin text needs are refused before anything is allocated.
        {"length beyond the limit", u"ab", 65537, true, u""},
        {"largest length", u"ab", INT32_MAX, true, u""},
    };
    for (const Case &c : cases) {
        TextHost texts;
        texts.wide = c.wide;
        texts.announced = c.announced;
        texts.terminate = c.terminate;
        EXPECT_EQ(wideTextVia(texts), c.expected) << c.name;
        // An empty result must come from refusing the first answer, with no second call. Only the
        // length-1 case is not held to that.
        if (c.expected.empty() && c.announced != 1) {
            EXPECT_EQ(texts.wideCalls.size(), 1u) << c.name << ": no second call";
        }
    }
}

// getText returns a copy: changing the host's buffer afterwards leaves the earlier result as it
// was. A null answer from the host reads as "".
TEST(GuiPinText, TextIsCopiedAndNullIsEmpty) {
    TextHost texts;
    char owned[] = "Val from DSP";
    texts.text = owned;
    qz::GuiModuleBase *panel = new PlainPanel(&TextHost::callback, &texts);
    const std::string copy = panel->getGuiPin(2).getText();
    owned[0] = 'X';
    EXPECT_EQ(copy, "Val from DSP");
    texts.text = nullptr;
    EXPECT_EQ(panel->getGuiPin(2).getText(), "");
    panel->guiDispatch(QZ_GUI_CLOSE, 0, 0, nullptr, 0.0f);
}

} // namespace
