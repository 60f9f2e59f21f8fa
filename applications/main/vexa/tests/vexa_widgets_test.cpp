// The timer app's widgets over the LVGL stand-in with a manual clock: their
// texts, fonts, colours and the timing of their animations, with the
// factory fonts, images and animations on the card.
#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "../widgets/overview_label.h"
#include "../widgets/pause_overlay.h"
#include "../widgets/progress_counter.h"
#include "../widgets/progress_view.h"
#include "../widgets/prompt_overlay.h"
#include "../widgets/summary_label.h"
#include "../widgets/summary_view.h"
#include "../theme_picker.h"
#include "../widgets/timer_indicator.h"
#include "../widgets/timer_label.h"
#include "../vexa_utils.h"
#include "vexa_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using module_test::rgb;
using module_test::text_of;

// Walks down from obj, each index choosing a child of the object found so far, so {1, 0, 0} is the
// first child of the first child of the second child. An empty path gives obj itself. The indexes
// follow the creation order inside the widgets, so a change to a widget's tree means changing its
// paths here.
lv_obj_t* child(lv_obj_t* obj, std::initializer_list<int32_t> path) {
    for(int32_t index : path)
        obj = lv_obj_get_child(obj, index);
    return obj;
}

// Animations step on LVGL's refresh period, so a colour sampled near a
// turning point is close to it, not on it.
bool near(uint32_t colour, uint32_t expected, int tolerance = 24) {
    // Shifts 0, 8 and 16 take blue, green and red out of 0xRRGGBB. Each channel must be within the
    // tolerance by itself: 0xF0506A is near 0xFE567A, with differences of 16, 6 and 14.
    for(int shift : {0, 8, 16}) {
        if(std::abs(int((colour >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) return false;
    }
    // A difference of exactly the tolerance still counts as near.
    return true;
}

// Shared fixture: it adds the factory files the widgets load to the base module test, and a way to
// look up the font a label should be using.
class VexaWidgetsTest : public vexa_test::VexaModuleTest {
  protected:
    static void SetUpTestSuite() {
        // This hides the base class's static method of the same name, so the base setup has to be
        // called by hand. It runs on each suite setup, while the copying below happens once per
        // process.
        VexaModuleTest::SetUpTestSuite();
        static bool copied = false;
        if(copied) return;
        copied = true;
        for(const char* tree : {"shared/fonts", "shared/animations", "vexa"})
            copy_factory(tree);
    }
    // Gives the registry's pointer for a font path, for comparison with the one in a label's
    // style. The reference is dropped again before returning, so use the result as an address to
    // compare and don't read through it. The comparison relies on the registry sharing one font
    // object per path while the label still holds it.
    static const lv_font_t* font(const char* path) {
        auto* registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
        const lv_font_t* loaded = font_registry_load_font(registry, path);
        font_registry_unload_font(registry, loaded);
        rova_record_close(RECORD_FONT_REGISTRY);
        return loaded;
    }
};

// Time label parts: the layout is child 1, its row child 0.
lv_obj_t* main_label(TimerLabel* label) {
    return child(&timer_label_get_base(label)->base, {1, 0, 0});
}
// The seconds sit beside the main text in the same row, as its second child.
lv_obj_t* seconds_label(TimerLabel* label) {
    return child(&timer_label_get_base(label)->base, {1, 0, 1});
}

// One label goes through all the cases in turn, so each step also tests the change from the
// previous format, including the way back from hours to minutes.
TEST_F(VexaWidgetsTest, TimeLabelFormatsByTheHourWithTheFontForItsLength) {
    TimerLabel* label = timer_label_alloc(root(*front));
    struct Case {
        uint32_t seconds;
        const char* main;
        const char* seconds_text; // nullptr: hidden
        const char* font;
    };
    // The limits are one hour and ten hours. 754 s is 12 * 60 + 34, and 35999 s is 9 h 59 min 59
    // s, the last value with a one-digit hour. One second more needs another digit and so the
    // condensed font.
    const Case cases[] = {
        {0, "00:00", nullptr, TIMER_LABEL_FONT_REGULAR},    {754, "12:34", nullptr, TIMER_LABEL_FONT_REGULAR},
        {3599, "59:59", nullptr, TIMER_LABEL_FONT_REGULAR}, {3600, "1:00", "00", TIMER_LABEL_FONT_REGULAR},
        {35999, "9:59", "59", TIMER_LABEL_FONT_REGULAR},    {36000, "10:00", "00", TIMER_LABEL_FONT_CONDENSED},
        {3599, "59:59", nullptr, TIMER_LABEL_FONT_REGULAR}, // and back
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        timer_label_set_time(label, c.seconds);
        EXPECT_EQ(text_of(main_label(label)), c.main);
        // Below an hour the main text already holds the seconds, so the separate label must be
        // hidden and its text isn't checked.
        EXPECT_EQ(module_test::hidden(seconds_label(label)), c.seconds_text == nullptr);
        if(c.seconds_text) {
            EXPECT_EQ(text_of(seconds_label(label)), c.seconds_text);
        }
        EXPECT_EQ(lv_obj_get_style_text_font(main_label(label), LV_PART_MAIN), font(c.font));
    }
    // The small seconds keep one font whatever the length of the main text, so a single check
    // after the loop is enough, even though the label is hidden by then.
    EXPECT_EQ(lv_obj_get_style_text_font(seconds_label(label), LV_PART_MAIN), font(TIMER_LABEL_FONT_SUPERSCRIPT));
    timer_label_free(label);
}

TEST_F(VexaWidgetsTest, TimeLabelFadesAtFourSecondsAndBlinksFromThree) {
    TimerLabel* label = timer_label_alloc(root(*front));
    // The first colour is the one the text fades to, the second the one it blinks to. The fields
    // are in blue, green, red order: 74, 60, 255 becomes 0xFF3C4A, the base value below.
    const TimerLabelPreset preset = {{{.b = 74, .g = 60, .r = 255, .a = 255}, {.b = 0, .g = 255, .r = 255, .a = 255}}};
    timer_label_set_preset(label, &preset);
    const uint32_t white = 0xFFFFFF, base = 0xFF3C4A, blink = 0xFFFF00;
    // Reads the colour afresh at each call, since the animation keeps changing the style.
    auto colour = [&] { return rgb(lv_obj_get_style_text_color(main_label(label), LV_PART_MAIN)); };

    timer_label_set_time(label, 5);
    EXPECT_EQ(colour(), white);
    timer_label_set_time(label, 4);
    // Half way through the fade the colour must be clearly away from both ends, which rules out a
    // jump as well as a fade that hasn't begun.
    run_for(500);
    EXPECT_FALSE(near(colour(), white));
    EXPECT_FALSE(near(colour(), base));
    // 1060 ms after the change the fade has finished, so an exact match is possible here, unlike
    // at a turning point.
    run_for(560);
    EXPECT_EQ(colour(), base);
    // Each second from 3: to the blink colour in 333 ms, back by 1000 ms.
    for(uint32_t left : {3u, 2u, 1u, 0u}) {
        // Each pass lasts 335 + 700 = 1035 ms, slightly more than a real second, so one blink has
        // ended before the next value starts another. Zero blinks like the others.
        SCOPED_TRACE(left);
        timer_label_set_time(label, left);
        run_for(335);
        EXPECT_TRUE(near(colour(), blink)) << std::hex << colour();
        run_for(700);
        EXPECT_EQ(colour(), base);
    }
    // A new countdown above 4 s is white again at once, "LEFT" too.
    timer_label_set_time(label, 90);
    // No time passes between setting 90 and reading the colour, so any leftover animation must
    // have been dropped and white set directly.
    EXPECT_EQ(colour(), white);
    EXPECT_EQ(rgb(lv_obj_get_style_text_color(child(&timer_label_get_base(label)->base, {1, 1}), LV_PART_MAIN)), white);
    timer_label_free(label);
}

TEST_F(VexaWidgetsTest, TimeLabelShowAndHideSlideOnlyOnAChange) {
    TimerLabel* label = timer_label_alloc(root(*front));
    // The gradient is the background that slides in from the side, while the layout holding the
    // texts fades.
    lv_obj_t* gradient = child(&timer_label_get_base(label)->base, {0});
    lv_obj_t* layout = child(&timer_label_get_base(label)->base, {1});
    timer_label_enable_background(label, true);
    EXPECT_FALSE(module_test::hidden(gradient));

    // Without animation both end states are in place by the time the call returns: the gradient 40
    // px off and the text transparent.
    timer_label_hide(label, false);
    EXPECT_EQ(lv_obj_get_x_aligned(gradient), 40);
    EXPECT_EQ(lv_obj_get_style_opa(layout, LV_PART_MAIN), LV_OPA_TRANSP);

    timer_label_show(label, true);
    run_for(200);
    // The text waits 250 ms; the gradient is on its way.
    EXPECT_EQ(lv_obj_get_style_opa(layout, LV_PART_MAIN), LV_OPA_TRANSP);
    // Strictly between the two ends, so the slide is really under way and the next check can tell
    // a restart from a continuation.
    const int32_t x_at_200 = lv_obj_get_x_aligned(gradient);
    EXPECT_LT(x_at_200, 40);
    EXPECT_GT(x_at_200, 0);
    // Showing again restarts nothing.
    timer_label_show(label, true);
    EXPECT_EQ(lv_obj_get_x_aligned(gradient), x_at_200);
    // 700 ms after the first show both the slide and the delayed fade are complete.
    run_for(500);
    EXPECT_EQ(lv_obj_get_x_aligned(gradient), 0);
    EXPECT_EQ(lv_obj_get_style_opa(layout, LV_PART_MAIN), LV_OPA_COVER);

    timer_label_hide(label, true);
    // Hiding goes the other way round: the text is gone by 400 ms, and the gradient is checked at
    // its far position at 740 ms.
    run_for(400);
    EXPECT_EQ(lv_obj_get_style_opa(layout, LV_PART_MAIN), LV_OPA_TRANSP);
    run_for(340);
    EXPECT_EQ(lv_obj_get_x_aligned(gradient), 40);
    timer_label_free(label);
}

TEST_F(VexaWidgetsTest, IndicatorBuildsItsLayersInDrawingOrderAndSlidesTheProgress) {
    TimerIndicator* indicator = timer_indicator_alloc(root(*front));
    lv_obj_t* obj = &timer_indicator_get_base(indicator)->base;
    const TimerIndicatorPreset work = {
        {"/ext/apps_assets/vexa/animations/particles_vexa_41x16.anim"},
        {"/ext/apps_assets/vexa/animations/progress_vexa_41x16.anim",
         "/ext/apps_assets/vexa/images/indicator_mask_41x16.image", TimerIndicatorProgressDirectionHorizontal, -38, 0},
        {"/ext/apps_assets/vexa/images/indicator_vexa_41x16.image"},
    };
    // Without a transition the layers are built during the call, so they can be counted with no
    // time run.
    timer_indicator_set_preset(indicator, &work, nullptr);
    // An assertion that ends the test, because the checks below fetch children by index.
    ASSERT_EQ(lv_obj_get_child_count(obj), 4u);
    const lv_obj_class_t* order[] = {&anim_player_lvgl_class, &anim_player_lvgl_class, &image_lvgl_class,
                                     &image_lvgl_class};
    // LVGL draws later children over earlier ones, so this order is also the stacking order: two
    // animations below, two images above.
    for(uint32_t i = 0; i < 4; i++)
        EXPECT_EQ(lv_obj_get_class(lv_obj_get_child(obj, int32_t(i))), order[i]) << i;
    // Multiply blending darkens what has already been drawn beneath: white leaves it as it is,
    // black blots it out. The mask therefore has to come after the animations and before the last
    // image, which must stay unmasked.
    EXPECT_EQ(lv_obj_get_style_blend_mode(lv_obj_get_child(obj, 2), LV_PART_MAIN), LV_BLEND_MODE_MULTIPLY);

    // An endless timer's preset: one looping animation, progress ignored.
    const TimerIndicatorPreset endless = {{"/ext/apps_assets/vexa/animations/indicator_vexa_72x16.anim"},
                                          {nullptr, nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
                                          {nullptr}};
    // The four old layers are replaced, not added to, and null paths create no layer, so one child
    // is left.
    timer_indicator_set_preset(indicator, &endless, nullptr);
    EXPECT_EQ(lv_obj_get_child_count(obj), 1u);
    // There is no progress layer to move now. The call only has to be accepted.
    timer_indicator_set_progress(indicator, 0.5f);

    // With a transition its animation plays first, the preset's layers after.
    const TimerIndicatorTransition transition = {
        "/ext/apps_assets/vexa/animations/indicator_vexa_transition_72x16.anim", 666};
    // At 300 ms the transition is still the only child. By 1300 ms it has made way for the four
    // layers.
    timer_indicator_set_preset(indicator, &work, &transition);
    EXPECT_EQ(lv_obj_get_child_count(obj), 1u);
    run_for(300);
    EXPECT_EQ(lv_obj_get_child_count(obj), 1u);
    run_for(1000);
    EXPECT_EQ(lv_obj_get_child_count(obj), 4u);
    timer_indicator_free(indicator);
}

// The values are minutes: under an hour they read as "m", whole hours as "h", anything else as
// hours and minutes. 605 is 10 * 60 + 5, shown as "10:05", and zero is still written out as "0m".
TEST_F(VexaWidgetsTest, OverviewValuesAndTheirHighlights) {
    OverviewLabel* label = overview_label_alloc(root(*front));
    lv_obj_t* obj = &overview_label_get_base(label)->base;
    struct Case {
        uint32_t work, rest;
        const char* work_text;
        const char* rest_text;
    };
    for(const Case& c : {Case{20, 5, "20m", "5m"}, Case{90, 59, "1:30", "59m"}, Case{120, 60, "2h", "1h"},
                         Case{0, 605, "0m", "10:05"}}) {
        overview_label_set_intervals(label, c.work, c.rest);
        EXPECT_EQ(text_of(child(obj, {0, 1})), c.work_text);
        EXPECT_EQ(text_of(child(obj, {1, 1})), c.rest_text);
    }
    EXPECT_EQ(text_of(child(obj, {0, 0})), "WORK");
    EXPECT_EQ(text_of(child(obj, {1, 0})), "REST");

    // Column 0 is work and column 1 rest. Within each, child 0 is the title and child 1 the value.
    auto title = [&](int column) { return rgb(lv_obj_get_style_text_color(child(obj, {column, 0}), LV_PART_MAIN)); };
    const uint32_t grey = 0x3F444D;
    // Setting the values starts the highlight, so the times below count from this call: 600, 1650
    // and 2400 ms.
    overview_label_set_intervals(label, 20, 5);
    run_for(600); // work held at its peak
    EXPECT_EQ(title(0), 0xFF0000u);
    EXPECT_EQ(title(1), grey);
    // The two highlights are staggered, so at this moment work is grey again while rest is lit.
    run_for(1050); // work back; rest held, a second later
    EXPECT_EQ(title(0), grey);
    EXPECT_EQ(title(1), 0x13F562u);
    run_for(750);
    EXPECT_EQ(title(1), grey);
    overview_label_free(label);
}

TEST_F(VexaWidgetsTest, ProgressViewBarsByCycleCount) {
    ProgressView* view = progress_view_alloc(root(*front));
    lv_obj_t* obj = &progress_view_get_base(view)->base;
    // Lists the width of each bar from left to right. LVGL computes layout lazily, so it has to be
    // updated first or the widths would be old ones.
    auto widths = [&] {
        std::vector<int32_t> all;
        lv_obj_update_layout(obj);
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++)
            all.push_back(lv_obj_get_width(lv_obj_get_child(obj, int32_t(i))));
        return all;
    };
    progress_view_set_progress(view, 0, 1, false);
    EXPECT_EQ(widths(), (std::vector<int32_t>{72}));
    progress_view_set_progress(view, 0, 3, false);
    // Three cycles make 2 * 3 - 1 = 5 bars, as work and rest alternate and no rest follows the
    // last work. 3 * 18 + 2 * 7 plus four 1 px gaps is 72.
    EXPECT_EQ(widths(), (std::vector<int32_t>{18, 7, 18, 7, 18}));
    // 2 to 7 cycles fill 72 px exactly with their gaps.
    for(uint32_t cycles = 2; cycles <= 7; cycles++) {
        progress_view_set_progress(view, 0, cycles, false);
        // Each bar adds its width and one gap, but n bars have only n - 1 gaps. Starting at -1
        // takes the extra one off.
        int32_t total = -1;
        for(int32_t w : widths())
            total += w + 1;
        EXPECT_EQ(total, 72) << cycles;
    }
    // Here the bars stop shrinking to fit: 12 * 6 + 11 * 3 plus 22 gaps is 127 px, wider than the
    // 72 px view, which is why long sessions have to scroll.
    progress_view_set_progress(view, 0, 12, false);
    EXPECT_EQ(widths().size(), 23u);
    EXPECT_EQ(widths()[0], 6);
    EXPECT_EQ(widths()[1], 3);
    progress_view_free(view);
}

TEST_F(VexaWidgetsTest, ProgressViewColoursDoneWaitingAndNextBars) {
    ProgressView* view = progress_view_alloc(root(*front));
    lv_obj_t* obj = &progress_view_get_base(view)->base;
    auto top = [&](int i) { return rgb(lv_obj_get_style_bg_color(lv_obj_get_child(obj, i), LV_PART_MAIN)); };
    // Work 0 and rest 1 done, waiting for work 2: done bars darkened, the
    // next one blinks from the pending grey after a second.
    progress_view_set_progress(view, 1, 3, true);
    // A darkened bar has half its full colour: 0xFF0002, seen further down when not waiting,
    // becomes 0x800001.
    EXPECT_EQ(top(0), 0x800001u);
    EXPECT_EQ(top(1), 0x007536u);
    EXPECT_EQ(top(2), 0x656C6Fu);
    EXPECT_EQ(top(3), 0x656C6Fu);
    // Just short of the one-second delay, so the blink must not have started.
    run_for(950);
    EXPECT_EQ(top(2), 0x656C6Fu);
    run_for(550); // 1500: the peak
    EXPECT_TRUE(near(top(2), 0xFE567A)) << std::hex << top(2);
    run_for(1500); // 3000: back to grey
    EXPECT_TRUE(near(top(2), 0x656C6F)) << std::hex << top(2);
    // 3500 ms, another peak: the blink repeats for as long as the view waits.
    run_for(500);
    EXPECT_TRUE(near(top(2), 0xFE567A)) << std::hex << top(2);

    // Not waiting: full colours, and the just-done bar's cover withdraws
    // after a second.
    progress_view_set_progress(view, 2, 3, false);
    EXPECT_EQ(top(0), 0xFF0002u);
    // The cover is the first child of the bar itself. At full width it hides the whole 18 px bar,
    // and as it shrinks the bar's colour appears.
    lv_obj_t* cover = lv_obj_get_child(lv_obj_get_child(obj, 2), 0);
    ASSERT_NE(cover, nullptr);
    run_for(950);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(cover), 18);
    // 1400 ms after the call: the one-second delay and the withdrawal are both over.
    run_for(450);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(cover), 0);
    progress_view_free(view);
}

TEST_F(VexaWidgetsTest, ProgressViewScrollsOncePastTheSixthInterval) {
    ProgressView* view = progress_view_alloc(root(*front));
    lv_obj_t* obj = &progress_view_get_base(view)->base;
    // With 6 and 3 px bars, a work and rest pair takes 11 px including gaps. Bar 12 starts at 6 *
    // 11 = 66 and ends at 71, the last column of a 72 px view, so nothing has to move yet.
    progress_view_set_progress(view, 5, 12, true);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_scroll_x(obj), 0);
    // Index 8: bar 15 (of 6 and 3 px with gaps: ends at x 70) comes to
    // the right edge; while waiting at once.
    progress_view_set_progress(view, 8, 12, true);
    lv_obj_update_layout(obj);
    EXPECT_GT(lv_obj_get_scroll_x(obj), 0);
    // Bar 15 starts at 7 * 11 + 7 = 84 before scrolling, outside the view, so it can only be at
    // the right edge if the view has moved.
    lv_obj_t* target = lv_obj_get_child(obj, 15);
    lv_area_t bar, area;
    lv_obj_get_coords(target, &bar);
    lv_obj_get_coords(obj, &area);
    // LVGL areas include their last pixel and are in screen coordinates, so equal x2 values mean
    // that the right edges meet.
    EXPECT_EQ(bar.x2, area.x2);
    // Not waiting: 600 ms later, animated.
    progress_view_set_progress(view, 10, 12, false);
    // Taken right after the call, to show that the earlier scroll position is held through the
    // delay.
    const int32_t before = lv_obj_get_scroll_x(obj);
    run_for(550);
    EXPECT_EQ(lv_obj_get_scroll_x(obj), before);
    run_for(1000);
    // Progress 10 brings bar 17 to the edge, seven bars ahead, just as progress 8 brought bar 15.
    lv_obj_get_coords(lv_obj_get_child(obj, 17), &bar);
    lv_obj_get_coords(obj, &area);
    EXPECT_EQ(bar.x2, area.x2);
    progress_view_free(view);
}

// The new count and the one before it are stacked in a window one line high. Shifting both up by a
// line shows the lower, previous number, and removing the shift rolls the new one down into view.
TEST_F(VexaWidgetsTest, ProgressCounterRollsFromThePreviousCount) {
    ProgressCounter* counter = progress_counter_alloc(root(*front));
    lv_obj_t* obj = &progress_counter_get_base(counter)->base;
    progress_counter_set_values(counter, 3, 8);
    EXPECT_EQ(text_of(child(obj, {0, 0})), "3");
    EXPECT_EQ(text_of(child(obj, {0, 1})), "2");
    EXPECT_EQ(text_of(child(obj, {1})), "/8");
    lv_obj_t* roller = child(obj, {0});
    const int32_t line = lv_obj_get_height(child(obj, {0, 0}));
    // The window must be exactly one line high, or part of the other number would show.
    EXPECT_EQ(lv_obj_get_height(roller), line);
    auto shift = [&] { return lv_obj_get_style_translate_y(child(obj, {0, 0}), LV_PART_MAIN); };
    EXPECT_EQ(shift(), -line); // "2" at once
    EXPECT_EQ(lv_obj_get_style_translate_y(child(obj, {0, 1}), LV_PART_MAIN), -line);
    // The old number stays readable for a moment: at 450 ms nothing has moved, at 900 ms the roll
    // is finished.
    run_for(450);
    EXPECT_EQ(shift(), -line);
    run_for(450);
    EXPECT_EQ(shift(), 0); // rolled to "3"
    progress_counter_free(counter);
}

// Counts how often a widget calls back. The widgets take a plain function and a context pointer,
// so add is static and gets its object through the context. The object has to outlive the widget,
// which the tests ensure by freeing the widget before leaving the scope.
struct Calls {
    int count = 0;
    static void add(void* context) {
        static_cast<Calls*>(context)->count++;
    }
};

TEST_F(VexaWidgetsTest, PromptRunsItsCallbackEveryThreeSecondsAndHoldsTheTargetWhilePressed) {
    PromptOverlay* prompt = prompt_overlay_alloc(root(*front));
    // The overlay moves a widget other than itself, so a separate one stands in as the target and
    // its vertical shift is what gets measured.
    Widget* target = widget_alloc(root(*front));
    prompt_overlay_set_animation_target(prompt, target);
    Calls calls;
    prompt_overlay_set_callback(prompt, Calls::add, &calls);
    Widget* base = prompt_overlay_get_base(prompt);
    auto offset = [&] { return lv_obj_get_style_translate_y(&target->base, LV_PART_MAIN); };

    // 1 s of rest, then the value passes 2 at 3 s.
    run_for(2900);
    EXPECT_EQ(calls.count, 0);
    run_for(200);
    EXPECT_EQ(calls.count, 1);
    run_for(3000);
    EXPECT_EQ(calls.count, 2);

    const InputEvent press = module_test::key(InputKeyStart, InputTypePress);
    const InputEvent shortpress = module_test::key(InputKeyStart, InputTypeShort);
    const InputEvent release = module_test::key(InputKeyStart, InputTypeRelease);
    const InputEvent ok = module_test::key(InputKeyOk, InputTypePress);
    // A key the prompt doesn't handle is passed on, without disturbing the wave.
    EXPECT_FALSE(widget_input(base, &ok));
    EXPECT_TRUE(widget_input(base, &press));
    // The press shifts the target during the call itself, without waiting for an animation step.
    EXPECT_EQ(offset(), 2);
    // Long enough for two more calls if the wave were still running.
    run_for(6000);
    EXPECT_EQ(calls.count, 2); // the wave stopped
    EXPECT_EQ(offset(), 2);
    // Not consumed, so the short press can still act elsewhere, while press and release are kept
    // for the hold.
    EXPECT_FALSE(widget_input(base, &shortpress)); // the scene's
    EXPECT_TRUE(widget_input(base, &release));
    EXPECT_EQ(offset(), 0);
    // Releasing starts the wave again, and within a little over one period it calls back once
    // more.
    run_for(3100);
    EXPECT_EQ(calls.count, 3);
    prompt_overlay_free(prompt);
}

TEST_F(VexaWidgetsTest, SummaryLabelShowsTheCountOrTheMessageAndSwitches) {
    SummaryLabel* label = summary_label_alloc(root(*front));
    lv_obj_t* obj = &summary_label_get_base(label)->base;
    lv_obj_t* cycles = child(obj, {0});
    lv_obj_t* message = child(obj, {1});
    auto opa = [](lv_obj_t* o) { return lv_obj_get_style_opa(o, LV_PART_MAIN); };
    // Until a count is set the message is the visible one. Both children always exist, and opacity
    // alone decides which is seen.
    EXPECT_EQ(text_of(message), "Well done!");
    EXPECT_EQ(opa(cycles), LV_OPA_TRANSP);
    EXPECT_EQ(opa(message), LV_OPA_COVER);

    // Setting a count brings the count to the front at once, with no time run.
    summary_label_set_cycles_count(label, 4);
    EXPECT_EQ(text_of(child(cycles, {1})), "4/4");
    EXPECT_EQ(opa(cycles), LV_OPA_COVER);
    EXPECT_EQ(opa(message), LV_OPA_TRANSP);

    summary_label_switch_display(label);
    // The message comes down from 7 px above as the count leaves upwards.
    EXPECT_EQ(lv_obj_get_style_translate_y(message, LV_PART_MAIN), -7);
    // Part way through the cross-fade. By 300 ms both parts must have settled.
    run_for(125);
    EXPECT_GT(opa(message), LV_OPA_TRANSP);
    EXPECT_LT(opa(message), LV_OPA_COVER);
    run_for(175);
    EXPECT_EQ(opa(message), LV_OPA_COVER);
    EXPECT_EQ(lv_obj_get_style_translate_y(message, LV_PART_MAIN), 0);
    EXPECT_EQ(opa(cycles), LV_OPA_TRANSP);
    EXPECT_EQ(lv_obj_get_style_translate_y(cycles, LV_PART_MAIN), -7);
    // Each call toggles, so the second one brings the count back.
    summary_label_switch_display(label);
    run_for(300);
    EXPECT_EQ(opa(cycles), LV_OPA_COVER);
    summary_label_free(label);
}

TEST_F(VexaWidgetsTest, SummaryViewSequenceLastsByItsBarsAndEndsWithTheCallback) {
    SummaryView* view = summary_view_alloc(root(*front));
    lv_obj_t* obj = &summary_view_get_base(view)->base;
    Calls calls;
    summary_view_set_completed_callback(view, Calls::add, &calls);

    summary_view_set_cycles_count(view, 12);
    // Twelve cycles give ten squares, so the number of bars is capped.
    ASSERT_EQ(lv_obj_get_child_count(obj), 10u);
    lv_obj_update_layout(obj);
    EXPECT_EQ(lv_obj_get_width(lv_obj_get_child(obj, 0)), 7);
    EXPECT_EQ(lv_obj_get_height(lv_obj_get_child(obj, 0)), 7);

    // Three bars: 500 ms delay, 500 + 340 + 170 ms of sequence, then the
    // last bar's 340 ms fade.
    summary_view_set_cycles_count(view, 3);
    ASSERT_EQ(lv_obj_get_child_count(obj), 3u);
    auto bar_opa = [&](int i) { return lv_obj_get_style_bg_opa(lv_obj_get_child(obj, i), LV_PART_MAIN); };
    run_for(450);
    EXPECT_EQ(bar_opa(0), LV_OPA_TRANSP);
    run_for(450); // 900
    EXPECT_GT(bar_opa(0), LV_OPA_TRANSP);
    EXPECT_EQ(bar_opa(2), LV_OPA_TRANSP);
    run_for(850); // 1750: the last bar fading in
    EXPECT_EQ(calls.count, 0);
    EXPECT_GT(bar_opa(2), LV_OPA_TRANSP);
    // The last bar starts at 500 + 1010 = 1510 ms and is done at 1850. 1750 and 1900 ms are either
    // side of that, so the callback must wait for the final fade, not just for its start.
    run_for(150); // 1900: past 500 + 1010 + 340
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(bar_opa(2), LV_OPA_COVER);
    summary_view_free(view);
}

TEST_F(VexaWidgetsTest, PauseOverlayDropsItsRowInAndFadesOut) {
    PauseOverlay* overlay = pause_overlay_alloc(root(*front));
    lv_obj_t* obj = &pause_overlay_get_base(overlay)->base;
    lv_obj_t* row = child(obj, {1});
    EXPECT_TRUE(module_test::hidden(obj));
    EXPECT_EQ(text_of(child(row, {1})), "PAUSED");

    pause_overlay_show(overlay, true);
    EXPECT_FALSE(module_test::hidden(obj));
    // The overlay appears first and its row follows, somewhere between 60 and 120 ms.
    EXPECT_TRUE(module_test::hidden(row));
    run_for(60);
    EXPECT_TRUE(module_test::hidden(row));
    run_for(60);
    EXPECT_FALSE(module_test::hidden(row));
    run_for(370);
    // 490 ms after the show, the row has come to rest at its final place.
    EXPECT_EQ(lv_obj_get_y_aligned(row), -1);
    // The sign blinks from 416 ms: gone at 416 + 666, back by 416 + 1332.
    lv_obj_t* sign = child(row, {0});
    // 1082 is 416 + 666, and 490 ms have already passed, so this lands 10 ms after the low point.
    // The limits of 10 and 245 allow for the animation's step size.
    run_for(1082 - 490 + 10);
    EXPECT_LT(lv_obj_get_style_opa(sign, LV_PART_MAIN), 10);
    run_for(666);
    EXPECT_GT(lv_obj_get_style_opa(sign, LV_PART_MAIN), 245);

    pause_overlay_show(overlay, false);
    // The overlay stays unhidden during its fade and is hidden only at the end, so hiding is not
    // immediate.
    run_for(100);
    EXPECT_FALSE(module_test::hidden(obj));
    run_for(150);
    EXPECT_TRUE(module_test::hidden(obj));
    pause_overlay_free(overlay);
}

TEST_F(VexaWidgetsTest, SlidesEaseXAndOvershootYBeforeSettling) {
    Widget* widget = widget_alloc(root(*front));
    animate_pos_x(widget, 72, 0, 300);
    std::vector<int32_t> xs;
    // 12 steps of 33 ms are 396 ms, enough for the 300 ms slide to finish with some to spare.
    for(int i = 0; i < 12; i++) {
        run_for(33, 33);
        xs.push_back(lv_obj_get_x_aligned(&widget->base));
    }
    // Sorted when read backwards means never increasing when read forwards; equal neighbours are
    // allowed, as after the end.
    EXPECT_TRUE(std::is_sorted(xs.rbegin(), xs.rend())) << "x only moves towards its end";
    // After four steps, 132 ms, a linear slide would be at 72 * (1 - 132 / 300), about 40. Being
    // under 36 shows an ease that starts fast.
    EXPECT_LT(xs[3], 36) << "ahead of linear early on";
    EXPECT_EQ(xs.back(), 0);

    animate_pos_y(widget, -6, 0, 300);
    // Starts at the slide's own starting point, so it can only rise above 0 if y really went past
    // its end.
    int32_t highest = -6;
    for(int i = 0; i < 12; i++) {
        run_for(33, 33);
        highest = std::max(highest, lv_obj_get_y_aligned(&widget->base));
    }
    EXPECT_GT(highest, 0) << "y overshoots its end";
    EXPECT_EQ(lv_obj_get_y_aligned(&widget->base), 0);
    widget_free(widget);
}

// State shared by the callbacks, which get its address as their context. It must stay in place
// until the loop has stopped.
struct Later {
    RovaEventLoop* loop = nullptr;
    RunLater* first = nullptr;
    RunLater* second = nullptr;
    RunLater* stop = nullptr;
    std::vector<int> fired;
};

TEST_F(VexaWidgetsTest, RunLaterRunsOnceOnItsLoopUnlessCancelled) {
    Later later;
    later.loop = rova_event_loop_alloc();
    // The first would run at 200 ms; the second, at 20 ms, cancels it and
    // the stop at 300 ms ends the loop.
    later.first = run_later(
        later.loop, [](void* c) { static_cast<Later*>(c)->fired.push_back(1); }, &later, 200);
    later.second = run_later(
        later.loop,
        [](void* c) {
            auto* l = static_cast<Later*>(c);
            l->fired.push_back(2);
            // Cancelled before its 200 ms are up, so its callback must never run. The handle is
            // cleared, as it is finished with here and isn't cancelled again at the end.
            run_later_cancel(l->first);
            l->first = nullptr;
        },
        &later, 20);
    later.stop = run_later(
        later.loop,
        [](void* c) {
            auto* l = static_cast<Later*>(c);
            l->fired.push_back(3);
            rova_event_loop_stop(l->loop);
        },
        &later, 300);
    // Returns only once the third callback stops the loop at 300 ms, by when the first would have
    // run had it not been cancelled.
    rova_event_loop_run(later.loop);
    EXPECT_EQ(later.fired, (std::vector<int>{2, 3}));
    // These two have already run, yet their handles are still given back, and before the loop they
    // belong to is freed.
    run_later_cancel(later.second);
    run_later_cancel(later.stop);
    rova_event_loop_free(later.loop);
}

} // namespace
