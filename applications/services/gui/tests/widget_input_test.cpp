// The widget base: key delivery down a widget tree, per-display styles,
// scrolling by key, and the scrollbar it paints and fades.
#include "gui/widget.h"

#include "lvgl/testing/lvgl_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lvgl_test::LvglTest;
using lvgl_test::TestDisplay;

// What each test widget answers and what it saw, kept per object.
struct Probe {
    std::string name;
    // What probe_input returns, so flipping it between two widget_input calls changes who consumes
    // the key.
    bool answer = false;
    int inputs = 0;
};

// Filled by probe_input in call order, so comparing the whole vector checks both who was asked and
// in what sequence.
std::vector<std::string> g_order;
std::vector<std::string> g_styled;

// Reads the Probe from the object's user data without a null test, so a widget of this class must
// come from make(), which attaches one.
bool probe_input(Widget* widget, const InputEvent*) {
    auto* probe = static_cast<Probe*>(lv_obj_get_user_data(&widget->base));
    probe->inputs++;
    g_order.push_back(probe->name);
    return probe->answer;
}

void style_front(Widget*) {
    g_styled.push_back("front");
}
void style_back(Widget*) {
    g_styled.push_back("back");
}

// A single global record suffices because the thumb test keeps one scroller alive at a time; SetUp
// and each case there reset it.
struct ThumbProbe {
    bool answer = false;
    int calls = 0;
    lv_area_t track{};
} g_thumb;

// Paints nothing even when it answers true, so a claimed thumb shows up as bare track colour in
// the rendered column.
bool probe_thumb(lv_obj_t*, lv_layer_t*, const lv_area_t track) {
    g_thumb.calls++;
    g_thumb.track = track;
    return g_thumb.answer;
}

// The style slots are indexed by GuiDisplayId, so their order here must follow that enum: front,
// then back.
const WidgetClassData probe_data = {probe_input, {style_front, style_back}, nullptr};
const WidgetClassData thumb_data = {nullptr, {nullptr, nullptr}, probe_thumb};

// The fifth field is the user_data that widget_input and widget_style read. Deriving from
// widget_lvgl_class makes widget_is_widget accept these objects and brings in its constructor and
// event handler.
const lv_obj_class_t probe_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, (void*)&probe_data, "probe", 0, 0, 0, 0, sizeof(Widget), 0};
// Derived without data of its own: inherits neither input nor styles.
const lv_obj_class_t probe_sub_class = {&probe_class,   nullptr, nullptr, nullptr, nullptr, "probe-sub", 0, 0, 0, 0,
                                        sizeof(Widget), 0};
const lv_obj_class_t thumb_class = {
    &widget_lvgl_class, nullptr, nullptr, nullptr, (void*)&thumb_data, "thumb", 0, 0, 0, 0, sizeof(Widget), 0};
// With no data here, the search for a painter has to climb to thumb_class to find probe_thumb.
const lv_obj_class_t thumb_sub_class = {&thumb_class,   nullptr, nullptr, nullptr, nullptr, "thumb-sub", 0, 0, 0, 0,
                                        sizeof(Widget), 0};

// Short is the one event type that scroll_by_key reacts to.
constexpr InputEvent short_up = {InputKeyUp, InputTypeShort, 0, 1};
constexpr InputEvent short_down = {InputKeyDown, InputTypeShort, 0, 1};

// Gives each test two fresh displays and owns the probes, because the widgets hold just raw
// pointers to them.
class WidgetTest : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        // These globals outlive a single test, so leftovers from the previous one would break the
        // order checks.
        g_order.clear();
        g_styled.clear();
        g_thumb = {};
        // The heights set the scroll steps the tests expect: 16 / 8 = 2 rows here and 80 / 8 = 10
        // rows on the back display.
        front = std::make_unique<TestDisplay>(72, 16, LV_COLOR_FORMAT_RGB888);
        back = std::make_unique<TestDisplay>(160, 80, LV_COLOR_FORMAT_L8);
    }
    void TearDown() override {
        // Widgets that still exist keep pointers to the freed probes, so no key may be delivered
        // to them after this.
        probes.clear();
        LvglTest::TearDown();
    }

    // Follows the same create-then-init sequence as widget_alloc, but with a class of the caller's
    // choice and a Probe attached.
    Widget* make(const lv_obj_class_t* cls, lv_obj_t* parent, const std::string& name = "", bool answer = false) {
        lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
        lv_obj_class_init_obj(obj);
        // Each Probe has its own heap allocation, so its address stays valid in the user data when
        // the vector grows.
        probes.push_back(std::make_unique<Probe>(Probe{name, answer, 0}));
        lv_obj_set_user_data(obj, probes.back().get());
        return reinterpret_cast<Widget*>(obj);
    }
    // Works for widgets from make(); those from widget_alloc get no Probe.
    Probe& probe(Widget* widget) {
        return *static_cast<Probe*>(lv_obj_get_user_data(&widget->base));
    }

    // A 100 x 40 scrolling widget at the back screen's origin whose content
    // is 200 pixels tall, with the back theme's scrollbar look.
    Widget* scroller(const lv_obj_class_t* cls = &widget_lvgl_class) {
        Widget* widget = make(cls, back->screen());
        widget_set_size(widget, 100, 40);
        lv_obj_t* obj = &widget->base;
        // One pixel of width and one of right padding put the track at x = 99 - 1 = 98, the column
        // that track_column() reads.
        lv_obj_set_style_width(obj, 1, LV_PART_SCROLLBAR);
        lv_obj_set_style_pad_right(obj, 1, LV_PART_SCROLLBAR);
        // The minimum thumb height. The proportional thumb here is 8 pixels tall, so this floor
        // does not come into play.
        lv_obj_set_style_length(obj, 5, LV_PART_SCROLLBAR);
        // White thumb and 0x44 track read back as clearly different grey bytes on the L8 display.
        lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_SCROLLBAR);
        lv_obj_set_style_outline_color(obj, lv_color_hex(0x444444), LV_PART_SCROLLBAR);
        lv_obj_set_style_outline_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
        // The content leaves 200 - 40 = 160 pixels to scroll. Its own scrollbar is off, so it
        // declines keys and the scroller gets them.
        Widget* content = widget_alloc(widget);
        widget_set_size(content, 100, 200);
        widget_set_scrollbar_enabled(widget, true);
        // LVGL computes coordinates lazily; this settles them before a test reads or scrolls the
        // object.
        lv_obj_update_layout(obj);
        return widget;
    }
    // The track column of scroller(), rendered.
    std::vector<uint32_t> track_column() {
        lv_inv_area(back->disp, nullptr);
        lv_refr_now(back->disp);
        std::vector<uint32_t> column;
        // The scroller sits at the screen's origin, so the index in the vector equals the row
        // within the track.
        for(int32_t y = 0; y < 40; y++)
            column.push_back(back->px(98, y));
        return column;
    }

    std::unique_ptr<TestDisplay> front;
    std::unique_ptr<TestDisplay> back;
    // Entries stay until TearDown, even for widgets a test has already freed.
    std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(WidgetTest, ClassCallbackDecidesWhetherChildrenSeeTheEvent) {
    Widget* parent = make(&probe_class, back->screen(), "parent", true);
    Widget* first = make(&probe_class, &parent->base, "first", true);
    Widget* second = make(&probe_class, &parent->base, "second", false);

    // The parent's callback answers true, which ends delivery before the child loop.
    EXPECT_TRUE(widget_input(parent, &short_up));
    EXPECT_EQ(g_order, (std::vector<std::string>{"parent"}));

    // Declined: every child tries, even after one consumed.
    probe(parent).answer = false;
    g_order.clear();
    EXPECT_TRUE(widget_input(parent, &short_up));
    EXPECT_EQ(g_order, (std::vector<std::string>{"parent", "first", "second"}));

    // With nobody consuming, the key falls through to scroll_by_key, which refuses because the
    // constructor leaves the scrollbar disabled.
    probe(first).answer = false;
    EXPECT_FALSE(widget_input(parent, &short_up));
    (void)second;
}

TEST_F(WidgetTest, HiddenWidgetsAndTheirSubtreesGetNothing) {
    Widget* parent = make(&probe_class, back->screen(), "parent");
    Widget* shown = make(&probe_class, &parent->base, "shown");
    // This widget and the one below it would consume the key, so a wrong delivery would change the
    // result as well as the order.
    Widget* hidden = make(&probe_class, &parent->base, "hidden", true);
    make(&probe_class, &hidden->base, "under-hidden", true);
    widget_set_visible(hidden, false);
    EXPECT_FALSE(widget_is_visible(hidden));

    EXPECT_FALSE(widget_input(parent, &short_up));
    EXPECT_EQ(g_order, (std::vector<std::string>{"parent", "shown"}));

    g_order.clear();
    // The hidden check also applies to the widget handed to widget_input directly, before its own
    // callback runs.
    widget_set_visible(parent, false);
    EXPECT_FALSE(widget_input(parent, &short_up));
    EXPECT_TRUE(g_order.empty());
    (void)shown;
}

TEST_F(WidgetTest, NonWidgetChildrenAreSkippedWithTheirSubtrees) {
    Widget* parent = make(&probe_class, back->screen(), "parent");
    // A plain LVGL object fails widget_is_widget, so the recursion never enters it and the
    // consuming probe beneath stays unasked.
    lv_obj_t* plain = lv_obj_create(&parent->base);
    make(&probe_class, plain, "under-plain", true);
    EXPECT_FALSE(widget_input(parent, &short_up));
    EXPECT_EQ(g_order, (std::vector<std::string>{"parent"}));
}

TEST_F(WidgetTest, OnlyTheObjectsOwnClassInputAndStyleSlotsApply) {
    Widget* sub = make(&probe_sub_class, back->screen(), "sub", true);
    // The inherited callback would have answered true, so false shows that the base class was not
    // consulted.
    EXPECT_FALSE(widget_input(sub, &short_up));
    widget_style(sub, GuiDisplayIdBack);
    EXPECT_TRUE(g_order.empty());
    EXPECT_TRUE(g_styled.empty());

    Widget* own = make(&probe_class, back->screen(), "own");
    // Styling back before front shows that the slot is picked by display id and not by call order.
    widget_style(own, GuiDisplayIdBack);
    widget_style(own, GuiDisplayIdFront);
    EXPECT_EQ(g_styled, (std::vector<std::string>{"back", "front"}));
    // The first value past the valid ids must stop at the range check and not index the slot
    // array. The death test runs in a child process, so g_styled here is unaffected.
    EXPECT_DEATH(widget_style(own, GuiDisplayIdMax), "");
}

TEST_F(WidgetTest, ScrollsByAnEighthOfTheDisplayOnShortUpAndDown) {
    struct Case {
        InputEvent event;
        bool consumed;
        int32_t scroll_y;
    };
    // From the top: Up moves the content up by 10; Down at the top is
    // consumed without moving; other keys and types pass on.
    const Case cases[] = {
        {short_up, true, 10},
        {short_down, true, 0},
        {{InputKeyUp, InputTypeLong, 0, 1}, false, 0},
        {{InputKeyUp, InputTypeRepeat, 0, 1}, false, 0},
        {{InputKeyDown, InputTypePress, 0, 1}, false, 0},
        {{InputKeyOk, InputTypeShort, 0, 1}, false, 0},
    };
    // A fresh scroller per case makes each one start at scroll position 0.
    for(const Case& c : cases) {
        Widget* widget = scroller();
        EXPECT_EQ(widget_input(widget, &c.event), c.consumed) << int(c.event.key) << "/" << int(c.event.type);
        EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), c.scroll_y) << int(c.event.key) << "/" << int(c.event.type);
        widget_free(widget);
    }

    // Never past the content: 160 pixels below, in steps of 10.
    Widget* widget = scroller();
    // Twenty presses ask for 200 pixels but 160 are available: the first sixteen move, and the
    // last four are consumed without moving.
    for(int i = 0; i < 20; i++)
        EXPECT_TRUE(widget_input(widget, &short_up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 160);
}

// The same first key is declined while the scrollbar is off and scrolls once it is on, with no
// other change between the two calls.
TEST_F(WidgetTest, FrontDisplayStepIsTwoAndDisabledScrollbarDoesNotScroll) {
    Widget* widget = make(&widget_lvgl_class, front->screen());
    widget_set_size(widget, 72, 16);
    widget_set_size(widget_alloc(widget), 72, 64);
    lv_obj_update_layout(&widget->base);
    EXPECT_FALSE(widget_input(widget, &short_up));
    widget_set_scrollbar_enabled(widget, true);
    EXPECT_TRUE(widget_input(widget, &short_up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 2);
}

TEST_F(WidgetTest, ConsumingChildKeepsTheParentFromScrolling) {
    Widget* widget = scroller();
    // The child is asked before the parent considers scrolling, so its answer alone decides
    // whether the position stays at 0 or becomes 10.
    Widget* child = make(&probe_class, &widget->base, "child", true);
    EXPECT_TRUE(widget_input(widget, &short_up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 0);
    probe(child).answer = false;
    EXPECT_TRUE(widget_input(widget, &short_up));
    EXPECT_EQ(lv_obj_get_scroll_y(&widget->base), 10);
}

// Walks the fade timeline of a 2000 ms hold followed by a 350 ms fade.
TEST_F(WidgetTest, ScrollbarShowsOnScrollThenFadesAfterTheHold) {
    Widget* widget = scroller();
    lv_obj_t* obj = &widget->base;
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    widget_input(widget, &short_up);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_COVER);

    run_for(1500);
    // A new scroll restarts the two-second hold.
    widget_input(widget, &short_up);
    // This is 3400 ms after the first scroll, whose fade would have ended at 2350 ms, so full
    // opacity proves the restart.
    run_for(1900);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_COVER);
    // Now 2400 ms past the second scroll, just beyond its 2350 ms end.
    run_for(500);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_TRANSP);

    // Disabling stops a running fade and hides the bar at once.
    widget_input(widget, &short_up);
    widget_set_scrollbar_enabled(widget, false);
    EXPECT_EQ(lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR), LV_OPA_TRANSP);
    // Counts running animations of any kind, so it also relies on key scrolling being done without
    // animation.
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(WidgetTest, DefaultThumbSitsInTheTrackInProportion) {
    Widget* widget = scroller();
    widget_input(widget, &short_up); // scroll_top 10, scroll_bottom 150

    // Track x = 98, y 0..39; thumb 40 * 40 / 200 = 8 tall at
    // ceil(10 * 32 / 160) = 2.
    std::vector<uint32_t> column = track_column();
    for(int32_t y = 0; y < 40; y++) {
        // Rows 2 to 9 are the 8-pixel thumb, since 2 + 8 - 1 = 9; the other rows show the track.
        EXPECT_EQ(column[size_t(y)], (y >= 2 && y <= 9) ? 0xFFu : 0x44u) << y;
    }
    // Nothing outside the track's one-pixel column.
    EXPECT_EQ(back->px(97, 5), 0u);
    // Column 99 is the right padding between the track and the widget's edge.
    EXPECT_EQ(back->px(99, 5), 0u);

    // At the end the thumb reaches the track's bottom.
    for(int i = 0; i < 20; i++)
        widget_input(widget, &short_up);
    // Scrolled by the full 160, the offset is 160 * 32 / 160 = 32, so the thumb covers rows 32 to
    // 39 and row 31 is still track.
    column = track_column();
    EXPECT_EQ(column[32], 0xFFu);
    EXPECT_EQ(column[39], 0xFFu);
    EXPECT_EQ(column[31], 0x44u);
}

TEST_F(WidgetTest, ContentThatFitsDrawsNoScrollbar) {
    Widget* widget = make(&widget_lvgl_class, back->screen());
    widget_set_size(widget, 100, 40);
    lv_obj_set_style_bg_color(&widget->base, lv_color_white(), LV_PART_SCROLLBAR);
    lv_obj_set_style_width(&widget->base, 1, LV_PART_SCROLLBAR);
    widget_set_size(widget_alloc(widget), 100, 40);
    widget_set_scrollbar_enabled(widget, true);
    // Must follow the enabling call, which makes the bar transparent. Without forced opacity the
    // empty column would prove nothing.
    lv_obj_set_style_bg_opa(&widget->base, LV_OPA_COVER, LV_PART_SCROLLBAR);
    for(uint32_t px : track_column())
        ASSERT_EQ(px, 0u);
    // No right padding is set here, so a track would fall on column 99 and not on the 98 checked
    // above.
    for(int32_t y = 0; y < 40; y++)
        ASSERT_EQ(back->px(99, y), 0u);
}

TEST_F(WidgetTest, ThumbPainterUpTheClassChainDecidesAndMayDecline) {
    struct Case {
        const lv_obj_class_t* cls;
        bool answer;
        bool default_thumb;
    };
    const Case cases[] = {
        {&thumb_class, true, false},
        {&thumb_sub_class, true, false}, // inherited from the base class
        {&thumb_class, false, true},     // declined: the default is drawn
    };
    for(const Case& c : cases) {
        // Sets the painter's answer for this case and clears the count and track left by the one
        // before.
        g_thumb = {c.answer, 0, {}};
        Widget* widget = scroller(c.cls);
        widget_input(widget, &short_up);
        std::vector<uint32_t> column = track_column();
        EXPECT_GE(g_thumb.calls, 1) << c.cls->name;
        EXPECT_EQ(g_thumb.track.x1, 98);
        EXPECT_EQ(g_thumb.track.x2, 98);
        EXPECT_EQ(g_thumb.track.y1, 0);
        EXPECT_EQ(g_thumb.track.y2, 39);
        // Row 5 lies inside the default thumb's rows 2 to 9, so it is white if that thumb was
        // drawn and track grey if the painter claimed the job.
        EXPECT_EQ(column[5], c.default_thumb ? 0xFFu : 0x44u) << c.cls->name;
        // Removes the scroller so that the next case renders at the origin by itself.
        widget_free(widget);
    }
}

TEST_F(WidgetTest, AlignBitmaskTableAndRangeChecks) {
    // Each value is one horizontal bit (1 left, 2 centre, 4 right) plus one vertical bit (8 top,
    // 16 centre, 32 bottom): BottomRight is 32 + 4 = 36.
    const std::pair<Align, uint8_t> table[] = {
        {AlignDefault, 9},    {AlignTopLeft, 9},      {AlignTopMid, 10},  {AlignTopRight, 12}, {AlignBottomLeft, 33},
        {AlignBottomMid, 34}, {AlignBottomRight, 36}, {AlignLeftMid, 17}, {AlignRightMid, 20}, {AlignCenter, 18},
    };
    for(auto [align, bits] : table)
        EXPECT_EQ(widget_align_to_bitmask(align), bits) << int(align);

    // widget_alloc takes just the address of the parent's base object, so a screen can be passed
    // through this cast.
    Widget* widget = widget_alloc(reinterpret_cast<Widget*>(back->screen()));
    widget_set_align(widget, AlignBottomRight);
    EXPECT_EQ(lv_obj_get_style_align(&widget->base, LV_PART_MAIN), LV_ALIGN_BOTTOM_RIGHT);
    // AlignMax is one past the last table row, the smallest value that has to be refused.
    EXPECT_DEATH(widget_align_to_bitmask(AlignMax), "");
    EXPECT_DEATH(widget_set_align(widget, AlignMax), "");
    EXPECT_DEATH(widget_set_blend_mode(widget, WidgetBlendModesCount), "");
    EXPECT_DEATH(widget_alloc(nullptr), "");
    EXPECT_DEATH(widget_set_visible(nullptr, true), "");
}

TEST_F(WidgetTest, BackgroundColourTakesItsBytesByName) {
    Widget* widget = widget_alloc(reinterpret_cast<Widget*>(back->screen()));
    // Four different bytes make any swapped channel visible in the checks below.
    widget_set_background_color(widget, Color{.b = 0x11, .g = 0x22, .r = 0x33, .a = 0x44});
    // The mask drops the top byte of the 32-bit colour; the alpha is checked separately as
    // background opacity.
    EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_bg_color(&widget->base, LV_PART_MAIN)) & 0xFFFFFF, 0x332211u);
    EXPECT_EQ(lv_obj_get_style_bg_opa(&widget->base, LV_PART_MAIN), 0x44);
}

} // namespace
