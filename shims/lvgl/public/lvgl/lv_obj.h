/* Our own code standing in for LVGL 9.2: objects, classes, events, parts,
 * states, local styles, position, size and layout. */
#pragma once

#include "lv_anim.h"
#include "lv_style.h"
#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plain constants rather than enumerators, so parts and states combine
 * into selectors in C++ without mixing enumeration types. */
typedef uint16_t lv_state_t;
/* Each state is one bit in the low sixteen, so several can hold at once: checked and pressed is
   0x0001 | 0x0020 = 0x0021. DEFAULT is the absence of any bit, so testing for it with & never
   succeeds; compare with == instead. */
#define LV_STATE_DEFAULT 0x0000
#define LV_STATE_CHECKED 0x0001
#define LV_STATE_FOCUSED 0x0002
#define LV_STATE_FOCUS_KEY 0x0004
#define LV_STATE_EDITED 0x0008
#define LV_STATE_HOVERED 0x0010
#define LV_STATE_PRESSED 0x0020
#define LV_STATE_SCROLLED 0x0040
#define LV_STATE_DISABLED 0x0080
#define LV_STATE_USER_1 0x1000
#define LV_STATE_USER_2 0x2000
#define LV_STATE_USER_3 0x4000
#define LV_STATE_USER_4 0x8000
/* A wildcard for matching rather than a state to put on an object; it also covers the unnamed bits
   0x0100 to 0x0800. */
#define LV_STATE_ANY 0xFFFF

/* Parts are numbers, not bits, kept above the sixteen state bits: SCROLLBAR | INDICATOR would be
   0x030000, which is KNOB. Combine a part with states, but never two parts with each other. */
typedef uint32_t lv_part_t;
#define LV_PART_MAIN 0x000000
#define LV_PART_SCROLLBAR 0x010000
#define LV_PART_INDICATOR 0x020000
#define LV_PART_KNOB 0x030000
#define LV_PART_SELECTED 0x040000
#define LV_PART_ITEMS 0x050000
#define LV_PART_CURSOR 0x060000
#define LV_PART_CUSTOM_FIRST 0x080000
#define LV_PART_ANY 0x0F0000

/* The part sits in bits 16 to 23 and the states in bits 0 to 15. LV_PART_KNOB | LV_STATE_PRESSED
   gives 0x030020, and a plain 0 means the main part in its default state. */
typedef uint32_t lv_style_selector_t;

typedef uint32_t lv_obj_flag_t;
enum {
    LV_OBJ_FLAG_HIDDEN = (1L << 0),
    LV_OBJ_FLAG_CLICKABLE = (1L << 1),
    LV_OBJ_FLAG_CLICK_FOCUSABLE = (1L << 2),
    LV_OBJ_FLAG_CHECKABLE = (1L << 3),
    LV_OBJ_FLAG_SCROLLABLE = (1L << 4),
    LV_OBJ_FLAG_SCROLL_ELASTIC = (1L << 5),
    LV_OBJ_FLAG_SCROLL_MOMENTUM = (1L << 6),
    LV_OBJ_FLAG_SCROLL_ONE = (1L << 7),
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR = (1L << 8),
    LV_OBJ_FLAG_SCROLL_CHAIN_VER = (1L << 9),
    /* Two bits, 0x100 | 0x200 = 0x300. Masking with it and testing for non-zero is already true
       when one direction is set; compare with the whole mask to require both. */
    LV_OBJ_FLAG_SCROLL_CHAIN = (LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER),
    LV_OBJ_FLAG_SCROLL_ON_FOCUS = (1L << 10),
    LV_OBJ_FLAG_SCROLL_WITH_ARROW = (1L << 11),
    LV_OBJ_FLAG_SNAPPABLE = (1L << 12),
    LV_OBJ_FLAG_PRESS_LOCK = (1L << 13),
    LV_OBJ_FLAG_EVENT_BUBBLE = (1L << 14),
    LV_OBJ_FLAG_GESTURE_BUBBLE = (1L << 15),
    LV_OBJ_FLAG_ADV_HITTEST = (1L << 16),
    LV_OBJ_FLAG_IGNORE_LAYOUT = (1L << 17),
    LV_OBJ_FLAG_FLOATING = (1L << 18),
    LV_OBJ_FLAG_SEND_DRAW_TASK_EVENTS = (1L << 19),
    LV_OBJ_FLAG_OVERFLOW_VISIBLE = (1L << 20),
    LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = (1L << 21),
    /* The bits jump from 21 to 23 here, so a flag's place in the list does not give its bit. */
    LV_OBJ_FLAG_LAYOUT_1 = (1L << 23),
    LV_OBJ_FLAG_LAYOUT_2 = (1L << 24),
    LV_OBJ_FLAG_WIDGET_1 = (1L << 25),
    LV_OBJ_FLAG_WIDGET_2 = (1L << 26),
    LV_OBJ_FLAG_USER_1 = (1L << 27),
    LV_OBJ_FLAG_USER_2 = (1L << 28),
    LV_OBJ_FLAG_USER_3 = (1L << 29),
    /* Bit 30 is the highest that 1L can be shifted to without overflow where long has 32 bits. */
    LV_OBJ_FLAG_USER_4 = (1L << 30),
};

typedef enum {
    /* Zero serves as the filter that matches every event, so it is not a code to send. The codes
       count up from it: inserting one renumbers those after it up to LV_EVENT_LAST, so all users
       of the header must be rebuilt together. */
    LV_EVENT_ALL = 0,
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,
    LV_EVENT_CHILD_CHANGED,
    LV_EVENT_CHILD_CREATED,
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,
    LV_EVENT_LAST,
    /* A bit far above the counted codes, to be combined with one of them in a filter: PRESSED with
       PREPROCESS is 0x8001. As in LVGL, it asks for the callback to run before the class's own
       handler. In C++ the combined value needs a cast back to lv_event_code_t. */
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

typedef enum {
    /* Zero, so a class descriptor that leaves the field out takes the setting from its base class;
       LV_OBJ_CLASS_GROUP_DEF_INHERIT works the same way. */
    LV_OBJ_CLASS_EDITABLE_INHERIT,
    LV_OBJ_CLASS_EDITABLE_TRUE,
    LV_OBJ_CLASS_EDITABLE_FALSE,
} lv_obj_class_editable_t;

typedef enum {
    LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    LV_OBJ_CLASS_GROUP_DEF_TRUE,
    LV_OBJ_CLASS_GROUP_DEF_FALSE,
} lv_obj_class_group_def_t;

typedef enum {
    LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
    LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
} lv_obj_class_theme_inheritable_t;

struct _lv_obj_class_t {
    /* Links each descriptor to the one it extends; class tests and inherited settings follow this
       chain. */
    const lv_obj_class_t* base_class;
    /* One object passes through the callbacks of several classes, so class_p tells a callback
       which level it is called for, while obj->class_p names the object's own class. */
    void (*constructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*destructor_cb)(const lv_obj_class_t* class_p, lv_obj_t* obj);
    void (*event_cb)(const lv_obj_class_t* class_p, lv_event_t* e);
    void* user_data;
    const char* name;
    int32_t width_def;
    int32_t height_def;
    uint32_t editable : 2;
    uint32_t group_def : 2;
    /* The size of the whole widget struct, such as sizeof(lv_label_t), not just what it adds to
       its base. Sixteen bits hold at most 65535 bytes; a larger value would be cut off. */
    uint32_t instance_size : 16;
    uint32_t theme_inheritable : 1;
};

/* Only declared here, so users can carry the pointer but not reach inside, and its layout can
   change without changing lv_obj_t. */
struct lv_obj_private;

/* The base of every object; widget instances embed it as their first
 * member. Fields other than these are kept in `priv`. */
struct _lv_obj_t {
    /* Since this struct comes first in a widget's own struct, both have the same address; that is
       what lets an lv_obj_t pointer be cast to the widget type once the class is known. */
    const lv_obj_class_t* class_p;
    lv_obj_t* parent;
    struct lv_obj_private* priv;
    void* user_data;
    /* As in LVGL, absolute screen coordinates with both corners included: x1 = 10 and x2 = 109
       make a width of 100, not 99. */
    lv_area_t coords;
    lv_obj_flag_t flags;
    lv_state_t state;
    /* These bits share storage, so writing one rewrites its neighbours too. Two threads changing
       different bits can lose a change unless both hold LVGL's lock. */
    uint16_t layout_inv : 1;
    uint16_t w_layout : 1;
    uint16_t h_layout : 1;
    uint16_t is_deleting : 1;
    uint16_t style_refresh_off : 1;
};

struct _lv_event_t {
    void* current_target;
    /* Stays the object the event was sent to, while current_target moves to each ancestor as the
       event bubbles. */
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    /* What this points to depends on the code, so check the code before casting it. */
    void* param;
    /* In LVGL, the event that was still being handled when this one was sent; following the links
       lets the deletion of an object mark the unfinished events that target it. */
    lv_event_t* prev;
    uint8_t deleted : 1;
    /* Ends the remaining callbacks on the current object, whereas stop_bubbling keeps the event
       from going on to the parent. */
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

typedef struct {
    lv_event_cb_t cb;
    void* user_data;
    /* Wider than a bare event code needs, and an integer rather than the enum, so it can also
       carry the LV_EVENT_PREPROCESS bit. */
    uint32_t filter;
} lv_event_dsc_t;

extern const lv_obj_class_t lv_obj_class;

/* Classes */
lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent);
/* The second half of creation: a widget's create function calls it once, on the object that
   lv_obj_class_create_obj returned. */
void lv_obj_class_init_obj(lv_obj_t* obj);
bool lv_obj_is_editable(lv_obj_t* obj);

/* Objects and the tree */
lv_obj_t* lv_obj_create(lv_obj_t* parent);
/* Takes the children along, so pointers to anything in the subtree are dangling afterwards. */
void lv_obj_delete(lv_obj_t* obj);
void lv_obj_clean(lv_obj_t* obj);
/* Puts the deletion off until later, for a handler whose object is still in use by the code that
   called it. */
void lv_obj_delete_async(lv_obj_t* obj);
bool lv_obj_is_valid(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);
/* The index is signed because, as in LVGL, negative values count from the end: -1 is the last
   child. */
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t idx);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
int32_t lv_obj_get_index(const lv_obj_t* obj);
void lv_obj_move_to_index(lv_obj_t* obj, int32_t index);
void lv_obj_move_foreground(lv_obj_t* obj);
void lv_obj_move_background(lv_obj_t* obj);
void lv_obj_set_parent(lv_obj_t* obj, lv_obj_t* parent);
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p);
/* Also accepts a base class of the object's class, where lv_obj_check_type wants the exact one: a
   label passes here for lv_obj_class but fails there. */
bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p);
const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj);
void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(lv_obj_t* obj);

/* Flags and states */
void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
/* True when at least one bit of f is set, where lv_obj_has_flag needs all of them. With only
   SCROLL_CHAIN_HOR set, asking for SCROLL_CHAIN gives true here and false there. */
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
/* With v false it clears the given bits; it does not replace the whole state in either case. */
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

/* Events */
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);
/* For use inside a class's event_cb: pass that class's own descriptor, and handling goes on from
   its base class. Passing the base itself would skip a level. */
lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e);
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter, void* user_data);
uint32_t lv_obj_get_event_count(lv_obj_t* obj);
/* The count shrinks with each removal, so a loop over the indexes should run from the highest
   down. */
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
/* Matches the callback and user_data together and returns how many were removed, not a bool. */
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb, void* user_data);
void* lv_event_get_target(lv_event_t* e);
/* For a handler on a parent whose child bubbled a click, this is the parent and
   lv_event_get_target is the child. */
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
lv_event_code_t lv_event_get_code(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
void* lv_event_get_user_data(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
void lv_event_stop_processing(lv_event_t* e);
/* This getter and the ones below for sizes and scrolling read the event's param as one fixed type,
   so each is meant only for its own codes; this one is for the draw events. */
lv_layer_t* lv_event_get_layer(lv_event_t* e);
void lv_event_set_ext_draw_size(lv_event_t* e, int32_t size);
lv_point_t* lv_event_get_self_size_info(lv_event_t* e);
const lv_area_t* lv_event_get_old_size(lv_event_t* e);
/* For SCROLL_BEGIN; there is no animation to return when the scroll is not animated, so check for
   NULL. */
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
/* Each call hands out a new code, so call it once per custom event and keep the result. */
uint32_t lv_event_register_id(void);

/* Styles on objects */
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
bool lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
void lv_obj_remove_style_all(lv_obj_t* obj);
/* The lv_style_set_ functions know only the style, not the objects using it. Call this after
   changing a style that is already added, or those objects keep their old look and layout. */
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* The member of value that is filled in must match the property's kind in LV_STYLE_PROPS. */
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_selector_t selector);
/* Takes no state because the object's current state decides which styles match; a property set
   nowhere falls back to its inherited or default value. */
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);
/* 0x030020 & 0xFF0000 is 0x030000, LV_PART_KNOB. */
static inline lv_part_t lv_obj_style_get_selector_part(lv_style_selector_t selector) {
    return selector & 0xFF0000;
}
/* 0x030020 & 0xFFFF is 0x0020, LV_STATE_PRESSED; the mask makes the narrowing to sixteen bits
   lossless. */
static inline lv_state_t lv_obj_style_get_selector_state(lv_style_selector_t selector) {
    return selector & 0xFFFF;
}
lv_opa_t lv_obj_get_style_opa_recursive(const lv_obj_t* obj, lv_part_t part);

/* Turns each property row into a typed setter and getter. The WIDTH row gives
   lv_obj_set_style_width, taking an int32_t, and lv_obj_get_style_width, returning one; a new row
   therefore needs both defined as well. */
#define LV_OBJ_STYLE_DECL_(NAME, name, kind, type, def, flags)                                                         \
    void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector);                             \
    type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part);
LV_STYLE_PROPS(LV_OBJ_STYLE_DECL_)
#undef LV_OBJ_STYLE_DECL_

void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector);
void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height, lv_style_selector_t selector);
/* In LVGL this is the padding plus the border on that side: a padding of 8 and a border of 2 give
   10. */
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);

/* Position, size and layout */
void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
/* Sets the width inside padding and border: 100 with 10 of space on each side makes the object 120
   wide. */
void lv_obj_set_content_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_content_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
/* Sizes and positions are worked out late, so call this before reading coordinates that a recent
   change should have affected. */
void lv_obj_update_layout(const lv_obj_t* obj);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
/* Places the object once; unlike lv_obj_align, it does not follow when the base later moves or
   changes size. */
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_x_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_y_aligned(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
bool lv_obj_refresh_self_size(lv_obj_t* obj);
void lv_obj_refr_size(lv_obj_t* obj);
void lv_obj_refr_pos(lv_obj_t* obj);
void lv_obj_move_to(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_move_children_by(lv_obj_t* obj, int32_t x_diff, int32_t y_diff, bool ignore_floating);
void lv_obj_invalidate(const lv_obj_t* obj);
void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area);
bool lv_obj_is_visible(const lv_obj_t* obj);
void lv_obj_refresh_ext_draw_size(lv_obj_t* obj);
int32_t lv_obj_get_ext_draw_size(const lv_obj_t* obj);

/* Flex */
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow);
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_cross_place);
/* Shares out the free space on the main axis by weight: with 300 pixels free, children of grow 1
   and 2 get 100 and 200. Zero turns growing off. */
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow);

/* Scrolling */
typedef enum {
    LV_SCROLLBAR_MODE_OFF = 0,
    LV_SCROLLBAR_MODE_ON = 1,
    LV_SCROLLBAR_MODE_ACTIVE = 2,
    LV_SCROLLBAR_MODE_AUTO = 3,
} lv_scrollbar_mode_t;

typedef enum {
    LV_SCROLL_SNAP_NONE = 0,
    LV_SCROLL_SNAP_START = 1,
    LV_SCROLL_SNAP_END = 2,
    LV_SCROLL_SNAP_CENTER = 3,
} lv_scroll_snap_t;

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode);
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj);
void lv_obj_set_scroll_dir(lv_obj_t* obj, lv_dir_t dir);
lv_dir_t lv_obj_get_scroll_dir(const lv_obj_t* obj);
void lv_obj_set_scroll_snap_x(lv_obj_t* obj, lv_scroll_snap_t align);
void lv_obj_set_scroll_snap_y(lv_obj_t* obj, lv_scroll_snap_t align);
lv_scroll_snap_t lv_obj_get_scroll_snap_x(const lv_obj_t* obj);
lv_scroll_snap_t lv_obj_get_scroll_snap_y(const lv_obj_t* obj);
/* Counts against the direction of lv_obj_scroll_by: moving the content up by 20 (dy = -20) from
   the top makes lv_obj_get_scroll_y return 20. */
int32_t lv_obj_get_scroll_x(const lv_obj_t* obj);
int32_t lv_obj_get_scroll_y(const lv_obj_t* obj);
/* How far the content reaches past each edge of the content area. */
int32_t lv_obj_get_scroll_top(lv_obj_t* obj);
int32_t lv_obj_get_scroll_bottom(lv_obj_t* obj);
int32_t lv_obj_get_scroll_left(lv_obj_t* obj);
int32_t lv_obj_get_scroll_right(lv_obj_t* obj);
/* Moves the content by (dx, dy): positive values move it right and down.
 * Sends SCROLL_BEGIN (with the animation when animated, whose duration a
 * handler may change; 0 scrolls at once), SCROLL and SCROLL_END. */
void lv_obj_scroll_by(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* As lv_obj_scroll_by, but never past the content. */
void lv_obj_scroll_by_bounded(lv_obj_t* obj, int32_t dx, int32_t dy, lv_anim_enable_t anim_en);
/* Takes a target position, not a distance: from a scroll_y of 20, a y of 50 moves the content up
   by 30. */
void lv_obj_scroll_to(lv_obj_t* obj, int32_t x, int32_t y, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_x(lv_obj_t* obj, int32_t x, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_y(lv_obj_t* obj, int32_t y, lv_anim_enable_t anim_en);
/* Scrolls the parent (or every ancestor) so the object is in view, or at
 * the parent's snap place when it snaps. */
void lv_obj_scroll_to_view(lv_obj_t* obj, lv_anim_enable_t anim_en);
void lv_obj_scroll_to_view_recursive(lv_obj_t* obj, lv_anim_enable_t anim_en);

/* Focus groups */
typedef struct _lv_group_t lv_group_t;
lv_group_t* lv_group_create(void);
void lv_group_delete(lv_group_t* group);
/* New widgets whose class has group_def set to true join this group, so set it before creating
   them. */
void lv_group_set_default(lv_group_t* group);
lv_group_t* lv_group_get_default(void);
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
/* Needs no group argument, since an object belongs to at most one group at a time. */
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(lv_group_t* group);
void lv_group_set_editing(lv_group_t* group, bool edit);
bool lv_group_get_editing(const lv_group_t* group);
uint32_t lv_group_get_obj_count(lv_group_t* group);
lv_obj_t* lv_group_get_obj_by_index(lv_group_t* group, uint32_t index);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);

#ifdef __cplusplus
}
#endif
