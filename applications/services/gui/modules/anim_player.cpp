// AnimPlayer: an ".anim" reader decoding straight into the buffer of an
// ARGB8888 canvas, stepped by an LVGL timer at the file's frame rate.
#include "gui_modules/anim_player.h"
#include "gui_modules/widget_authoring.h"

#include <algorithm>
#include <stdint.h>
#include <string.h>

#include "gui_modules/image.h"
#include "lvgl/lvgl.h"
#include "rova/rova.h"
#include "storage_api/storage_api.h"

namespace {

// Shows an animation file in a canvas: loading a file sizes a pixel buffer, hands it to both the
// reader and the canvas, and starts a timer whose ticks step the reader and invalidate the canvas
// when the picture changed. Without a frame callback the timer sleeps over unchanged frames, and
// the number slept and the time of the last tick are what later calls need to catch up. Changes of
// section, playback state or callback therefore go through that catch-up first.
constexpr uint32_t bytes_per_pixel = 4;

AnimPlayer* check_player(AnimPlayer* player) {
    rova_check(player);
    return player;
}

// Fits the buffer to the requested size, never larger than the animation
// and never empty. A new file always gets its buffer handed over again.
void resize(AnimPlayer* player, int32_t width, int32_t height, bool new_file) {
    if(!player->file) return;
    const AnimFileInfo info = anim_file_info(player->file);
    // For a 72x16 animation, a request of 300x0 gives a buffer of 72x1.
    const uint32_t w = std::min<uint32_t>(uint32_t(std::max<int32_t>(width, 1)), info.width);
    const uint32_t h = std::min<uint32_t>(uint32_t(std::max<int32_t>(height, 1)), info.height);
    // This also ends the recursion when handing the buffer to the canvas below reports the size
    // just set. A new file skips the shortcut, since its reader has no buffer yet and the canvas
    // may be showing the error image.
    if(!new_file && player->canvas_buf && w == player->canvas_w && h == player->canvas_h) return;

    // The block may move, so the reader and the canvas must both be given the new address before
    // either uses it again.
    player->canvas_buf = static_cast<uint8_t*>(lv_realloc(player->canvas_buf, size_t(w) * h * bytes_per_pixel));
    rova_check(player->canvas_buf);
    memset(player->canvas_buf, 0, size_t(w) * h * bytes_per_pixel);
    player->canvas_w = w;
    player->canvas_h = h;
    anim_file_set_out_buf(player->file, w, h, player->canvas_buf);
    // Last, since the canvas may report a new size to us at once.
    lv_canvas_set_buffer(player->canvas, player->canvas_buf, int32_t(w), int32_t(h), LV_COLOR_FORMAT_ARGB8888);
}

void size_changed(lv_event_t* event) {
    auto* player = static_cast<AnimPlayer*>(lv_event_get_user_data(event));
    resize(player, lv_obj_get_width(&player->base.base), lv_obj_get_height(&player->base.base), false);
}

// Without a frame callback nobody counts display frames: the timer sleeps
// over those that would change nothing (a frame may last many), and steps
// the reader over them when it wakes.
void sleep_over_unchanged(AnimPlayer* player) {
    // With 4 unchanged frames at 33 ms the timer sleeps 5 periods, 165 ms: the 4 that change
    // nothing and the one that does. The product is taken in 64 bits because a file without a
    // frame rate has a period of UINT32_MAX.
    const uint32_t frames = anim_file_frames_unchanged(player->file);
    const uint64_t period = uint64_t(player->frame_period) * (frames + 1);
    player->sleeping_frames = frames;
    lv_timer_set_period(player->timer, uint32_t(std::min<uint64_t>(period, UINT32_MAX - 1)));
}

// Before anything changes what the reader plays, or who hears of its
// frames: the slept display frames whose time has come are stepped over,
// and the timer ticks at the frame rate again from now.
void wake(AnimPlayer* player) {
    if(player->sleeping_frames == 0) return;
    // With 4 frames slept at 33 ms and 100 ms gone by, 3 are due. The cap keeps a late call from
    // stepping past the frames known to be unchanged.
    const uint32_t due = std::min(player->sleeping_frames, lv_tick_elaps(player->last_step) / player->frame_period);
    for(uint32_t i = 0; i < due; i++)
        anim_file_frame(player->file);
    // Cleared so that the next tick does not step over the same frames again.
    player->sleeping_frames = 0;
    lv_timer_set_period(player->timer, player->frame_period);
    lv_timer_reset(player->timer);
}

void frame_tick(lv_timer_t* timer) {
    auto* player = static_cast<AnimPlayer*>(lv_timer_get_user_data(timer));
    rova_check(player);
    rova_check(player->file);
    // The start of any sleep set below, from which a wake counts the elapsed frames.
    player->last_step = lv_tick_get();
    // The results can be dropped, as these frames were reported to change nothing; the step after
    // the loop fetches the frame that is due now.
    for(; player->sleeping_frames > 0; player->sleeping_frames--)
        anim_file_frame(player->file);
    const AnimFileFrameInfo info = anim_file_frame(player->file);
    // A frame that lasts several display frames is drawn once.
    if(!(info.flags & AnimFileFrameFlagNoChange)) lv_obj_invalidate(player->canvas);
    // The period is put back because an earlier sleep may have left it longer. From here the timer
    // stays paused until a start or a new source resumes it; choosing a section does not.
    if(info.flags & AnimFileFrameFlagFinished) {
        lv_timer_pause(player->timer);
        lv_timer_set_period(player->timer, player->frame_period);
    } else if(!player->frame_cb) {
        sleep_over_unchanged(player);
    }
    // Comes last, so that a pause or a new section made inside the callback is not undone by the
    // timer handling above.
    if(player->frame_cb) player->frame_cb(player, &info, player->frame_cb_context);
}

void close_file(AnimPlayer* player) {
    lv_timer_pause(player->timer);
    // Frames may be marked as slept only while a file is open, because waking steps the reader
    // without checking for one. The pixel buffer is kept, for the canvas may still show it and the
    // next file resizes it.
    player->sleeping_frames = 0;
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
    lv_free(player->file_path);
    player->file_path = nullptr;
}

void anim_player_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    player->canvas = lv_canvas_create(obj);
    lv_obj_set_size(player->canvas, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    player->storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // Created paused, since a tick insists on an open file; loading a source sets the real period
    // and resumes it.
    player->timer = lv_timer_create(frame_tick, UINT32_MAX, player);
    lv_timer_set_repeat_count(player->timer, -1);
    lv_timer_pause(player->timer);
}

void anim_player_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* player = reinterpret_cast<AnimPlayer*>(obj);
    // The timer goes first, so that no tick can reach the file or the buffer freed below.
    lv_timer_delete(player->timer);
    player->timer = nullptr;
    if(player->file) anim_file_free(player->file);
    player->file = nullptr;
    lv_free(player->file_path);
    lv_free(player->canvas_buf);
    player->file_path = nullptr;
    player->canvas_buf = nullptr;
    rova_record_close(RECORD_STORAGE);
}

} // namespace

// Classes that name this one as their base, as the menu does, get its constructor and destructor
// run for their objects too, and must begin with an AnimPlayer.
extern "C" const lv_obj_class_t anim_player_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_player_constructor,
    .destructor_cb = anim_player_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-play",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimPlayer),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

AnimPlayer* anim_player_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&anim_player_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    lv_obj_add_event_cb(obj, size_changed, LV_EVENT_SIZE_CHANGED, obj);
    return reinterpret_cast<AnimPlayer*>(obj);
}

void anim_player_free(AnimPlayer* player) {
    // Deleting the object runs the destructor, which releases the file, the buffer and the timer.
    // Deleting the parent has the same effect, after which the pointer must not be used.
    lv_obj_delete(&check_player(player)->base.base);
}

Widget* anim_player_get_base(AnimPlayer* player) {
    return &check_player(player)->base;
}

bool anim_player_set_source(AnimPlayer* player, const char* file_path) {
    check_player(player);
    // The same path again leaves playback untouched. That holds for a path that failed to load as
    // well: it is not tried again until another path or null has come between.
    const bool same = player->file_path && file_path && strcmp(player->file_path, file_path) == 0;
    if(!same) {
        close_file(player);
        if(file_path) {
            const size_t length = strlen(file_path) + 1;
            player->file_path = static_cast<char*>(lv_malloc(length));
            rova_check(player->file_path);
            memcpy(player->file_path, file_path, length);
            player->file = anim_file_alloc(player->storage, file_path);
            if(player->file) {
                const AnimFileInfo info = anim_file_info(player->file);
                // The reader needs its buffer before the first tick decodes into it, so this
                // precedes starting the timer.
                resize(player, int32_t(info.width), int32_t(info.height), true);
                anim_file_set_section(player->file, AnimFilePlayFlagLoop, "default");
                // A file without a frame rate only moves on anim_player_start.
                player->frame_period = info.fps ? 1000 / info.fps : UINT32_MAX;
                // Whole milliseconds: 30 frames per second become a period of 33 ms.
                lv_timer_set_period(player->timer, player->frame_period);
                lv_timer_resume(player->timer);
                // Shows the first frame on LVGL's next timer run instead of one period later.
                lv_timer_ready(player->timer);
            }
        }
    }
    if(file_path && !player->file) {
        // Never written: the canvas only shows it.
        const lv_image_header_t& header = I_load_error_9x9.header;
        lv_draw_buf_init(&player->load_error_buf, header.w, header.h, lv_color_format_t(header.cf), header.stride,
                         const_cast<uint8_t*>(I_load_error_9x9.data), I_load_error_9x9.data_size);
        // The canvas keeps pointing at this member, which is why it lives in the player and not on
        // the stack.
        lv_canvas_set_draw_buf(player->canvas, &player->load_error_buf);
        lv_obj_invalidate(player->canvas);
    }
    return player->file != nullptr;
}

bool anim_player_set_section(AnimPlayer* player, AnimFilePlayFlag flags, const char* name) {
    check_player(player);
    if(!player->file) return false;
    // The slept frames belong to the section playing until now, so they are stepped before it is
    // replaced.
    wake(player);
    return anim_file_set_section(player->file, flags, name);
}

bool anim_player_set_offset(AnimPlayer* player, float x, float y) {
    check_player(player);
    if(!player->file) return false;
    anim_file_set_offset(player->file, x, y);
    lv_obj_invalidate(player->canvas);
    return true;
}

bool anim_player_start(AnimPlayer* player) {
    check_player(player);
    if(!player->file) return false;
    wake(player);
    lv_timer_resume(player->timer);
    // Makes a tick due at once, so a call on a running player moves it on ahead of its period.
    lv_timer_ready(player->timer);
    return true;
}

bool anim_player_pause(AnimPlayer* player) {
    check_player(player);
    if(!player->file) return false;
    // Settles the slept frames now; otherwise the time spent paused would later count as played.
    wake(player);
    lv_timer_pause(player->timer);
    return true;
}

void anim_player_set_frame_callback(AnimPlayer* player, AnimPlayerFrameCallback callback, void* context) {
    check_player(player);
    rova_check(callback || !context);
    // Back at the frame rate, a new callback hears of each display frame from the next tick on.
    // When the callback is removed, sleeping begins again with that tick.
    wake(player);
    player->frame_cb = callback;
    player->frame_cb_context = context;
}
