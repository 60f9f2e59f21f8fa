// Scrolling and focus groups of the LVGL stand-in: bounded scrolling,
// scroll-on-focus with centre snapping, focus order and wrapping.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

// Builds flex columns of fixed-height items on a 160 x 80 display and checks their scroll offsets,
// item coordinates, scroll events and focused object. column() lays the list out before returning
// it, so a test can read coordinates at once. ScrollEvents counts the events of whatever object it
// is attached to, and must be attached before the scroll it should see. The focus test joins both
// halves: a group moves the focus, and the focus moves the scroll offset.
class ScrollFocusTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
    }
    void TearDown() override {
        display.reset();
        LvglTest::TearDown();
    }
    // A column of n items of h pixels in a box of w x box_h.
    lv_obj_t* column(int32_t w, int32_t box_h, int n, int32_t h) {
        lv_obj_t* col = lv_obj_create(display->screen());
        // Width and height are local styles, so the styles have to go before lv_obj_set_size, not
        // after it. With no padding, border or gap left, n items of h pixels make exactly n * h
        // pixels of content.
        lv_obj_remove_style_all(col);
        lv_obj_set_size(col, w, box_h);
        lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
        for(int i = 0; i < n; i++) {
            lv_obj_t* item = lv_obj_create(col);
            lv_obj_remove_style_all(item);
            lv_obj_set_size(item, LV_PCT(100), h);
            // Lets a focus change scroll the column to this item; the focus test depends on it.
            lv_obj_add_flag(item, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
        }
        lv_obj_update_layout(col);
        return col;
    }
    std::unique_ptr<TestDisplay> display;
};

// attach() registers a raw pointer to this object, so it must stay in place for as long as obj can
// send scroll events. The callback hears every event and counts just the three scroll ones.
struct ScrollEvents {
    int begin = 0, scroll = 0, end = 0;
    void attach(lv_obj_t* obj) {
        lv_obj_add_event_cb(
            obj,
            [](lv_event_t* e) {
                auto* s = static_cast<ScrollEvents*>(lv_event_get_user_data(e));
                switch(lv_event_get_code(e)) {
                case LV_EVENT_SCROLL_BEGIN:
                    s->begin++;
                    break;
                case LV_EVENT_SCROLL:
                    s->scroll++;
                    break;
                case LV_EVENT_SCROLL_END:
                    s->end++;
                    break;
                default:
                    break;
                }
            },
            LV_EVENT_ALL, this);
    }
};

TEST_F(ScrollFocusTest, BoundedScrollStopsAtTheContent) {
    lv_obj_t* col = column(100, 30, 5, 10); // 50 pixels of content in 30
    ScrollEvents ev;
    ev.attach(col);
    EXPECT_EQ(0, lv_obj_get_scroll_top(col));
    // 5 x 10 pixels of content less the 30 visible leave 20 below.
    EXPECT_EQ(20, lv_obj_get_scroll_bottom(col));
    // A negative dy moves the content up: the offset grows to 10 while the first item's y1 drops
    // to -10. Without animation the call still sends one begin, one scroll and one end.
    lv_obj_scroll_by_bounded(col, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(10, lv_obj_get_scroll_y(col));
    EXPECT_EQ(-10, lv_obj_get_child(col, 0)->coords.y1);
    EXPECT_EQ(1, ev.begin);
    EXPECT_EQ(1, ev.scroll);
    EXPECT_EQ(1, ev.end);
    // Only 10 pixels are left, so the -15 is cut to -10.
    lv_obj_scroll_by_bounded(col, 0, -15, LV_ANIM_OFF);
    EXPECT_EQ(20, lv_obj_get_scroll_y(col)) << "only as far as the content goes";
    EXPECT_EQ(0, lv_obj_get_scroll_bottom(col));
    lv_obj_scroll_by_bounded(col, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(20, lv_obj_get_scroll_y(col));
    EXPECT_EQ(2, ev.begin) << "nothing to scroll: no events";

    // The scrolled place holds through a new layout.
    lv_obj_set_style_pad_row(col, 0, 0);
    lv_obj_update_layout(col);
    EXPECT_EQ(-20, lv_obj_get_child(col, 0)->coords.y1);

    // Upwards the bound is the top of the content: 100 is cut to the 20 scrolled so far.
    lv_obj_scroll_by_bounded(col, 0, 100, LV_ANIM_OFF);
    EXPECT_EQ(0, lv_obj_get_scroll_y(col));

    lv_obj_t* fits = column(100, 30, 2, 10);
    EXPECT_EQ(0, lv_obj_get_scroll_top(fits));
    // 20 pixels of content in 30 leave room below, so the value may be negative.
    EXPECT_LE(lv_obj_get_scroll_bottom(fits), 0);
    lv_obj_scroll_by_bounded(fits, 0, -10, LV_ANIM_OFF);
    EXPECT_EQ(0, lv_obj_get_scroll_y(fits));
}

TEST_F(ScrollFocusTest, AnimatedScrollEndsAtItsTarget) {
    lv_obj_t* col = column(100, 30, 5, 10);
    ScrollEvents ev;
    ev.attach(col);
    lv_obj_scroll_to_y(col, 15, LV_ANIM_ON);
    EXPECT_EQ(1, ev.begin);
    // The begin event comes with the call, but the end event only once the animation is done; 600
    // has to cover all of it.
    run_for(600);
    EXPECT_EQ(15, lv_obj_get_scroll_y(col));
    EXPECT_EQ(1, ev.end);
}

TEST_F(ScrollFocusTest, FocusScrollsTheItemToTheCentreAtOnce) {
    // The front menu: a 16-pixel list snapping to the centre, every scroll
    // made instant by its scroll-begin handler.
    lv_obj_t* col = column(72, 16, 5, 6);
    lv_obj_set_scroll_snap_y(col, LV_SCROLL_SNAP_CENTER);
    // This has to be in place before the group is filled, because the first object added takes the
    // focus and scrolls right away.
    lv_obj_add_event_cb(
        col,
        [](lv_event_t* e) {
            lv_anim_t* a = lv_event_get_scroll_anim(e);
            // With no duration the scroll lands within the focus call, so the coordinates can be
            // checked without running the timers.
            if(a) a->duration = 0;
        },
        LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* g = lv_group_create();
    lv_group_set_wrap(g, false);
    for(uint32_t i = 0; i < 5; i++)
        lv_group_add_obj(g, lv_obj_get_child(col, (int32_t)i));
    lv_obj_t* first = lv_obj_get_child(col, 0);
    EXPECT_EQ(first, lv_group_get_focused(g));
    EXPECT_TRUE(lv_obj_has_state(first, LV_STATE_FOCUSED));
    EXPECT_EQ(5, first->coords.y1) << "centred: 8 - 6 / 2";

    lv_group_focus_next(g);
    lv_group_focus_next(g);
    lv_obj_t* third = lv_obj_get_child(col, 2);
    EXPECT_EQ(third, lv_group_get_focused(g));
    EXPECT_FALSE(lv_obj_has_state(first, LV_STATE_FOCUSED));
    // The third item lies at 2 x 6 = 12 in the content, so an offset of 7 puts it at 5.
    EXPECT_EQ(5, third->coords.y1);

    lv_group_focus_obj(lv_obj_get_child(col, 4));
    lv_group_focus_next(g);
    EXPECT_EQ(lv_obj_get_child(col, 4), lv_group_get_focused(g)) << "no wrapping";
    lv_group_set_wrap(g, true);
    lv_group_focus_next(g);
    EXPECT_EQ(first, lv_group_get_focused(g));
    lv_group_focus_prev(g);
    EXPECT_EQ(lv_obj_get_child(col, 4), lv_group_get_focused(g));

    // Deleting the focused object focuses another one.
    lv_obj_delete(lv_obj_get_child(col, 4));
    EXPECT_EQ(first, lv_group_get_focused(g));
    EXPECT_EQ(4u, lv_group_get_obj_count(g));
    lv_group_set_editing(g, true);
    EXPECT_TRUE(lv_obj_has_state(first, LV_STATE_EDITED));
    // The objects outlive their group and just lose their link to it.
    lv_group_delete(g);
    EXPECT_EQ(nullptr, lv_obj_get_group(first));
}

} // namespace
