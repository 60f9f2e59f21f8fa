/* Our own code standing in for LVGL 9.2: the bar widget, a value in a
 * range shown as an indicator part over the main part. */
#pragma once

#include "lv_anim.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_BAR_ANIM_STATE_START 0
#define LV_BAR_ANIM_STATE_END 256
#define LV_BAR_ANIM_STATE_INV -1
#define LV_BAR_SIZE_MIN 4 /* the indicator's smallest thickness */

typedef enum {
    LV_BAR_MODE_NORMAL,
    LV_BAR_MODE_SYMMETRICAL,
    LV_BAR_MODE_RANGE,
} lv_bar_mode_t;

typedef enum {
    LV_BAR_ORIENTATION_AUTO,
    LV_BAR_ORIENTATION_HORIZONTAL,
    LV_BAR_ORIENTATION_VERTICAL,
} lv_bar_orientation_t;

typedef struct {
    lv_obj_t* bar;
    int32_t anim_start;
    int32_t anim_end;
    int32_t anim_state; /* LV_BAR_ANIM_STATE_START..END, or INV when not animating */
} lv_bar_anim_t;

typedef struct {
    lv_obj_t obj;
    int32_t cur_value;
    int32_t min_value;
    int32_t max_value;
    int32_t start_value;
    lv_area_t indic_area; /* where the indicator was drawn last */
    bool val_reversed;    /* the range was given with min > max */
    lv_bar_anim_t cur_value_anim;
    lv_bar_anim_t start_value_anim;
    lv_bar_mode_t mode : 3;
    lv_bar_orientation_t orientation : 3;
} lv_bar_t;

extern const lv_obj_class_t lv_bar_class;

/* A bar of range 0..100 at value 0. */
lv_obj_t* lv_bar_create(lv_obj_t* parent);
/* Clamps the value into the range. Animated over the main part's
 * animation duration when anim is LV_ANIM_ON. */
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
/* min > max shows the values reversed; the value is clamped into the new
 * range. */
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
/* The value set last (the target of a running animation). */
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
