// The player's instance, for modules whose class derives from it and keep
// their own fields after it.
#pragma once

#include "gui_modules/anim_player.h"
#include "lvgl.h"
#include "storage_api/storage.h"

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
};
