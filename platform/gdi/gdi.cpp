// The drawing layer: a table of handles, device contexts over pixel buffers,
// fills written straight into the pixels and text drawn by cairo with faces
// that fontconfig finds.
#include "gdi_host.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace {

using qz::gdi::Call;

// Widths and heights above this are refused by the Canvas constructor, which keeps the pixel count
// and its byte size well inside size_t and cairo's int stride.
constexpr int32_t kMaxSide = 16384;
// strnlen reads at most this many bytes, so a face name needs no terminator within its first 31
// bytes and anything after them is ignored.
constexpr size_t kFaceNameBytes = 31; // longer face names are cut, as the platform does
// COLORREF is laid out 0x00BBGGRR, so all three channels at 0xFF give white; it is the default
// background colour and the stock brush's colour.
constexpr COLORREF kWhite = 0x00FFFFFFu;

// A handle's kind decides which calls accept it: fonts and brushes can be selected and deleted,
// while device contexts exist only while a Canvas owns them.
enum class Kind { DeviceContext, Font, Brush };

// Only family, height, width, weight, italic and quality reach drawText; the other fields are kept
// as CreateFontA was given them.
struct Font {
    int height = 0;
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    DWORD quality = 0;
    std::string family; // resolved by fontconfig
};

// The drawing state of one device context; font and brush hold registry handles rather than
// pointers, and each call looks them up again.
struct Device {
    int32_t width = 0;
    int32_t height = 0;
    // cairo may pad each row, so pixel (x, y) lives at index y * rowPixels + x, not y * width + x.
    int32_t rowPixels = 0; // cairo's stride in pixels
    // The surface draws straight into this buffer, so the vector must never be resized while the
    // surface exists.
    std::vector<uint32_t> pixels;
    cairo_surface_t *surface = nullptr;
    uintptr_t font = 0;
    uintptr_t brush = 0;
    COLORREF textColor = 0;
    COLORREF backgroundColor = kWhite;
    // The defaults are black text drawn over an opaque white box, left- and top-aligned (both TA
    // values are 0).
    int backgroundMode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
};

struct Object {
    Kind kind = Kind::Font;
    bool stock = false;
    // DeleteObject refuses an object while this is above zero; SelectObject, the Canvas
    // constructor and releaseDevice keep it counted.
    int32_t selections = 0; // device contexts that hold it selected
    Font font;
    COLORREF color = 0;
    // Set only for Kind::DeviceContext; the Object owns its Device, so erasing the map entry frees
    // the pixel buffer.
    std::unique_ptr<Device> device;
};

// One process-wide table shared by every call in the library; each exported function takes the
// mutex before it touches any member.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uintptr_t, Object> objects;
    // Handles count up from here and are never reused, so a deleted handle stays invalid instead
    // of naming a newer object.
    uintptr_t next = 0x10;
    // Zero means the stock font has not been made yet; stockFont creates it lazily when the first
    // Canvas is constructed.
    uintptr_t stockFont = 0;
    uintptr_t stockBrush = 0;
    bool recording = false;
    std::vector<Call> calls;
    // Maps a lower-cased face name to the family fontconfig chose, so each name costs one
    // fontconfig match per process.
    std::map<std::string, std::string> faces;
};

Registry &registry() {
    // A function-local static is built on first use, so the registry exists before any call or
    // Canvas reaches it.
    static Registry r;
    return r;
}

// cairo and fontconfig keep font caches for the life of the process; they
// are handed back at exit, when no device context is left to use them.
int32_t gLiveDevices = 0; // changed under the registry's lock
struct LibraryCaches {
    LibraryCaches() = default;
    LibraryCaches(const LibraryCaches &) = delete;
    LibraryCaches &operator=(const LibraryCaches &) = delete;
    // Runs during static destruction; while a Canvas still holds a surface the caches are left
    // alone, since clearing them could pull state from under that surface.
    ~LibraryCaches() {
        if (gLiveDevices != 0) return;
        cairo_debug_reset_static_data();
        FcFini();
    }
} gLibraryCaches;

// Handles are plain integers carried in pointer types; this turns one back into the registry's map
// key.
uintptr_t key(const void *handle) { return reinterpret_cast<uintptr_t>(handle); }
// The signed form used in recorded argument lists; handles stay below 2^31, so the conversion
// keeps their value.
int64_t value(const void *handle) { return static_cast<int64_t>(key(handle)); }

// Handles stay below 2^31 so that they travel in 32-bit words; after that
// many objects no more are made.
uintptr_t addObject(Registry &r, Object object) {
    // Once the counter reaches this limit every caller receives 0, the null handle, and the object
    // passed in is dropped.
    if (r.next >= 0x7FFFFFF0u) return 0;
    const uintptr_t handle = r.next++;
    r.objects.emplace(handle, std::move(object));
    return handle;
}

Object *find(Registry &r, uintptr_t handle, Kind kind) {
    auto it = r.objects.find(handle);
    // A handle of the wrong kind is treated the same as an unknown one, which is how a brush
    // passed as a device context fails.
    if (it == r.objects.end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

Device *findDevice(Registry &r, const void *handle) {
    Object *o = find(r, key(handle), Kind::DeviceContext);
    return o != nullptr ? o->device.get() : nullptr;
}

void record(Registry &r, std::string function, std::vector<int64_t> args, std::string text, int64_t result) {
    // Arguments are built even when recording is off; they are moved into the log only while
    // startRecording is in effect.
    if (r.recording) r.calls.push_back(Call{std::move(function), std::move(args), std::move(text), result});
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values,
    // which would be undefined.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Face names in this list are answered with fontconfig's monospace family instead of being matched
// by name.
bool isFixedPitchName(const std::string &name) {
    static const char *const kNames[] = {"courier", "courier new", "fixedsys", "terminal", "lucida console",
                                         "consolas", "monospace"};
    const std::string l = lower(name);
    for (const char *n : kNames)
        if (l == n) return true;
    return false;
}

std::string matchFace(const std::string &name) {
    const bool fixed = isFixedPitchName(name);
    FcPattern *pattern = FcPatternCreate();
    // If fontconfig cannot make a pattern the generic family is returned directly, so a face is
    // always resolved to some name.
    if (pattern == nullptr) return fixed ? "monospace" : "sans-serif";
    if (fixed) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>("monospace"));
        // Asking for mono spacing as well as the family steers the match to a fixed-pitch face.
        FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    } else if (!name.empty()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.c_str()));
    }
    // Configuration and default substitution must run before FcFontMatch; they fill in the
    // properties the match compares.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    std::string family = fixed ? "monospace" : "sans-serif";
    FcChar8 *found = nullptr;
    // The family is copied into the std::string before the match pattern is destroyed, because
    // found points into that pattern.
    if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &found) == FcResultMatch && found != nullptr)
        family = reinterpret_cast<const char *>(found);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return family;
}

std::string resolveLocked(Registry &r, const std::string &name) {
    // Lower-casing the key makes "Arial" and "ARIAL" share one cache entry, though matchFace still
    // receives the name as given.
    const std::string k = lower(name);
    auto it = r.faces.find(k);
    if (it != r.faces.end()) return it->second;
    std::string family = matchFace(name);
    r.faces.emplace(k, family);
    return family;
}

// Must be called with the registry's mutex held; it creates a bold, 16-pixel-cell font on the
// "System" face the first time.
uintptr_t stockFont(Registry &r) {
    if (r.stockFont == 0) {
        Object o;
        o.kind = Kind::Font;
        o.stock = true;
        o.font.height = 16;
        o.font.weight = FW_BOLD;
        o.font.family = resolveLocked(r, "System");
        // If addObject fails this stores 0, so a later call tries again to create the stock font.
        r.stockFont = addObject(r, std::move(o));
    }
    return r.stockFont;
}

// Lazily creates the white stock brush; like the stock font it is marked stock, so DeleteObject
// answers TRUE and keeps it.
uintptr_t stockBrush(Registry &r) {
    if (r.stockBrush == 0) {
        Object o;
        o.kind = Kind::Brush;
        o.stock = true;
        o.color = kWhite;
        r.stockBrush = addObject(r, std::move(o));
    }
    return r.stockBrush;
}

// Swaps the byte order: RGB(0x12, 0x34, 0x56) is 0x00563412 as a COLORREF and becomes 0x00123456,
// the 0x00RRGGBB order of cairo's RGB24 pixels.
uint32_t toPixel(COLORREF c) {
    const uint32_t red = c & 0xFFu;
    const uint32_t green = (c >> 8) & 0xFFu;
    const uint32_t blue = (c >> 16) & 0xFFu;
    return (red << 16) | (green << 8) | blue;
}

// Fills [left, right) x [top, bottom), clipped to the device.
void fillPixels(Device &d, int64_t left, int64_t top, int64_t right, int64_t bottom, COLORREF color) {
    // The clip runs in 64 bits, so large or negative RECT values cannot overflow; a rectangle that
    // is empty or wholly outside the device draws nothing.
    const int64_t x0 = std::max<int64_t>(left, 0);
    const int64_t y0 = std::max<int64_t>(top, 0);
    const int64_t x1 = std::min<int64_t>(right, d.width);
    const int64_t y1 = std::min<int64_t>(bottom, d.height);
    if (x0 >= x1 || y0 >= y1) return;
    // cairo requires a flush before the pixels are written directly and mark_dirty afterwards;
    // without them cairo could keep stale cached data for the surface.
    cairo_surface_flush(d.surface);
    const uint32_t pixel = toPixel(color);
    for (int64_t y = y0; y < y1; ++y) {
        uint32_t *row = d.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(d.rowPixels);
        std::fill(row + x0, row + x1, pixel);
    }
    cairo_surface_mark_dirty(d.surface);
}

// The drawn bytes as UTF-8 (each byte one Latin-1 character; a zero byte
// draws as a space).
std::string toUtf8(const char *text, int count) {
    std::string out;
    // Two output bytes per input byte is the most this loop ever writes, so the string never
    // reallocates.
    out.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b == 0) {
            out.push_back(' ');
        } else if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // A byte of 0x80 or above becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3 and
            // 0x80|0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// Draws one line of text at (x, y) according to the device's alignment, background mode and
// colours; called only with a non-empty string.
void drawText(Device &d, const Font &font, int x, int y, const std::string &utf8) {
    cairo_t *cr = cairo_create(d.surface);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        return;
    }
    cairo_select_font_face(cr, font.family.c_str(), font.italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           font.weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    // Any quality other than these two draws without antialiasing, so glyph edges come out as pure
    // text or background colour.
    const bool smooth = font.quality == ANTIALIASED_QUALITY || font.quality == CLEARTYPE_QUALITY;
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, smooth ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // With metric hinting off, advances are not rounded to whole pixels, so the measured width
    // matches what is drawn.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);

    // Measure the face at a large size, then scale it so that its cell and
    // its average character width come out as the font asked.
    constexpr double kProbe = 100.0;
    cairo_set_font_size(cr, kProbe);
    cairo_font_extents_t fe{};
    cairo_font_extents(cr, &fe);
    cairo_text_extents_t xe{};
    cairo_text_extents(cr, "x", &xe);
    const double cell = (fe.ascent + fe.descent) / kProbe;
    const double advance = xe.x_advance / kProbe;
    // The negated tests also reject NaN; a face that reports no height or no advance for "x" draws
    // nothing.
    if (!(cell > 0.0) || !(advance > 0.0)) {
        cairo_destroy(cr);
        return;
    }
    // Height 24 on a face whose ascent + descent is 1.2 em gives an em of 20; height -24 gives an
    // em of 24; height 0 gives 12 / 1.2 = 10.
    const double emY = font.height > 0 ? font.height / cell : font.height < 0 ? -static_cast<double>(font.height) : 12.0 / cell;
    // Width 8 on a face whose "x" advances 0.5 em gives a horizontal em of 16, stretching the
    // glyphs; width 0 keeps them unstretched.
    const double emX = font.width > 0 ? font.width / advance : emY;
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, emX, emY);
    cairo_set_font_matrix(cr, &matrix);
    const double ascent = fe.ascent / kProbe * emY;
    const double descent = fe.descent / kProbe * emY;

    cairo_text_extents_t te{};
    cairo_text_extents(cr, utf8.c_str(), &te);
    double left = x;
    // Masking with 6 picks the horizontal bits: TA_RIGHT | TA_BASELINE is 26, 26 & 6 = 2 selects
    // right, and 26 & 24 = 24 selects baseline.
    const UINT horizontal = d.align & TA_CENTER;
    if (horizontal == TA_RIGHT) left = x - te.x_advance;
    if (horizontal == TA_CENTER) left = x - te.x_advance / 2.0;
    // With TA_TOP, y is the top of the cell, so the baseline sits one ascent below it; TA_BOTTOM
    // puts y at the bottom of the cell.
    double baseline = y + ascent;
    const UINT vertical = d.align & TA_BASELINE;
    if (vertical == TA_BOTTOM) baseline = y - descent;
    if (vertical == TA_BASELINE) baseline = y;
    // Rounding puts the pen and the background box on the same whole-pixel edges.
    left = std::round(left);
    baseline = std::round(baseline);

    // The box is painted before the glyphs so they land on it; it spans the text's advance and the
    // full ascent-plus-descent cell.
    if (d.backgroundMode == OPAQUE) {
        fillPixels(d, static_cast<int64_t>(left), static_cast<int64_t>(std::round(baseline - ascent)),
                   static_cast<int64_t>(std::round(left + te.x_advance)),
                   static_cast<int64_t>(std::round(baseline + descent)), d.backgroundColor);
    }
    const COLORREF c = d.textColor;
    // COLORREF keeps red in the low byte, so the channels are taken from the bottom up.
    cairo_set_source_rgb(cr, (c & 0xFFu) / 255.0, ((c >> 8) & 0xFFu) / 255.0, ((c >> 16) & 0xFFu) / 255.0);
    cairo_move_to(cr, left, baseline);
    cairo_show_text(cr, utf8.c_str());
    cairo_destroy(cr);
    // Flushing pushes the glyphs into the pixel vector, where pixel() and pixels() read them
    // directly.
    cairo_surface_flush(d.surface);
}

// Undoes the selection counts the device holds, so its font and brush can be deleted afterwards;
// the surface goes before the pixel buffer it draws into.
void releaseDevice(Registry &r, Device &d) {
    for (uintptr_t selected : {d.font, d.brush}) {
        auto it = r.objects.find(selected);
        if (it != r.objects.end()) --it->second.selections;
    }
    if (d.surface != nullptr) cairo_surface_destroy(d.surface);
    d.surface = nullptr;
}

} // namespace

// ---- the drawing calls -------------------------------------------------------

extern "C" {

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR faceName) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // A null face name becomes an empty one, which fontconfig resolves to its default face.
    const std::string face = faceName != nullptr ? std::string(faceName, strnlen(faceName, kFaceNameBytes)) : "";
    Object o;
    o.kind = Kind::Font;
    o.font.height = height;
    o.font.width = width;
    o.font.escapement = escapement;
    o.font.orientation = orientation;
    o.font.weight = weight;
    o.font.italic = italic != 0;
    o.font.underline = underline != 0;
    o.font.strikeOut = strikeOut != 0;
    o.font.quality = quality;
    o.font.family = resolveLocked(r, face);
    // When the registry is full this is 0 and the caller gets NULL; the call is still recorded
    // with 0 as its result.
    const uintptr_t handle = addObject(r, std::move(o));
    record(r, "CreateFontA",
           {height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet, outPrecision,
            clipPrecision, quality, pitchAndFamily},
           face, static_cast<int64_t>(handle));
    return reinterpret_cast<HFONT>(handle);
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Object o;
    o.kind = Kind::Brush;
    o.color = color;
    const uintptr_t handle = addObject(r, std::move(o));
    record(r, "CreateSolidBrush", {color}, "", static_cast<int64_t>(handle));
    return reinterpret_cast<HBRUSH>(handle);
}

int FillRect(HDC dc, const RECT *area, HBRUSH brush) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    const Object *fill = find(r, key(brush), Kind::Brush);
    int result = 0;
    if (d != nullptr && fill != nullptr && area != nullptr) {
        fillPixels(*d, area->left, area->top, area->right, area->bottom, fill->color);
        result = 1;
    }
    // Without a rectangle its four coordinates are left out of the log, so readers of the record
    // must check the argument count.
    if (area != nullptr)
        record(r, "FillRect", {value(dc), area->left, area->top, area->right, area->bottom, value(brush)}, "", result);
    else
        record(r, "FillRect", {value(dc), value(brush)}, "", result);
    return result;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    auto it = r.objects.find(key(object));
    uintptr_t previous = 0;
    if (d != nullptr && it != r.objects.end() && it->second.kind != Kind::DeviceContext) {
        // The object's kind chooses the slot; selecting the object already in that slot decrements
        // and increments the same count, leaving it unchanged.
        uintptr_t &slot = it->second.kind == Kind::Font ? d->font : d->brush;
        previous = slot;
        auto old = r.objects.find(previous);
        // The old object may already have been erased; then only the new count changes.
        if (old != r.objects.end()) --old->second.selections;
        ++it->second.selections;
        slot = key(object);
    }
    record(r, "SelectObject", {value(dc), value(object)}, "", static_cast<int64_t>(previous));
    return reinterpret_cast<HGDIOBJ>(previous);
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    // CLR_INVALID is the failure answer for an unknown device context; the colour itself is stored
    // unchecked.
    COLORREF previous = CLR_INVALID;
    if (d != nullptr) {
        previous = d->textColor;
        d->textColor = color;
    }
    record(r, "SetTextColor", {value(dc), color}, "", previous);
    return previous;
}

int SetBkMode(HDC dc, int mode) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    int previous = 0;
    // Any mode other than TRANSPARENT or OPAQUE answers 0 and leaves the device's mode as it was.
    if (d != nullptr && (mode == TRANSPARENT || mode == OPAQUE)) {
        previous = d->backgroundMode;
        d->backgroundMode = mode;
    }
    record(r, "SetBkMode", {value(dc), mode}, "", previous);
    return previous;
}

UINT SetTextAlign(HDC dc, UINT align) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    UINT previous = GDI_ERROR;
    if (d != nullptr) {
        previous = d->align;
        // The bits are stored as given; drawText masks them when it uses them, so unknown bits
        // have no effect there.
        d->align = align;
    }
    record(r, "SetTextAlign", {value(dc), align}, "", previous);
    return previous;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int count) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    Device *d = findDevice(r, dc);
    // A count of zero succeeds without a pointer; a negative count, or a positive one with a null
    // pointer, fails.
    const bool textValid = count == 0 || (count > 0 && text != nullptr);
    const std::string bytes = (count > 0 && text != nullptr) ? std::string(text, static_cast<size_t>(count)) : "";
    BOOL result = FALSE;
    if (d != nullptr && textValid) {
        const Object *font = find(r, d->font, Kind::Font);
        // When the selected font handle no longer names a font the call still returns TRUE but
        // draws nothing.
        if (font != nullptr && count > 0) drawText(*d, font->font, x, y, toUtf8(text, count));
        result = TRUE;
    }
    // The log keeps the raw bytes, not the UTF-8 that was drawn.
    record(r, "TextOutA", {value(dc), x, y, count}, bytes, result);
    return result;
}

BOOL DeleteObject(HGDIOBJ object) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(key(object));
    BOOL result = FALSE;
    if (it != r.objects.end() && it->second.kind != Kind::DeviceContext) {
        // Stock objects answer TRUE but are never erased, since every Canvas holds them selected
        // from its start.
        if (it->second.stock) {
            result = TRUE;
        } else if (it->second.selections == 0) {
            r.objects.erase(it);
            result = TRUE;
        }
    }
    record(r, "DeleteObject", {value(object)}, "", result);
    return result;
}

} // extern "C"

// ---- the host's side -----------------------------------------------------------

namespace qz::gdi {

// Formats one call as "name(args, \"text\") -> result"; CreateFontA and TextOutA always show their
// quotes, so an empty face or string still appears as "".
std::string describe(const Call &call) {
    std::ostringstream out;
    out << call.function << '(';
    for (size_t i = 0; i < call.args.size(); ++i) out << (i > 0 ? ", " : "") << call.args[i];
    if (!call.text.empty() || call.function == "CreateFontA" || call.function == "TextOutA")
        out << (call.args.empty() ? "" : ", ") << '"' << call.text << '"';
    out << ") -> " << call.result;
    return out.str();
}

// Clears the calls kept from any earlier recording, so recordedCalls reflects only this run.
void startRecording() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.calls.clear();
    r.recording = true;
}

void stopRecording() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.recording = false;
}

std::vector<Call> recordedCalls() {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // Returns a copy taken under the lock, so the caller can read it while drawing calls go on.
    return r.calls;
}

std::string resolveFace(const std::string &faceName) {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    return resolveLocked(r, faceName);
}

Canvas::Canvas(int32_t width, int32_t height) {
    // Any size outside 1..kMaxSide, or any failure below, returns without registering a device
    // context, and the destructor then does nothing.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
    // A stride that is a whole number of 32-bit words lets rows be indexed as uint32_t; width 10
    // gives a stride of 40 bytes and rowPixels 10.
    if (stride <= 0 || stride % 4 != 0) return;
    auto device = std::make_unique<Device>();
    device->width = width;
    device->height = height;
    device->rowPixels = stride / 4;
    // The buffer starts all zero, so a new canvas reads as black.
    device->pixels.assign(static_cast<size_t>(device->rowPixels) * static_cast<size_t>(height), 0u);
    device->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(device->pixels.data()),
                                                          CAIRO_FORMAT_RGB24, width, height, stride);
    if (cairo_surface_status(device->surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(device->surface);
        return;
    }
    // The surface is built before the lock is taken; only registry work happens under it.
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    device->font = stockFont(r);
    device->brush = stockBrush(r);
    Object o;
    o.kind = Kind::DeviceContext;
    o.device = std::move(device);
    Device *raw = o.device.get();
    const uintptr_t handle = addObject(r, std::move(o));
    if (handle == 0) {
        cairo_surface_destroy(raw->surface);
        return;
    }
    ++gLiveDevices;
    // The new device context holds the stock font and brush selected, and these counts match the
    // decrements releaseDevice makes later.
    ++r.objects.at(raw->font).selections;
    ++r.objects.at(raw->brush).selections;
    dc_ = reinterpret_cast<HDC>(handle);
    width_ = width;
    height_ = height;
}

// Removes the device context and its buffer; the stock font and brush stay in the registry for
// later canvases.
Canvas::~Canvas() {
    if (dc_ == nullptr) return;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.objects.find(key(dc_));
    if (it == r.objects.end()) return;
    releaseDevice(r, *it->second.device);
    r.objects.erase(it);
    --gLiveDevices;
}

// Handles stay below 2^31, so the cast keeps the value that a 32-bit paint index carries.
int32_t Canvas::paintIndex() const { return static_cast<int32_t>(key(dc_)); }

uint32_t Canvas::pixel(int32_t x, int32_t y) const {
    // Coordinates outside the canvas read as 0, which is also what an unregistered canvas answers.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const Device *d = findDevice(r, dc_);
    if (d == nullptr) return 0;
    // The top byte of an RGB24 pixel carries no colour, so it is masked off and the result is
    // 0x00RRGGBB.
    return d->pixels[static_cast<size_t>(y) * static_cast<size_t>(d->rowPixels) + static_cast<size_t>(x)] & 0xFFFFFFu;
}

// Copies width_ * height_ pixels row by row, leaving out any stride padding, so the result is
// packed row-major.
std::vector<uint32_t> Canvas::pixels() const {
    std::vector<uint32_t> out;
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const Device *d = findDevice(r, dc_);
    if (d == nullptr) return out;
    out.reserve(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    for (int32_t y = 0; y < height_; ++y)
        for (int32_t x = 0; x < width_; ++x)
            out.push_back(d->pixels[static_cast<size_t>(y) * static_cast<size_t>(d->rowPixels) + static_cast<size_t>(x)] &
                          0xFFFFFFu);
    return out;
}

bool Canvas::savePng(const std::string &path) const {
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    const Device *d = findDevice(r, dc_);
    if (d == nullptr) return false;
    // The lock is held while cairo reads the surface, so no drawing call can change the pixels
    // during the write.
    return cairo_surface_write_to_png(d->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace qz::gdi
