// The GUI service on its own thread: its displays and layer roots, key
// events from "input_events" to a layer callback on the "Gui" thread,
// frames handed to the display services, per-display widget styles and the
// debug overlay. Records exist once per process: one case per process.
#include "../gui_internal.h"
#include "gui/widget.h"

#include "gui/testing/display_service_stand_ins.h"
#include "font_registry/font_registry.h"
#include "lvgl_addons/lvgl_addons.h"
#include "storage/testing/storage_test_support.h"
#include "sysctl/sysctl.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

// Runs the real gui_srv on its own thread, over recorded display calls and an input pubsub owned
// by the test, and drives it from the test thread. Tests change widgets under gui_lock, release it
// so that the service can render, then wait for a recorded frame or event before they check
// anything. The overlay mode reaches the service through g_debug_mode, which start() sets before
// the thread exists. DebugOverlayTest builds on the same fixture but reads pixels straight from
// the draw buffers, holding the GUI lock.
std::atomic<int> g_debug_mode{0};

} // namespace

// Replaces the weak default at link time. It stands outside the unnamed namespace because it needs
// external linkage for that.
int sysctl_get_ui_debug_mode(void) {
    return g_debug_mode;
}

namespace {

using display_stand_ins::frames;

struct Seen {
    std::atomic<int> count{0};
    std::atomic<bool> on_gui_thread{false};
    InputEvent last{};
};

bool record_event(const InputEvent* event, void* context) {
    auto* seen = static_cast<Seen*>(context);
    seen->last = *event;
    // Looks up the name of the thread the callback runs on, which shows that the event left the
    // publishing thread.
    seen->on_gui_thread = std::string(rova_thread_get_name(rova_thread_get_current_id())) == "Gui";
    // Raised last: the test reads the plain field `last` once count is 40, and the atomic
    // increment makes the writes before it visible to that thread.
    seen->count++;
    return true;
}

// Filled while a widget is being created, on the creating thread. Nothing clears it, which one
// case per process allows.
std::vector<std::string> g_styles;
void style_front(Widget*) {
    g_styles.push_back("front");
}
void style_back(Widget*) {
    g_styles.push_back("back");
}
// The two style functions stand in display order, front then back; the null first slot means this
// class has no input handler.
const WidgetClassData styled_data = {nullptr, {style_front, style_back}, nullptr};
const lv_obj_class_t styled_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, (void*)&styled_data, "styled", 0, 0, 0, 0, sizeof(Widget), 0};

class GuiServiceTest : public ::testing::Test {
  protected:
    void start(int debug_mode = 0) {
        // Set before the thread starts, so the service cannot read an older mode.
        g_debug_mode = debug_mode;
        storage = std::make_unique<storage_test::StorageService>();
        font_registry_startup();
        // Static because the records keep these addresses after start() returns. An int is enough,
        // as the recorded draw calls ignore their service argument.
        static int front_placeholder, back_placeholder;
        rova_record_create("front_display", &front_placeholder);
        rova_record_create("back_display", &back_placeholder);
        input_events = rova_pubsub_alloc();
        rova_record_create(RECORD_INPUT_EVENTS, input_events);
        thread = rova_thread_alloc_ex("Gui", 8192, gui_srv, nullptr);
        rova_thread_start(thread);
        gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    }
    Widget* root(GuiLayerId layer, GuiDisplayId display) {
        return gui_layer_get_root_widget(gui_get_layer(gui, layer), display);
    }

    // Declared before storage, so it is destroyed after the storage service that is created in
    // start().
    storage_test::FakePower power;
    std::unique_ptr<storage_test::StorageService> storage;
    RovaPubSub* input_events = nullptr;
    RovaThread* thread = nullptr;
    Gui* gui = nullptr;
};

TEST_F(GuiServiceTest, DisplaysAndLayerRootsAsCreated) {
    start();
    gui_lock(gui);
    for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
        for(uint8_t l = 0; l < GuiLayerIdMax; l++) {
            lv_obj_t* obj = &root(GuiLayerId(l), GuiDisplayId(d))->base;
            EXPECT_FALSE(lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLLABLE)) << int(l) << "/" << int(d);
        }
    }
    lv_obj_t* back_main = &root(GuiLayerIdMain, GuiDisplayIdBack)->base;
    // LVGL computes sizes lazily; without this the width and height below could be those from
    // before the layout.
    lv_obj_update_layout(back_main);
    // The Main root is 12 pixels narrower than the 160 pixel panel and takes its full height.
    EXPECT_EQ(lv_obj_get_width(back_main), 148);
    EXPECT_EQ(lv_obj_get_height(back_main), 80);
    EXPECT_NE(lv_obj_get_parent(back_main), nullptr);
    lv_obj_t* front_main = &root(GuiLayerIdMain, GuiDisplayIdFront)->base;
    // An LVGL object without a parent is a screen: on the front the Main root is the screen
    // itself, while on the back it sits inside another object.
    EXPECT_EQ(lv_obj_get_parent(front_main), nullptr);
    EXPECT_EQ(lv_display_get_color_format(lv_obj_get_display(front_main)), LV_COLOR_FORMAT_RGB888);
    EXPECT_EQ(lv_display_get_color_format(lv_obj_get_display(back_main)), LV_COLOR_FORMAT_L8);
    gui_unlock(gui);
}

TEST_F(GuiServiceTest, PublishedKeyReachesTheLayerCallbackOnTheGuiThread) {
    start();
    Seen seen;
    gui_lock(gui);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), record_event, &seen);
    gui_unlock(gui);

    // A burst larger than the queue: the publisher waits for room, nothing
    // is lost.
    for(uint32_t n = 1; n <= 40; n++) {
        const InputEvent event{InputKeyStart, InputTypeShort, 0, n};
        rova_pubsub_publish(input_events, &event);
    }
    ASSERT_TRUE(wait_for([&] { return seen.count == 40; }));
    EXPECT_TRUE(seen.on_gui_thread);
    EXPECT_EQ(seen.last.key, InputKeyStart);
    // The numbers run from 1 to 40, so 40 in the last event shows that the final one published was
    // also the final one delivered.
    EXPECT_EQ(seen.last.sequence_number, 40u);
}

TEST_F(GuiServiceTest, FramesGoFromTheDrawBuffersToTheDisplayServices) {
    start();
    // Start-up may already have handed over frames, so the wait below compares with these counts
    // instead of with zero.
    const int front_before = frames().front_count;
    const int back_before = frames().back_count;
    gui_lock(gui);
    Widget* front = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdFront));
    widget_set_size(front, 10, 4);
    widget_set_background_color(front, Color{.b = 0, .g = 0, .r = 0xFF, .a = 0xFF});
    Widget* back = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdBack));
    widget_set_size(back, 10, 4);
    widget_set_background_color(back, Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF});
    gui_unlock(gui);

    // A higher count could still belong to a frame drawn before the widgets existed, so a coloured
    // pixel is required too. The size tests come before the indexing because the vectors are empty
    // until the first frame.
    ASSERT_TRUE(wait_for([&] {
        std::lock_guard lock(frames().mutex);
        return frames().front_count > front_before && frames().back_count > back_before &&
               frames().front.size() == 3456 && frames().front[2] == 0xFF && frames().back.size() == 12800 &&
               frames().back[0] == 0xFF;
    }));
    std::lock_guard lock(frames().mutex);
    // Equal addresses show that the services receive the GUI's draw buffer itself, not a copy of
    // it.
    EXPECT_EQ(frames().front_pointer, gui_display_get_frame_buffer(gui, GuiDisplayIdFront));
    EXPECT_EQ(frames().back_pointer, gui_display_get_frame_buffer(gui, GuiDisplayIdBack));
    // Red in LVGL's byte order (blue, green, red), inside the widget only.
    EXPECT_EQ(frames().front[0], 0x00);
    // The widget is 10 pixels wide, so pixel 10 is the first one outside; its red byte is at 10 *
    // 3 + 2 = 32. On the back, with one byte per pixel, 9 is the last inside and 10 the first
    // outside.
    EXPECT_EQ(frames().front[10 * 3 + 2], 0x00);
    EXPECT_EQ(frames().back[9], 0xFF);
    EXPECT_EQ(frames().back[10], 0x00);
}

// A refresh that draws several areas of a panel hands the panel one frame,
// once every area is in it.
TEST_F(GuiServiceTest, ARefreshOfSeveralAreasHandsThePanelOneFrame) {
    start();
    // Start-up frames must have settled first, or a late one would be counted with the refresh
    // under test.
    const int before = display_stand_ins::front_frames_at_rest();
    ASSERT_GE(before, 0);
    gui_lock(gui);
    // Far apart: two areas, not one.
    for(int32_t x : {0, 60}) {
        Widget* box = widget_alloc(root(GuiLayerIdMain, GuiDisplayIdFront));
        widget_set_size(box, 4, 4);
        widget_set_pos(box, x, 0);
        widget_set_background_color(box, Color{.b = 0, .g = 0, .r = 0xFF, .a = 0xFF});
    }
    // Both boxes were made within one locked stretch, so the service finds them together in its
    // next refresh instead of drawing one frame for each.
    gui_unlock(gui);
    EXPECT_EQ(display_stand_ins::front_frames_at_rest(), before + 1);
    std::lock_guard lock(frames().mutex);
    EXPECT_EQ(frames().front[2], 0xFF);
    // The second box starts at pixel 60, whose red byte is at 60 * 3 + 2 = 182; with front[2] from
    // the first box this shows that the single frame holds both areas.
    EXPECT_EQ(frames().front[60 * 3 + 2], 0xFF);
}

TEST_F(GuiServiceTest, WidgetsGetTheStyleOfTheDisplayTheyAreMadeOn) {
    start();
    gui_lock(gui);
    for(GuiDisplayId display : {GuiDisplayIdBack, GuiDisplayIdFront}) {
        lv_obj_t* obj = lv_obj_class_create_obj(&styled_class, &root(GuiLayerIdTop, display)->base);
        lv_obj_class_init_obj(obj);
    }
    // Plain objects are not widgets: no style call.
    lv_obj_create(&root(GuiLayerIdTop, GuiDisplayIdBack)->base);
    // The order is that of creation, back first; the plain object made last has added no entry.
    EXPECT_EQ(g_styles, (std::vector<std::string>{"back", "front"}));
    gui_unlock(gui);
}

// A white 6 x 6 widget on the System, Top and Main layers of both displays,
// then which of them carry the debug outline once they are on screen.
class DebugOverlayTest : public GuiServiceTest {
  protected:
    static constexpr GuiLayerId layers[] = {GuiLayerIdSystem, GuiLayerIdTop, GuiLayerIdMain};
    // The roots of the layers overlap, so each layer gets its own column: a 15 pixel step leaves 9
    // pixels between widgets 6 wide, and no widget covers another.
    static int32_t x_of(GuiLayerId layer) {
        return 10 + 15 * layer;
    }

    void expect_outlined(int mode, std::initializer_list<GuiLayerId> outlined) {
        start(mode);
        gui_lock(gui);
        for(GuiLayerId layer : layers) {
            for(GuiDisplayId display : {GuiDisplayIdFront, GuiDisplayIdBack}) {
                Widget* widget = widget_alloc(root(layer, display));
                widget_set_size(widget, 6, 6);
                widget_set_pos(widget, x_of(layer), 4);
                widget_set_background_color(widget, Color{.b = 0xFF, .g = 0xFF, .r = 0xFF, .a = 0xFF});
            }
        }
        gui_unlock(gui);

        // On screen once every widget's inside is white on both displays.
        ASSERT_TRUE(wait_for([&] {
            // The service draws into the buffers that front_pixel and back_pixel read, so the lock
            // keeps it out. Releasing it before returning lets the service render between two
            // polls.
            gui_lock(gui);
            bool shown = true;
            for(GuiLayerId layer : layers) {
                // The widget covers 6 x 6 pixels from (x, 4), so (x + 2, 6) lies two pixels in
                // from its left and top edges, clear of the outline.
                const int32_t x = x_of(layer) + 2;
                shown = shown && front_pixel(x, 6)[2] == 0xFF && back_pixel(x, 6) == 0xFF;
            }
            gui_unlock(gui);
            return shown;
        }));

        gui_lock(gui);
        for(GuiLayerId layer : layers) {
            const int32_t x = x_of(layer);
            const bool expected = std::find(outlined.begin(), outlined.end(), layer) != outlined.end();
            // Half-opaque 0x500000 on the front, 0x808080 on the back.
            const uint8_t* front = front_pixel(x, 4);
            if(expected) {
                // Half of 0x50 over white is (80 + 255) / 2 = 167.5, near 0xA8; green and blue are
                // (0 + 255) / 2, near 0x80. On the back, (128 + 255) / 2 = 191.5 is near 0xBF. The
                // tolerance of 3 takes up the rounding of the blend.
                EXPECT_NEAR(front[2], 0xA8, 3) << int(layer);
                EXPECT_NEAR(front[1], 0x80, 3) << int(layer);
                EXPECT_NEAR(front[0], 0x80, 3) << int(layer);
                EXPECT_NEAR(back_pixel(x, 4), 0xBF, 3) << int(layer);
            } else {
                // The AND is 0xFF only when all three bytes are, so a tint in a single channel
                // fails too.
                EXPECT_EQ(front[0] & front[1] & front[2], 0xFF) << int(layer);
                EXPECT_EQ(back_pixel(x, 4), 0xFF) << int(layer);
            }
            // The outline is a border: the inside stays as drawn.
            EXPECT_EQ(back_pixel(x + 2, 6), 0xFF) << int(layer);
        }
        gui_unlock(gui);
    }
    const uint8_t* front_pixel(int32_t x, int32_t y) {
        // Rows follow each other without padding, three bytes a pixel: (10, 4) starts at (4 * 72 +
        // 10) * 3 = 894. The pointer is to the blue byte; red is at index 2.
        return &gui_display_get_frame_buffer(gui, GuiDisplayIdFront)[(y * 72 + x) * 3];
    }
    uint8_t back_pixel(int32_t x, int32_t y) {
        return gui_display_get_frame_buffer(gui, GuiDisplayIdBack)[y * 160 + x];
    }
};

// The Bottom layer lies under the opaque screen, so nothing of it shows.
TEST_F(DebugOverlayTest, ModeTwoOutlinesEveryLayer) {
    expect_outlined(2, {GuiLayerIdSystem, GuiLayerIdTop, GuiLayerIdMain});
}

TEST_F(DebugOverlayTest, ModeOneOutlinesOnlyTheMainLayer) {
    // System and Top hold the same white widgets, so they must come out untouched.
    expect_outlined(1, {GuiLayerIdMain});
}

TEST_F(DebugOverlayTest, OtherModesOutlineNothing) {
    // With an empty list every layer takes the exact white comparison, which allows no tolerance.
    expect_outlined(3, {});
}

} // namespace
