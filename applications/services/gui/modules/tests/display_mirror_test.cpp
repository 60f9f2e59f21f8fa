// DisplayMirror: the front frame shown doubled on the back display, straight
// from the front draw buffer, redrawn at most every 33 ms after a front
// frame. The kernel runs on a manual clock in this binary.
#include "gui_modules/display_mirror.h"
#include "gui/testing/gui_record_stand_in.h"
#include "gui_modules/testing/module_test_support.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

namespace {

class DisplayMirrorTest : public module_test::ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        gui_test::publish_gui_displays(front->disp, front->buf.data(), back->disp, back->buf.data());
        lv_refr_now(nullptr);
    }
    void TearDown() override {
        // Mirrors watch the front display: they go first.
        back.reset();
        ModuleTest::TearDown();
        rova_record_destroy(RECORD_GUI);
    }
    static lv_obj_t* image(DisplayMirror* mirror) {
        return lv_obj_get_child(&display_mirror_get_base(mirror)->base, 0);
    }
    // Whether the back display redraws anything now.
    bool back_redraws() {
        back->flushed.clear();
        lv_refr_now(back->disp);
        return !back->flushed.empty();
    }
    // The kernel's clock and LVGL's together, as on the device.
    static void advance(uint32_t ms) {
        vPortHostAdvanceClock(ms);
        lvgl_test::g_tick += ms;
    }
    // Whether LVGL's due timers, then a refresh, redraw the back display.
    bool timers_redraw_back() {
        back->flushed.clear();
        lv_timer_handler();
        lv_refr_now(back->disp);
        return !back->flushed.empty();
    }
    void front_frame_done() {
        lv_display_send_event(front->disp, LV_EVENT_REFR_READY, nullptr);
    }
};

TEST_F(DisplayMirrorTest, ShowsTheFrontBufferDoubledInTheMiddle) {
    DisplayMirror* mirror = display_mirror_alloc(root(*back));
    lv_obj_update_layout(back->screen());
    lv_obj_t* obj = &display_mirror_get_base(mirror)->base;
    EXPECT_STREQ(lv_obj_get_class(obj)->name, "widget-display-mirror");
    EXPECT_EQ(lv_obj_get_width(obj), 160);
    EXPECT_EQ(lv_obj_get_height(obj), 80);
    lv_area_t area;
    lv_obj_get_coords(image(mirror), &area);
    EXPECT_EQ(area.x1, 8);
    EXPECT_EQ(area.y1, 24);
    EXPECT_EQ(lv_area_get_width(&area), 144);
    EXPECT_EQ(lv_area_get_height(&area), 32);
    EXPECT_EQ(lv_image_get_inner_align(image(mirror)), LV_IMAGE_ALIGN_STRETCH);

    const auto* dsc = static_cast<const lv_image_dsc_t*>(lv_image_get_src(image(mirror)));
    ASSERT_NE(dsc, nullptr);
    EXPECT_EQ(dsc->header.cf, LV_COLOR_FORMAT_RGB888);
    EXPECT_EQ(dsc->header.w, 72u);
    EXPECT_EQ(dsc->header.h, 16u);
    EXPECT_EQ(dsc->header.stride, 216u);
    EXPECT_EQ(dsc->data_size, 3456u);
    EXPECT_EQ(dsc->data, front->buf.data()) << "the front buffer itself, not a copy";

    // A white front pixel at (1, 0) becomes a sharp 2 x 2 block.
    std::fill(front->buf.begin(), front->buf.end(), 0);
    std::fill_n(front->buf.begin() + 3, 3, 0xFF);
    front_frame_done();
    lv_refr_now(back->disp);
    EXPECT_EQ(back->px(10, 24), 0xFFu);
    EXPECT_EQ(back->px(11, 25), 0xFFu);
    EXPECT_EQ(back->px(9, 24), 0u);
    EXPECT_EQ(back->px(12, 24), 0u);
    EXPECT_EQ(back->px(10, 26), 0u);
}

TEST_F(DisplayMirrorTest, RedrawsAtMostEvery33Milliseconds) {
    display_mirror_alloc(root(*back));
    lv_refr_now(back->disp);
    EXPECT_FALSE(back_redraws());

    front_frame_done();
    EXPECT_TRUE(back_redraws()) << "the first front frame shows at once";
    vPortHostAdvanceClock(32);
    front_frame_done();
    EXPECT_FALSE(back_redraws());
    vPortHostAdvanceClock(1);
    EXPECT_FALSE(back_redraws()) << "only a front frame brings a redraw";
    front_frame_done();
    EXPECT_TRUE(back_redraws());
    front_frame_done();
    EXPECT_FALSE(back_redraws());
}

// The front display refreshes only when it changes: its last frame may be
// the one the throttle held back, and no later event would bring it.
TEST_F(DisplayMirrorTest, AFrameHeldBackIsShownWhenThe33MillisecondsAreUp) {
    display_mirror_alloc(root(*back));
    lv_refr_now(back->disp);
    front_frame_done();
    EXPECT_TRUE(back_redraws());
    advance(10);
    front_frame_done();
    advance(5);
    front_frame_done();
    EXPECT_FALSE(back_redraws());
    advance(17);
    EXPECT_FALSE(timers_redraw_back()) << "not before the 33 ms";
    advance(1);
    EXPECT_TRUE(timers_redraw_back());
    advance(100);
    EXPECT_FALSE(timers_redraw_back()) << "the held frame shows once";
    front_frame_done();
    EXPECT_TRUE(back_redraws()) << "a frame after the 33 ms shows at once";
}

TEST_F(DisplayMirrorTest, FreeStopsWatchingTheFrontDisplay) {
    DisplayMirror* mirror = display_mirror_alloc(root(*back));
    Widget* parent = root(*back);
    display_mirror_alloc(parent);
    display_mirror_free(mirror);
    widget_free(parent);
    lv_refr_now(back->disp);
    // Nothing is left to be called (a sanitizer build would catch it).
    vPortHostAdvanceClock(100);
    front_frame_done();
    EXPECT_FALSE(back_redraws());
    EXPECT_FALSE(timers_redraw_back());
}

} // namespace

extern "C" bool rova_test_main_manual_clock() {
    return true;
}
