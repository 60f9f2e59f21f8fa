// Layout of the LVGL stand-in: sizes, aligns and the flex cases the themes
// and widget modules use, checked as positions and sizes.

#include "lvgl/testing/lvgl_test_support.h"

using namespace lvgl_test;

namespace {

class LayoutTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        display = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
    }
    void TearDown() override {
        display.reset();
        LvglTest::TearDown();
    }
    // A plain box without the default styles' influence.
    lv_obj_t* box(lv_obj_t* parent, int32_t w, int32_t h) {
        lv_obj_t* o = lv_obj_create(parent);
        lv_obj_remove_style_all(o);
        lv_obj_set_size(o, w, h);
        return o;
    }
    // Position relative to the screen, and size.
    static std::array<int32_t, 4> geom(const lv_obj_t* o) {
        return {o->coords.x1, o->coords.y1, lv_obj_get_width(o), lv_obj_get_height(o)};
    }
    using G = std::array<int32_t, 4>;
    std::unique_ptr<TestDisplay> display;
};

// A change lays out the screen it is on, not the display's other screens;
// loading a screen lays out all of them. Each flex container says when it
// was laid out.
TEST_F(LayoutTest, AChangeLaysOutOnlyItsOwnScreen) {
    struct Flex {
        lv_obj_t* box;
        int layouts = 0;
    };
    lv_obj_t* shown = display->screen();
    lv_obj_t* other = lv_obj_create(nullptr);
    Flex flexes[2];
    lv_obj_t* parents[2] = {shown, other};
    for(int i = 0; i < 2; i++) {
        flexes[i].box = box(parents[i], 100, 20);
        lv_obj_set_flex_flow(flexes[i].box, LV_FLEX_FLOW_ROW);
        box(flexes[i].box, 10, 10);
        lv_obj_add_event_cb(
            flexes[i].box, [](lv_event_t* e) { static_cast<Flex*>(lv_event_get_user_data(e))->layouts++; },
            LV_EVENT_LAYOUT_CHANGED, &flexes[i]);
    }
    lv_obj_update_layout(shown);
    const auto counts = [&] { return std::array<int, 2>{flexes[0].layouts, flexes[1].layouts}; };
    const auto before = counts();
    EXPECT_GT(before[0], 0);
    EXPECT_GT(before[1], 0);

    lv_obj_t* added = box(flexes[1].box, 10, 10);
    lv_obj_update_layout(shown);
    EXPECT_EQ(counts()[0], before[0]) << "the shown screen did not change";
    EXPECT_GT(counts()[1], before[1]);
    EXPECT_EQ(geom(added), (G{10, 0, 10, 10})) << "placed after its sibling";

    const auto loaded = counts();
    lv_screen_load(other);
    lv_obj_update_layout(other);
    EXPECT_GT(counts()[0], loaded[0]);
    EXPECT_GT(counts()[1], loaded[1]);
    lv_screen_load(shown);
    lv_obj_delete(other);
}

TEST_F(LayoutTest, RowWithCrossCentreAndAGrowingMiddle) {
    // A menu item: icon, label growing into the free space, arrow.
    lv_obj_t* row = box(display->screen(), 72, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_t* icon = box(row, 8, 8);
    lv_obj_t* label = box(row, 10, 6);
    lv_obj_set_flex_grow(label, 1);
    lv_obj_t* arrow = box(row, 4, 5);
    lv_obj_set_style_pad_hor(arrow, 1, 0);
    lv_obj_update_layout(row);
    EXPECT_EQ((G{0, 0, 72, 8}), geom(row));
    EXPECT_EQ((G{0, 0, 8, 8}), geom(icon));
    EXPECT_EQ((G{8, 1, 60, 6}), geom(label));
    EXPECT_EQ((G{68, 1, 4, 5}), geom(arrow));
}

TEST_F(LayoutTest, PlacementsOnTheMainAxis) {
    struct Case {
        lv_flex_align_t place;
        int32_t x1, x2; // of two items 20 and 10 wide in 72
    };
    const Case cases[] = {
        {LV_FLEX_ALIGN_START, 0, 20},         {LV_FLEX_ALIGN_END, 42, 62},
        {LV_FLEX_ALIGN_CENTER, 21, 41},       {LV_FLEX_ALIGN_SPACE_BETWEEN, 0, 62},
        {LV_FLEX_ALIGN_SPACE_AROUND, 10, 51}, {LV_FLEX_ALIGN_SPACE_EVENLY, 14, 48},
    };
    for(const Case& c : cases) {
        lv_obj_t* row = box(display->screen(), 72, 16);
        lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
        lv_obj_set_flex_align(row, c.place, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
        lv_obj_t* a = box(row, 20, 10);
        lv_obj_t* b = box(row, 10, 6);
        lv_obj_update_layout(row);
        EXPECT_EQ(c.x1, a->coords.x1) << "place " << c.place;
        EXPECT_EQ(c.x2, b->coords.x1) << "place " << c.place;
        // Cross and track centred: the track is 10 high in 16.
        EXPECT_EQ(3, a->coords.y1);
        EXPECT_EQ(5, b->coords.y1);
        lv_obj_delete(row);
    }
}

TEST_F(LayoutTest, ColumnWithPaddingGapsPercentWidthsAndNegativeMargins) {
    // The back menu: padding left 2, top 2, row 2, right 6; full-width items;
    // the second item pulled up by a negative margin.
    lv_obj_t* col = box(display->screen(), 148, 80);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_style_pad_left(col, 2, 0);
    lv_obj_set_style_pad_top(col, 2, 0);
    lv_obj_set_style_pad_row(col, 2, 0);
    lv_obj_set_style_pad_right(col, 6, 0);
    lv_obj_t* a = box(col, LV_PCT(100), 10);
    lv_obj_t* b = box(col, LV_PCT(100), 10);
    lv_obj_set_style_margin_top(b, -1, 0);
    lv_obj_t* c = box(col, LV_PCT(50), 10);
    lv_obj_set_style_margin_hor(c, -3, 0);
    lv_obj_update_layout(col);
    EXPECT_EQ((G{2, 2, 140, 10}), geom(a));
    EXPECT_EQ((G{2, 13, 140, 10}), geom(b));
    EXPECT_EQ((G{-1, 25, 70, 10}), geom(c));

    // A negative gap overlaps the items.
    lv_obj_set_style_pad_row(col, -2, 0);
    lv_obj_update_layout(col);
    EXPECT_EQ(2, a->coords.y1);
    EXPECT_EQ(9, b->coords.y1);
    EXPECT_EQ(17, c->coords.y1);
}

TEST_F(LayoutTest, ContentSizedContainersFollowTheirItems) {
    // A cursor of width 0 with a negative right margin lets its neighbour
    // start left of it.
    lv_obj_t* row = box(display->screen(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_pad_all(row, 1, 0);
    lv_obj_set_style_pad_column(row, 3, 0);
    lv_obj_t* cursor = box(row, 0, 4);
    lv_obj_set_style_margin_right(cursor, -3, 0);
    lv_obj_t* a = box(row, 5, 5);
    lv_obj_t* b = box(row, 7, 3);
    lv_obj_update_layout(row);
    EXPECT_EQ(1, cursor->coords.x1);
    EXPECT_EQ(1, a->coords.x1);
    EXPECT_EQ(9, b->coords.x1);
    EXPECT_EQ((G{0, 0, 17, 7}), geom(row));

    // Hidden, floating and ignored items are left out of the layout; a
    // floating one is left out of the content size too.
    lv_obj_t* floating = box(row, 40, 40);
    lv_obj_add_flag(floating, LV_OBJ_FLAG_FLOATING);
    lv_obj_t* ignored = box(row, 2, 2);
    lv_obj_add_flag(ignored, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(ignored, LV_ALIGN_BOTTOM_RIGHT, 0, 0);
    lv_obj_add_flag(a, LV_OBJ_FLAG_HIDDEN);
    lv_obj_update_layout(row);
    EXPECT_EQ(1, b->coords.x1);
    EXPECT_EQ((G{0, 0, 9, 6}), geom(row));
    EXPECT_EQ((G{6, 3, 2, 2}), geom(ignored));
}

TEST_F(LayoutTest, GrowSharesWithinMinAndMax) {
    lv_obj_t* row = box(display->screen(), 100, 10);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_t* fixed = box(row, 10, 10);
    lv_obj_t* capped = box(row, 1, 10);
    lv_obj_set_flex_grow(capped, 1);
    lv_obj_set_style_max_width(capped, 15, 0);
    lv_obj_t* free1 = box(row, 1, 10);
    lv_obj_set_flex_grow(free1, 1);
    lv_obj_t* free2 = box(row, 1, 10);
    lv_obj_set_flex_grow(free2, 2);
    lv_obj_update_layout(row);
    EXPECT_EQ(10, lv_obj_get_width(fixed));
    EXPECT_EQ(15, lv_obj_get_width(capped));
    EXPECT_EQ(25, lv_obj_get_width(free1));
    EXPECT_EQ(50, lv_obj_get_width(free2));
    EXPECT_EQ(50, free2->coords.x1);
}

TEST_F(LayoutTest, ReverseAndWrappingFlows) {
    lv_obj_t* col = box(display->screen(), 20, 30);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN_REVERSE);
    lv_obj_t* a = box(col, 5, 5);
    lv_obj_t* b = box(col, 5, 6);
    lv_obj_update_layout(col);
    EXPECT_EQ(6, a->coords.y1);
    EXPECT_EQ(0, b->coords.y1);

    lv_obj_t* wrap = box(display->screen(), 20, 30);
    lv_obj_set_flex_flow(wrap, LV_FLEX_FLOW_ROW_WRAP);
    lv_obj_set_style_pad_row(wrap, 1, 0);
    lv_obj_t* w1 = box(wrap, 12, 4);
    lv_obj_t* w2 = box(wrap, 12, 3);
    lv_obj_t* w3 = box(wrap, 6, 5);
    lv_obj_update_layout(wrap);
    EXPECT_EQ((G{0, 0, 12, 4}), geom(w1));
    EXPECT_EQ((G{0, 5, 12, 3}), geom(w2));
    EXPECT_EQ((G{12, 5, 6, 5}), geom(w3));
}

TEST_F(LayoutTest, SizesPercentMinMaxAndAligns) {
    lv_obj_t* parent = box(display->screen(), 100, 50);
    lv_obj_set_pos(parent, 10, 5);
    lv_obj_set_style_pad_all(parent, 10, 0);
    lv_obj_set_style_border_width(parent, 1, 0);
    lv_obj_t* half = box(parent, LV_PCT(50), LV_PCT(100));
    lv_obj_set_style_max_height(half, 20, 0);
    lv_obj_t* tiny = box(parent, 2, 2);
    lv_obj_set_style_min_width(tiny, LV_PCT(10), 0);
    lv_obj_align(tiny, LV_ALIGN_BOTTOM_RIGHT, -1, -1);
    lv_obj_t* centred = box(parent, 10, 4);
    lv_obj_center(centred);
    lv_obj_update_layout(parent);
    // Content area: 78 x 28 at (21, 16).
    EXPECT_EQ((G{21, 16, 39, 20}), geom(half));
    EXPECT_EQ((G{91, 41, 7, 2}), geom(tiny));
    EXPECT_EQ((G{55, 28, 10, 4}), geom(centred));

    struct Case {
        lv_align_t align;
        int32_t x, y;
    };
    // Aligned to `centred` (55, 28, 10 x 4) with an object of 6 x 2.
    const Case cases[] = {
        {LV_ALIGN_OUT_TOP_LEFT, 55, 26},  {LV_ALIGN_OUT_BOTTOM_MID, 57, 32},   {LV_ALIGN_OUT_LEFT_MID, 49, 29},
        {LV_ALIGN_OUT_RIGHT_TOP, 65, 28}, {LV_ALIGN_OUT_RIGHT_BOTTOM, 65, 30}, {LV_ALIGN_CENTER, 57, 29},
    };
    lv_obj_t* o = box(parent, 6, 2);
    for(const Case& c : cases) {
        lv_obj_align_to(o, centred, c.align, 0, 0);
        lv_obj_update_layout(o);
        EXPECT_EQ(c.x, o->coords.x1) << "align " << c.align;
        EXPECT_EQ(c.y, o->coords.y1) << "align " << c.align;
    }
    // The aligned place stays when the base later moves.
    lv_obj_set_x(centred, 5);
    lv_obj_update_layout(o);
    EXPECT_EQ(57, o->coords.x1);
}

TEST_F(LayoutTest, ContentSizeOfNonLayoutChildren) {
    lv_obj_t* parent = box(display->screen(), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(parent, 2, 0);
    lv_obj_t* a = box(parent, 10, 5);
    lv_obj_set_pos(a, 3, 4);
    lv_obj_t* centred = box(parent, 20, 2);
    lv_obj_center(centred);
    lv_obj_update_layout(parent);
    // a ends at 13 x 9 inside the content; the centred child counts by its size.
    EXPECT_EQ(2 + 20 + 2, lv_obj_get_width(parent));
    EXPECT_EQ(2 + 9 + 2, lv_obj_get_height(parent));
    EXPECT_EQ(2, centred->coords.x1);
}

} // namespace
