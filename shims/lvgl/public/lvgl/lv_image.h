/* Our own code standing in for LVGL 9.2: image descriptors, draw buffers,
 * the chain of image decoders with its cache, image drawing and the image
 * widget. */
#pragma once

#include "lv_draw.h"
#include "lv_fs.h"
#include "lv_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Image header flags. */
#define LV_IMAGE_FLAGS_PREMULTIPLIED 0x0001
#define LV_IMAGE_FLAGS_COMPRESSED 0x0008
#define LV_IMAGE_FLAGS_ALLOCATED 0x0010
#define LV_IMAGE_FLAGS_MODIFIABLE 0x0020

/* An image in memory: the header and its pixels (for indexed formats the
 * palette first). */
typedef struct {
    lv_image_header_t header;
    uint32_t data_size;
    const uint8_t* data;
    const void* reserved;
} lv_image_dsc_t;

typedef enum {
    LV_IMAGE_SRC_VARIABLE = 0,
    LV_IMAGE_SRC_FILE = 1,
    LV_IMAGE_SRC_SYMBOL = 2,
    LV_IMAGE_SRC_UNKNOWN = 3,
} lv_image_src_t;

/* A path starts with a printable character, a symbol with a byte of 0x80 or
 * more, an lv_image_dsc_t with its magic. */
lv_image_src_t lv_image_src_get_type(const void* src);

/* Draw buffers */
#define LV_DRAW_BUF_STRIDE_ALIGN 1
uint32_t lv_draw_buf_width_to_stride(uint32_t w, lv_color_format_t cf);
/* stride 0 picks the smallest stride of the width. NULL when out of memory. */
lv_draw_buf_t* lv_draw_buf_create(uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride);
void lv_draw_buf_destroy(lv_draw_buf_t* buf);
lv_result_t lv_draw_buf_init(lv_draw_buf_t* buf, uint32_t w, uint32_t h, lv_color_format_t cf, uint32_t stride,
                             void* data, uint32_t data_size);
/* A copy of the buffer with another stride; NULL when the stride is too
 * small or memory runs out. */
lv_draw_buf_t* lv_draw_buf_dup_with_stride(const lv_draw_buf_t* buf, uint32_t stride);
void lv_draw_buf_premultiply(lv_draw_buf_t* buf);
void lv_draw_buf_clear(lv_draw_buf_t* buf, const lv_area_t* area);
static inline bool lv_draw_buf_has_flag(const lv_draw_buf_t* buf, uint32_t flag) {
    return (buf->header.flags & flag) == flag;
}
static inline void lv_draw_buf_set_flag(lv_draw_buf_t* buf, uint32_t flag) {
    buf->header.flags |= flag;
}
static inline void lv_draw_buf_clear_flag(lv_draw_buf_t* buf, uint32_t flag) {
    buf->header.flags &= ~flag;
}
void* lv_draw_buf_goto_xy(const lv_draw_buf_t* buf, uint32_t x, uint32_t y);

/* Decoders */
typedef struct _lv_image_decoder_t lv_image_decoder_t;
typedef struct _lv_image_decoder_dsc_t lv_image_decoder_dsc_t;

typedef struct {
    bool stride_auto; /* keep the decoder's stride (else the smallest one) */
    bool premultiply; /* premultiply alpha formats */
    bool no_cache;    /* neither look up nor add to the image cache */
    bool use_indexed; /* keep indexed formats indexed (palette + indices) */
    bool flush_cache; /* drop the source's cache entry before opening */
} lv_image_decoder_args_t;

typedef lv_result_t (*lv_image_decoder_info_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                 lv_image_header_t* header);
typedef lv_result_t (*lv_image_decoder_open_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);
typedef lv_result_t (*lv_image_decoder_get_area_cb_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc,
                                                      const lv_area_t* full_area, lv_area_t* decoded_area);
typedef void (*lv_image_decoder_close_f_t)(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc);

struct _lv_image_decoder_t {
    lv_image_decoder_info_f_t info_cb;
    lv_image_decoder_open_f_t open_cb;
    lv_image_decoder_get_area_cb_t get_area_cb;
    lv_image_decoder_close_f_t close_cb;
    const char* name;
    void* user_data;
};

typedef struct _lv_image_cache_entry_t lv_image_cache_entry_t;

struct _lv_image_decoder_dsc_t {
    lv_image_decoder_t* decoder;
    lv_image_decoder_args_t args;
    const void* src;
    lv_image_src_t src_type;
    /* During info: the source file, opened read-only by the chain. */
    lv_fs_file_t file;
    lv_image_header_t header;
    /* The whole decoded image, or NULL when the decoder gives rows
     * through get_area only. */
    const lv_draw_buf_t* decoded;
    const lv_color32_t* palette;
    uint32_t palette_size;
    const char* error_msg;
    lv_image_cache_entry_t* cache_entry;
    void* user_data;
};

/* Decoders are tried newest first. */
lv_image_decoder_t* lv_image_decoder_create(void);
void lv_image_decoder_delete(lv_image_decoder_t* decoder);
lv_image_decoder_t* lv_image_decoder_get_next(lv_image_decoder_t* decoder);
void lv_image_decoder_set_info_cb(lv_image_decoder_t* decoder, lv_image_decoder_info_f_t info_cb);
void lv_image_decoder_set_open_cb(lv_image_decoder_t* decoder, lv_image_decoder_open_f_t open_cb);
void lv_image_decoder_set_get_area_cb(lv_image_decoder_t* decoder, lv_image_decoder_get_area_cb_t read_line_cb);
void lv_image_decoder_set_close_cb(lv_image_decoder_t* decoder, lv_image_decoder_close_f_t close_cb);

/* The header of the first decoder that accepts the source. */
lv_result_t lv_image_decoder_get_info(const void* src, lv_image_header_t* header);
/* args NULL: defaults (stride adjusted, no premultiplication, cached). */
lv_result_t lv_image_decoder_open(lv_image_decoder_dsc_t* dsc, const void* src, const lv_image_decoder_args_t* args);
lv_result_t lv_image_decoder_get_area(lv_image_decoder_dsc_t* dsc, const lv_area_t* full_area, lv_area_t* decoded_area);
void lv_image_decoder_close(lv_image_decoder_dsc_t* dsc);

/* For decoders: stride and premultiplication as the caller's arguments
 * ask; returns the buffer to use (a new one when the stride changed, the
 * old one then destroyed if the decoder allocated it) or NULL on failure. */
lv_draw_buf_t* lv_image_decoder_post_process(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded);
/* For decoders: hands the decoded buffer to the image cache, which owns it
 * from then on and destroys it when the entry goes. The entry is held by
 * dsc until lv_image_decoder_close. */
lv_result_t lv_image_decoder_add_to_cache(lv_image_decoder_dsc_t* dsc, lv_draw_buf_t* decoded);

/* Image cache: decoded images by source, limited in bytes (0 = off).
 * Entries in use stay until closed. */
#define LV_CACHE_DEF_SIZE (128U * 1024U)
void lv_image_cache_drop(const void* src); /* NULL drops all */
bool lv_image_cache_is_enabled(void);
void lv_image_cache_resize(uint32_t new_size, bool evict_now);
uint32_t lv_image_cache_get_count(void);

/* Drawing */
#define LV_SCALE_NONE 256
typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;
    lv_image_header_t header;
    int32_t rotation; /* only 0 is drawn */
    int32_t scale_x;  /* 256 = 1x; nearest pixel */
    int32_t scale_y;
    lv_point_t pivot;
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    uint8_t antialias;
    uint8_t tile;
    /* Where one copy of the (scaled) image lies; coords clip it. */
    lv_area_t image_area;
} lv_draw_image_dsc_t;

void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
void lv_obj_init_draw_image_dsc(lv_obj_t* obj, uint32_t part, lv_draw_image_dsc_t* draw_dsc);

/* Image widget */
typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,
    LV_IMAGE_ALIGN_STRETCH,
    LV_IMAGE_ALIGN_TILE,
} lv_image_align_t;

typedef struct {
    lv_obj_t obj;
    const void* src; /* a copy for paths, else the caller's pointer */
    lv_point_t offset;
    int32_t w; /* of the source */
    int32_t h;
    uint32_t rotation;
    uint32_t scale_x;
    uint32_t scale_y;
    lv_point_t pivot;
    uint32_t src_type : 2;
    uint32_t cf : 5;
    uint32_t antialias : 1;
    uint32_t align : 4;
    uint32_t blend_mode : 4;
} lv_image_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
/* A path (copied), an lv_image_dsc_t (kept by pointer), or NULL for none.
 * A source no decoder accepts leaves the previous one. */
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
void lv_image_set_offset_x(lv_obj_t* obj, int32_t x);
void lv_image_set_offset_y(lv_obj_t* obj, int32_t y);
void lv_image_set_scale(lv_obj_t* obj, uint32_t zoom);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj);
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
void lv_image_set_blend_mode(lv_obj_t* obj, lv_blend_mode_t blend_mode);
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
