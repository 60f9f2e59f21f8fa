/* Our own code standing in for the LVGL 9.2 library: the subset of its
 * interface the firmware calls, with the same names, types and values. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Shared vocabulary of the LVGL headers: enums and flag sets, coordinate, area and colour types,
   and small helpers that C and C++ callers both compile. One int32_t coordinate carries either
   plain pixels or an encoded percentage or content size, so it has to be tested with the
   LV_COORD_IS_ macros before it is used in arithmetic. Areas include both of their end
   coordinates. Colour constructors go through lv_color_make, which turns red, green, blue
   arguments into the blue-first storage order. Objects, timers and similar types are only named
   here, not defined. */
typedef enum {
    LV_RESULT_INVALID = 0,
    LV_RESULT_OK = 1,
} lv_result_t;

/* Kept apart from the enum below so that a stored opacity takes one byte; a variable of the enum
   type is usually as wide as an int. */
typedef uint8_t lv_opa_t;
/* Percentages of 255, rounded down: 50 % would be 127.5 and is 127, 90 % would be 229.5 and is
   229. */
enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};
#define LV_OPA_MIN 2
#define LV_OPA_MAX 253

/* Coordinates: 32-bit with the two bits below the sign marking special
 * values (percentages, content size). */
#define LV_COORD_TYPE_SHIFT (29U)
/* Bits 29 and 30, that is 0x60000000. The sign bit stays outside the mask. */
#define LV_COORD_TYPE_MASK (3 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_PX (0 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE_SPEC (1 << LV_COORD_TYPE_SHIFT)
#define LV_COORD_TYPE(x) ((x)&LV_COORD_TYPE_MASK)
#define LV_COORD_PLAIN(x) ((x) & ~LV_COORD_TYPE_MASK)
/* Small negative numbers have both type bits set in two's complement, so that pattern counts as
   pixels too: -5 is 0xFFFFFFFB and masks to 0x60000000. Testing for 0 alone would reject negative
   positions. */
#define LV_COORD_IS_PX(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_PX || LV_COORD_TYPE(x) == LV_COORD_TYPE_MASK)
#define LV_COORD_IS_SPEC(x) (LV_COORD_TYPE(x) == LV_COORD_TYPE_SPEC)
#define LV_COORD_SET_SPEC(x) ((x) | LV_COORD_TYPE_SPEC)
/* 2^29 - 1 = 536870911, the largest pixel value that leaves both type bits clear. */
#define LV_COORD_MAX ((1 << LV_COORD_TYPE_SHIFT) - 1)
#define LV_COORD_MIN (-LV_COORD_MAX)
/* The special value with all its plain bits set, 0x3FFFFFFF. Percentages stop one below it at
   LV_PCT_STORED_MAX, which is how LV_COORD_IS_PCT tells the two apart. */
#define LV_SIZE_CONTENT LV_COORD_SET_SPEC(LV_COORD_MAX)
#define LV_PCT_STORED_MAX (LV_COORD_MAX - 1)
/* Splits the stored range: up to 268435455 is a percentage of zero or more, above that a negative
   one. */
#define LV_PCT_POS_MAX (LV_PCT_STORED_MAX / 2)
/* A negative percentage is stored as LV_PCT_POS_MAX plus its magnitude: -25 becomes 268435455 + 25
   = 268435480, with the special bit added. Out-of-range input is clamped first, so it cannot spill
   into the type bits. The argument is evaluated more than once and must have no side effects. */
#define LV_PCT(x)                                                                                                      \
    (LV_COORD_SET_SPEC(((x) < 0 ? (LV_PCT_POS_MAX - ((x) < -LV_PCT_POS_MAX ? -LV_PCT_POS_MAX : (x)))                   \
                                : ((x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX : (x)))))
#define LV_COORD_IS_PCT(x) ((LV_COORD_IS_SPEC(x) && LV_COORD_PLAIN(x) <= LV_PCT_STORED_MAX))
/* Undoes LV_PCT: 268435480 lies above the half, so 268435455 - 268435480 gives back -25. Check
   LV_COORD_IS_PCT first, because a plain 40 pixels would read as 40 %. */
#define LV_COORD_GET_PCT(x)                                                                                            \
    (LV_COORD_PLAIN(x) > LV_PCT_POS_MAX ? LV_PCT_POS_MAX - LV_COORD_PLAIN(x) : LV_COORD_PLAIN(x))

/* As in LV_MAX, LV_CLAMP and LV_ABS, an argument may be evaluated twice, so LV_MIN(i++, n) can
   step i twice. */
#define LV_MIN(a, b) ((a) < (b) ? (a) : (b))
#define LV_MAX(a, b) ((a) > (b) ? (a) : (b))
/* The lower bound is applied last, so it wins if min is greater than max. */
#define LV_CLAMP(min, val, max) (LV_MAX(min, (LV_MIN(val, max))))
#define LV_ABS(x) ((x) > 0 ? (x) : (-(x)))
#define LV_UNUSED(x) ((void)x)

#define LV_DPI_DEF 130

typedef struct {
    int32_t x;
    int32_t y;
} lv_point_t;

/* x2 and y2 are the last column and row inside the area, so an all-zero area is one pixel, not
   empty. */
typedef struct {
    int32_t x1;
    int32_t y1;
    int32_t x2;
    int32_t y2;
} lv_area_t;

/* Laid out as LVGL's 24-bit colour: blue, green, red. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
} lv_color_t;

/* Same byte order as lv_color_t with alpha added. Read as a little-endian 32-bit word it is
   0xAARRGGBB, the layout lv_color_to_u32 returns. */
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} lv_color32_t;

typedef enum {
    LV_ALIGN_DEFAULT = 0,
    LV_ALIGN_TOP_LEFT = 1,
    LV_ALIGN_TOP_MID = 2,
    LV_ALIGN_TOP_RIGHT = 3,
    LV_ALIGN_BOTTOM_LEFT = 4,
    LV_ALIGN_BOTTOM_MID = 5,
    LV_ALIGN_BOTTOM_RIGHT = 6,
    LV_ALIGN_LEFT_MID = 7,
    LV_ALIGN_RIGHT_MID = 8,
    LV_ALIGN_CENTER = 9,
    LV_ALIGN_OUT_TOP_LEFT = 10,
    LV_ALIGN_OUT_TOP_MID = 11,
    LV_ALIGN_OUT_TOP_RIGHT = 12,
    LV_ALIGN_OUT_BOTTOM_LEFT = 13,
    LV_ALIGN_OUT_BOTTOM_MID = 14,
    LV_ALIGN_OUT_BOTTOM_RIGHT = 15,
    LV_ALIGN_OUT_LEFT_TOP = 16,
    LV_ALIGN_OUT_LEFT_MID = 17,
    LV_ALIGN_OUT_LEFT_BOTTOM = 18,
    LV_ALIGN_OUT_RIGHT_TOP = 19,
    LV_ALIGN_OUT_RIGHT_MID = 20,
    LV_ALIGN_OUT_RIGHT_BOTTOM = 21,
} lv_align_t;

/* One bit per direction, so sets are built with OR. In C++ the result of such an OR is an int and
   needs a cast back to lv_dir_t. */
typedef enum {
    LV_DIR_NONE = 0x00,
    LV_DIR_LEFT = (1 << 0),
    LV_DIR_RIGHT = (1 << 1),
    LV_DIR_TOP = (1 << 2),
    LV_DIR_BOTTOM = (1 << 3),
    LV_DIR_HOR = LV_DIR_LEFT | LV_DIR_RIGHT,
    LV_DIR_VER = LV_DIR_TOP | LV_DIR_BOTTOM,
    LV_DIR_ALL = LV_DIR_HOR | LV_DIR_VER,
} lv_dir_t;

/* The entries are not in numeric order, so give a new one an explicit value: without it, an entry
   after LV_COLOR_FORMAT_A4 (0x0D) would become 0x0E and collide with LV_COLOR_FORMAT_A8. */
typedef enum {
    LV_COLOR_FORMAT_UNKNOWN = 0,
    LV_COLOR_FORMAT_RAW = 0x01,
    LV_COLOR_FORMAT_RAW_ALPHA = 0x02,
    LV_COLOR_FORMAT_L8 = 0x06,
    LV_COLOR_FORMAT_I1 = 0x07,
    LV_COLOR_FORMAT_I2 = 0x08,
    LV_COLOR_FORMAT_I4 = 0x09,
    LV_COLOR_FORMAT_I8 = 0x0A,
    LV_COLOR_FORMAT_A8 = 0x0E,
    LV_COLOR_FORMAT_RGB565 = 0x12,
    LV_COLOR_FORMAT_ARGB8565 = 0x13,
    LV_COLOR_FORMAT_RGB565A8 = 0x14,
    LV_COLOR_FORMAT_AL88 = 0x15,
    LV_COLOR_FORMAT_RGB888 = 0x0F,
    LV_COLOR_FORMAT_ARGB8888 = 0x10,
    LV_COLOR_FORMAT_XRGB8888 = 0x11,
    LV_COLOR_FORMAT_A1 = 0x0B,
    LV_COLOR_FORMAT_A2 = 0x0C,
    LV_COLOR_FORMAT_A4 = 0x0D,
} lv_color_format_t;

typedef enum {
    LV_BLEND_MODE_NORMAL = 0,
    LV_BLEND_MODE_ADDITIVE = 1,
    LV_BLEND_MODE_SUBTRACTIVE = 2,
    LV_BLEND_MODE_MULTIPLY = 3,
    LV_BLEND_MODE_DIFFERENCE = 4,
} lv_blend_mode_t;

typedef enum {
    LV_TEXT_ALIGN_AUTO = 0,
    LV_TEXT_ALIGN_LEFT = 1,
    LV_TEXT_ALIGN_CENTER = 2,
    LV_TEXT_ALIGN_RIGHT = 3,
} lv_text_align_t;

typedef enum {
    LV_TEXT_DECOR_NONE = 0x00,
    LV_TEXT_DECOR_UNDERLINE = 0x01,
    LV_TEXT_DECOR_STRIKETHROUGH = 0x02,
} lv_text_decor_t;

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_EXPAND = 0x01,
    LV_TEXT_FLAG_FIT = 0x02,
    LV_TEXT_FLAG_BREAK_ALL = 0x04,
    LV_TEXT_FLAG_RECOLOR = 0x08,
} lv_text_flag_t;

typedef enum {
    LV_BORDER_SIDE_NONE = 0x00,
    LV_BORDER_SIDE_BOTTOM = 0x01,
    LV_BORDER_SIDE_TOP = 0x02,
    LV_BORDER_SIDE_LEFT = 0x04,
    LV_BORDER_SIDE_RIGHT = 0x08,
    /* The OR of the four sides, 1 + 2 + 4 + 8 = 15. LV_BORDER_SIDE_INTERNAL is a separate bit that
       this does not include. */
    LV_BORDER_SIDE_FULL = 0x0F,
    LV_BORDER_SIDE_INTERNAL = 0x10,
} lv_border_side_t;

typedef enum {
    LV_GRAD_DIR_NONE = 0,
    LV_GRAD_DIR_VER = 1,
    LV_GRAD_DIR_HOR = 2,
} lv_grad_dir_t;

typedef enum {
    LV_BASE_DIR_LTR = 0x00,
    LV_BASE_DIR_RTL = 0x01,
    LV_BASE_DIR_AUTO = 0x02,
} lv_base_dir_t;

#define LV_GRADIENT_MAX_STOPS 2
typedef struct {
    lv_color_t color;
    lv_opa_t opa;
    uint8_t frac;
} lv_gradient_stop_t;

typedef struct {
    lv_gradient_stop_t stops[LV_GRADIENT_MAX_STOPS];
    /* Number of entries of stops in use, at most LV_GRADIENT_MAX_STOPS. */
    uint8_t stops_count;
    uint8_t dir;    /* lv_grad_dir_t */
    uint8_t extend; /* unused: only pad */
} lv_grad_dsc_t;

/* Incomplete types let headers name each other's structs by pointer without including one another.
   Code that needs the members includes the header with the body, as lv_timer.h has for lv_timer_t. */
typedef struct _lv_obj_t lv_obj_t;
typedef struct _lv_obj_class_t lv_obj_class_t;
typedef struct _lv_display_t lv_display_t;
typedef struct _lv_event_t lv_event_t;
typedef struct _lv_font_t lv_font_t;
typedef struct _lv_layer_t lv_layer_t;
typedef struct _lv_timer_t lv_timer_t;
typedef struct _lv_anim_t lv_anim_t;
typedef struct _lv_theme_t lv_theme_t;
typedef struct _lv_draw_buf_t lv_draw_buf_t;

/* Areas */
static inline int32_t lv_area_get_width(const lv_area_t* a) {
    /* The + 1 counts the last column: x1 = 1 and x2 = 15 make 15 columns. An area with x2 = x1 - 1
       has width 0. */
    return a->x2 - a->x1 + 1;
}
static inline int32_t lv_area_get_height(const lv_area_t* a) {
    return a->y2 - a->y1 + 1;
}
static inline void lv_area_set(lv_area_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    a->x1 = x1;
    a->y1 = y1;
    a->x2 = x2;
    a->y2 = y2;
}
static inline void lv_area_copy(lv_area_t* dst, const lv_area_t* src) {
    *dst = *src;
}
bool lv_area_intersect(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
void lv_area_join(lv_area_t* res, const lv_area_t* a1, const lv_area_t* a2);
bool lv_area_is_in(const lv_area_t* inner, const lv_area_t* outer, int32_t radius);
bool lv_area_is_on(const lv_area_t* a1, const lv_area_t* a2);
void lv_area_move(lv_area_t* area, int32_t x_ofs, int32_t y_ofs);

/* Colours */
static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    /* The initialiser follows the member order blue, green, red, so it must change together with
       the struct. */
    lv_color_t c = {b, g, r};
    return c;
}
static inline lv_color_t lv_color_hex(uint32_t c) {
    /* Takes 0xRRGGBB and drops the top byte, so a value from lv_color_to_u32 converts back to the
       same colour. */
    return lv_color_make((uint8_t)((c >> 16) & 0xFF), (uint8_t)((c >> 8) & 0xFF), (uint8_t)(c & 0xFF));
}
static inline lv_color_t lv_color_white(void) {
    return lv_color_make(0xFF, 0xFF, 0xFF);
}
static inline lv_color_t lv_color_black(void) {
    return lv_color_make(0, 0, 0);
}
static inline uint32_t lv_color_to_u32(lv_color_t c) {
    /* Alpha is always 0xFF: the colour 0x123456 gives 0xFF123456. The casts widen the channels
       before the shifts. */
    return 0xFF000000u | ((uint32_t)c.red << 16) | ((uint32_t)c.green << 8) | c.blue;
}
/* Adding 127 before the division rounds to the nearest level: pure blue gives (255 * 29 + 127) /
   255 = 29. */
static inline uint8_t lv_color_luminance(lv_color_t c) {
    /* Weights sum to 255 so that every grey keeps its own level. */
    return (uint8_t)((c.red * 76 + c.green * 150 + c.blue * 29 + 127) / 255);
}
static inline bool lv_color_eq(lv_color_t a, lv_color_t b) {
    /* Compared member by member because C has no == for structs. */
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
/* Mixes c1 over c2 by mix/255. */
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);
lv_color_t lv_color_darken(lv_color_t c, lv_opa_t lvl);
lv_color_t lv_color_lighten(lv_color_t c, lv_opa_t lvl);
uint8_t lv_color_format_get_size(lv_color_format_t cf);
uint8_t lv_color_format_get_bpp(lv_color_format_t cf);

/* Memory: the process allocator, which is the firmware's one heap. */
void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_realloc(void* p, size_t new_size);
void lv_free(void* p);

#ifdef __cplusplus
}
#endif
