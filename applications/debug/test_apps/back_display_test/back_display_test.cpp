// The back display test: a test pattern in a grey level over the whole back
// display (on the System layer, above the status bar), redrawn every 16 ms;
// the front display names both. Ok or Start picks the next pattern, Up and
// Down the grey level, Short Back ends the test.
#include "test_apps/test_app.h"

#include "gui_modules/canvas.h"
#include "gui_modules/label.h"

#include <random>

// Draws one of thirteen patterns on a canvas from a pattern index and a grey index, both kept in a
// struct that the key handler changes and the next redraw reads. The app function builds the
// canvas and label under the GUI lock, hands redraw to the shared run loop, and frees them under
// the lock once that loop returns. The random and tearing state also lives in the struct, so the
// moving patterns carry on from one redraw to the next.
#define TAG "BackDisplayTest"

extern "C" int32_t back_display_test(void* args);

namespace {

constexpr uint32_t RedrawMs = 16;
constexpr int32_t Width = 160;
constexpr int32_t Height = 80;
// Sixteen levels split the range evenly, as 15 steps of 17 make 255, and they divide both 160 and
// 80 without a remainder.
constexpr size_t GreyCount = 16;

// The index of a name is its case number in draw_pattern, so both must change together. The last
// name is drawn by the default branch.
const char* const Patterns[] = {"Fill",         "Fill inverted", "Checker",  "Gradient H", "Gradient V",
                                "Gradient HR",  "Gradient VR",   "Rand",     "Rand Gr",    "Rand Lines",
                                "Rand Squares", "Tearing V",     "Tearing H"};
constexpr size_t PatternCount = sizeof(Patterns) / sizeof(Patterns[0]);

struct BackDisplayTest {
    TestApp app;
    Canvas* canvas;
    Label* label;
    size_t pattern;
    size_t grey;
    // Grows by 5 on each redraw, whatever the pattern, and is reduced to a display position only
    // when drawn.
    int32_t tearing;
    // Default seeded, so the sequence of random values is the same at each start of the app.
    std::minstd_rand random;
};

// Grey level i: every channel 255 - 17 i, white at 0, black at 15.
Color grey(size_t index) {
    // Index 5 gives 255 - 85 = 170. Without the check, index 16 would wrap round to 239 and pass
    // for a light grey.
    rova_check(index < GreyCount);
    const uint8_t v = uint8_t(255 - 17 * index);
    return Color{v, v, v, 0xFF};
}

// 16 bands across (vertical) or down (horizontal), band i in grey level i,
// drawn where `drawn` holds for it.
template <typename Rule> void bands(Canvas* canvas, bool vertical, Rule drawn) {
    // Vertical bands are 160 / 16 = 10 pixels wide, horizontal ones 80 / 16 = 5 pixels high, so
    // the sixteen cover the display exactly.
    const int32_t span = (vertical ? Width : Height) / int32_t(GreyCount);
    for(size_t i = 0; i < GreyCount; ++i) {
        // A skipped band keeps the cleared background.
        if(!drawn(i)) continue;
        canvas_set_fill_color(canvas, grey(i));
        canvas_set_line_color(canvas, grey(i));
        if(vertical) {
            canvas_draw_rect(canvas, int32_t(i) * span, 0, span, Height, true);
        } else {
            canvas_draw_rect(canvas, 0, int32_t(i) * span, Width, span, true);
        }
    }
}

// Under the GUI lock, inside a drawing block.
void draw_pattern(BackDisplayTest* test) {
    rova_check(test->pattern < PatternCount);
    Canvas* canvas = test->canvas;
    const size_t index = test->grey;
    const Color color = grey(index);
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    auto& random = test->random;
    switch(test->pattern) {
    case 0:
        canvas_fill(canvas);
        break;
    case 1:
        // Mirrors the level: index 3 fills with level 12, which is 51 instead of 204.
        canvas_set_fill_color(canvas, grey(GreyCount - 1 - index));
        canvas_fill(canvas);
        break;
    case 2:
        // Ten by five cells of 16 pixels. A cell is filled when its column and row add up to an
        // even number, so the one at the top left is filled and its neighbours are not.
        for(int32_t y = 0; y < Height; y += 16)
            for(int32_t x = 0; x < Width; x += 16)
                if((x / 16 + y / 16) % 2 == 0) canvas_draw_rect(canvas, x, y, 16, 16, true);
        break;
    case 3:
    case 4:
        // With grey index 4, bands 4 to 15 are drawn and the lighter bands 0 to 3 are left out.
        bands(canvas, test->pattern == 3, [index](size_t i) { return i >= index; });
        break;
    case 5:
    case 6:
        // Cuts from the other end: with grey index 4, 15 - i > 4 holds for bands 0 to 10.
        bands(canvas, test->pattern == 5, [index](size_t i) { return GreyCount - 1 - i > index; });
        break;
    case 7:
        // 160 * 80 / 10 makes 1280 dots. Positions can repeat, so at most a tenth of the pixels is
        // covered.
        for(int32_t n = 0; n < Width * Height / 10; ++n)
            canvas_draw_pixel(canvas, int32_t(random() % Width), int32_t(random() % Height), color);
        break;
    case 8:
        for(int32_t n = 0; n < Width * Height / 10; ++n) {
            // The chosen level is the upper limit: level 5 gives values from 0 to 169. Black has a
            // red of 0, which would be a division by zero, so there the whole byte range is used.
            const uint8_t v = color.r ? uint8_t(random() % color.r) : uint8_t(random());
            canvas_draw_pixel(canvas, int32_t(random() % Width), int32_t(random() % Height), Color{v, v, v, 0xFF});
        }
        break;
    case 9:
        for(int n = 0; n < 30; ++n)
            canvas_draw_line(canvas, int32_t(random() % Width), int32_t(random() % Height), int32_t(random() % Width),
                             int32_t(random() % Height));
        break;
    case 10:
        for(int n = 0; n < 10; ++n) {
            const int32_t side = int32_t(random() % 20);
            canvas_draw_rect(canvas, int32_t(random() % Width), int32_t(random() % Height), side, side, true);
        }
        break;
    case 11:
        // The bar moves 5 pixels a redraw and is 10 wide, so it overlaps its last position by half
        // and starts again after 32 redraws.
        canvas_draw_rect(canvas, test->tearing % Width, 0, 10, Height, true);
        break;
    default:
        canvas_draw_rect(canvas, 0, test->tearing % Height, Width, 10, true);
        break;
    }
}

// The lock is held over the drawing block and the label update, so the picture and the names
// change together.
void redraw(void* context) {
    auto* test = static_cast<BackDisplayTest*>(context);
    gui_lock(test->app.gui);
    canvas_draw_begin(test->canvas);
    canvas_clear(test->canvas);
    canvas_set_line_width(test->canvas, 1);
    draw_pattern(test);
    canvas_draw_end(test->canvas);
    // Level 0 shows 100%, level 3 shows 80% and level 15 shows 0%. The subtraction is unsigned and
    // relies on the check in draw_pattern that grey is below 16.
    label_set_text_fmt(test->label, "Color: %.0f%%\nPattern: %s", double(float(15 - test->grey) * 6.6666665f),
                       Patterns[test->pattern]);
    gui_unlock(test->app.gui);
    test->tearing += 5;
}

bool filter(const InputEvent* event, void*) {
    return test_app_is_pattern_key(event);
}

void handle(const InputEvent* event, void* context) {
    auto* test = static_cast<BackDisplayTest*>(context);
    // Whatever passes the filter and is not a step ends the test, so a key added to the filter
    // needs its own branch here.
    if(!test_app_step_pattern(event, &test->pattern, PatternCount, &test->grey, GreyCount)) test_app_stop(&test->app);
}

} // namespace

int32_t back_display_test(void*) {
    // Zeroed, so the test begins with the first pattern in white.
    auto* test = new BackDisplayTest{};
    test_app_init(&test->app, TAG, filter, handle, test);
    gui_lock(test->app.gui);
    test->canvas = canvas_alloc(
        gui_layer_get_root_widget(gui_get_layer(test->app.gui, GuiLayerIdSystem), GuiDisplayIdBack), Width, Height);
    test->label =
        label_alloc(gui_layer_get_root_widget(gui_get_layer(test->app.gui, GuiLayerIdMain), GuiDisplayIdFront));
    label_set_font(test->label, TEST_APP_FRONT_FONT);
    // The longest pattern's line is wider than the display: it scrolls.
    widget_set_width(label_get_base(test->label), LV_PCT(100));
    label_set_long_content_mode(test->label, LabelLongContentModeScroll);
    gui_unlock(test->app.gui);
    test_app_run_redrawing(&test->app, redraw, test, RedrawMs);
    gui_lock(test->app.gui);
    canvas_free(test->canvas);
    label_free(test->label);
    gui_unlock(test->app.gui);
    test_app_deinit(&test->app);
    delete test;
    return 0;
}
