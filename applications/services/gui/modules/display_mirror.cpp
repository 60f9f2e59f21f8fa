// DisplayMirror: an image over the front display's draw buffer, invalidated
// from the front display's refresh-ready event. A front frame that comes
// within 33 ms of the last redraw is shown when the 33 ms are up: the front
// display refreshes only when it changes, so no later event may come.
#include "gui_modules/display_mirror.h"

#include "timer/coarse_timer.h"
#include "gui/gui_display_lvgl.h"
#include "lvgl/lvgl.h"
#include "rova/rova.h"

// Shows the front display's content, doubled in size, inside a widget on another screen. The image
// reads the front frame buffer in place, so a redraw picks up whatever is there at that moment and
// no pixels are copied beforehand. front_refresh_ready either redraws at once or, within the
// throttle period, arms late_frame for the remaining time. Whether late_frame is paused doubles as
// the record of a held-back frame. The destructor detaches from the front display before the timer
// and this object go.
struct DisplayMirror {
    Widget base;
    lv_display_t* display;
    lv_obj_t* mirror_image;
    lv_image_dsc_t mirror_image_dsc;
    CoarseTimer refresh_timer;
    // The LVGL timer that shows a front frame the throttle held back.
    lv_timer_t* late_frame;
};

namespace {

constexpr uint32_t front_width = 72;
constexpr uint32_t front_height = 16;
// Three bytes per RGB888 pixel and no padding: 72 * 3 = 216 bytes a row, 3456 for the 16 rows.
constexpr uint32_t front_stride = front_width * 3;
constexpr int32_t scale = 2;
constexpr uint32_t refresh_period_ms = 33;

DisplayMirror* check_mirror(DisplayMirror* mirror) {
    rova_check(mirror);
    return mirror;
}

// Both paths to a redraw come through here, so the throttle period restarts with each of them.
void redraw(DisplayMirror* mirror) {
    lv_obj_invalidate(mirror->mirror_image);
    mirror->refresh_timer = coarse_timer_create(refresh_period_ms);
}

void late_frame_due(lv_timer_t* timer) {
    auto* mirror = static_cast<DisplayMirror*>(lv_timer_get_user_data(timer));
    // LVGL timers repeat, so pausing makes this a single shot and marks that no frame is waiting
    // any more.
    lv_timer_pause(timer);
    redraw(mirror);
}

void front_refresh_ready(lv_event_t* event) {
    auto* mirror = static_cast<DisplayMirror*>(lv_event_get_user_data(event));
    if(coarse_timer_is_expired(mirror->refresh_timer)) {
        // This redraw already shows the newest frame, so a waiting late one is dropped.
        lv_timer_pause(mirror->late_frame);
        redraw(mirror);
        return;
    }
    // One waiting redraw is enough, since it will show the latest content. Arming it again for
    // each new frame would keep pushing it back.
    if(!lv_timer_get_paused(mirror->late_frame)) return;
    const uint32_t elapsed = coarse_timer_get_elapsed(mirror->refresh_timer);
    // With the last redraw 10 ms ago the timer gets 23 ms. Time may pass between the expiry test
    // and this reading, and the comparison keeps the unsigned subtraction from wrapping.
    lv_timer_set_period(mirror->late_frame, elapsed < refresh_period_ms ? refresh_period_ms - elapsed : 0);
    // Counts the period from now. The timer's last run may be long past, and without this it could
    // fire immediately.
    lv_timer_reset(mirror->late_frame);
    lv_timer_resume(mirror->late_frame);
}

void display_mirror_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    mirror->mirror_image = lv_image_create(obj);
    auto* gui = static_cast<Gui*>(rova_record_open(RECORD_GUI));
    mirror->display = gui_display_get_lvgl_display(gui, GuiDisplayIdFront);
    rova_check(mirror->display);

    // LVGL keeps the pointer to this descriptor, so it lives in the mirror and not on the stack.
    lv_image_dsc_t& dsc = mirror->mirror_image_dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.flags = 0;
    dsc.header.w = front_width;
    dsc.header.h = front_height;
    dsc.header.stride = front_stride;
    dsc.data_size = front_stride * front_height;
    dsc.data = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    rova_check(dsc.data);

    lv_obj_set_size(mirror->mirror_image, int32_t(front_width) * scale, int32_t(front_height) * scale);
    lv_obj_center(mirror->mirror_image);
    // Stretched without smoothing: each front pixel becomes a 2 x 2 block.
    lv_image_set_inner_align(mirror->mirror_image, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(mirror->mirror_image, false);
    lv_image_set_src(mirror->mirror_image, &dsc);

    // A zero period, so that the first front frame isn't held back.
    mirror->refresh_timer = coarse_timer_create(0);
    mirror->late_frame = lv_timer_create(late_frame_due, refresh_period_ms, mirror);
    lv_timer_pause(mirror->late_frame);
    // Added last, because the handler uses the image and both timers.
    lv_display_add_event_cb(mirror->display, front_refresh_ready, LV_EVENT_REFR_READY, mirror);
}

void display_mirror_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* mirror = reinterpret_cast<DisplayMirror*>(obj);
    // Matching on the user data removes this mirror's handler and leaves those of other mirrors on
    // the same display.
    lv_display_remove_event_cb_with_user_data(mirror->display, front_refresh_ready, mirror);
    lv_timer_delete(mirror->late_frame);
    // Closed last, as the display and the frame buffer were both obtained through this record.
    rova_record_close(RECORD_GUI);
}

} // namespace

extern "C" const lv_obj_class_t display_mirror_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = display_mirror_constructor,
    .destructor_cb = display_mirror_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-display-mirror",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(DisplayMirror),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

DisplayMirror* display_mirror_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&display_mirror_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<DisplayMirror*>(obj);
}

// The destructor does the cleanup, so deleting the parent object instead has the same effect.
void display_mirror_free(DisplayMirror* mirror) {
    lv_obj_delete(&check_mirror(mirror)->base.base);
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    return &check_mirror(mirror)->base;
}
