// Test fixtures for the LVGL stand-in: a manual tick, displays over small
// buffers, and a builder of LVGL binary font files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lvgl/lvgl.h"
#include "lvgl/testing/lvgl_font_builder.h"

namespace lvgl_test {

inline uint32_t g_tick = 0;
inline uint32_t tick_cb() {
    return g_tick;
}

// LVGL initialised with a manual clock; everything torn down after.
class LvglTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_tick = 1000;
        lv_init();
        lv_tick_set_cb(tick_cb);
    }
    void TearDown() override {
        lv_deinit();
        lv_tick_set_cb(nullptr);
    }
    // Advances the clock in steps and runs the timers at each.
    static void run_for(uint32_t ms, uint32_t step = 5) {
        for(uint32_t t = 0; t < ms; t += step) {
            g_tick += step;
            lv_timer_handler();
        }
    }
};

// A display of w x h in the format, with its whole-screen buffer and a
// flush callback that records the areas.
struct TestDisplay {
    lv_display_t* disp = nullptr;
    std::vector<uint8_t> buf;
    std::vector<lv_area_t> flushed;
    int refr_ready = 0;

    TestDisplay(int32_t w, int32_t h, lv_color_format_t cf) {
        disp = lv_display_create(w, h);
        lv_display_set_color_format(disp, cf);
        buf.assign((size_t)w * h * lv_color_format_get_size(cf), 0xAA);
        lv_display_set_user_data(disp, this);
        lv_display_set_flush_cb(disp, [](lv_display_t* d, const lv_area_t* area, uint8_t*) {
            static_cast<TestDisplay*>(lv_display_get_user_data(d))->flushed.push_back(*area);
            lv_display_flush_ready(d);
        });
        lv_display_set_buffers(disp, buf.data(), nullptr, (uint32_t)buf.size(), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_add_event_cb(
            disp, [](lv_event_t* e) { static_cast<TestDisplay*>(lv_event_get_user_data(e))->refr_ready++; },
            LV_EVENT_REFR_READY, this);
        lv_display_set_default(disp);
    }
    lv_obj_t* screen() const {
        return lv_display_get_screen_active(disp);
    }
    // Pixel as 0xRRGGBB (RGB888) or luminance (L8).
    uint32_t px(int32_t x, int32_t y) const {
        int32_t w = lv_display_get_horizontal_resolution(disp);
        if(lv_display_get_color_format(disp) == LV_COLOR_FORMAT_L8) return buf[(size_t)y * w + x];
        const uint8_t* p = &buf[((size_t)y * w + x) * 3];
        return ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    }
};

// A font built by FontBuilder, loaded from memory.
struct TestFont {
    std::vector<uint8_t> data;
    lv_font_t* font = nullptr;
    explicit TestFont(FontBuilder b = FontBuilder::ascii()) {
        data = b.build();
        font = lv_binfont_create_from_buffer(data.data(), (uint32_t)data.size());
    }
    ~TestFont() {
        lv_binfont_destroy(font);
    }
    TestFont(const TestFont&) = delete;
    TestFont& operator=(const TestFont&) = delete;
};

} // namespace lvgl_test
