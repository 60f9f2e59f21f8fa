/* Our own code standing in for LVGL 9.2: draw buffers, layers and the
 * draw descriptors of the software renderer (RGB888, L8, ARGB8888). */
#pragma once

#include "lv_font.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LV_IMAGE_HEADER_MAGIC 0x19
#define LV_RADIUS_CIRCLE 0x7FFF

typedef struct {
    uint32_t magic : 8;
    uint32_t cf : 8;
    uint32_t flags : 16;
    uint32_t w : 16;
    uint32_t h : 16;
    uint32_t stride : 16;
    uint32_t reserved_2 : 16;
} lv_image_header_t;

struct _lv_draw_buf_t {
    lv_image_header_t header;
    uint32_t data_size;
    uint8_t* data;
    void* unaligned_data;
};

/* A drawing queued on a layer until the layer is finished. */
typedef struct _lv_draw_task_t lv_draw_task_t;

struct _lv_layer_t {
    lv_draw_buf_t* draw_buf;
    lv_area_t buf_area; /* the buffer's place in screen coordinates */
    lv_color_format_t color_format;
    lv_area_t _clip_area;
    lv_layer_t* parent;
    void* user_data;
    /* Set by the object drawing for what it draws: ancestors' opacity and
     * the object's blend mode. */
    lv_opa_t opa;
    uint8_t blend_mode;
    /* Drawings waiting on the layer, oldest first. Layers that queue
     * (canvas layers) keep their drawings here until they are finished;
     * the display's layers draw at once. */
    lv_draw_task_t* draw_task_head;
    uint8_t queue_draw_tasks;
};

typedef struct {
    lv_obj_t* obj;
    uint32_t part;
    uint32_t id1;
    uint32_t id2;
    lv_layer_t* layer;
    size_t dsc_size;
    void* user_data;
} lv_draw_dsc_base_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    uint8_t border_side; /* lv_border_side_t */
    uint8_t border_post;
    lv_color_t outline_color;
    int32_t outline_width;
    int32_t outline_pad;
    lv_opa_t outline_opa;
    lv_color_t shadow_color;
    int32_t shadow_width;
    int32_t shadow_offset_x;
    int32_t shadow_offset_y;
    int32_t shadow_spread;
    lv_opa_t shadow_opa;
} lv_draw_rect_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;
    const lv_font_t* font;
    lv_color_t color;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_opa_t opa;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_text_decor_t decor;
    lv_blend_mode_t blend_mode;
    uint8_t text_local;
} lv_draw_label_dsc_t;

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
/* Draw at once into the layer's buffer, clipped to its clip area. */
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* draw_dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* draw_dsc);

/* A layer over a caller's buffer of the given format (for tests and
 * canvases); the clip area is the whole buffer. */
void lv_layer_init_over_buffer(lv_layer_t* layer, lv_draw_buf_t* buf, void* data, int32_t w, int32_t h,
                               lv_color_format_t cf);

#ifdef __cplusplus
}
#endif
