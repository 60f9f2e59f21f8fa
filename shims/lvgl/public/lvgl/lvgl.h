/* Our own code standing in for the LVGL 9.2 graphics library: the subset of
 * its interface that this firmware calls, with LVGL's names, types, values
 * and the behaviour the firmware depends on. Not LVGL's source. */
#pragma once

#include "lv_anim.h"
#include "lv_bar.h"
#include "lv_canvas.h"
#include "lv_display.h"
#include "lv_draw.h"
#include "lv_font.h"
#include "lv_fs.h"
#include "lv_image.h"
#include "lv_label.h"
#include "lv_lodepng.h"
#include "lv_obj.h"
#include "lv_qrcode.h"
#include "lv_style.h"
#include "lv_timer.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LVGL_VERSION_MAJOR 9
#define LVGL_VERSION_MINOR 2
#define LVGL_VERSION_PATCH 0

void lv_init(void);
void lv_deinit(void);
bool lv_is_initialized(void);

/* LVGL's general lock. Without an operating-system layer it does nothing;
 * the port's lv_mutex_* implement it when LV_USE_OS is set. */
void lv_lock(void);
lv_result_t lv_lock_isr(void);
void lv_unlock(void);

typedef int8_t lv_log_level_t;
#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif
