/* Our own code standing in for LVGL 9.2: tick source, delay and timers. */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

/* Without a tick callback the tick is what lv_tick_inc() has counted. */
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
uint32_t lv_tick_elaps(uint32_t prev_tick);
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);

#define LV_NO_TIMER_READY 0xFFFFFFFF
#define LV_DEF_REFR_PERIOD 33

typedef void (*lv_timer_cb_t)(lv_timer_t* timer);

struct _lv_timer_t {
    uint32_t period;
    uint32_t last_run;
    lv_timer_cb_t timer_cb;
    void* user_data;
    int32_t repeat_count; /* -1: for ever */
    uint32_t paused : 1;
    uint32_t auto_delete : 1;
};

/* Runs every due timer; returns the time to the next one. Takes LVGL's
 * general lock for its duration. */
uint32_t lv_timer_handler(void);
/* Runs lv_timer_handler only once the delay it last returned has passed. */
void lv_timer_periodic_handler(void);
lv_timer_t* lv_timer_create(lv_timer_cb_t timer_xcb, uint32_t period, void* user_data);
lv_timer_t* lv_timer_create_basic(void);
void lv_timer_delete(lv_timer_t* timer);
void lv_timer_pause(lv_timer_t* timer);
void lv_timer_resume(lv_timer_t* timer);
void lv_timer_set_cb(lv_timer_t* timer, lv_timer_cb_t timer_cb);
void lv_timer_set_period(lv_timer_t* timer, uint32_t period);
void lv_timer_ready(lv_timer_t* timer);
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count);
void lv_timer_set_auto_delete(lv_timer_t* timer, bool auto_delete);
void lv_timer_set_user_data(lv_timer_t* timer, void* user_data);
void* lv_timer_get_user_data(lv_timer_t* timer);
bool lv_timer_get_paused(lv_timer_t* timer);
void lv_timer_reset(lv_timer_t* timer);
void lv_timer_enable(bool en);

#ifdef __cplusplus
}
#endif
