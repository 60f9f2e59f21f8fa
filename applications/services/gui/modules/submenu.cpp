// Submenu: text rows whose focused one scrolls circularly.
#include "submenu.h"

#include "lvgl_addons.h"
#include "rova.h"

namespace {

constexpr uint32_t scroll_start_delay_ms = 1000;
constexpr uint32_t scroll_repeat_delay_ms = 2500;
constexpr uint32_t scroll_speed = 1000;

} // namespace

struct Submenu {
    MenuBase base;
    lv_anim_t item_anim_template;
};

struct SubmenuItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
    bool awaits_lazy_setup;
};

namespace {

Submenu* check_submenu(Submenu* submenu) {
    rova_check(submenu);
    return submenu;
}

lv_obj_t* make(const lv_obj_class_t* cls, lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(cls, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}

void submenu_item_event(const lv_obj_class_t* cls, lv_event_t* e) {
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    auto* item = reinterpret_cast<SubmenuItem*>(lv_event_get_current_target_obj(e));
    // Leaving the focus group on deletion comes after the children are gone.
    if(item->obj.is_deleting) return;
    switch(lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED:
        lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
        // Measured once the item is laid out and has its font.
        if(item->awaits_lazy_setup) {
            lv_label_ext_set_anim_speed(item->primary_label, scroll_speed);
            item->awaits_lazy_setup = false;
        }
        lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_SCROLL_CIRCULAR);
        break;
    case LV_EVENT_DEFOCUSED:
        lv_obj_remove_state(item->cursor, LV_STATE_FOCUSED);
        lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_CLIP);
        break;
    default:
        break;
    }
}

void submenu_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
}

bool submenu_input(Widget* widget, const InputEvent* event) {
    auto* submenu = reinterpret_cast<Submenu*>(widget);
    if(menu_base_move_focus(&submenu->base, event)) return true;
    if(event->type != InputTypeShort) return false;
    if(event->key != InputKeyOk && event->key != InputKeyStart) return false;
    auto* item = reinterpret_cast<SubmenuItem*>(menu_base_get_focused(&submenu->base));
    if(item && item->callback) item->callback(item->index, item->context);
    return true;
}

const WidgetClassData submenu_class_data = {
    .input_callback = submenu_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

void submenu_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* submenu = reinterpret_cast<Submenu*>(obj);
    lv_anim_t* anim = &submenu->item_anim_template;
    lv_anim_init(anim);
    lv_anim_set_delay(anim, scroll_start_delay_ms);
    lv_anim_set_repeat_delay(anim, scroll_repeat_delay_ms);
    lv_anim_set_repeat_count(anim, LV_ANIM_REPEAT_INFINITE);
}

} // namespace

extern "C" const lv_obj_class_t submenu_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = submenu_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&submenu_class_data),
    .name = "widget-submenu",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Submenu),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t submenu_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = submenu_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = submenu_item_event,
    .user_data = nullptr,
    .name = "submenu-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(SubmenuItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t submenu_cursor_lvgl_class = {
    .base_class = &lv_label_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "submenu-cursor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_label_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

Submenu* submenu_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<Submenu*>(make(&submenu_lvgl_class, &parent->base));
}

void submenu_free(Submenu* submenu) {
    lv_obj_delete(&check_submenu(submenu)->base.base.base);
}

Widget* submenu_get_base(Submenu* submenu) {
    return &check_submenu(submenu)->base.base;
}

void submenu_add_item(Submenu* submenu, const char* primary_text, const char* auxiliary_text, uint32_t index,
                      SubmenuItemCallback callback, void* context) {
    check_submenu(submenu);
    rova_check(primary_text);
    auto* item = reinterpret_cast<SubmenuItem*>(make(&submenu_item_lvgl_class, &submenu->base.base.base));
    lv_obj_t* obj = &item->obj;
    item->cursor = make(&submenu_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, "▶");
    item->primary_label = lv_label_create(obj);
    lv_label_set_long_mode(item->primary_label, LV_LABEL_LONG_CLIP);
    lv_obj_set_flex_grow(item->primary_label, 1);
    lv_obj_set_style_anim(item->primary_label, &submenu->item_anim_template, LV_PART_MAIN);
    item->auxiliary_label = lv_label_create(obj);
    lv_obj_add_flag(item->auxiliary_label, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_align(item->auxiliary_label, LV_ALIGN_RIGHT_MID, 0, 0);

    item->index = index;
    item->callback = callback;
    item->context = context;
    item->awaits_lazy_setup = true;
    lv_label_set_text(item->primary_label, primary_text);
    lv_label_set_text(item->auxiliary_label, auxiliary_text ? auxiliary_text : "");
    lv_obj_update_flag(item->auxiliary_label, LV_OBJ_FLAG_HIDDEN, auxiliary_text == nullptr);
    lv_group_add_obj(submenu->base.group, obj);
}

void submenu_set_selected_item_index(Submenu* submenu, uint32_t index) {
    check_submenu(submenu);
    lv_obj_t* list = &submenu->base.base.base;
    const uint32_t count = lv_obj_get_child_count(list);
    for(uint32_t i = 0; i < count; i++) {
        lv_obj_t* child = lv_obj_get_child(list, int32_t(i));
        if(!lv_obj_check_type(child, &submenu_item_lvgl_class)) continue;
        if(reinterpret_cast<SubmenuItem*>(child)->index != index) continue;
        lv_group_focus_obj(child);
        lv_obj_scroll_to_view(child, LV_ANIM_OFF);
        return;
    }
}
