/* Our own code standing in for LVGL 9.2: animations. */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* All 32 bits set is the largest value repeat_cnt can hold, so a finite count can go up to
   4294967294 without being taken for endless. */
#define LV_ANIM_REPEAT_INFINITE 0xFFFFFFFF
#define LV_ANIM_PLAYTIME_INFINITE 0xFFFFFFFF
/* The shift must stay the base-2 logarithm of the resolution: 1 << 10 is 1024. A progress of 512
   is half way, so a distance of 200 gives (512 * 200) >> 10 = 100. */
#define LV_ANIM_RESOLUTION 1024
#define LV_ANIM_RES_SHIFT 10

typedef enum {
    LV_ANIM_OFF = 0,
    LV_ANIM_ON = 1,
} lv_anim_enable_t;

typedef int32_t (*lv_anim_path_cb_t)(const lv_anim_t* a);
/* Fits setters of the form (object, value); one with more parameters, such as lv_bar_set_value,
   needs a small wrapper. Together with var, the pointer also identifies the animation for
   lv_anim_delete and lv_anim_get. */
typedef void (*lv_anim_exec_xcb_t)(void* var, int32_t value);
typedef void (*lv_anim_custom_exec_cb_t)(lv_anim_t* a, int32_t value);
typedef void (*lv_anim_completed_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_start_cb_t)(lv_anim_t* a);
typedef int32_t (*lv_anim_get_value_cb_t)(lv_anim_t* a);
typedef void (*lv_anim_deleted_cb_t)(lv_anim_t* a);

struct _lv_anim_t {
    void* var;
    lv_anim_exec_xcb_t exec_cb;
    lv_anim_custom_exec_cb_t custom_exec_cb;
    lv_anim_start_cb_t start_cb;
    lv_anim_completed_cb_t completed_cb;
    lv_anim_deleted_cb_t deleted_cb;
    lv_anim_get_value_cb_t get_value_cb;
    void* user_data;
    lv_anim_path_cb_t path_cb;
    int32_t start_value;
    int32_t current_value;
    int32_t end_value;
    int32_t duration;
    /* Signed because a delay still to wait is kept here as a negative time. */
    int32_t act_time;
    uint32_t playback_delay;
    uint32_t playback_duration;
    uint32_t repeat_delay;
    uint32_t repeat_cnt;
    uint32_t last_timer_run;
    uint8_t playback_now : 1;
    uint8_t run_round : 1;
    uint8_t start_cb_called : 1;
    uint8_t early_apply : 1;
    union {
        struct {
            int16_t x1, y1, x2, y2; /* control points of lv_anim_path_custom_bezier3, in 1/1024 */
        } bezier3;
    } parameter;
};

/* Must run before the setters: they write just their own fields, so in a struct on the stack the
   untouched callbacks and flags would hold garbage. */
void lv_anim_init(lv_anim_t* a);
static inline void lv_anim_set_var(lv_anim_t* a, void* var) {
    a->var = var;
}
static inline void lv_anim_set_exec_cb(lv_anim_t* a, lv_anim_exec_xcb_t exec_cb) {
    a->exec_cb = exec_cb;
}
static inline void lv_anim_set_custom_exec_cb(lv_anim_t* a, lv_anim_custom_exec_cb_t exec_cb) {
    a->custom_exec_cb = exec_cb;
}
/* The cast keeps the bit pattern, so a speed coded by lv_anim_speed_clamped passes through even if
   its top bit makes the stored duration negative. */
static inline void lv_anim_set_duration(lv_anim_t* a, uint32_t duration) {
    a->duration = (int32_t)duration;
}
/* A delay of 300 becomes act_time -300, replacing whatever time was there. It must not exceed
   INT32_MAX, or the sign no longer marks a wait. */
static inline void lv_anim_set_delay(lv_anim_t* a, uint32_t delay) {
    a->act_time = -(int32_t)delay;
}
static inline void lv_anim_set_values(lv_anim_t* a, int32_t start, int32_t end) {
    a->start_value = start;
    /* Replaces a value left from an earlier range; read INT32_MIN as not computed yet. */
    a->current_value = INT32_MIN;
    a->end_value = end;
}
static inline void lv_anim_set_path_cb(lv_anim_t* a, lv_anim_path_cb_t path_cb) {
    a->path_cb = path_cb;
}
/* In 1/1024, so 0.25 is passed as 256. This stores the numbers alone: the curve takes effect once
   lv_anim_path_custom_bezier3 is also set as path_cb. */
static inline void lv_anim_set_bezier3_param(lv_anim_t* a, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    a->parameter.bezier3.x1 = x1;
    a->parameter.bezier3.y1 = y1;
    a->parameter.bezier3.x2 = x2;
    a->parameter.bezier3.y2 = y2;
}
static inline void lv_anim_set_start_cb(lv_anim_t* a, lv_anim_start_cb_t cb) {
    a->start_cb = cb;
}
static inline void lv_anim_set_get_value_cb(lv_anim_t* a, lv_anim_get_value_cb_t cb) {
    a->get_value_cb = cb;
}
static inline void lv_anim_set_completed_cb(lv_anim_t* a, lv_anim_completed_cb_t cb) {
    a->completed_cb = cb;
}
static inline void lv_anim_set_deleted_cb(lv_anim_t* a, lv_anim_deleted_cb_t cb) {
    a->deleted_cb = cb;
}
static inline void lv_anim_set_playback_duration(lv_anim_t* a, uint32_t d) {
    a->playback_duration = d;
}
static inline void lv_anim_set_playback_delay(lv_anim_t* a, uint32_t d) {
    a->playback_delay = d;
}
static inline void lv_anim_set_repeat_count(lv_anim_t* a, uint32_t cnt) {
    a->repeat_cnt = cnt;
}
static inline void lv_anim_set_repeat_delay(lv_anim_t* a, uint32_t d) {
    a->repeat_delay = d;
}
static inline void lv_anim_set_early_apply(lv_anim_t* a, bool en) {
    a->early_apply = en;
}
static inline void lv_anim_set_user_data(lv_anim_t* a, void* user_data) {
    a->user_data = user_data;
}
static inline void* lv_anim_get_user_data(lv_anim_t* a) {
    return a->user_data;
}
/* Turns act_time back into a delay: -300 gives 300, while 0 or 120 gives 0 because no wait is
   left. */
static inline uint32_t lv_anim_get_delay(const lv_anim_t* a) {
    return a->act_time < 0 ? (uint32_t)-a->act_time : 0;
}

/* Copies the template into the running list and returns the running copy. */
lv_anim_t* lv_anim_start(const lv_anim_t* a);
/* Deletes the animations of var with exec_cb (NULL: any); true when one was. */
bool lv_anim_delete(void* var, lv_anim_exec_xcb_t exec_cb);
void lv_anim_delete_all(void);
lv_anim_t* lv_anim_get(void* var, lv_anim_exec_xcb_t exec_cb);
uint16_t lv_anim_count_running(void);
uint32_t lv_anim_get_playtime(const lv_anim_t* a);
/* Encodes a speed in units per second, resolved against the distance when
 * the animation starts, clamped to [min_time, max_time] ms. */
uint32_t lv_anim_speed_clamped(uint32_t speed, uint32_t min_time, uint32_t max_time);
/* Takes both ends of the distance, so unlike lv_anim_speed_clamped it need not wait for the
   animation to start. */
uint32_t lv_anim_speed_to_time(uint32_t speed, int32_t start, int32_t end);

int32_t lv_anim_path_linear(const lv_anim_t* a);
int32_t lv_anim_path_ease_in(const lv_anim_t* a);
int32_t lv_anim_path_ease_out(const lv_anim_t* a);
int32_t lv_anim_path_ease_in_out(const lv_anim_t* a);
int32_t lv_anim_path_overshoot(const lv_anim_t* a);
int32_t lv_anim_path_bounce(const lv_anim_t* a);
int32_t lv_anim_path_step(const lv_anim_t* a);
/* The cubic Bezier of lv_anim_set_bezier3_param; y may leave 0..1024 (an overshoot). */
int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a);

#ifdef __cplusplus
}
#endif
