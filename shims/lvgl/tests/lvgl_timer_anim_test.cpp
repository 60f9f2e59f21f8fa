// Timers, the tick hook and animations of the LVGL stand-in.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

class TimerAnimTest : public LvglTest {};

TEST_F(TimerAnimTest, TimersRunOnPeriodRepeatPauseAndDeleteThemselves) {
    static int runs = 0, once = 0;
    runs = once = 0;
    lv_timer_t* t = lv_timer_create([](lv_timer_t*) { runs++; }, 100, nullptr);
    lv_timer_t* single = lv_timer_create([](lv_timer_t*) { once++; }, 10, nullptr);
    lv_timer_set_repeat_count(single, 1);
    run_for(250);
    EXPECT_EQ(2, runs);
    EXPECT_EQ(1, once);
    lv_timer_pause(t);
    run_for(300);
    EXPECT_EQ(2, runs);
    lv_timer_resume(t);
    lv_timer_ready(t);
    lv_timer_handler();
    EXPECT_EQ(3, runs);

    // A timer may delete itself from its callback.
    lv_timer_t* self = lv_timer_create(
        [](lv_timer_t* me) {
            lv_timer_delete(me);
            once++;
        },
        1, nullptr);
    (void)self;
    run_for(20);
    EXPECT_EQ(2, once);
    lv_timer_delete(t);
}

TEST_F(TimerAnimTest, TheTickComesFromItsCallbackAndTheHandlerReportsTheNextDelay) {
    lv_timer_t* t = lv_timer_create([](lv_timer_t*) {}, 50, nullptr);
    EXPECT_EQ(g_tick, lv_tick_get());
    g_tick += 20;
    EXPECT_EQ(20u, lv_tick_elaps(g_tick - 20));
    uint32_t next = lv_timer_handler();
    EXPECT_LE(next, 30u);
    EXPECT_GT(next, 0u);
    lv_timer_delete(t);
}

// A still screen leaves no timer due: the handler's caller may sleep until
// something changes, and every kind of change is drawn at once.
TEST_F(TimerAnimTest, AStillScreenLeavesNoTimerAndEachChangeIsDrawnAtOnce) {
    TestDisplay display(20, 10, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* box = lv_obj_create(display.screen());
    lv_obj_set_size(box, 4, 4);
    run_for(100);
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());

    // Whether the change is drawn at the handler's next call, in one
    // refresh, with no refresh after it and no timer left (a refresh with
    // nothing to draw would still tell the display's listeners it is ready).
    const auto drawn_at_once = [&](const auto& change) {
        display.flushed.clear();
        display.refr_ready = 0;
        change();
        lv_timer_handler();
        const bool drawn = !display.flushed.empty();
        display.flushed.clear();
        run_for(100);
        EXPECT_TRUE(display.flushed.empty());
        EXPECT_EQ(1, display.refr_ready);
        EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
        return drawn;
    };
    EXPECT_TRUE(drawn_at_once([&] { lv_obj_invalidate(box); }));
    EXPECT_TRUE(drawn_at_once([&] { lv_obj_set_pos(box, 5, 2); }));
    EXPECT_TRUE(drawn_at_once([&] { lv_obj_align_to(box, display.screen(), LV_ALIGN_TOP_LEFT, 1, 1); }));
    EXPECT_TRUE(drawn_at_once([&] { lv_obj_add_flag(box, LV_OBJ_FLAG_HIDDEN); }));

    // An animation keeps its timer only while it runs.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, box);
    lv_anim_set_exec_cb(&a, [](void* obj, int32_t v) { lv_obj_set_x(static_cast<lv_obj_t*>(obj), v); });
    lv_anim_set_values(&a, 0, 10);
    lv_anim_set_duration(&a, 200);
    lv_anim_start(&a);
    EXPECT_NE(LV_NO_TIMER_READY, lv_timer_handler());
    run_for(300);
    EXPECT_EQ(LV_NO_TIMER_READY, lv_timer_handler());
}

// A widget's timer (an animation player's frame step, say) is created after
// its display, and runs before the display's refresh timer: what it changes
// is drawn in the same call, not a handler call later (which cost the GUI's
// loop a wake-up and the frame a tick's delay). The display's refresh is due
// by then, since it last ran a whole frame period before.
TEST_F(TimerAnimTest, WhatATimerChangesIsDrawnInTheSameHandlerCall) {
    TestDisplay display(20, 10, LV_COLOR_FORMAT_RGB888);
    static lv_obj_t* box;
    box = lv_obj_create(display.screen());
    lv_obj_set_size(box, 4, 4);
    run_for(100);
    lv_timer_t* step = lv_timer_create([](lv_timer_t*) { lv_obj_set_x(box, (lv_obj_get_x(box) + 1) % 10); },
                                       LV_DEF_REFR_PERIOD, nullptr);
    for(int frame = 0; frame < 5; frame++) {
        display.flushed.clear();
        g_tick += LV_DEF_REFR_PERIOD;
        const uint32_t next = lv_timer_handler();
        EXPECT_FALSE(display.flushed.empty()) << "frame " << frame;
        EXPECT_EQ(uint32_t(LV_DEF_REFR_PERIOD), next)
            << "frame " << frame << ": nothing is left due before the next step";
    }
    lv_timer_delete(step);
}

TEST_F(TimerAnimTest, AnimationsWithDelayPlaybackRepeatAndCompletion) {
    static std::vector<int32_t> values;
    static int completed = 0;
    values.clear();
    completed = 0;
    lv_anim_t a;
    lv_anim_init(&a);
    int var = 0;
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, [](void*, int32_t v) { values.push_back(v); });
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 330);
    lv_anim_set_delay(&a, 200);
    lv_anim_set_playback_duration(&a, 330);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_completed_cb(&a, [](lv_anim_t*) { completed++; });
    lv_anim_start(&a);
    EXPECT_EQ((std::vector<int32_t>{0}), values) << "the start value is applied at once";
    run_for(150);
    EXPECT_EQ(1u, values.size()) << "still in the delay";
    run_for(2000);
    // Two runs up and back: the end values are hit exactly, in order.
    std::vector<int32_t> ends;
    for(int32_t v : values) {
        if((v == 0 || v == 100) && (ends.empty() || ends.back() != v)) ends.push_back(v);
    }
    EXPECT_EQ((std::vector<int32_t>{0, 100, 0, 100, 0}), ends);
    for(size_t i = 1; i < values.size(); i++)
        EXPECT_NE(values[i], values[i - 1]) << "only changes are applied";
    EXPECT_EQ(1, completed);
    EXPECT_EQ(nullptr, lv_anim_get(&var, nullptr));
}

TEST_F(TimerAnimTest, StartingAgainReplacesAndPathsKeepTheirEnds) {
    static int32_t value = 0;
    int var = 0;
    lv_anim_exec_xcb_t exec = [](void*, int32_t v) { value = v; };
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &var);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_values(&a, 255, 0);
    lv_anim_set_duration(&a, 350);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_out);
    lv_anim_start(&a);
    lv_anim_start(&a);
    EXPECT_EQ(1u, lv_anim_count_running());
    run_for(100);
    EXPECT_LT(value, 255 - 100 * 255 / 350) << "ease-out is ahead of linear";
    run_for(300);
    EXPECT_EQ(0, value);

    for(lv_anim_path_cb_t path : {lv_anim_path_linear, lv_anim_path_ease_in, lv_anim_path_ease_in_out,
                                  lv_anim_path_overshoot, lv_anim_path_step}) {
        lv_anim_t p;
        lv_anim_init(&p);
        p.start_value = 10;
        p.end_value = 20;
        p.duration = 100;
        p.act_time = 100;
        EXPECT_EQ(20, path(&p));
    }
    EXPECT_EQ(250u, lv_anim_speed_to_time(40, 0, 10));
    EXPECT_TRUE(lv_anim_delete(&var, nullptr) == false);
}

TEST_F(TimerAnimTest, CustomBezierFollowsItsControlPointsAndMayOvershoot) {
    // The timer app's y slide (0.5, 0.0, 0.5, 2.5): beyond the end at the
    // middle, settled at the end; and (0.1, 0.3, 0.3, 1.0), ahead of linear.
    struct Case {
        int16_t x1, y1, x2, y2;
        int32_t at_half_min, at_half_max;
    };
    for(const Case& c :
        {Case{512, 0, 512, 2560, 1024, 2000}, Case{102, 307, 307, 1024, 600, 1000}, Case{0, 0, 1024, 1024, 500, 524}}) {
        lv_anim_t p;
        lv_anim_init(&p);
        lv_anim_set_bezier3_param(&p, c.x1, c.y1, c.x2, c.y2);
        p.start_value = 0;
        p.end_value = 1024;
        p.duration = 1000;
        p.act_time = 500;
        const int32_t half = lv_anim_path_custom_bezier3(&p);
        EXPECT_GT(half, c.at_half_min) << c.y2;
        EXPECT_LT(half, c.at_half_max) << c.y2;
        p.act_time = 1000;
        EXPECT_EQ(1024, lv_anim_path_custom_bezier3(&p));
        p.act_time = 0;
        EXPECT_EQ(0, lv_anim_path_custom_bezier3(&p));
    }
}

} // namespace
