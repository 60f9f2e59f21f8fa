// The "display" family: elements drawn on both displays through the canvas
// service, their deletion, and the display brightness. Parsing runs on the
// web server thread; the canvas service answers a draw on its own thread and
// hands the result back only through the framework's wake-up.
#include "http_api_families.h"

#include "brightness_control/brightness_control.h"
#include "canvas/canvas_service.h"
#include "pixels/color.h"
#include "gui/gui.h"
#include "rova/rova.h"
#include "status_lights/status_lights.h"
#include "xpm2/xpm2.h"

#include <cjson/cJSON.h>
#include "lvgl/lvgl.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define TAG "HttpDisplay"

namespace {

// Ends in a slash because it is the directory put in front of a bare "stock_path" name; the same
// goes for the animations.
constexpr const char* StockImagesDir = "/ext/apps_assets/shared/images/";
constexpr const char* StockAnimationsDir = "/ext/apps_assets/shared/animations/";
// Used when the request has no "priority". A given one must lie between 1 and 100.
constexpr size_t DefaultPriority = 50;
// This and the next limit are checked by parse_xpm right after the header, before the colour table
// is decoded, so a header cannot ask for an oversized table.
constexpr size_t XpmColorsMax = 32;
constexpr size_t XpmCharsPerPixelMax = 4;
// Elements without a "z_index" get 0, 10, 20 and so on, which leaves gaps where explicit values
// can be placed between them.
constexpr int32_t ZIndexStep = 10;
// Holds a name of 63 characters and its terminator, for the query form of the delete request.
constexpr size_t DeleteAppNameSize = 64;
// Just enough for "auto" with its terminator; the largest number, "100", is shorter.
constexpr size_t BrightnessValueSize = 5;

// One word of the JSON interface and the enum value it stands for. The value is kept as a uint8_t
// so that one type serves several enums; an enum used here must fit 0 to 255, and the parsers cast
// it back.
struct NamedValue {
    const char* name;
    uint8_t value;
};

// Index = Align value; AlignDefault has no name.
// clang-format off
constexpr NamedValue Alignments[] = {
    {"top_left", AlignTopLeft},
    {"top_mid", AlignTopMid},
    {"top_right", AlignTopRight},
    {"bottom_left", AlignBottomLeft},
    {"bottom_mid", AlignBottomMid},
    {"bottom_right", AlignBottomRight},
    {"mid_left", AlignLeftMid},
    {"mid_right", AlignRightMid},
    {"center", AlignCenter},
};
// clang-format on

// clang-format off
constexpr NamedValue FillTypes[] = {
    {"none", RectangleFillNone},
    {"solid", RectangleFillSolid},
    {"gradient_h", RectangleFillGradientH},
    {"gradient_v", RectangleFillGradientV},
};
// clang-format on

// clang-format off
constexpr NamedValue CountdownDirections[] = {
    {"time_left", CountdownDirectionTimeLeft},
    {"time_since", CountdownDirectionTimeSince},
};
// clang-format on

// clang-format off
constexpr NamedValue CountdownHours[] = {
    {"always", CountdownShowHourAlways},
    {"when_non_zero", CountdownShowHourWhenNonZero},
};
// clang-format on

// clang-format off
constexpr NamedValue Displays[] = {
    {"front", GuiDisplayIdFront},
    {"back", GuiDisplayIdBack},
};
// clang-format on

struct FontFile {
    const char* name;
    const char* path;
};

// clang-format off
constexpr FontFile Fonts[] = {
    {"tiny", "/ext/apps_assets/shared/fonts/vexa_tiny.font"},
    {"small", "/ext/apps_assets/shared/fonts/vexa_regular_5.font"},
    {"normal", "/ext/apps_assets/shared/fonts/vexa_regular_7.font"},
    {"condensed", "/ext/apps_assets/shared/fonts/vexa_condensed_7.font"},
    {"bold", "/ext/apps_assets/shared/fonts/vexa_bold_7.font"},
    {"large", "/ext/apps_assets/shared/fonts/vexa_regular_9.font"},
    {"extra_large", "/ext/apps_assets/shared/fonts/vexa_bold_10.font"},
    {"global", "/ext/apps_assets/shared/fonts/lana_pixel_regular_11.font"},
};
// clang-format on

struct DrawError {
    // A row ties a canvas result to the HTTP status and text that draw_reply sends. A failure
    // without a row still gets a plain 400.
    CanvasResult result;
    int status;
    const char* text;
};

// The draw never yields the other results.
// clang-format off
constexpr DrawError DrawErrors[] = {
    {CanvasResultBadParameters, 400, "Bad request"},
    {CanvasResultLowPriority, 409, "Not drawn due to low priority"},
    {CanvasResultEmptyScreen, 400, "Nothing to display"},
    {CanvasResultTooManyElements, 400, "Elements number limit exceeded"},
};
// clang-format on

// What one element's parser sees: the element's JSON, the request's
// application name and the error text it may set.
struct ParseCtx {
    // Borrowed from the request's JSON tree, which display_draw deletes after parsing. The context
    // must not outlive that.
    const cJSON* json;
    const std::string& app_name;
    int index; // in the request's "elements", from 0
    // Empty until parse_element has read the id; up to then refuse() names the element by its
    // position.
    std::string id;
    // The first text set is the one the client sees. If a parser fails without setting any,
    // parse_draw falls back to "Bad Request".
    std::string error;
};

using ElementParser = bool (*)(ParseCtx& p, CanvasElement& e);

bool parse_text(ParseCtx& p, CanvasElement& e);
bool parse_image(ParseCtx& p, CanvasElement& e);
bool parse_animation(ParseCtx& p, CanvasElement& e);
bool parse_rectangle(ParseCtx& p, CanvasElement& e);
bool parse_countdown(ParseCtx& p, CanvasElement& e);
bool parse_xpm(ParseCtx& p, CanvasElement& e);

// Maps an element's "type" to the parser of its own keys. A new element type needs a parser
// declared above and a row in the table.
struct ElementKind {
    const char* name;
    ElementParser parse;
};

// clang-format off
constexpr ElementKind ElementKinds[] = {
    {"text", parse_text},
    {"image", parse_image},
    {"animation", parse_animation},
    {"rectangle", parse_rectangle},
    {"countdown", parse_countdown},
    {"xpmbitmap", parse_xpm},
};
// clang-format on

// One pending draw. The web server thread and the canvas thread both end
// it: whichever of the connection's close and the canvas answer comes
// second frees it, so neither can free it under the other.
struct CanvasDrawCtx {
    // The phase leaves Waiting once from each side, by an atomic exchange. Whichever side reads
    // back the other's mark instead of Waiting knows it came second and is the one to delete the
    // object.
    enum : int { Waiting = 0, Answered = 1, Closed = 2 };
    // Copied from the connection so the canvas thread can address its wake-up without touching the
    // connection itself.
    unsigned long conn_id;
    std::atomic<int> phase{Waiting};
    // Written by the canvas thread before it marks the draw Answered, and read by the server
    // thread in the wake-up after that, so it needs no lock of its own.
    CanvasResult result = CanvasResultOk;
    Color led_color{};
    bool blink_led = false;
};

const Color White = {255, 255, 255, 255};
const Color TransparentBlack = {0, 0, 0, 0};

// The match is exact and case-sensitive, and name must not be null. The result points into the
// static table, so it stays valid.
template <size_t N> const NamedValue* find_named(const NamedValue (&table)[N], const char* name) {
    for(const NamedValue& row : table) {
        if(strcmp(row.name, name) == 0) return &row;
    }
    return nullptr;
}

// Gives null for a missing key. A key holding a JSON null is found, and the readers below then
// refuse it for its type.
const cJSON* member(const cJSON* json, const char* key) {
    return cJSON_GetObjectItemCaseSensitive(json, key);
}

// Sets the element's error text, naming the element and its key, unless a
// check before it has set one; false, for the parser to return.
bool refuse(ParseCtx& p, const char* key, const std::string& rule) {
    // Keeps the most specific message: a caller up the chain may refuse again without overwriting
    // what an inner check has said.
    if(!p.error.empty()) return false;
    // An element at index 0 without an id yields: Element 1: "id" is required. Once its id "clock"
    // is known, the same place reads: Element "clock".
    const std::string element = p.id.empty() ? "Element " + std::to_string(p.index + 1) : "Element \"" + p.id + "\"";
    p.error = element + ": \"" + key + "\" " + rule;
    return false;
}

template <size_t N> std::string names_of(const NamedValue (&table)[N]) {
    std::string out;
    for(const NamedValue& row : table)
        out += (out.empty() ? "" : ", ") + std::string(row.name);
    return out;
}

// An optional number, truncated to an integer, within [min, max]; false
// when present and not such a number.
bool read_int(ParseCtx& p, const char* key, int64_t min, int64_t max, int64_t fallback, int64_t& out) {
    const cJSON* item = member(p.json, key);
    // The fallback is not checked against the range. That lets a caller pass 0 where the minimum
    // is 1, as parse_text does for "width", and so recognise that the key was absent.
    if(item == nullptr) {
        out = fallback;
        return true;
    }
    // Anything that is not a finite number becomes NaN and shares the range check below. Fractions
    // are cut towards zero, so 2.9 counts as 2 and -0.5 passes a minimum of 0.
    const double v = cJSON_IsNumber(item) && std::isfinite(item->valuedouble) ? std::trunc(item->valuedouble) : NAN;
    // Written as a negated "inside" test on purpose: comparisons with NaN are false, so NaN is
    // refused here. The form v < min || v > max would let it through to the integer cast.
    if(!(v >= double(min) && v <= double(max))) {
        // Applies to "timeout", whose lower bound is a technical limit that would mean nothing to
        // the client, so the message gives just the upper one.
        if(min < INT32_MIN) return refuse(p, key, "must be an integer of at most " + std::to_string(max));
        return refuse(p, key, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
    }
    out = int64_t(v);
    return true;
}

// A required integer within [min, max].
bool read_required_int(ParseCtx& p, const char* key, int64_t min, int64_t max, int64_t& out) {
    // Checked first because read_int would quietly accept the absence and return its fallback.
    if(member(p.json, key) == nullptr) return refuse(p, key, "is required");
    return read_int(p, key, min, max, 0, out);
}

// An optional string; false when present and not a string.
bool read_str(ParseCtx& p, const char* key, const char*& out) {
    const cJSON* item = member(p.json, key);
    // Stays null when the key is absent, which is how callers tell that from an empty string. A
    // pointer that is set leads into the JSON tree and dies with it.
    out = nullptr;
    if(item == nullptr) return true;
    if(!cJSON_IsString(item) || item->valuestring == nullptr) return refuse(p, key, "must be a string");
    out = item->valuestring;
    return true;
}

bool read_required_str(ParseCtx& p, const char* key, const char*& out) {
    if(!read_str(p, key, out)) return false;
    // refuse() returns false in all cases, so the right-hand side both records the error and gives
    // the result. The same idiom is used in the readers below.
    return out != nullptr || refuse(p, key, "is required");
}

bool read_bool(ParseCtx& p, const char* key, bool& out) {
    const cJSON* item = member(p.json, key);
    out = false;
    if(item == nullptr) return true;
    // Numbers and strings are not converted: 1 or "true" is refused, and an absent key reads as
    // false.
    if(!cJSON_IsBool(item)) return refuse(p, key, "must be true or false");
    out = cJSON_IsTrue(item);
    return true;
}

constexpr const char* ColorRule = "must be a colour \"#RRGGBBAA\" (red, green, blue, alpha in hex)";

bool read_color(ParseCtx& p, const char* key, Color fallback, Color& out) {
    const char* text = nullptr;
    if(!read_str(p, key, text)) return false;
    // The fallback goes in before parsing, so an absent key leaves it in place and a valid text
    // overwrites it.
    out = fallback;
    return text == nullptr || color_parse_hexa_string(text, &out) || refuse(p, key, ColorRule);
}

// An optional name of `table`, `fallback` when absent.
template <size_t N>
bool read_named(ParseCtx& p, const char* key, const NamedValue (&table)[N], const char* fallback,
                const NamedValue*& out) {
    const char* name = nullptr;
    if(!read_str(p, key, name)) return false;
    // On success the result is null just when both the name and the fallback are missing. A caller
    // that passes a fallback may dereference it without a test, provided that the fallback is
    // itself in the table.
    out = name == nullptr && fallback == nullptr ? nullptr : find_named(table, name == nullptr ? fallback : name);
    if(name != nullptr && out == nullptr) return refuse(p, key, "must be one of " + names_of(table));
    return true;
}

template <size_t N>
bool read_required_named(ParseCtx& p, const char* key, const NamedValue (&table)[N], const NamedValue*& out) {
    // Tested here so the message can list the choices. With the key present, read_named either
    // refuses or finds a row, so the null fallback never leads to a null result with true.
    if(member(p.json, key) == nullptr) return refuse(p, key, "is required, one of " + names_of(table));
    return read_named(p, key, table, nullptr, out);
}

// Percent 0..100 to 0..255.
bool read_opacity(ParseCtx& p, uint8_t& out) {
    int64_t percent = 0;
    if(!read_int(p, "opacity", 0, 100, 100, percent)) return false;
    // Multiplied before dividing, to keep the precision: 50 gives 12750 / 100 = 127, 100 gives
    // 255. An absent key counts as 100, fully opaque.
    out = uint8_t(percent * 255 / 100);
    return true;
}

// A decimal number in a string, all of it, within int64 (a sign allowed).
bool parse_signed(const char* text, int64_t& out) {
    if(text == nullptr || *text == '\0') return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    // Refuses overflow, text with no digits, and anything left after the number: "12x" stops at
    // the x, so end does not point at the terminator.
    if(errno != 0 || end == text || *end != '\0') return false;
    out = v;
    return true;
}

// A string holding a decimal Unix time in seconds.
bool read_time(ParseCtx& p, const char* key, const char* text, int64_t& out) {
    return parse_signed(text, out) || refuse(p, key, "must be a string of a decimal Unix time in seconds");
}

std::string format(const char* fmt, const char* a) {
    char buf[256];
    // Longer text is cut at 255 characters, with the terminator kept by snprintf.
    snprintf(buf, sizeof(buf), fmt, a);
    return buf;
}

// "path" (the application's own upload) or "stock_path" (a built-in file,
// by its name alone), exactly one of them.
bool parse_file_path(ParseCtx& p, const char* stock_dir, std::string& out) {
    const char* path = nullptr;
    const char* stock = nullptr;
    if(!read_str(p, "path", path) || !read_str(p, "stock_path", stock)) return false;
    // The two tests are equal when both keys are missing and also when both are given, so one
    // comparison catches both mistakes.
    if((path == nullptr) == (stock == nullptr)) return refuse(p, "path", "or \"stock_path\": exactly one is required");
    out = path != nullptr ? http_api_user_asset_path(p.app_name.c_str(), path) : http_api_stock_file(stock_dir, stock);
    // Both path helpers signal a name they will not accept by an empty string. The message then
    // names whichever key the client used.
    if(out.empty()) return refuse(p, path != nullptr ? "path" : "stock_path", "is not a usable file name");
    return true;
}

std::string font_names() {
    std::string out;
    for(const FontFile& f : Fonts)
        out += (out.empty() ? "" : ", ") + std::string(f.name);
    return out;
}

bool parse_text(ParseCtx& p, CanvasElement& e) {
    const char* text = nullptr;
    const char* font = nullptr;
    if(!read_required_str(p, "text", text)) return false;
    if(!read_str(p, "font", font)) return false;
    const FontFile* found = nullptr;
    for(const FontFile& f : Fonts) {
        // An absent font and an unknown one both leave found null; the message below tells them
        // apart by looking at font again.
        if(font != nullptr && strcmp(f.name, font) == 0) found = &f;
    }
    if(found == nullptr)
        return refuse(p, "font", (font == nullptr ? "is required, one of " : "must be one of ") + font_names());
    int64_t width = 0, rate = 0, start = 0, repeat = 0;
    if(!read_color(p, "color", White, e.text.color)) return false;
    // The 0 means that no width was given, as a given one must be at least 1.
    if(!read_int(p, "width", 1, INT16_MAX, 0, width)) return false;
    if(!read_int(p, "scroll_rate", 0, UINT32_MAX, 0, rate) ||
       !read_int(p, "scroll_start_delay", 0, UINT32_MAX, 0, start) ||
       !read_int(p, "scroll_repeat_delay", 0, UINT32_MAX, 0, repeat))
        return false;
    e.type = CanvasElementTypeText;
    e.text.text_str = text;
    e.text.font_path = found->path;
    e.text.width = size_t(width);
    e.text.scroll_rate_cpm = size_t(rate);
    e.text.scroll_start_delay = size_t(start);
    e.text.scroll_repeat_delay = size_t(repeat);
    return true;
}

bool parse_image(ParseCtx& p, CanvasElement& e) {
    std::string path;
    if(!parse_file_path(p, StockImagesDir, path) || !read_opacity(p, e.image.opacity)) return false;
    // Reads e.display, which parse_element has to have set before it calls a parser.
    const GuiDisplayParameters* display = gui_display_get_parameters(e.display);
    lv_image_header_t header{};
    // The decoders read through the GUI's image cache
    Gui* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    // The lock covers just the decoder call. It is released, and the record closed, before the
    // result is looked at, so neither early return below can leave the GUI locked.
    gui_lock(gui);
    const lv_result_t decoded = lv_image_decoder_get_info(path.c_str(), &header);
    gui_unlock(gui);
    rova_record_close(RECORD_GUI);
    if(decoded != LV_RESULT_OK) {
        p.error = format("Failed to decode image %s.", path.c_str());
        return false;
    }
    // Compares the image's own size with the chosen display and ignores the position: an image
    // that fits may still be placed partly outside.
    if(header.w > display->width || header.h > display->height) {
        char buf[320];
        snprintf(buf, sizeof(buf), "Image %s exceeds display dimensions %zux%zu.", path.c_str(), size_t(display->width),
                 size_t(display->height));
        p.error = buf;
        return false;
    }
    e.type = CanvasElementTypeImage;
    e.image.file_path = path;
    return true;
}

bool parse_animation(ParseCtx& p, CanvasElement& e) {
    std::string path;
    const char* section = nullptr;
    bool loop = false, await_end = false;
    if(!parse_file_path(p, StockAnimationsDir, path) || !read_str(p, "section", section) ||
       !read_bool(p, "loop", loop) || !read_bool(p, "await_previous_end", await_end) ||
       !read_opacity(p, e.anim_player.opacity))
        return false;
    e.type = CanvasElementTypeAnimPlayer;
    e.anim_player.file_path = path;
    // An absent section selects the one called "default"; an empty string is passed on as given.
    e.anim_player.section = section == nullptr ? "default" : section;
    // The two options are independent bits, so both can be set in one element. The cast is needed
    // because combining enumerators with | gives an integer.
    e.anim_player.flags =
        AnimFilePlayFlag((loop ? AnimFilePlayFlagLoop : 0) | (await_end ? AnimFilePlayFlagFinishCurrent : 0));
    return true;
}

bool parse_rectangle(ParseCtx& p, CanvasElement& e) {
    int64_t width = 0, height = 0, border = 0, radius = 0;
    // Width and height have no default. An absent border is 1 wide, so a rectangle given just its
    // size still has a border, and the corners are square unless a radius is given.
    if(!read_required_int(p, "width", 1, INT16_MAX, width) || !read_required_int(p, "height", 1, INT16_MAX, height) ||
       !read_int(p, "border_width", 0, INT16_MAX, 1, border) || !read_int(p, "radius", 0, INT16_MAX, 0, radius))
        return false;
    const NamedValue* fill_type = nullptr;
    if(!read_named(p, "fill", FillTypes, "none", fill_type)) return false;
    // Defaults for the colours the client leaves out: a solid fill is white, and a gradient
    // without colours runs from white to fully transparent.
    e.rectangle.fill_color[0] = White;
    e.rectangle.fill_color[1] = TransparentBlack;
    const cJSON* colors = member(p.json, "fill_colors");
    int count = 0;
    if(colors != nullptr) {
        // The limit is also what keeps the loop below inside the two entries of fill_color.
        if(!cJSON_IsArray(colors) || cJSON_GetArraySize(colors) > 2) {
            return refuse(p, "fill_colors", "must be an array of at most two colours");
        }
        count = cJSON_GetArraySize(colors);
        for(int i = 0; i < count; i++) {
            const cJSON* c = cJSON_GetArrayItem(colors, i);
            if(!cJSON_IsString(c) || !color_parse_hexa_string(c->valuestring, &e.rectangle.fill_color[i])) {
                return refuse(p, "fill_colors", std::string("entries ") + ColorRule);
            }
        }
    }
    // How many colours are allowed depends on the fill: none or one for solid, none or two for a
    // gradient. A gradient with one colour is refused, not paired with the default. For "none" the
    // count is not checked beyond the limit of two.
    const bool gradient = fill_type->value == RectangleFillGradientH || fill_type->value == RectangleFillGradientV;
    if(fill_type->value == RectangleFillSolid && count > 1) {
        return refuse(p, "fill_colors", "takes one colour with \"fill\" \"solid\"");
    }
    if(gradient && count == 1) return refuse(p, "fill_colors", "takes two colours, or none, with a gradient");
    if(!read_color(p, "border_color", White, e.rectangle.border_color)) return false;
    e.type = CanvasElementTypeRectangle;
    e.rectangle.width = size_t(width);
    e.rectangle.height = size_t(height);
    e.rectangle.border_width = size_t(border);
    e.rectangle.radius = size_t(radius);
    e.rectangle.fill = RectangleFill(fill_type->value);
    return true;
}

bool parse_countdown(ParseCtx& p, CanvasElement& e) {
    const char* timestamp = nullptr;
    const NamedValue* dir = nullptr;
    const NamedValue* show = nullptr;
    int64_t when = 0;
    // The order matters: read_time parses the text that read_required_str has just found, and the
    // || chain stops at the first failure, so the later steps never see unset values.
    if(!read_required_str(p, "timestamp", timestamp) || !read_time(p, "timestamp", timestamp, when) ||
       !read_required_named(p, "direction", CountdownDirections, dir) ||
       !read_required_named(p, "show_hours", CountdownHours, show))
        return false;
    if(!read_color(p, "color", White, e.countdown.color)) return false;
    e.type = CanvasElementTypeCountdown;
    e.countdown.timestamp = time_t(when);
    e.countdown.direction = CountdownDirection(dir->value);
    e.countdown.hours = CountdownShowHour(show->value);
    return true;
}

bool parse_xpm(ParseCtx& p, CanvasElement& e) {
    const char* data = nullptr;
    if(!read_required_str(p, "data", data) || !read_opacity(p, e.raw_image.opacity)) return false;
    // The deleter frees the decoder on each of the returns below. The steps run in the order
    // header, colours, pixels, with the limits checked in between.
    std::unique_ptr<Xpm, void (*)(Xpm*)> xpm(xpm_alloc(data), xpm_free);
    if(!xpm_decode_header(xpm.get())) {
        p.error = "Failed to parse XPM header.";
        return false;
    }
    const XpmHeaderData header = xpm_get_header_data(xpm.get());
    if(header.colors_count > XpmColorsMax || header.chars_per_pixel > XpmCharsPerPixelMax) {
        p.error = "XPM header values exceed limits.";
        return false;
    }
    const GuiDisplayParameters* display = gui_display_get_parameters(e.display);
    // Checked before the pixels are decoded, so the size of the pixel buffer is bounded by the
    // display.
    if(header.width > display->width || header.height > display->height) {
        char buf[96];
        snprintf(buf, sizeof(buf), "XPM image exceeds display dimensions %zux%zu.", size_t(display->width),
                 size_t(display->height));
        p.error = buf;
        return false;
    }
    if(!xpm_decode_colors(xpm.get())) {
        p.error = "Failed to parse XPM color table.";
        return false;
    }
    // The front display gets BGRA and the back one luminance with alpha. The choice is made twice,
    // for the decoder here and for the element's format at the end, and the two must agree or the
    // pixels would be read with the wrong layout.
    const bool front = e.display == GuiDisplayIdFront;
    size_t size = 0;
    uint8_t* pixels = xpm_decode_pixels(xpm.get(), front ? XpmPixelFormatBGRA8888 : XpmPixelFormatLA88, &size);
    if(pixels == nullptr) {
        p.error = "Failed to decode XPM pixel data.";
        return false;
    }
    e.type = CanvasElementTypeRawImage;
    // The decoder's buffer is owned here. It is copied into the element and then released with
    // free(), after which the element stands on its own.
    e.raw_image.data.assign(pixels, pixels + size);
    free(pixels);
    e.raw_image.data_size = size;
    e.raw_image.width = header.width;
    e.raw_image.height = header.height;
    e.raw_image.format = front ? ImageColorFormatBGRA8888 : ImageColorFormatLA88;
    return true;
}

// The keys every element has, then its type's own.
bool parse_element(ParseCtx& p, int32_t& z_counter, CanvasElement& e) {
    if(!cJSON_IsObject(p.json)) {
        p.error = "Element " + std::to_string(p.index + 1) + " is not an object";
        return false;
    }
    const char* id = nullptr;
    const char* type = nullptr;
    if(!read_required_str(p, "id", id)) return false;
    // Stored as soon as it is known, so errors from here on name the element by its id and not by
    // its position.
    p.id = id;
    if(!read_str(p, "type", type)) return false;
    const ElementKind* kind = nullptr;
    for(const ElementKind& k : ElementKinds) {
        if(type != nullptr && strcmp(k.name, type) == 0) kind = &k;
    }
    if(kind == nullptr) {
        std::string names;
        for(const ElementKind& k : ElementKinds)
            names += (names.empty() ? "" : ", ") + std::string(k.name);
        return refuse(p, "type", (type == nullptr ? "is required, one of " : "must be one of ") + names);
    }
    e.id = id;
    int64_t timeout = 0;
    // A negative timeout means none; anything beyond the field is refused
    if(!read_int(p, "timeout", std::numeric_limits<int64_t>::min() / 2, UINT32_MAX, 0, timeout)) return false;
    // A timeout of 5000 is kept, while -1 becomes 0. That also means a negative timeout does not
    // clash with "display_until" below.
    e.timeout = timeout < 0 ? 0 : uint32_t(timeout);
    int64_t z = 0;
    // The counter moves just for elements that leave the key out. Three elements with no value, 5
    // and no value get 0, 5 and 10.
    if(member(p.json, "z_index") == nullptr) {
        e.z_index = z_counter;
        z_counter += ZIndexStep;
    } else if(read_int(p, "z_index", 0, INT32_MAX, 0, z)) {
        e.z_index = int32_t(z);
    } else {
        return false;
    }
    const char* until = nullptr;
    if(!read_str(p, "display_until", until)) return false;
    if(until != nullptr) {
        int64_t value = 0;
        if(!read_time(p, "display_until", until, value)) return false;
        // Zero stands for "not set" on both sides, so a "display_until" of "0" may accompany a
        // timeout; two real limits may not be combined.
        if(value != 0 && e.timeout != 0) return refuse(p, "display_until", "cannot be given with a \"timeout\"");
        e.display_until = time_t(value);
    }
    int64_t x = 0, y = 0;
    if(!read_int(p, "x", INT16_MIN, INT16_MAX, 0, x) || !read_int(p, "y", INT16_MIN, INT16_MAX, 0, y)) return false;
    e.x = int16_t(x);
    e.y = int16_t(y);
    const NamedValue* align = nullptr;
    // With a null fallback an absent key is allowed and leaves align null, which becomes
    // AlignDefault, a value that has no name in the interface.
    if(!read_named(p, "align", Alignments, nullptr, align)) return false;
    e.align = align == nullptr ? AlignDefault : Align(align->value);
    const NamedValue* display = nullptr;
    if(!read_named(p, "display", Displays, "front", display)) return false;
    e.display = GuiDisplayId(display->value);
    // Has to come last: the image and XPM parsers compare sizes with the display chosen just
    // above, and the XPM parser also picks its pixel format by it.
    return kind->parse(p, e);
}

CanvasSrv* canvas() {
    return http_api_record_held<CanvasSrv>(RECORD_CANVAS);
}

void draw_reply(struct mg_connection* c, CanvasDrawCtx* ctx) {
    for(const DrawError& row : DrawErrors) {
        if(row.result == ctx->result) {
            http_reply_error(c, row.status, row.text, false);
            return;
        }
    }
    // Catches failures that have no row in the table, so that the code below runs for a successful
    // draw alone and a refused draw does not blink the light.
    if(ctx->result != CanvasResultOk) {
        http_reply_error(c, 400, "Bad request", false);
        return;
    }
    if(ctx->blink_led) {
        // Waits up to 5 s for the co-processor; its failure is not the draw's
        StatusLights* lights = static_cast<StatusLights*>(rova_record_open(RECORD_STATUS_LIGHTS));
        status_lights_run_preset(lights, StatusLightsPresetNotification, ctx->led_color);
        rova_record_close(RECORD_STATUS_LIGHTS);
    }
    http_api_reply_ok(c);
}

void clear_callbacks(struct mg_connection* c) {
    ConnectionContext* cc = http_connection_context(c);
    // With the context cleared too, a close or a wake-up that comes later finds null and leaves
    // the freed draw alone.
    cc->on_wakeup = nullptr;
    cc->on_close = nullptr;
    cc->context = nullptr;
}

void canvas_draw_wakeup_callback(struct mg_connection* c, const void* data, size_t length) {
    (void)data, (void)length;
    auto* ctx = static_cast<CanvasDrawCtx*>(http_connection_context(c)->context);
    // Null once the draw has been dealt with, in which case a reply has gone out already and a
    // second one must not follow.
    if(ctx == nullptr) return;
    // Unhooked before the reply and the delete, so the close callback of this connection cannot
    // reach the object once it is gone.
    clear_callbacks(c);
    draw_reply(c, ctx);
    // No look at the phase is needed: the wake-up is sent after the canvas thread has marked the
    // draw Answered, and that thread does not touch the object afterwards.
    delete ctx;
}

void canvas_draw_close_callback(struct mg_connection* c) {
    auto* ctx = static_cast<CanvasDrawCtx*>(http_connection_context(c)->context);
    clear_callbacks(c);
    if(ctx == nullptr) return;
    // Answered already: its wake-up will find no connection
    if(ctx->phase.exchange(CanvasDrawCtx::Closed) == CanvasDrawCtx::Answered) delete ctx;
}

// On the canvas thread.
void canvas_draw_done_callback(CanvasResult result, void* context) {
    auto* ctx = static_cast<CanvasDrawCtx*>(context);
    // Stored before the exchange. After it the server thread may read the result, or delete the
    // whole object.
    ctx->result = result;
    // Taken while the object is certain to exist. Once the phase is Answered, a close on the
    // server thread can delete it before the wake-up below is sent.
    const unsigned long id = ctx->conn_id;
    if(ctx->phase.exchange(CanvasDrawCtx::Answered) == CanvasDrawCtx::Closed) {
        delete ctx;
        return;
    }
    // The payload is empty because the result already sits in the draw object, which the wake-up
    // callback finds through the connection.
    mg_wakeup(web_srv_get_mgr(), id, "", 0);
}

// What parse_draw collects from the body. The application name has to be filled in before the
// elements, because their upload paths are built from it.
struct DrawRequest {
    std::string app_name;
    size_t priority = DefaultPriority;
    std::optional<Color> led;
    CanvasElementsArray_t elements;
};

// The top-level keys in order, then every element; false with the reply
// sent.
bool parse_draw(struct mg_connection* c, const cJSON* root, DrawRequest& out) {
    const cJSON* app = member(root, "application_name");
    // An absent name, one of another type and an empty one are all reported as missing.
    if(!cJSON_IsString(app) || app->valuestring == nullptr || app->valuestring[0] == '\0') {
        http_reply_error(c, 400, "Missing application_name", false);
        return false;
    }
    out.app_name = app->valuestring;
    const cJSON* priority = member(root, "priority");
    if(priority != nullptr) {
        if(!cJSON_IsNumber(priority) || !std::isfinite(priority->valuedouble)) {
            http_reply_error(c, 400, "Priority must be a number", false);
            return false;
        }
        // Cut to an integer before the range check, so 1.9 counts as 1 and 100.9 as 100, while 0.9
        // becomes 0 and is refused.
        const double v = std::trunc(priority->valuedouble);
        if(v < 1) {
            http_reply_error(c, 400, "Priority must be >= 1", false);
            return false;
        }
        if(v > 100) {
            http_reply_error(c, 400, "Priority must be <= 100", false);
            return false;
        }
        out.priority = size_t(v);
    }
    const cJSON* led = member(root, "led_notification_color");
    if(led != nullptr) {
        Color color{};
        if(!cJSON_IsString(led) || !color_parse_hexa_string(led->valuestring, &color)) {
            http_reply_error(c, 400, "Invalid LED notification color", false);
            return false;
        }
        // Set just when the key was given and valid. An empty optional later means that no light
        // is blinked.
        out.led = color;
    }
    const cJSON* elements = member(root, "elements");
    if(!cJSON_IsArray(elements)) {
        http_reply_error(c, 400, "Missing or invalid elements array", false);
        return false;
    }
    // Both ends of the count are checked before the first element is parsed, so an oversized
    // request costs no image decoding.
    const int count = cJSON_GetArraySize(elements);
    if(count == 0) {
        http_reply_error(c, 400, "Elements array is empty", false);
        return false;
    }
    if(count > CANVAS_ELEMENTS_MAX) {
        http_reply_error(c, 400, "Elements number limit exceeded", false);
        return false;
    }
    int32_t z_counter = 0;
    out.elements.reserve(size_t(count));
    int index = 0;
    // Follows the sibling links directly; cJSON_GetArrayItem would walk the list from its start
    // for each index.
    for(const cJSON* item = elements->child; item != nullptr; item = item->next, index++) {
        out.elements.emplace_back();
        // A fresh context for each element, so neither an id nor an error carries over. The z
        // counter is kept outside because it has to run on across the elements.
        ParseCtx p{item, out.app_name, index, {}, {}};
        if(!parse_element(p, z_counter, out.elements.back())) {
            // The first bad element ends the whole request, and nothing has been handed to the
            // canvas service yet, so no part of it is drawn.
            http_reply_error(c, 400, p.error.empty() ? "Bad Request" : p.error.c_str(), false);
            return false;
        }
    }
    return true;
}

void display_draw(struct mg_connection* c, struct mg_http_message* hm) {
    cJSON* root = http_api_body_json(hm);
    // A body that is not an object gets the same reply as one without a name, the first thing
    // parse_draw would look for.
    if(!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        http_reply_error(c, 400, "Missing application_name", false);
        return;
    }
    DrawRequest request;
    const bool parsed = parse_draw(c, root, request);
    // Deleted on both outcomes. After a failed parse the reply has been sent, so the function just
    // returns.
    cJSON_Delete(root);
    if(!parsed) return;
    // Filled in and hooked to the connection before the draw is handed over. The canvas thread may
    // answer at once, and the wake-up callback then needs the context in place.
    auto* ctx = new CanvasDrawCtx();
    ctx->conn_id = c->id;
    ctx->blink_led = request.led.has_value();
    if(ctx->blink_led) ctx->led_color = *request.led;
    ConnectionContext* cc = http_connection_context(c);
    cc->on_wakeup = canvas_draw_wakeup_callback;
    cc->on_close = canvas_draw_close_callback;
    cc->context = ctx;
    // The service copies the elements; ours go when the request does
    canvas_show_elements_async(canvas(), request.app_name.c_str(), request.priority, request.elements,
                               canvas_draw_done_callback, ctx);
}

void display_delete(struct mg_connection* c, struct mg_http_message* hm) {
    std::string app_name;
    bool has_name = false;
    std::vector<std::string> ids;
    // Stays true when the body has no "element_ids", and the service is then passed a null list.
    // An empty array is different: it passes a list holding just the terminator.
    bool all = true;
    if(hm->body.len > 0) {
        cJSON* root = http_api_body_json(hm);
        bool ok = cJSON_IsObject(root);
        const cJSON* list = ok ? member(root, "element_ids") : nullptr;
        if(ok && list != nullptr) {
            ok = cJSON_IsArray(list);
            all = false;
            // Stops at the first entry that is not a string; the request is then refused below as
            // a whole, before anything is deleted.
            for(const cJSON* item = ok ? list->child : nullptr; item != nullptr && ok; item = item->next) {
                ok = cJSON_IsString(item);
                if(ok) ids.emplace_back(item->valuestring);
            }
        }
        const cJSON* name = ok ? member(root, "application_name") : nullptr;
        if(ok && name != nullptr) {
            ok = cJSON_IsString(name);
            if(ok) {
                app_name = name->valuestring;
                has_name = true;
            }
        }
        cJSON_Delete(root);
        // The tree is deleted before this test, so the early return needs no clean-up; the name
        // and the ids have been copied out by then.
        if(!ok) {
            http_api_reply_bad_request(c);
            return;
        }
    }
    // The name may come from the body or from the query, but not from both. Without one, the
    // service is passed a null name, which is distinct from the empty name.
    if(http_api_query_has(hm, "application_name")) {
        char query_name[DeleteAppNameSize];
        // Too long for its field (or cut by an encoded NUL), or named twice;
        // an empty value names the application ""
        if(has_name || (!http_api_query_var(hm, "application_name", query_name, sizeof(query_name)) &&
                        http_api_query_given(hm, "application_name"))) {
            http_api_reply_bad_request(c);
            return;
        }
        app_name = query_name;
        has_name = true;
    }
    // Holds pointers into the strings of ids, so ids must not change until the delete call has
    // returned. The null at the end marks the length for the service.
    std::vector<const char*> list;
    for(const std::string& id : ids)
        list.push_back(id.c_str());
    list.push_back(nullptr);
    // Waits for the canvas service, which never waits for this thread
    const CanvasResult result =
        canvas_delete_elements(canvas(), has_name ? app_name.c_str() : nullptr, all ? nullptr : list.data());
    if(result == CanvasResultOk) {
        http_api_reply_ok(c);
    } else {
        http_api_reply_bad_request(c);
    }
}

bool display_draw_callback(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm,
                           void* context) {
    (void)context;
    if(path[0] != '\0') return false;
    if(method == HttpMethodPost) {
        display_draw(c, hm);
    } else {
        // The route admits POST and DELETE, so whatever is not a POST is a delete.
        display_delete(c, hm);
    }
    return true;
}

BrightnessControl* brightness() {
    return http_api_record_held<BrightnessControl>(RECORD_BRIGHTNESS_CONTROL);
}

bool display_brightness_callback(const char* path, HttpMethod method, struct mg_connection* c,
                                 struct mg_http_message* hm, void* context) {
    (void)context;
    if(path[0] != '\0') return false;
    if(method == HttpMethodGet) {
        BrightnessControlState state{};
        rova_state_get(brightness_control_get_state(brightness()), &state);
        // In manual mode the level goes out as a string, for example {"value":"40"}, so that the
        // key has one type whether it holds a number or "auto".
        if(state.mode == BrightnessControlBrightnessModeManual) {
            mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"value\":\"%hhu\"}\n", state.brightness_setting);
        } else {
            mg_http_reply(c, 200, HTTP_JSON_HEADERS, "{\"value\":\"auto\"}\n");
        }
        return true;
    }
    char value[BrightnessValueSize];
    const bool has_value = http_api_query_var(hm, "value", value, sizeof(value));
    uint32_t level = 0;
    // has_value is tested first in both branches because the buffer need not hold a string when
    // the query variable could not be read.
    if(has_value && strcmp(value, "auto") == 0) {
        brightness_control_set_auto_brightness(brightness());
    } else if(has_value && http_api_parse_decimal(value, 100, &level)) {
        // The limit of 100 given to the parser keeps the cast to uint8_t from losing anything.
        brightness_control_set_manual_brightness(brightness(), uint8_t(level));
    } else {
        http_api_reply_bad_request(c);
        return true;
    }
    http_api_reply_ok(c);
    return true;
}

// The methods listed here are what the handlers rely on: each one tests for a single method and
// takes the other for granted, so adding a method means changing its handler too.
constexpr HttpHandler HandlersDisplay[] = {
    http_api_route("display/draw", HttpMethodPost | HttpMethodDelete, display_draw_callback),
    http_api_route("display/brightness", HttpMethodGet | HttpMethodPost, display_brightness_callback),
};

} // namespace

void http_api_display_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersDisplay, std::size(HandlersDisplay));
}
