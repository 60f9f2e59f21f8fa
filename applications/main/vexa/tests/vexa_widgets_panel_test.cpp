// Where the timer app's widgets light the panels: each widget built on the
// Main layer of either display and read back from the decoded panel (the
// front from the LED chain model, the back from the display controller's
// memory), not from the widget's own fields.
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
#include "vexa_panel_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace {

using vexa_panel_test::Box;
using vexa_panel_test::name_of;
using vexa_panel_test::Panel;

constexpr GuiDisplayId displays[] = {GuiDisplayIdFront, GuiDisplayIdBack};

class VexaWidgetsPanelTest : public vexa_panel_test::PanelTest {
  protected:
    // The Main root's width: the back one leaves the status bar's 12
    // columns at the right.
    static int width_of(GuiDisplayId display) {
        return display == GuiDisplayIdFront ? 72 : 148;
    }
    static int height_of(GuiDisplayId display) {
        return display == GuiDisplayIdFront ? 16 : 80;
    }
    // Frees on the GUI and waits for the panel to go dark again.
    static void free_and_clear(GuiDisplayId display, const std::function<void()>& free) {
        on_gui(display, [&](Widget*) { free(); });
        EXPECT_TRUE(wait_box(display, Box{}).box().empty()) << name_of(display);
    }
};

TEST_F(VexaWidgetsPanelTest, ProgressViewBarsSitAtTheBottomWithOnePixelGaps) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        ProgressView* view = nullptr;
        on_gui(display, [&](Widget* root) {
            view = progress_view_alloc(root);
            widget_set_align(progress_view_get_base(view), AlignBottomMid);
            // Three cycles, the last interval done: every bar filled.
            progress_view_set_progress(view, 4, 3, false);
        });
        const int bottom = height_of(display) - 1;
        // The just-done bar fills once its cover has withdrawn.
        const Panel panel = wait_panel(display, [&](const Panel& p) {
            return p.box() == Box{0, bottom - 2, 71, bottom} && p.lit(63, bottom - 1);
        });
        EXPECT_EQ(panel.box(), (Box{0, bottom - 2, 71, bottom}));
        // Bars of 18, 7, 18, 7 and 18 px: the gaps fall at 18, 26, 45, 53.
        for(int x = 0; x < 72; x++) {
            const bool gap = x == 18 || x == 26 || x == 45 || x == 53;
            EXPECT_EQ(panel.column_dark(x, bottom - 2, bottom), gap) << "column " << x;
        }
        free_and_clear(display, [&] { progress_view_free(view); });
    }
}

TEST_F(VexaWidgetsPanelTest, TimeLabelLightsItsFortyPixelsFromTheTextOffset) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        TimerLabel* label = nullptr;
        on_gui(display, [&](Widget* root) {
            label = timer_label_alloc(root);
            widget_set_align(timer_label_get_base(label), AlignTopRight);
            timer_label_set_time(label, 754);
        });
        const int left = width_of(display) - 40;
        // The digits come in from below: the picture is whole once they
        // reach the top row.
        const Panel panel =
            wait_panel(display, [](const Panel& p) { return p.box().height() >= 10 && p.box().y1 == 0; });
        const Box box = panel.box();
        const std::string picture = panel.picture(Box{left, 0, width_of(display) - 1, 15});
        // "12:34" from the top row, "LEFT" right below it, both starting
        // 10 px into the label, inside its 40 px.
        EXPECT_EQ(box.x1, left + 10) << box << picture;
        EXPECT_LE(box.x2, width_of(display) - 1) << box << picture;
        EXPECT_EQ(box.y1, 0) << box << picture;
        EXPECT_LE(box.y2, 15) << box << picture;
        // The digits' five rows, then "LEFT" from row 5.
        bool digits_lit = false, left_lit = false;
        for(int x = box.x1; x <= box.x2; x++) {
            digits_lit = digits_lit || panel.lit(x, 4);
            left_lit = left_lit || panel.lit(x, 5);
        }
        EXPECT_TRUE(digits_lit && left_lit) << picture;

        on_gui(display, [&](Widget*) { timer_label_hide(label, false); });
        EXPECT_TRUE(wait_box(display, Box{}).box().empty());
        free_and_clear(display, [&] { timer_label_free(label); });
    }
}

TEST_F(VexaWidgetsPanelTest, IndicatorDrawsItsPillAtTheTopLeftAndFillsWithProgress) {
    const TimerIndicatorPreset work = {
        {"/ext/apps_assets/vexa/animations/particles_vexa_41x16.anim"},
        {"/ext/apps_assets/vexa/animations/progress_vexa_41x16.anim",
         "/ext/apps_assets/vexa/images/indicator_mask_41x16.image", TimerIndicatorProgressDirectionHorizontal, -38, 0},
        {"/ext/apps_assets/vexa/images/indicator_vexa_41x16.image"},
    };
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        TimerIndicator* indicator = nullptr;
        on_gui(display, [&](Widget* root) {
            indicator = timer_indicator_alloc(root);
            timer_indicator_set_preset(indicator, &work, nullptr);
        });
        // The rim of the pill bounds everything: the mask darkens the rest.
        EXPECT_EQ(wait_box(display, Box{0, 0, 40, 15}).box(), (Box{0, 0, 40, 15}));
        on_gui(display, [&](Widget*) { timer_indicator_set_progress(indicator, 1.0f); });
        // Full: the bar lights the inside of the pill, well away from the rim.
        const Panel full = wait_panel(display, [](const Panel& p) { return p.lit(8, 8) && p.lit(32, 8); });
        EXPECT_TRUE(full.lit(8, 8) && full.lit(20, 8) && full.lit(32, 8));
        EXPECT_EQ(full.box(), (Box{0, 0, 40, 15}));
        free_and_clear(display, [&] { timer_indicator_free(indicator); });
    }
}

// A front widget only: its still needs the front's RGB frame.
TEST_F(VexaWidgetsPanelTest, PauseOverlayCentresItsSignAndTextOnePixelUp) {
    for(GuiDisplayId display : {GuiDisplayIdFront}) {
        SCOPED_TRACE(name_of(display));
        PauseOverlay* overlay = nullptr;
        on_gui(display, [&](Widget* root) {
            overlay = pause_overlay_alloc(root);
            pause_overlay_show(overlay, true);
        });
        const int w = width_of(display), h = height_of(display);
        // Once the flash is over and the sign is lit: the row of sign and
        // text is centred across, and 1 px above the middle.
        const Panel panel = wait_panel(display, [&](const Panel& p) {
            const Box b = p.box();
            return !b.empty() && b.x2 < w - 4 && b.height() <= 9 && std::abs((b.x1 + b.x2) - (w - 1)) <= 1;
        });
        const Box box = panel.box();
        EXPECT_LE(std::abs((box.x1 + box.x2) - (w - 1)), 1) << box;
        EXPECT_GE(box.width(), 20) << box;
        const int centre_twice = box.y1 + box.y2;
        EXPECT_GE(centre_twice, h - 1 - 4) << box;
        EXPECT_LE(centre_twice, h - 1) << box;

        on_gui(display, [&](Widget*) { pause_overlay_show(overlay, false); });
        EXPECT_TRUE(wait_box(display, Box{}).box().empty());
        free_and_clear(display, [&] { pause_overlay_free(overlay); });
    }
}

TEST_F(VexaWidgetsPanelTest, OverviewLabelSplitsTheWidthBetweenWorkAndRest) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        OverviewLabel* label = nullptr;
        on_gui(display, [&](Widget* root) {
            label = overview_label_alloc(root);
            overview_label_set_intervals(label, 20, 5);
        });
        const int half = width_of(display) / 2;
        // The lit area of each half.
        auto halves = [&](const Panel& p) {
            std::array<Box, 2> boxes;
            for(int side = 0; side < 2; side++) {
                Panel part = p;
                for(int y = 0; y < part.height; y++)
                    for(int x = 0; x < part.width; x++)
                        if((x < half) != (side == 0)) part.level[size_t(y) * part.width + x] = 0;
                boxes[side] = part.box();
            }
            return boxes;
        };
        // Both columns drawn whole: a title over a value, 10 rows or more.
        const Panel panel = wait_panel(display, [&](const Panel& p) {
            const auto boxes = halves(p);
            return boxes[0].height() >= 10 && boxes[1].height() >= 10;
        });
        const std::string picture = panel.picture(Box{0, 0, width_of(display) - 1, height_of(display) - 1});
        // The columns share the width; each starts its title and value at
        // its left edge, and the row is centred down the display.
        EXPECT_TRUE(panel.column_dark(half - 1, 0, height_of(display) - 1)) << picture;
        const auto [left, right] = halves(panel);
        EXPECT_LE(left.x1, 1) << left << picture;
        EXPECT_GE(right.x1, half) << right << picture;
        EXPECT_LE(right.x1, half + 1) << right << picture;
        EXPECT_LE(std::abs((left.y1 + left.y2) - (height_of(display) - 1)), 2) << left << picture;
        free_and_clear(display, [&] { overview_label_free(label); });
    }
}

TEST_F(VexaWidgetsPanelTest, ProgressCounterShowsOneLineOnly) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        ProgressCounter* counter = nullptr;
        on_gui(display, [&](Widget* root) {
            counter = progress_counter_alloc(root);
            progress_counter_set_values(counter, 2, 3);
        });
        // "2/3" in one line once rolled: the number below stays clipped.
        const Panel panel = wait_panel(display, [](const Panel& p) { return p.box().width() >= 10; });
        const Box box = panel.box();
        EXPECT_LE(box.x1, 1) << box;
        EXPECT_LE(box.height(), 9) << box;
        EXPECT_LE(box.y2, 9) << box;
        free_and_clear(display, [&] { progress_counter_free(counter); });
    }
}

TEST_F(VexaWidgetsPanelTest, SummaryViewTrayHoldsABarPerCycleAndLightsThemAll) {
    // Both displays at once: the sequence takes its time on each alike.
    std::array<SummaryView*, 2> views{};
    std::array<std::atomic<bool>, 2> completed{};
    for(size_t i = 0; i < 2; i++) {
        on_gui(displays[i], [&](Widget* root) {
            views[i] = summary_view_alloc(root);
            summary_view_set_completed_callback(
                views[i], [](void* context) { static_cast<std::atomic<bool>*>(context)->store(true); }, &completed[i]);
            summary_view_set_cycles_count(views[i], 3);
        });
    }
    for(size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(name_of(displays[i]));
        // Three bars of 70 / 3 = 23 px by 7 in the tray.
        EXPECT_EQ(wait_box(displays[i], Box{0, 0, 68, 6}).box(), (Box{0, 0, 68, 6}));
    }
    for(size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(name_of(displays[i]));
        ASSERT_TRUE(wait_for([&] { return completed[i].load(); }, 5000));
        // Every bar lit: the last one's middle too, in the work red.
        const Panel lit = wait_panel(displays[i], [](const Panel& p) { return p.lit(57, 3); });
        EXPECT_EQ(lit.box(), (Box{0, 0, 68, 6}));
    }
    // The last bar settles in the work red (it may pass through a lighter
    // frame on its way there).
    LedChainPixel middle{};
    const bool red = wait_for(
        [&] {
            middle = led_chain_model_panel()[3 * 72 + 57];
            return middle[2] > 4 * std::max(middle[0], middle[1]);
        },
        2000);
    EXPECT_TRUE(red) << middle[0] << " " << middle[1] << " " << middle[2];
    for(size_t i = 0; i < 2; i++)
        free_and_clear(displays[i], [&] { summary_view_free(views[i]); });
}

TEST_F(VexaWidgetsPanelTest, SummaryLabelIsCentredWhereItIsPlaced) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        SummaryLabel* label = nullptr;
        on_gui(display, [&](Widget* root) {
            label = summary_label_alloc(root);
            widget_set_align(summary_label_get_base(label), AlignCenter);
        });
        const int w = width_of(display);
        const Panel message = wait_panel(display, [&](const Panel& p) {
            const Box b = p.box();
            return b.width() > 20 && std::abs((b.x1 + b.x2) - (w - 1)) <= 2;
        });
        EXPECT_LE(std::abs((message.box().x1 + message.box().x2) - (w - 1)), 2) << message.box();
        const int message_width = message.box().width();
        on_gui(display, [&](Widget*) { summary_label_set_cycles_count(label, 3); });
        // "3/3" with its tick is narrower than "Well done!", and centred too.
        const Panel count = wait_panel(display, [&](const Panel& p) {
            const Box b = p.box();
            return !b.empty() && b.width() < message_width && std::abs((b.x1 + b.x2) - (w - 1)) <= 2;
        });
        EXPECT_LT(count.box().width(), message_width) << count.box();
        free_and_clear(display, [&] { summary_label_free(label); });
    }
}

TEST_F(VexaWidgetsPanelTest, PromptWaveStaysInsideItsSeventyTwoBySixteen) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        PromptOverlay* prompt = nullptr;
        on_gui(display, [&](Widget* root) { prompt = prompt_overlay_alloc(root); });
        // The wave sweeps from the left edge to the right one.
        bool reached_left = false, reached_right = false;
        wait_panel(display, [&](const Panel& p) {
            const Box b = p.box();
            EXPECT_TRUE(b.empty() || (b.x2 <= 71 && b.y2 <= 15)) << b;
            reached_left = reached_left || (!b.empty() && b.x1 <= 4);
            reached_right = reached_right || (!b.empty() && b.x2 >= 67);
            return reached_left && reached_right;
        });
        EXPECT_TRUE(reached_left && reached_right);
        free_and_clear(display, [&] { prompt_overlay_free(prompt); });
    }
}

TEST_F(VexaWidgetsPanelTest, ThemePickerDarkensBothEdgesAroundThePicture) {
    for(GuiDisplayId display : displays) {
        SCOPED_TRACE(name_of(display));
        ThemePickerModel* model = theme_picker_model_alloc();
        ThemePicker* picker = nullptr;
        VexaTheme* theme = vexa_theme_alloc_default();
        theme_picker_model_add_item(model, theme);
        vexa_theme_free(theme);
        on_gui(display, [&](Widget* root) {
            picker = theme_picker_alloc(root);
            theme_picker_set_model(picker, model);
        });
        // The built-in theme's glow fills 72 x 16; the outermost columns are
        // multiplied to black, the arrows sit just inside them.
        const Panel panel = wait_panel(display, [](const Panel& p) {
            const Box b = p.box();
            return !b.empty() && b.y1 == 0 && b.y2 == 15 && p.lit(36, 8);
        });
        const Box box = panel.box();
        EXPECT_EQ(box.y1, 0) << box;
        EXPECT_EQ(box.y2, 15) << box;
        EXPECT_GE(box.x1, 1) << box << panel.picture(Box{0, 0, 71, 15});
        EXPECT_LE(box.x1, 3) << box;
        EXPECT_LE(box.x2, 70) << box;
        EXPECT_GE(box.x2, 68) << box;
        free_and_clear(display, [&] { theme_picker_free(picker); });
        theme_picker_model_free(model);
    }
}

} // namespace
