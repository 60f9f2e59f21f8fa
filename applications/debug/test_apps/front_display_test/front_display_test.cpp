// The front display test: a test pattern in a test colour over the whole
// LED matrix, redrawn every 16 ms; the back display names both. Ok or Start
// picks the next pattern, Up and Down the colour, a Long Start puts the
// panel to sleep and wakes it again, Short Back ends the test.
#include "test_apps/test_app.h"

#include "front_display/front_display.h"
#include "gui_modules/canvas.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/label.h"
#include "pixels/color.h"

#include <random>

// Draws a pattern and colour, chosen by two indexes in a shared struct, on a canvas over the front
// display, while labels in a column on the back display name them. The handler changes the indexes
// or the sleep state, and the next redraw picks up the indexes. The app function opens the front
// display record for the sleep calls and wakes a sleeping panel before it closes that record.
// Widgets are created, drawn and freed under the GUI lock.
#define TAG "FrontDisplayTest"

extern "C" int32_t front_display_test_app(void* args);

namespace {

constexpr uint32_t RedrawMs = 16;
constexpr int32_t Width = 72;
constexpr int32_t Height = 16;

struct TestColor {
    const char* name;
    // Red in the high byte, then green, then blue: yellow is 0xFFFF00.
    uint32_t rgb;
};

const TestColor Colors[] = {{"Red", 0xFF0000},  {"Green", 0x00FF00},  {"Blue", 0x0000FF},  {"Yellow", 0xFFFF00},
                            {"Cyan", 0x00FFFF}, {"Purple", 0xFF00FF}, {"White", 0xFFFFFF}, {"Black", 0x000000}};
constexpr size_t ColorCount = sizeof(Colors) / sizeof(Colors[0]);

// The index of a name is its case number in draw_pattern, so both must keep the same order. The
// last one, 13, is drawn by the default branch.
const char* const Patterns[] = {"Chess",
                                "Horizontal Lines",
                                "Vertical Lines",
                                "Full Fill",
                                "Rectangulars",
                                "Cross",
                                "Frame",
                                "Gradient",
                                "Gradient Low Brightness",
                                "Animated Rectangulars Fill",
                                "Animated Rectangulars Half Fill",
                                "Animated Fill 10% Noise",
                                "Animated Fill 25% Noise",
                                "Animated Fill 50% Noise"};
constexpr size_t PatternCount = sizeof(Patterns) / sizeof(Patterns[0]);

struct FrontDisplayTest {
    TestApp app;
    FrontDisplaySrv* front_display;
    Canvas* canvas;
    FlexLayout* column;
    Label* help;
    Label* pattern_label;
    Label* color_label;
    size_t pattern;
    size_t color;
    // Counts redraws and sets the width of the growing rectangles.
    uint32_t frame;
    // The state last asked of the panel, kept here so that the next Long Start can flip it and the
    // exit can undo it.
    bool asleep;
    std::minstd_rand random;
};

Color rgb(uint32_t value) {
    return color_hex_to_rgb(value);
}

// Dims by a / 255: a channel of 255 with a = 127 becomes 127. The values are given blue first, so
// swapping them would change the hue.
Color scaled(Color color, uint32_t a) {
    return Color{uint8_t(color.b * a / 255), uint8_t(color.g * a / 255), uint8_t(color.r * a / 255), 0xFF};
}

// Each pixel is lit with a chance of one in `one_in`, which must not be 0. With 10, about 115 of
// the 1152 pixels light up, a new set on each redraw.
void fill_noise(FrontDisplayTest* test, Color color, uint32_t one_in) {
    for(int32_t y = 0; y < Height; ++y)
        for(int32_t x = 0; x < Width; ++x)
            if(test->random() % one_in == 0) canvas_draw_pixel(test->canvas, x, y, color);
}

// Under the GUI lock, inside a drawing block.
void draw_pattern(FrontDisplayTest* test) {
    // Both indexes are used on tables below and in redraw, so they are checked before the first
    // use.
    rova_check(test->pattern < PatternCount && test->color < ColorCount);
    Canvas* canvas = test->canvas;
    const Color color = rgb(Colors[test->color].rgb);
    // Fill and line colours are both set because some patterns fill shapes and others draw lines.
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    const int32_t w = Width;
    const int32_t h = Height;
    switch(test->pattern) {
    case 0:
        // Cells of 4 pixels, 18 across and 4 down, filled where column and row add up to an even
        // number.
        for(int32_t y = 0; y < h; y += 4)
            for(int32_t x = 0; x < w; x += 4)
                if((x / 4 + y / 4) % 2 == 0) canvas_draw_rect(canvas, x, y, 4, 4, true);
        break;
    case 1:
        // Every second row from 0 to 14, so eight of the sixteen are lit.
        for(int32_t y = 0; y < h; y += 2)
            canvas_draw_line(canvas, 0, y, w - 1, y);
        break;
    case 2:
        for(int32_t x = 0; x < w; x += 2)
            canvas_draw_line(canvas, x, 0, x, h - 1);
        break;
    case 3:
        canvas_fill(canvas);
        break;
    case 4:
        // The width of 72 gives bars of 12 pixels, a step of 24, and so three bars at 0, 24 and 48
        // with equal gaps.
        for(int32_t x = 0; x < w; x += 2 * (w / 6))
            canvas_draw_rect(canvas, x, 0, w / 6, h, true);
        break;
    case 5:
        // End points are pixel positions, so the far corner is w - 1, h - 1.
        canvas_draw_line(canvas, 0, 0, w - 1, h - 1);
        canvas_draw_line(canvas, 0, h - 1, w - 1, 0);
        break;
    case 6:
        canvas_draw_rect(canvas, 0, 0, w, h, false);
        break;
    case 7:
        for(int32_t x = 0; x < w; ++x) {
            // Falls from 255 at the left to 4 at column 71, where 71 * 255 / 72 is 251, so the
            // last column is dim but not off.
            const uint32_t a = 255 - uint32_t(x) * 255 / uint32_t(w);
            canvas_set_line_color(canvas, scaled(color, a));
            canvas_draw_line(canvas, x, 0, x, h - 1);
        }
        break;
    case 8:
        for(int32_t x = 0; x < w; ++x) {
            // The column number is the brightness itself, so the ramp runs from 0 to 71 out of
            // 255. Only the channels present in the test colour take it, and black stays black.
            const uint8_t v = uint8_t(x);
            canvas_set_line_color(
                canvas, Color{color.b ? v : uint8_t(0), color.g ? v : uint8_t(0), color.r ? v : uint8_t(0), 0xFF});
            canvas_draw_line(canvas, x, 0, x, h - 1);
        }
        break;
    case 9:
    case 10: {
        // Width runs from 0 to 23 and starts again. At frame 30 the first pattern is 30 % 24 = 6
        // pixels wide and the second 60 % 24 = 12, as it grows by two a redraw and repeats after
        // 12.
        const uint32_t grow = test->pattern == 9 ? test->frame : 2 * test->frame;
        const int32_t width = int32_t(grow % uint32_t(w / 3));
        // At width 0 there is nothing to draw, and the cleared canvas is the start of the cycle.
        if(width > 0)
            for(int32_t x : {0, w / 3, 2 * w / 3})
                canvas_draw_rect(canvas, x, 0, width, h, true);
        break;
    }
    case 11:
        fill_noise(test, color, 10);
        break;
    case 12:
        fill_noise(test, color, 4);
        break;
    // One pixel in two, the 50% noise.
    default:
        fill_noise(test, color, 2);
        break;
    }
}

void redraw(void* context) {
    auto* test = static_cast<FrontDisplayTest*>(context);
    gui_lock(test->app.gui);
    canvas_draw_begin(test->canvas);
    canvas_clear(test->canvas);
    draw_pattern(test);
    canvas_draw_end(test->canvas);
    label_set_text_fmt(test->pattern_label, "Pattern: %s", Patterns[test->pattern]);
    label_set_text_fmt(test->color_label, "Color: %s", Colors[test->color].name);
    gui_unlock(test->app.gui);
    // Advanced after the drawing, so the first redraw uses frame 0.
    test->frame++;
}

bool filter(const InputEvent* event, void*) {
    return test_app_is_pattern_key(event) || (event->type == InputTypeLong && event->key == InputKeyStart);
}

void handle(const InputEvent* event, void* context) {
    auto* test = static_cast<FrontDisplayTest*>(context);
    // Only the type is tested, so a further Long key let through by the filter would also switch
    // the sleep mode. The return keeps the event away from the stepping below, which could end the
    // test.
    if(event->type == InputTypeLong) {
        test->asleep = !test->asleep;
        front_display_sleep_mode(test->front_display, test->asleep);
        return;
    }
    if(!test_app_step_pattern(event, &test->pattern, PatternCount, &test->color, ColorCount)) test_app_stop(&test->app);
}

} // namespace

int32_t front_display_test_app(void*) {
    auto* test = new FrontDisplayTest{};
    test_app_init(&test->app, TAG, filter, handle, test);
    test->front_display = static_cast<FrontDisplaySrv*>(rova_record_open(RECORD_FRONT_DISPLAY));
    gui_lock(test->app.gui);
    GuiLayer* main = gui_get_layer(test->app.gui, GuiLayerIdMain);
    test->canvas = canvas_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront), Width, Height);
    test->column = flex_layout_alloc(gui_layer_get_root_widget(main, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(test->column);
    test->help = label_alloc(column);
    label_set_text(test->help, "Start/Ok - change pattern\nEncoder - change color");
    test->pattern_label = label_alloc(column);
    test->color_label = label_alloc(column);
    for(Label* label : {test->help, test->pattern_label, test->color_label})
        widget_set_size_content(label_get_base(label));
    gui_unlock(test->app.gui);
    test_app_run_redrawing(&test->app, redraw, test, RedrawMs);
    // Without this, leaving during sleep would keep the panel dark for whatever comes next. It
    // needs the record, so it comes before the close.
    if(test->asleep) front_display_sleep_mode(test->front_display, false);
    gui_lock(test->app.gui);
    canvas_free(test->canvas);
    // The three labels were created inside this column and get no free call of their own.
    flex_layout_free(test->column);
    gui_unlock(test->app.gui);
    rova_record_close(RECORD_FRONT_DISPLAY);
    test_app_deinit(&test->app);
    delete test;
    return 0;
}
