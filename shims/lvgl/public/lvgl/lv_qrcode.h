/* Our own code standing in for LVGL 9.2: the QR-code widget. It encodes
 * bytes (ECC level medium, the largest version that keeps the module scale
 * of the smallest fitting one) into a one-bit indexed draw buffer of the
 * widget's size, and shows that buffer as its image. */
#pragma once

#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t image;
    lv_draw_buf_t* draw_buf; /* I1, palette {light, dark}; owned */
    lv_color_t dark_color;
    lv_color_t light_color;
} lv_qrcode_t;

extern const lv_obj_class_t lv_qrcode_class;

/* Call these from the thread that holds LVGL's lock. */
lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
/* A new size x size buffer, all light: what it showed is gone until the
 * next lv_qrcode_update. A size the buffer cannot take is logged and
 * leaves the old buffer. */
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
/* Encodes data_len bytes of data. INVALID (and a light square) when no
 * size was set, the data fit no QR version, or the smallest version that
 * fits is wider than the size in pixels. */
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);

#ifdef __cplusplus
}
#endif
