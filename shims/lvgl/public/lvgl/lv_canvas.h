/* Our own code standing in for LVGL 9.2: the canvas widget, an image over
 * a draw buffer that code writes into, directly or through a draw layer. */
#pragma once

#include "lv_draw.h"
#include "lv_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    lv_image_t img;
    lv_draw_buf_t* draw_buf;  /* the buffer shown and drawn into, or NULL */
    lv_draw_buf_t static_buf; /* describes a caller's buffer given by lv_canvas_set_buffer */
} lv_canvas_t;

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
/* Shows the caller's w x h pixels of format cf (smallest stride); the
 * buffer stays the caller's and must outlive its use by the canvas. */
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
/* Shows the draw buffer; it stays the caller's. */
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
/* Writes one pixel (the opacity is the alpha of alpha formats) and
 * invalidates the canvas. Pixels outside the buffer are ignored. */
void lv_canvas_set_px(lv_obj_t* obj, int32_t x, int32_t y, lv_color_t color, lv_opa_t opa);
/* Fills the whole buffer with the colour (the opacity is the alpha of
 * alpha formats) and invalidates the canvas. */
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
/* A layer over the canvas's whole buffer; drawings on it are queued until
 * lv_canvas_finish_layer. Nothing is set up without a buffer. */
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
/* Renders the layer's queued drawings into the buffer and invalidates the
 * canvas; without queued drawings nothing happens. */
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);

#ifdef __cplusplus
}
#endif
