// Labels, countdowns, flex containers and the progress bar.
#include "gui_modules/countdown.h"
#include "gui_modules/flex_box.h"
#include "gui_modules/flex_layout.h"
#include "gui_modules/label.h"
#include "gui_modules/overlap_fader.h"
#include "gui_modules/progress_bar.h"
#include "rova_hal/rova_hal_rtc.h"

#include "gui_modules/testing/module_test_support.h"

#include <gtest/gtest.h>

namespace {

using module_test::ModuleTest;
using module_test::text_of;

using LabelTest = ModuleTest;

// Runs the same checks on each display in displays(), with a fresh label every time that is freed
// at the end of the pass.
TEST_F(LabelTest, KeepsItsOwnCopyAndSizesTheInnerLabel) {
    for(auto* display : displays()) {
        Label* label = label_alloc(root(*display));
        lv_obj_t* inner = lv_obj_get_child(&label_get_base(label)->base, 0);
        char text[] = "hello";
        label_set_text(label, text);
        // The caller's buffer changes after the call. A label that had kept the pointer would now
        // read "jello", so the unchanged "hello" shows that the text was copied.
        text[0] = 'j';
        EXPECT_EQ(text_of(inner), "hello");
        label_set_text_fmt(label, "%d:%s", 7, "x");
        EXPECT_EQ(text_of(inner), "7:x");

        // Content-sized: the inner label follows its text.
        lv_obj_update_layout(inner);
        EXPECT_EQ(lv_obj_get_style_width(inner, LV_PART_MAIN), LV_SIZE_CONTENT);
        // A fixed width: the text is kept inside it.
        widget_set_width(label_get_base(label), 30);
        lv_obj_update_layout(inner);
        // Once the wrapper has a fixed width, the inner label stops sizing to its text and fills
        // the wrapper instead. Its height stays content-sized, so only the width is bounded.
        EXPECT_EQ(lv_obj_get_style_width(inner, LV_PART_MAIN), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_style_height(inner, LV_PART_MAIN), LV_SIZE_CONTENT);

        label_set_long_content_mode(label, LabelLongContentModeScrollCircular);
        EXPECT_EQ(lv_label_get_long_mode(inner), LV_LABEL_LONG_SCROLL_CIRCULAR);
        // The four bytes come out as blue, green, red and alpha: {0x30, 0x20, 0x10} reads back as
        // 0x102030. The mask drops the top byte that lv_color_to_u32 fills in, and the alpha 0x80
        // lands in the text opacity, not in the colour.
        label_set_text_color(label, Color{0x30, 0x20, 0x10, 0x80});
        EXPECT_EQ(lv_color_to_u32(lv_obj_get_style_text_color(inner, LV_PART_MAIN)) & 0xFFFFFF, 0x102030u);
        EXPECT_EQ(lv_obj_get_style_text_opa(inner, LV_PART_MAIN), 0x80);
        label_free(label);
    }
}

TEST_F(LabelTest, FontsAreReleasedWithTheLabel) {
    // The default font stands in for a file that does not load; releasing
    // a font the registry did not hand out would stop the system.
    Widget* parent = root(*back);
    Label* label = label_alloc(parent);
    label_set_font(label, "/ext/apps_assets/shared/fonts/missing.font");
    label_set_font(label, FONT_REGISTRY_REGULAR_9_PATH);
    EXPECT_EQ(lv_obj_get_style_text_font(lv_obj_get_child(&label_get_base(label)->base, 0), LV_PART_MAIN),
              &lv_font_vexa_regular_9);
    // The label goes as a child of its parent and label_free is not called, so this path covers
    // cleanup that hangs on the object's deletion.
    lv_obj_delete(&parent->base);
}

// Countdown: the RTC moves by itself, so each case reads the text within
// one RTC second of the time it was set up against.
class CountdownTest : public ModuleTest {
  protected:
    // Shows t seconds since now; retries when the RTC second ticked meanwhile.
    std::string shown_since(int64_t t, CountdownShowHour hours) {
        // The RTC is read before and after the text is taken. Equal readings mean the elapsed time
        // was exactly t; without the check, a tick in between could turn 59:59 into 01:00:00. Five
        // attempts bound the retries.
        for(int attempt = 0; attempt < 5; attempt++) {
            Countdown* countdown = countdown_alloc(root(*back));
            const uint32_t before = rova_hal_rtc_get_timestamp();
            // Moving the start t seconds back from the reading makes the time since it exactly t
            // within that second.
            countdown_begin(countdown, time_t(before) - t, CountdownDirectionTimeSince, hours);
            std::string text = text_of(lv_obj_get_child(&countdown_get_base(countdown)->base, 0));
            const bool same_second = rova_hal_rtc_get_timestamp() == before;
            // Freed before the result is judged, so a retry starts with a new countdown and the
            // returning path leaks nothing.
            countdown_free(countdown);
            if(same_second) return text;
        }
        ADD_FAILURE() << "the RTC second kept changing";
        return "";
    }
};

// The hour field is dropped under WhenNonZero until t reaches 3600. Hours do not wrap at a day: 61
// * 3600 + 62 is 61 h, 1 min and 2 s, shown as 61:01:02. In the last row, an 8-bit hour count
// would turn 300 into 44.
TEST_F(CountdownTest, Formats) {
    struct Case {
        int64_t t;
        CountdownShowHour hours;
        const char* text;
    } cases[] = {
        {0, CountdownShowHourAlways, "00:00:00"},
        {0, CountdownShowHourWhenNonZero, "00:00"},
        {3599, CountdownShowHourWhenNonZero, "59:59"},
        {3600, CountdownShowHourWhenNonZero, "01:00:00"},
        {61 * 3600 + 62, CountdownShowHourAlways, "61:01:02"},
        // Past what 8 bits hold: the hours print in full.
        {300 * 3600 + 5, CountdownShowHourWhenNonZero, "300:00:05"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(shown_since(c.t, c.hours), c.text) << c.t;
}

int g_zero_calls = 0;

TEST_F(CountdownTest, PastDeadlineShowsZeroAndCallsOncePerSecond) {
    // The counter is a global and outlives a test run, so it is cleared before the callback can
    // touch it.
    g_zero_calls = 0;
    Countdown* countdown = countdown_alloc(root(*front));
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the context argument.
    countdown_set_callback(
        countdown, [](void* context) { ++*static_cast<int*>(context); }, &g_zero_calls);
    // The deadline lies 100 seconds back, so the time left would be negative and is held at zero.
    // The callback must be set first, because this call already reports zero once before it
    // returns.
    countdown_begin(countdown, time_t(rova_hal_rtc_get_timestamp()) - 100, CountdownDirectionTimeLeft,
                    CountdownShowHourWhenNonZero);
    EXPECT_EQ(text_of(lv_obj_get_child(&countdown_get_base(countdown)->base, 0)), "00:00");
    EXPECT_EQ(g_zero_calls, 1);
    // Timer ticks within the same RTC second change nothing.
    const uint32_t second = rova_hal_rtc_get_timestamp();
    run_for(300, 100);
    // The RTC runs independently of the test clock and may pass into a new second during the run,
    // when another call is legitimate. The count is therefore only checked if the second stayed
    // the same.
    if(rova_hal_rtc_get_timestamp() == second) {
        EXPECT_EQ(g_zero_calls, 1);
    }
    countdown_free(countdown);
}

using LayoutTest = ModuleTest;

TEST_F(LayoutTest, FlexLayoutChildrenSpanTheCrossAxis) {
    FlexLayout* column = flex_layout_alloc(root(*back), FlexLayoutTypeColumn);
    // No size is set here: the full width across the column comes from creating the widget inside
    // the layout.
    Widget* in_column = widget_alloc(flex_layout_get_base(column));
    EXPECT_EQ(lv_obj_get_style_width(&in_column->base, LV_PART_MAIN), LV_PCT(100));

    FlexLayout* row = flex_layout_alloc(root(*front), FlexLayoutTypeRow);
    Widget* in_row = widget_alloc(flex_layout_get_base(row));
    widget_set_size(in_row, 10, 4);
    // The parent here is a plain widget, not the layout, so this full height cannot come from the
    // row.
    Widget* grandchild = widget_alloc(in_row);
    EXPECT_EQ(lv_obj_get_style_height(&grandchild->base, LV_PART_MAIN), LV_PCT(100)) << "only by its own class";
    // Only direct children grow.
    flex_layout_set_child_widget_grow(row, grandchild, 2);
    // A request for a widget that is not a direct child is ignored without stopping the system,
    // and the grow factor stays 0.
    EXPECT_EQ(lv_obj_get_style_flex_grow(&grandchild->base, LV_PART_MAIN), 0);
    flex_layout_set_child_widget_grow(row, in_row, 2);
    EXPECT_EQ(lv_obj_get_style_flex_grow(&in_row->base, LV_PART_MAIN), 2);

    // Spacing goes to the gap along the main axis. Items in a row are separated by the column gap,
    // and items in a column by the row gap.
    flex_layout_set_spacing(row, 3);
    EXPECT_EQ(lv_obj_get_style_pad_column(&flex_layout_get_base(row)->base, LV_PART_MAIN), 3);
    flex_layout_set_spacing(column, 4);
    EXPECT_EQ(lv_obj_get_style_pad_row(&flex_layout_get_base(column)->base, LV_PART_MAIN), 4);
}

// The flow is chosen before the spacing, so the 5 lands in the row gap and the column gap stays 0.
// The first alignment argument is for the main axis and the second for the cross axis.
TEST_F(LayoutTest, FlexBoxSpacingFollowsTheFlow) {
    FlexBox* box = flex_box_alloc(root(*back));
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_spacing(box, 5);
    flex_box_set_align(box, FlexBoxAlignCenter, FlexBoxAlignEnd);
    lv_obj_t* obj = &flex_box_get_base(box)->base;
    EXPECT_EQ(lv_obj_get_style_pad_row(obj, LV_PART_MAIN), 5);
    EXPECT_EQ(lv_obj_get_style_pad_column(obj, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_flex_main_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_CENTER);
    EXPECT_EQ(lv_obj_get_style_flex_cross_place(obj, LV_PART_MAIN), LV_FLEX_ALIGN_END);
}

TEST_F(LayoutTest, ProgressBarFillIsAPercentOfTheBar) {
    ProgressBar* bar = progress_bar_alloc(root(*back));
    widget_set_size(progress_bar_get_base(bar), 100, 6);
    // Values above 100 are not clamped: 150 makes the fill one and a half times the content width,
    // so a content width of 100 gives 150.
    progress_bar_set_value(bar, 150);
    lv_obj_t* fill = lv_obj_get_child(&progress_bar_get_base(bar)->base, 0);
    EXPECT_EQ(lv_obj_get_class(fill), &progress_bar_fill_lvgl_class);
    // Percent sizes only become pixels in a layout pass, so the measurements below need this
    // first.
    lv_obj_update_layout(fill);
    lv_obj_t* obj = &progress_bar_get_base(bar)->base;
    EXPECT_EQ(lv_obj_get_width(fill), lv_obj_get_content_width(obj) * 3 / 2);
    EXPECT_EQ(lv_obj_get_height(fill), lv_obj_get_content_height(obj));
}

TEST_F(LayoutTest, OverlapFaderSitsOutsideItsTargetAndFollowsItsLayout) {
    // The gradient runs left to right or top to bottom, and its opaque end is the one touching the
    // target. A left fader therefore ends opaque, while a right fader starts opaque.
    struct {
        OverlapFaderSide side;
        lv_grad_dir_t dir;
        lv_opa_t start, end;
    } sides[] = {
        {OverlapFaderSideLeft, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
        {OverlapFaderSideRight, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
        {OverlapFaderSideTop, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
        {OverlapFaderSideBottom, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
    };
    Widget* parent = root(*back);
    FlexLayout* row = flex_layout_alloc(parent, FlexLayoutTypeRow);
    Widget* spacer = widget_alloc(flex_layout_get_base(row));
    // The spacer comes before the target in the row, so changing its width moves the target
    // without touching the fader.
    widget_set_width(spacer, 40);
    Widget* target = widget_alloc(flex_layout_get_base(row));
    widget_set_size(target, 20, 10);
    for(auto& c : sides) {
        OverlapFader* fader = overlap_fader_alloc(parent);
        widget_set_size(overlap_fader_get_base(fader), 8, 8);
        overlap_fader_align_to(fader, target, c.side);
        lv_obj_t* obj = &overlap_fader_get_base(fader)->base;
        const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, LV_PART_MAIN);
        ASSERT_NE(grad, nullptr);
        EXPECT_EQ(grad->dir, c.dir);
        EXPECT_EQ(grad->stops[0].opa, c.start);
        EXPECT_EQ(grad->stops[1].opa, c.end);
        EXPECT_EQ(grad->stops[1].frac, 255);
        lv_obj_update_layout(obj);
        // Placed once the row has laid the target out.
        if(c.side == OverlapFaderSideLeft) {
            // Coordinates are inclusive, so neighbours differ by one: with the target starting at
            // 40, the fader's last column is 39.
            EXPECT_EQ(obj->coords.x2 + 1, target->base.coords.x1);
        }
        overlap_fader_free(fader);
    }
    // A fader deleted while waiting leaves no handler behind to run on
    // freed memory at the next layout pass (the sanitizer builds see it).
    OverlapFader* fader = overlap_fader_alloc(parent);
    overlap_fader_align_to(fader, target, OverlapFaderSideRight);
    // Freed with no layout pass since the align call, so the fader is still waiting. The spacer
    // change that follows makes the next pass do real work.
    overlap_fader_free(fader);
    widget_set_width(spacer, 30);
    lv_obj_update_layout(&parent->base);
    // One that stays follows the target after the next pass.
    fader = overlap_fader_alloc(parent);
    widget_set_size(overlap_fader_get_base(fader), 8, 8);
    overlap_fader_align_to(fader, target, OverlapFaderSideLeft);
    // The spacer grows after the align call, so a fader placed only once, at the time of that
    // call, would miss the target's new position.
    widget_set_width(spacer, 50);
    lv_obj_update_layout(&parent->base);
    EXPECT_EQ(overlap_fader_get_base(fader)->base.coords.x2 + 1, target->base.coords.x1);
}

} // namespace
