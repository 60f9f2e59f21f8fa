/* Our own code standing in for LVGL 9.2: style objects and properties. */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every property: X(NAME, name, value kind, C type, default, flags).
 * Kinds: NUM (int32), COLOR, PTR. Flags: I inherited, L affects layout,
 * E affects the extra draw size, 0 none. */
#define LV_STYLE_PROPS(LV_PROP_)                                                                                       \
    LV_PROP_(WIDTH, width, NUM, int32_t, LV_SIZE_CONTENT, L)                                                           \
    LV_PROP_(MIN_WIDTH, min_width, NUM, int32_t, 0, L)                                                                 \
    LV_PROP_(MAX_WIDTH, max_width, NUM, int32_t, LV_COORD_MAX, L)                                                      \
    LV_PROP_(HEIGHT, height, NUM, int32_t, LV_SIZE_CONTENT, L)                                                         \
    LV_PROP_(MIN_HEIGHT, min_height, NUM, int32_t, 0, L)                                                               \
    LV_PROP_(MAX_HEIGHT, max_height, NUM, int32_t, LV_COORD_MAX, L)                                                    \
    LV_PROP_(LENGTH, length, NUM, int32_t, 0, 0)                                                                       \
    LV_PROP_(X, x, NUM, int32_t, 0, L)                                                                                 \
    LV_PROP_(Y, y, NUM, int32_t, 0, L)                                                                                 \
    LV_PROP_(ALIGN, align, NUM, lv_align_t, LV_ALIGN_DEFAULT, L)                                                       \
    LV_PROP_(TRANSLATE_X, translate_x, NUM, int32_t, 0, L)                                                             \
    LV_PROP_(TRANSLATE_Y, translate_y, NUM, int32_t, 0, L)                                                             \
    LV_PROP_(RADIUS, radius, NUM, int32_t, 0, 0)                                                                       \
    LV_PROP_(CLIP_CORNER, clip_corner, NUM, bool, 0, 0)                                                                \
    LV_PROP_(PAD_TOP, pad_top, NUM, int32_t, 0, L)                                                                     \
    LV_PROP_(PAD_BOTTOM, pad_bottom, NUM, int32_t, 0, L)                                                               \
    LV_PROP_(PAD_LEFT, pad_left, NUM, int32_t, 0, L)                                                                   \
    LV_PROP_(PAD_RIGHT, pad_right, NUM, int32_t, 0, L)                                                                 \
    LV_PROP_(PAD_ROW, pad_row, NUM, int32_t, 0, L)                                                                     \
    LV_PROP_(PAD_COLUMN, pad_column, NUM, int32_t, 0, L)                                                               \
    LV_PROP_(MARGIN_TOP, margin_top, NUM, int32_t, 0, L)                                                               \
    LV_PROP_(MARGIN_BOTTOM, margin_bottom, NUM, int32_t, 0, L)                                                         \
    LV_PROP_(MARGIN_LEFT, margin_left, NUM, int32_t, 0, L)                                                             \
    LV_PROP_(MARGIN_RIGHT, margin_right, NUM, int32_t, 0, L)                                                           \
    LV_PROP_(BG_COLOR, bg_color, COLOR, lv_color_t, 0xFFFFFF, 0)                                                       \
    LV_PROP_(BG_OPA, bg_opa, NUM, lv_opa_t, LV_OPA_TRANSP, 0)                                                          \
    LV_PROP_(BG_GRAD_COLOR, bg_grad_color, COLOR, lv_color_t, 0x000000, 0)                                             \
    LV_PROP_(BG_GRAD_DIR, bg_grad_dir, NUM, lv_grad_dir_t, LV_GRAD_DIR_NONE, 0)                                        \
    LV_PROP_(BG_MAIN_STOP, bg_main_stop, NUM, int32_t, 0, 0)                                                           \
    LV_PROP_(BG_GRAD_STOP, bg_grad_stop, NUM, int32_t, 255, 0)                                                         \
    LV_PROP_(BG_MAIN_OPA, bg_main_opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                 \
    LV_PROP_(BG_GRAD_OPA, bg_grad_opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                 \
    LV_PROP_(BG_GRAD, bg_grad, PTR, const lv_grad_dsc_t*, 0, 0)                                                        \
    LV_PROP_(BORDER_COLOR, border_color, COLOR, lv_color_t, 0x000000, 0)                                               \
    LV_PROP_(BORDER_OPA, border_opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                   \
    LV_PROP_(BORDER_WIDTH, border_width, NUM, int32_t, 0, L)                                                           \
    LV_PROP_(BORDER_SIDE, border_side, NUM, lv_border_side_t, LV_BORDER_SIDE_FULL, 0)                                  \
    LV_PROP_(BORDER_POST, border_post, NUM, bool, 0, 0)                                                                \
    LV_PROP_(OUTLINE_WIDTH, outline_width, NUM, int32_t, 0, E)                                                         \
    LV_PROP_(OUTLINE_COLOR, outline_color, COLOR, lv_color_t, 0x000000, 0)                                             \
    LV_PROP_(OUTLINE_OPA, outline_opa, NUM, lv_opa_t, LV_OPA_COVER, E)                                                 \
    LV_PROP_(OUTLINE_PAD, outline_pad, NUM, int32_t, 0, E)                                                             \
    LV_PROP_(SHADOW_WIDTH, shadow_width, NUM, int32_t, 0, E)                                                           \
    LV_PROP_(SHADOW_COLOR, shadow_color, COLOR, lv_color_t, 0x000000, 0)                                               \
    LV_PROP_(SHADOW_OPA, shadow_opa, NUM, lv_opa_t, LV_OPA_COVER, E)                                                   \
    LV_PROP_(IMAGE_OPA, image_opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                     \
    LV_PROP_(IMAGE_RECOLOR, image_recolor, COLOR, lv_color_t, 0x000000, 0)                                             \
    LV_PROP_(IMAGE_RECOLOR_OPA, image_recolor_opa, NUM, lv_opa_t, LV_OPA_TRANSP, 0)                                    \
    LV_PROP_(LINE_WIDTH, line_width, NUM, int32_t, 0, 0)                                                               \
    LV_PROP_(LINE_COLOR, line_color, COLOR, lv_color_t, 0x000000, 0)                                                   \
    LV_PROP_(LINE_OPA, line_opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                       \
    LV_PROP_(TEXT_COLOR, text_color, COLOR, lv_color_t, 0x000000, I)                                                   \
    LV_PROP_(TEXT_OPA, text_opa, NUM, lv_opa_t, LV_OPA_COVER, I)                                                       \
    LV_PROP_(TEXT_FONT, text_font, PTR, const lv_font_t*, 0, I)                                                        \
    LV_PROP_(TEXT_LETTER_SPACE, text_letter_space, NUM, int32_t, 0, I)                                                 \
    LV_PROP_(TEXT_LINE_SPACE, text_line_space, NUM, int32_t, 0, I)                                                     \
    LV_PROP_(TEXT_DECOR, text_decor, NUM, lv_text_decor_t, LV_TEXT_DECOR_NONE, I)                                      \
    LV_PROP_(TEXT_ALIGN, text_align, NUM, lv_text_align_t, LV_TEXT_ALIGN_AUTO, I)                                      \
    LV_PROP_(OPA, opa, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                                 \
    LV_PROP_(OPA_LAYERED, opa_layered, NUM, lv_opa_t, LV_OPA_COVER, 0)                                                 \
    LV_PROP_(ANIM, anim, PTR, const lv_anim_t*, 0, 0)                                                                  \
    LV_PROP_(ANIM_DURATION, anim_duration, NUM, uint32_t, 0, 0)                                                        \
    LV_PROP_(BLEND_MODE, blend_mode, NUM, lv_blend_mode_t, LV_BLEND_MODE_NORMAL, 0)                                    \
    LV_PROP_(LAYOUT, layout, NUM, uint16_t, 0, L)                                                                      \
    LV_PROP_(BASE_DIR, base_dir, NUM, lv_base_dir_t, LV_BASE_DIR_LTR, I)                                               \
    LV_PROP_(FLEX_FLOW, flex_flow, NUM, lv_flex_flow_t, LV_FLEX_FLOW_ROW, L)                                           \
    LV_PROP_(FLEX_MAIN_PLACE, flex_main_place, NUM, lv_flex_align_t, LV_FLEX_ALIGN_START, L)                           \
    LV_PROP_(FLEX_CROSS_PLACE, flex_cross_place, NUM, lv_flex_align_t, LV_FLEX_ALIGN_START, L)                         \
    LV_PROP_(FLEX_TRACK_PLACE, flex_track_place, NUM, lv_flex_align_t, LV_FLEX_ALIGN_START, L)                         \
    LV_PROP_(FLEX_GROW, flex_grow, NUM, uint8_t, 0, L)

/* One byte holds every property ID, with 0 and 0xFF taken for the two special values below. */
typedef uint8_t lv_style_prop_t;
enum {
    LV_STYLE_PROP_INV = 0,
/* Makes one enumerator from each row and ignores the other columns. IDs follow the row order from
   1: LV_STYLE_WIDTH is 1, LV_STYLE_MIN_WIDTH 2, LV_STYLE_BG_COLOR 25. Moving or inserting a row
   renumbers those after it, so IDs should not be stored outside the program. */
#define LV_STYLE_PROP_ENUM_(NAME, name, kind, type, def, flags) LV_STYLE_##NAME,
    LV_STYLE_PROPS(LV_STYLE_PROP_ENUM_)
#undef LV_STYLE_PROP_ENUM_
        LV_STYLE_LAST_BUILT_IN_PROP,
    /* A wildcard for calls that concern every property, not an ID to store in a style: as a bit
       number, 255 lies outside the 128 bits of has_prop. */
    LV_STYLE_PROP_ANY = 0xFF,
};

/* Nothing in the union tells which member is in use; the property's kind does: NUM means num, PTR
   means ptr, COLOR means color. Writing a smaller member leaves the other bytes as they were, so
   compare values by member and not with memcmp. */
typedef union {
    int32_t num;
    /* Holds just the address, so a font, gradient or animation set through it must stay alive as
       long as a style refers to it. */
    const void* ptr;
    lv_color_t color;
} lv_style_value_t;

/* NOT_FOUND is zero, so the result can be used directly as a condition. */
typedef enum {
    LV_STYLE_RES_NOT_FOUND = 0,
    LV_STYLE_RES_FOUND = 1,
} lv_style_res_t;

typedef enum {
    /* Matches the default of 0 in the LAYOUT row, so an object without a layout property has its
       children placed by their own positions. */
    LV_LAYOUT_NONE = 0,
    LV_LAYOUT_FLEX = 1,
    LV_LAYOUT_GRID = 2,
} lv_layout_t;

/* Independent bits that lv_flex_flow_t is built from; bit 1 is not used. */
#define LV_FLEX_COLUMN (1 << 0)
#define LV_FLEX_WRAP (1 << 2)
#define LV_FLEX_REVERSE (1 << 3)

typedef enum {
    /* Row is the absence of the column bit, so it cannot be found with &; test that (flow &
       LV_FLEX_COLUMN) is zero. The wrap and reverse bits can be tested the same way whichever the
       axis. */
    LV_FLEX_FLOW_ROW = 0x00,
    LV_FLEX_FLOW_COLUMN = LV_FLEX_COLUMN,
    LV_FLEX_FLOW_ROW_WRAP = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP,
    LV_FLEX_FLOW_ROW_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_ROW_WRAP_REVERSE = LV_FLEX_FLOW_ROW | LV_FLEX_WRAP | LV_FLEX_REVERSE,
    LV_FLEX_FLOW_COLUMN_WRAP = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP,
    LV_FLEX_FLOW_COLUMN_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_REVERSE,
    /* Works out as 1 | 4 | 8 = 13, the largest flow value. */
    LV_FLEX_FLOW_COLUMN_WRAP_REVERSE = LV_FLEX_FLOW_COLUMN | LV_FLEX_WRAP | LV_FLEX_REVERSE,
} lv_flex_flow_t;

typedef enum {
    LV_FLEX_ALIGN_START = 0,
    LV_FLEX_ALIGN_END = 1,
    LV_FLEX_ALIGN_CENTER = 2,
    /* The free space is split into equal gaps, edges included: 120 pixels free and three children
       give four gaps of 30. */
    LV_FLEX_ALIGN_SPACE_EVENLY = 3,
    /* Each child gets the same space on both its sides, so inner gaps are twice the outer ones:
       the same 120 pixels give 20 at each edge and 40 between children. */
    LV_FLEX_ALIGN_SPACE_AROUND = 4,
    /* Leaves nothing at the edges: the 120 pixels become two gaps of 60. */
    LV_FLEX_ALIGN_SPACE_BETWEEN = 5,
} lv_flex_align_t;

/* A style: a small list of (property, value) pairs, and a bit for each
 * property it has, so that a look-up passes the styles without it at once
 * (LVGL keeps a mask of property groups for the same). */
typedef struct {
    /* Runs parallel to values: props[i] names the property whose value is values[i], so both
       arrays must change together. Keeping them apart avoids padding after each one-byte ID; with
       8-byte pointers a pair takes 9 bytes rather than 16. Assigning one lv_style_t to another
       copies only the pointers, leaving both styles on the same arrays. */
    lv_style_prop_t* props;
    lv_style_value_t* values;
    /* The number of valid entries in both arrays. */
    uint32_t prop_cnt;
    /* Four words of 32 bits cover IDs 0 to 127, and the 70 properties use 1 to 70. With the usual
       split, ID 64 (LAYOUT) is bit 0 of word 2. A bit must be set exactly when props holds that
       ID, or a look-up would miss a value or search in vain. Growing the list past ID 127 needs a
       larger array. */
    uint32_t has_prop[4];
} lv_style_t;

/* Has to come first for a style on the stack or heap, whose pointers hold garbage until then. To
   empty a style that already has properties, use lv_style_reset, which can release its arrays. */
void lv_style_init(lv_style_t* style);
void lv_style_reset(lv_style_t* style);
/* The generic form behind a property known only at run time; the caller has to fill the union
   member that fits the property's kind. For BG_OPA that is num, for BG_COLOR it is color. */
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value);
/* Read *value only when the result is LV_STYLE_RES_FOUND. A miss does not mean the default applies
   yet: another style on the object, or a parent for an inherited property, may still supply the
   value. */
lv_style_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value);
/* The result tells whether the style had the property at all. */
bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop);
bool lv_style_is_empty(const lv_style_t* style);
/* Gives the value from the default column, the last resort when no style sets the property:
   LV_COORD_MAX for MAX_WIDTH, 255 for BG_GRAD_STOP. */
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop);
bool lv_style_prop_is_inherited(lv_style_prop_t prop);
/* Follows the L flag. BORDER_WIDTH carries it because a border takes room inside the object, while
   OUTLINE_WIDTH has E instead because an outline is drawn outside it. */
bool lv_style_prop_affects_layout(lv_style_prop_t prop);

/* Declares a setter with the property's own C type, so the compiler checks what lv_style_set_prop
   cannot. The BG_COLOR row becomes lv_style_set_bg_color, taking an lv_color_t. There is no
   selector here: part and state are chosen when the style is added to an object. */
#define LV_STYLE_SETTER_DECL_(NAME, name, kind, type, def, flags)                                                      \
    void lv_style_set_##name(lv_style_t* style, type value);
LV_STYLE_PROPS(LV_STYLE_SETTER_DECL_)
#undef LV_STYLE_SETTER_DECL_

void lv_style_set_pad_all(lv_style_t* style, int32_t value);
/* Shorthand for the left and right padding; lv_style_set_pad_ver does the same for top and bottom. */
void lv_style_set_pad_hor(lv_style_t* style, int32_t value);
void lv_style_set_pad_ver(lv_style_t* style, int32_t value);
/* Sets PAD_ROW and PAD_COLUMN, the space between children in a layout, and leaves the padding at
   the edges alone. */
void lv_style_set_pad_gap(lv_style_t* style, int32_t value);
void lv_style_set_margin_all(lv_style_t* style, int32_t value);
void lv_style_set_margin_hor(lv_style_t* style, int32_t value);
void lv_style_set_margin_ver(lv_style_t* style, int32_t value);
/* Sets WIDTH and HEIGHT only; the MIN_ and MAX_ properties still limit the result. */
void lv_style_set_size(lv_style_t* style, int32_t width, int32_t height);

#ifdef __cplusplus
}
#endif
