// For widgets built on the GUI modules outside them (an app's own widgets):
// creating an object of a widget class, the colour of the palette in LVGL's
// terms, and the animation player's instance, for a class that derives from
// the player (anim_player_lvgl_class as its base) and keeps its own fields
// after it. Called with the GUI lock held, as the modules themselves are.
#pragma once

#include "gui_modules/anim_player.h"
#include "storage_api/storage_api.h"
#include "pixels/color.h"

#include "lvgl/lvgl.h"

namespace gui_modules {

// Creating an object only allocates it; the class chain's constructors run
// on its initialisation.
inline lv_obj_t* make(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

// Color keeps its channels in the display buffers' order, blue first.
inline lv_color_t lv_color_of(Color color) {
    return lv_color_make(color.r, color.g, color.b);
}

} // namespace gui_modules

// The player's instance; a derived class's instance starts with it.
struct AnimPlayer {
    Widget base;
    lv_obj_t* canvas;
    uint8_t* canvas_buf;
    uint32_t canvas_w;
    uint32_t canvas_h;
    lv_timer_t* timer;
    char* file_path;
    Storage* storage;
    AnimFile* file;
    AnimPlayerFrameCallback frame_cb;
    void* frame_cb_context;
    lv_draw_buf_t load_error_buf; // the load-error image as a canvas buffer
    uint32_t frame_period;        // ms a display frame lasts
    uint32_t sleeping_frames;     // display frames the timer sleeps over
    uint32_t last_step;           // LVGL tick of the last timer step
};
