/*
 * Covers and uncovers the front display with two widgets on the System layer, a black rectangle
 * and a mask animation. Show fades the rectangle in and sets show_requested; hide removes it,
 * plays the mask section for the direction and clears the flag. The desktop reads that flag to
 * keep to one transition at a time, so a show has to be followed by a hide before the next can
 * begin.
 */
#include "desktop_internal.h"

#include <new>

namespace {

// Matches StartDelayMs in desktop.cpp: a longer fade would let the app be stopped before the
// display is black.
constexpr uint32_t FadeDurationMs = 100;

lv_obj_t* obj_of(Widget* widget) {
    return reinterpret_cast<lv_obj_t*>(widget);
}

// Together with the widget this function identifies the fade to LVGL, so desktop_overlay_hide has
// to pass the same pair to cancel it.
void fade_set_opa(void* var, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), LV_PART_MAIN);
}

// The wipe has uncovered the display: nothing of it may stay multiplied in.
void mask_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void*) {
    if(info->flags & AnimFileFrameFlagFinished) widget_set_visible(anim_player_get_base(player), false);
}

} // namespace

DesktopOverlay* desktop_overlay_alloc(Gui* gui) {
    rova_check(gui);
    auto* overlay = new(std::nothrow) DesktopOverlay{};
    rova_check(overlay);
    overlay->gui = gui;

    gui_lock(gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), GuiDisplayIdFront);
    const GuiDisplayParameters* front = gui_display_get_parameters(GuiDisplayIdFront);

    overlay->fade_out_widget = widget_alloc(root);
    widget_set_size(overlay->fade_out_widget, static_cast<int32_t>(front->width), static_cast<int32_t>(front->height));
    widget_set_background_color(overlay->fade_out_widget, Color{0, 0, 0, 255});
    widget_set_visible(overlay->fade_out_widget, false);

    overlay->mask_anim = anim_player_alloc(root);
    widget_set_visible(anim_player_get_base(overlay->mask_anim), false);
    // If the file does not load, mask_loaded stays false from the value initialisation and hide
    // uncovers the display without a wipe.
    if(anim_player_set_source(overlay->mask_anim, DESKTOP_OVERLAY_MASK_PATH)) {
        overlay->mask_loaded = true;
        anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, "default");
        anim_player_set_frame_callback(overlay->mask_anim, mask_frame, overlay);
        anim_player_pause(overlay->mask_anim);
        // Multiplying leaves the picture as it is under white mask pixels and hides it under black
        // ones.
        widget_set_blend_mode(anim_player_get_base(overlay->mask_anim), WidgetBlendModeMultiply);
    }
    gui_unlock(gui);
    return overlay;
}

void desktop_overlay_show(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    rova_check(overlay);
    rova_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    if(type != DesktopOverlayTransitionTypeNone) {
        lv_obj_t* fade = obj_of(overlay->fade_out_widget);
        widget_set_visible(overlay->fade_out_widget, true);
        // An earlier fade leaves the rectangle opaque, so it is made transparent again before the
        // lock is released and anything is drawn.
        lv_obj_set_style_bg_opa(fade, LV_OPA_TRANSP, LV_PART_MAIN);
        // A local is enough, as lv_anim_start copies the descriptor.
        lv_anim_t anim;
        lv_anim_init(&anim);
        lv_anim_set_var(&anim, fade);
        lv_anim_set_exec_cb(&anim, fade_set_opa);
        lv_anim_set_values(&anim, LV_OPA_TRANSP, LV_OPA_COVER);
        lv_anim_set_duration(&anim, FadeDurationMs);
        lv_anim_set_path_cb(&anim, lv_anim_path_ease_in_out);
        lv_anim_start(&anim);
    }
    overlay->show_requested = true;
    gui_unlock(overlay->gui);
}

void desktop_overlay_hide(DesktopOverlay* overlay, DesktopOverlayTransitionType type) {
    rova_check(overlay);
    rova_check(type <= DesktopOverlayTransitionTypeNone);
    gui_lock(overlay->gui);
    // The new app can start before the fade is over, for example when the old one ended by itself
    // early in the delay. Without this the animation would go on changing the hidden rectangle.
    lv_anim_delete(obj_of(overlay->fade_out_widget), fade_set_opa);
    widget_set_visible(overlay->fade_out_widget, false);
    if(type != DesktopOverlayTransitionTypeNone && overlay->mask_loaded) {
        // A file without the section shows no wipe: a paused mask frame
        // would stay multiplied over the display.
        const char* section = type == DesktopOverlayTransitionTypeDown ? "left_to_right" : "right_to_left";
        if(anim_player_set_section(overlay->mask_anim, AnimFilePlayFlagNone, section)) {
            // The rectangle goes and the mask appears under one hold of the GUI lock, so the new
            // app does not flash up uncovered in between.
            widget_set_visible(anim_player_get_base(overlay->mask_anim), true);
            anim_player_start(overlay->mask_anim);
        }
    }
    // Cleared for None too: otherwise no later switch movement would start
    // a transition again.
    overlay->show_requested = false;
    gui_unlock(overlay->gui);
}

// Reads without the GUI lock, which works because the desktop calls show, hide and this on its own
// thread. False does not mean that the display is clear: the wipe may still be playing, and a new
// fade may start over it.
bool desktop_overlay_show_requested(const DesktopOverlay* overlay) {
    rova_check(overlay);
    return overlay->show_requested;
}
