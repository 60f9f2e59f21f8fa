// The transition overlay: the frozen picture, the colour fade's phases on
// the manual clock, the animated mask, the press dip, and the resets.
#include "gui_modules/anim_player.h"
#include "gui_modules/testing/module_storage_test_support.h"
#include "gui_modules/snap_image.h"
#include "gui_modules/transition_overlay.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace module_test;

// The indices follow the order in which the overlay's constructor creates its children. LVGL also
// draws children in that order, so the colour and the mask lie over the snapshot. Reordering the
// constructor breaks these tests.
enum OverlayChild { Snapshot = 0, ColorFill = 1, Mask = 2 };

lv_obj_t* child(TransitionOverlay* overlay, int index) {
    return lv_obj_get_child(&transition_overlay_get_base(overlay)->base, index);
}
// Reads the visibility of the overlay's own base widget, which hides all three children at once
// whatever their own flags say.
bool shown(TransitionOverlay* overlay) {
    return widget_is_visible(transition_overlay_get_base(overlay));
}

// Builds a colour preset and leaves the fields not named here zeroed. The type decides which part
// of mask the overlay reads, so a colour preset fills mask.color and a mask preset fills
// mask.file_path.
TransitionOverlayPreset color_preset(uint32_t in_ms, uint32_t out_ms,
                                     TransitionOverlayBlendMode blend = TransitionOverlayBlendModeNormal,
                                     TransitionOverlayEffect effect = TransitionOverlayEffectNone) {
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.effect = effect;
    preset.mask.color = color_hex_to_rgb(0xFF0000);
    return preset;
}

constexpr const char* mask_path = "/ext/transitions/wipe.anim";

// Multiply is the default here because a mask started with the normal blend mode stops the system.
TransitionOverlayPreset mask_preset(uint32_t in_ms, uint32_t out_ms,
                                    TransitionOverlayBlendMode blend = TransitionOverlayBlendModeMultiply) {
    TransitionOverlayPreset preset{};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.mask.file_path = mask_path;
    return preset;
}

// When, counted from the start, the snapshot went and the overlay hid.
struct Phases {
    // Empty means the event was not seen, which a plain zero could not tell apart from a time.
    std::optional<uint32_t> snapshot_hidden;
    std::optional<uint32_t> overlay_hidden;
    lv_opa_t peak_opacity = 0;
};

// Moves the clock one millisecond at a time and samples after each timer run, so times are exact
// to the millisecond. Only the first hiding of each is kept, since the snapshot becomes visible
// again when the overlay finishes.
Phases watch(TransitionOverlay* overlay, uint32_t ms) {
    Phases phases;
    for(uint32_t t = 1; t <= ms; t++) {
        lvgl_test::g_tick++;
        lv_timer_handler();
        phases.peak_opacity =
            std::max(phases.peak_opacity, lv_obj_get_style_bg_opa(child(overlay, ColorFill), LV_PART_MAIN));
        if(!phases.snapshot_hidden && hidden(child(overlay, Snapshot))) phases.snapshot_hidden = t;
        if(!phases.overlay_hidden && !shown(overlay)) phases.overlay_hidden = t;
    }
    return phases;
}

class TransitionOverlayTest : public ModuleStorageTest {};

TEST_F(TransitionOverlayTest, StartsHiddenAndStartDoesNothingBeforeShow) {
    for(lvgl_test::TestDisplay* display : displays()) {
        TransitionOverlay* overlay = transition_overlay_alloc(root(*display));
        EXPECT_FALSE(shown(overlay));
        // These class checks tie the child indices above to the real objects.
        EXPECT_TRUE(lv_obj_has_class(child(overlay, Snapshot), &snap_image_lvgl_class));
        EXPECT_TRUE(lv_obj_has_class(child(overlay, Mask), &anim_player_lvgl_class));
        EXPECT_EQ(lv_obj_get_style_width(child(overlay, ColorFill), LV_PART_MAIN), LV_PCT(100));
        EXPECT_EQ(lv_obj_get_style_height(child(overlay, ColorFill), LV_PART_MAIN), LV_PCT(100));

        const TransitionOverlayPreset preset = color_preset(200, 300);
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_start(overlay);
        // A hidden overlay makes start return before it creates any animation, even with a valid
        // preset in place.
        EXPECT_EQ(lv_anim_count_running(), 0);
        EXPECT_FALSE(shown(overlay));
        transition_overlay_free(overlay);
    }
}

TEST_F(TransitionOverlayTest, ColourFadeHidesTheSnapshotAtItsPeakAndTheOverlayAtTheEnd) {
    TransitionOverlay* overlay = transition_overlay_alloc(root(*front));
    const TransitionOverlayPreset preset = color_preset(200, 300);
    transition_overlay_set_preset(overlay, &preset);
    EXPECT_EQ(rgb(lv_obj_get_style_bg_color(child(overlay, ColorFill), LV_PART_MAIN)), 0xFF0000u);

    transition_overlay_show(overlay);
    EXPECT_TRUE(shown(overlay));
    EXPECT_FALSE(hidden(child(overlay, Snapshot)));
    // After show only the frozen picture is visible. The colour and the mask wait for start.
    EXPECT_TRUE(hidden(child(overlay, ColorFill)));
    EXPECT_TRUE(hidden(child(overlay, Mask)));

    transition_overlay_start(overlay);
    EXPECT_FALSE(hidden(child(overlay, ColorFill)));
    // The colour object becomes visible at zero opacity, so the fade begins without a flash of
    // full colour.
    EXPECT_EQ(lv_obj_get_style_bg_opa(child(overlay, ColorFill), LV_PART_MAIN), LV_OPA_TRANSP);
    // The phases should fall at 200 ms and at 200 + 300 = 500 ms. Watching for 700 ms leaves room
    // for each to arrive up to one refresh period late.
    const Phases phases = watch(overlay, 700);
    // Animations step with the display refresh period.
    ASSERT_TRUE(phases.snapshot_hidden);
    ASSERT_TRUE(phases.overlay_hidden);
    EXPECT_GE(*phases.snapshot_hidden, 200u);
    EXPECT_LT(*phases.snapshot_hidden, 200u + LV_DEF_REFR_PERIOD);
    EXPECT_GE(*phases.overlay_hidden, 500u);
    EXPECT_LT(*phases.overlay_hidden, 500u + LV_DEF_REFR_PERIOD);
    // Full opacity must be reached exactly, because the snapshot is hidden by an equality test
    // against the peak value.
    EXPECT_EQ(phases.peak_opacity, LV_OPA_COVER);
    // Ready for the next transition.
    EXPECT_FALSE(hidden(child(overlay, Snapshot)));
    // Completion leaves no animation behind, so later tests that count running animations start
    // from zero.
    EXPECT_EQ(lv_anim_count_running(), 0);
}

TEST_F(TransitionOverlayTest, BlendModesOfColourAndMask) {
    struct Case {
        TransitionOverlayBlendMode mode;
        lv_blend_mode_t lvgl;
    };
    const Case cases[] = {
        {TransitionOverlayBlendModeNormal, LV_BLEND_MODE_NORMAL},
        {TransitionOverlayBlendModeMultiply, LV_BLEND_MODE_MULTIPLY},
        {TransitionOverlayBlendModeAdd, LV_BLEND_MODE_ADDITIVE},
    };
    // The file has to exist before a mask preset is set, since setting the preset already gives
    // the player its path.
    write_anim(mask_path, counting_frames(4));
    TransitionOverlay* overlay = transition_overlay_alloc(root(*front));
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.mode));
        const TransitionOverlayPreset colour = color_preset(100, 100, c.mode);
        transition_overlay_set_preset(overlay, &colour);
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
        EXPECT_EQ(lv_obj_get_style_blend_mode(child(overlay, ColorFill), LV_PART_MAIN), c.lvgl);
        // The mask half is skipped for the normal mode, which a mask refuses. That refusal is
        // tested on its own after the loop.
        if(c.mode == TransitionOverlayBlendModeNormal) continue;
        const TransitionOverlayPreset mask = mask_preset(100, 100, c.mode);
        transition_overlay_set_preset(overlay, &mask);
        // The colour run started just above is still going here. This show clears it before the
        // mask run begins.
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
        EXPECT_EQ(lv_obj_get_style_blend_mode(child(overlay, Mask), LV_PART_MAIN), c.lvgl);
    }

    const TransitionOverlayPreset normal_mask = mask_preset(100, 100, TransitionOverlayBlendModeNormal);
    transition_overlay_set_preset(overlay, &normal_mask);
    transition_overlay_show(overlay);
    // A death test runs its statement in a separate process, so the crash does not touch this
    // overlay and it can be used again for the next case.
    EXPECT_DEATH(transition_overlay_start(overlay), "");
    // The cast makes a mode outside the three in the table, to reach the crash after the switch.
    const TransitionOverlayPreset odd_colour = color_preset(100, 100, TransitionOverlayBlendMode(3));
    transition_overlay_set_preset(overlay, &odd_colour);
    transition_overlay_show(overlay);
    EXPECT_DEATH(transition_overlay_start(overlay), "");
}

TEST_F(TransitionOverlayTest, MaskPlaysOverTheSnapshotWithTheSamePhases) {
    write_anim(mask_path, counting_frames(4));
    TransitionOverlay* overlay = transition_overlay_alloc(root(*front));
    auto* player = reinterpret_cast<AnimPlayer*>(child(overlay, Mask));
    int frames = 0;
    // Counts the player's frames through the context pointer. The counter is a local, so it must
    // stay alive while the player can still call back.
    anim_player_set_frame_callback(
        player, [](AnimPlayer*, const AnimFileFrameInfo*, void* count) { ++*static_cast<int*>(count); }, &frames);

    const TransitionOverlayPreset preset = mask_preset(150, 250, TransitionOverlayBlendModeAdd);
    transition_overlay_set_preset(overlay, &preset);
    // Half a second is longer than the whole 400 ms transition, so a player that ran on its own
    // after loading would have counted frames by now.
    run_for(500);
    EXPECT_EQ(frames, 0); // loaded, but held until the transition runs

    transition_overlay_show(overlay);
    transition_overlay_start(overlay);
    EXPECT_FALSE(hidden(child(overlay, Mask)));
    EXPECT_TRUE(hidden(child(overlay, ColorFill)));
    // With 150 ms in and 250 ms out, the snapshot should go at 150 ms and the overlay at 400 ms,
    // the same arithmetic as for the colour fade.
    const Phases phases = watch(overlay, 600);
    ASSERT_TRUE(phases.snapshot_hidden);
    ASSERT_TRUE(phases.overlay_hidden);
    EXPECT_GE(*phases.snapshot_hidden, 150u);
    EXPECT_LT(*phases.snapshot_hidden, 150u + LV_DEF_REFR_PERIOD);
    EXPECT_GE(*phases.overlay_hidden, 400u);
    EXPECT_LT(*phases.overlay_hidden, 400u + LV_DEF_REFR_PERIOD);
    EXPECT_GE(frames, 4);
}

TEST_F(TransitionOverlayTest, PressDipsTheSnapshotAndTheWidgetByThreePixels) {
    TransitionOverlay* overlay = transition_overlay_alloc(root(*back));
    Widget* pressed = widget_alloc(root(*back));
    // A non-zero position is set on purpose: show puts the pressed widget at 0, 0 and does not
    // remember where it was.
    widget_set_pos(pressed, 5, 7);
    transition_overlay_set_pressed_widget(overlay, pressed);
    // The 400 ms way out is much longer than the way in, which shows that the press ignores it:
    // the widget is back by about 200 ms while the fade runs on to 500 ms.
    const TransitionOverlayPreset preset =
        color_preset(100, 400, TransitionOverlayBlendModeNormal, TransitionOverlayEffectPress);
    transition_overlay_set_preset(overlay, &preset);

    transition_overlay_show(overlay);
    EXPECT_EQ(lv_obj_get_style_x(&pressed->base, LV_PART_MAIN), 0);
    EXPECT_EQ(lv_obj_get_style_y(&pressed->base, LV_PART_MAIN), 0);
    transition_overlay_start(overlay);
    int32_t deepest = 0;
    uint32_t back_at = 0;
    // Stops as soon as the widget is back. If it never returns, back_at stays 0 and the lower
    // bound below fails.
    for(uint32_t t = 1; t <= 300 && !back_at; t++) {
        lvgl_test::g_tick++;
        lv_timer_handler();
        const int32_t y = lv_obj_get_style_y(&pressed->base, LV_PART_MAIN);
        // The frozen picture and the real widget have to move together on every tick, or the
        // widget would jump when the snapshot goes.
        EXPECT_EQ(lv_obj_get_style_y(child(overlay, Snapshot), LV_PART_MAIN), y);
        deepest = std::max(deepest, y);
        // The offset is also 0 at the start, so it only counts as a return once the full depth of
        // 3 has been seen.
        if(deepest == 3 && y == 0) back_at = t;
    }
    EXPECT_EQ(deepest, 3);
    // Down over in_ms and up again over in_ms; the eased value rounds to 0
    // a little before the end.
    EXPECT_GT(back_at, 150u);
    EXPECT_LT(back_at, 200u + LV_DEF_REFR_PERIOD);
}

TEST_F(TransitionOverlayTest, ShowStopsARunningTransitionAndFreezesThePicture) {
    TransitionOverlay* overlay = transition_overlay_alloc(root(*front));
    const TransitionOverlayPreset preset =
        color_preset(200, 300, TransitionOverlayBlendModeNormal, TransitionOverlayEffectPress);
    transition_overlay_set_preset(overlay, &preset);
    transition_overlay_show(overlay);
    transition_overlay_start(overlay);
    // At 300 ms the fade is past its 200 ms peak but short of its 500 ms end, and the press, due
    // to last 400 ms, is still on its way up.
    run_for(300);
    ASSERT_TRUE(hidden(child(overlay, Snapshot)));
    ASSERT_GT(lv_anim_count_running(), 0);

    // A new picture under the overlay, then a show: the old run is gone.
    std::fill(front->buf.begin(), front->buf.end(), 0x42);
    transition_overlay_show(overlay);
    EXPECT_EQ(lv_anim_count_running(), 0);
    EXPECT_TRUE(shown(overlay));
    EXPECT_TRUE(hidden(child(overlay, ColorFill)));
    EXPECT_EQ(lv_obj_get_style_y(child(overlay, Snapshot), LV_PART_MAIN), 0);
    // The snap image keeps its picture in a canvas, its first child, whose buffer can be compared
    // with the display's.
    lv_obj_t* canvas = lv_obj_get_child(child(overlay, Snapshot), 0);
    const lv_draw_buf_t* picture = lv_canvas_get_draw_buf(canvas);
    ASSERT_NE(picture, nullptr);
    // Checking the first and last bytes shows that the new picture covers the whole buffer.
    EXPECT_EQ(picture->data[0], 0x42);
    EXPECT_EQ(picture->data[front->buf.size() - 1], 0x42);

    // Freed while running: its animations go with it.
    transition_overlay_start(overlay);
    transition_overlay_free(overlay);
    EXPECT_EQ(lv_anim_count_running(), 0);
    // Runs past the 500 ms the transition would have taken, so an animation left behind would fire
    // on the freed overlay here.
    run_for(600);
}

} // namespace
