/* Our own code standing in for LVGL 9.2: fonts in LVGL's "fmt_txt" form
 * (compiled-in fonts and fonts loaded from LVGL's binary font files). */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef struct {
    const lv_font_t* resolved_font;
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    uint8_t format; /* lv_font_glyph_format_t */
    uint8_t is_placeholder : 1;
    union {
        uint32_t index;
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct _lv_draw_buf_t;

struct _lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t*, lv_font_glyph_dsc_t*, uint32_t letter, uint32_t letter_next);
    /* Writes the glyph as A8 (box_w x box_h, stride box_w) into the buffer's
     * data, which holds at least box_w * box_h bytes; returns the data. */
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t*, struct _lv_draw_buf_t*);
    void (*release_glyph)(const lv_font_t*, lv_font_glyph_dsc_t*);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;
    uint8_t kerning : 1;
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;
    const lv_font_t* fallback;
    void* user_data;
};

typedef enum {
    LV_FONT_KERNING_NORMAL = 0,
    LV_FONT_KERNING_NONE = 1,
} lv_font_kerning_t;

typedef enum {
    LV_FONT_SUBPX_NONE = 0,
    LV_FONT_SUBPX_HOR = 1,
    LV_FONT_SUBPX_VER = 2,
    LV_FONT_SUBPX_BOTH = 3,
} lv_font_subpx_t;

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, struct _lv_draw_buf_t* draw_buf);
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
static inline int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font ? font->line_height : 0;
}
const lv_font_t* lv_font_default(void);

/* The "fmt_txt" descriptor. */
typedef struct {
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12; /* 1/16 pixel */
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL = 0,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL = 1,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY = 2,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY = 3,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

typedef struct {
    const void* glyph_ids;
    const int8_t* values;
    uint32_t pair_cnt : 30;
    uint32_t glyph_ids_size : 2; /* 0: 8-bit ids, 1: 16-bit ids */
} lv_font_fmt_txt_kern_pair_t;

typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;
    const uint8_t* right_class_mapping;
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;
    uint16_t kern_scale; /* 12.4 fixed point */
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;
    uint16_t kern_classes : 1;
    uint16_t bitmap_format : 2;
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t unicode_letter,
                                   uint32_t unicode_letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, struct _lv_draw_buf_t* draw_buf);

/* LVGL's binary font files ("head", "cmap", "loca", "glyf", optional
 * "kern"). A file whose tables or offsets are out of range is refused:
 * NULL, logged as a warning. */
lv_font_t* lv_binfont_create(const char* path);
lv_font_t* lv_binfont_create_from_buffer(void* buffer, uint32_t size);
void lv_binfont_destroy(lv_font_t* font);

#ifdef __cplusplus
}
#endif
