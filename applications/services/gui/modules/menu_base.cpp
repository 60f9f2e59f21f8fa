// MenuBase: the focus group, instant scrolling and the by-row thumb.
#include "gui_modules/menu_base.h"

#include "rova/rova.h"

namespace {

// With a duration of zero an animated scroll, such as the one LVGL starts on focus, goes to its
// end at once. The animation is null when the scroll has none.
void scroll_begin(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    if(anim) lv_anim_set_duration(anim, 0);
}

// A snapping list moves a row at a time, so its thumb shows which row of
// how many is focused rather than the scroll distance.
bool draw_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t track) {
    if(lv_obj_get_scroll_snap_y(obj) == LV_SCROLL_SNAP_NONE) return false;
    const auto* menu = reinterpret_cast<const MenuBase*>(obj);
    const int32_t n = int32_t(lv_obj_get_child_count(obj));
    if(n < 1) return false;
    const int32_t track_h = lv_area_get_height(&track);
    lv_obj_t* focused = lv_group_get_focused(menu->group);
    // Without a focused row the thumb stands at the top. Both this index and n count the list's
    // children, so each child has to be a row.
    const int32_t f = focused ? lv_obj_get_index(focused) : 0;

    int32_t thumb_h = track_h / n;
    const int32_t length = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
    if(thumb_h <= length) thumb_h = length;
    // Spreads the rows over the travel left, adding half the divisor to round to the nearest
    // pixel. Five rows on a track of 100 with a minimum length of 8 give a thumb of 20; row 2 gets
    // (2 * 80 + 2) / 4 = 40, and row 4 gets 80, flush with the end. A single row would divide by
    // zero.
    const int32_t offset = n < 2 ? 0 : (f * (track_h - thumb_h) + (n - 1) / 2) / (n - 1);

    lv_area_t thumb = track;
    thumb.y1 = track.y1 + offset;
    // LVGL areas include their last pixel: a thumb of 20 at 40 covers 40 to 59.
    thumb.y2 = thumb.y1 + thumb_h - 1;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, &thumb);
    return true;
}

const WidgetClassData menu_base_class_data = {
    .input_callback = nullptr,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = draw_thumb,
};

void menu_base_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* menu = reinterpret_cast<MenuBase*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, scroll_begin, LV_EVENT_SCROLL_BEGIN, nullptr);
    menu->group = lv_group_create();
    // Focus stops at the first and last row instead of going round.
    lv_group_set_wrap(menu->group, false);
}

void menu_base_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* menu = reinterpret_cast<MenuBase*>(obj);
    // The rows are deleted before their parent's destructor runs and leave the group as they go,
    // so the group has to last until here.
    lv_group_delete(menu->group);
    menu->group = nullptr;
}

} // namespace

extern "C" const lv_obj_class_t menu_base_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = menu_base_constructor,
    .destructor_cb = menu_base_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&menu_base_class_data),
    .name = "widget-menu-base",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MenuBase),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// True means that the key was taken, even if the focus could not move any further. Other keys and
// event types give false and are left to the caller.
bool menu_base_move_focus(MenuBase* menu, const InputEvent* event) {
    rova_check(menu);
    rova_check(event);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        lv_group_focus_next(menu->group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(menu->group);
        return true;
    default:
        return false;
    }
}

void menu_base_init_row(lv_obj_t* row) {
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    // LVGL scrolls an object with this flag into view when it gains focus, which makes the list
    // follow the selection.
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

bool menu_base_row_focus_changed(const lv_obj_class_t* cls, lv_event_t* e, bool* focused) {
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return false;
    // A row being deleted can still get a focus event while its parts are already gone, so its
    // handler must not go on to touch them.
    if(lv_event_get_current_target_obj(e)->is_deleting) return false;
    const lv_event_code_t code = lv_event_get_code(e);
    if(code != LV_EVENT_FOCUSED && code != LV_EVENT_DEFOCUSED) return false;
    *focused = code == LV_EVENT_FOCUSED;
    return true;
}

bool menu_base_choose_input(Widget* widget, const InputEvent* event) {
    auto* menu = reinterpret_cast<MenuBase*>(widget);
    if(menu_base_move_focus(menu, event)) return true;
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    auto* item = reinterpret_cast<MenuBaseItem*>(menu_base_get_focused(menu));
    // Nothing of the menu or the row is read after the callback returns. A row without a callback
    // still uses up the key.
    if(item && item->callback) item->callback(item->index, item->context);
    return true;
}

lv_obj_t* menu_base_get_focused(const MenuBase* menu) {
    rova_check(menu);
    return lv_group_get_focused(menu->group);
}
