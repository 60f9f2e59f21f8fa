/* Our own code standing in for LVGL 9.2: the label widget and text
 * measuring. */
#pragma once

#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_LABEL_DOT_NUM 3
#define LV_LABEL_WAIT_CHAR_COUNT 3
#define LV_LABEL_SCROLL_DELAY 300
#define LV_LABEL_DEFAULT_TEXT "Text"
#define LV_LABEL_TEXT_SELECTION_OFF 0xFFFF

typedef enum {
    LV_LABEL_LONG_WRAP = 0,
    LV_LABEL_LONG_DOT = 1,
    LV_LABEL_LONG_SCROLL = 2,
    LV_LABEL_LONG_SCROLL_CIRCULAR = 3,
    LV_LABEL_LONG_CLIP = 4,
} lv_label_long_mode_t;

typedef struct {
    lv_obj_t obj;
    char* text;
    char* dot_text;    /* the text cut and ended with dots, or NULL */
    lv_point_t size;   /* the laid-out text size */
    lv_point_t offset; /* scroll offset of the text */
    uint8_t long_mode;
    uint8_t static_txt : 1;
    uint8_t expand : 1;
    uint8_t recolor : 1;
} lv_label_t;

extern const lv_obj_class_t lv_label_class;

lv_obj_t* lv_label_create(lv_obj_t* parent);
/* NULL refreshes the current text. */
void lv_label_set_text(lv_obj_t* obj, const char* text);
void lv_label_set_text_fmt(lv_obj_t* obj, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Shows the caller's buffer without copying; it must outlive the label. */
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t* obj, bool en);
char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);

/* Text */
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, int32_t letter_space,
                      int32_t line_space, int32_t max_width, lv_text_flag_t flag);
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space);
int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space,
                                     lv_text_flag_t flags);

#ifdef __cplusplus
}
#endif
