// VarItemList: rows of a cursor, a label and an editor ("‹ value ›").
#include "gui_modules/var_item_list.h"

#include <stdlib.h>
#include <string.h>
#include <iterator>

#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

namespace {

// Builds a settings list from LVGL objects and turns key presses into value changes. An add
// function creates a row through var_item_alloc, gives its editor a type and range, then draws the
// value with redraw. Up and Down move the focus between rows; while the list's edited pointer is
// set, they go to step instead, which changes the value, calls the owner's callback and redraws.
// An editor owns copies of its suffix and choice strings and frees them in its LVGL destructor.
struct VarItemSelectorChoices {
    char** text;
    uint32_t count;
};

} // namespace

// LVGL allocates instances by the class's instance_size and zeroes them, so suffix and choices
// start as null. obj must stay the first member, because the code casts between lv_obj_t* and
// VarItemEditor*.
struct VarItemEditor {
    lv_obj_t obj;
    lv_obj_t* arrow_left;
    lv_obj_t* text;
    lv_obj_t* arrow_right;
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;
    uint32_t flags;
    char* suffix;
    VarItemSelectorChoices* choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
};

struct VarItem {
    lv_obj_t obj;
    lv_obj_t* cursor;
    lv_obj_t* label;
    VarItemEditor* editor;
};

struct VarItemList {
    MenuBase base;
    VarItemEditor* edited;
};

namespace {

VarItemList* check_list(VarItemList* list) {
    rova_check(list);
    return list;
}

using gui_modules::make;

// Relies on var_item_alloc making the editor a direct child of its row; a container between them
// would break this cast.
VarItem* item_of(VarItemEditor* editor) {
    return reinterpret_cast<VarItem*>(lv_obj_get_parent(&editor->obj));
}

void redraw(VarItemEditor* editor) {
    const long value = editor->value;
    // Set before the early return below, so the arrow at a reached limit is disabled even when the
    // text is ∞.
    lv_obj_set_state(editor->arrow_left, LV_STATE_DISABLED, editor->value == editor->min);
    lv_obj_set_state(editor->arrow_right, LV_STATE_DISABLED, editor->value == editor->max);
    if((editor->value == editor->min && (editor->flags & VarItemFlagMinIsInf)) ||
       (editor->value == editor->max && (editor->flags & VarItemFlagMaxIsInf))) {
        lv_label_set_text(editor->text, "∞");
        return;
    }
    switch(editor->type) {
    case VarItemTypeSpinbox:
        if(editor->suffix) {
            lv_label_set_text_fmt(editor->text, "%ld %s", value, editor->suffix);
        } else {
            lv_label_set_text_fmt(editor->text, "%ld", value);
        }
        break;
    case VarItemTypeTimebox: {
        // The value is in minutes: 45 gives "45 m", 120 gives "2 h", 90 gives "1:30" and 65 gives
        // "1:05". Zero takes the first branch and shows "0 m".
        const long h = value / 60;
        const long m = value % 60;
        if(h == 0) {
            lv_label_set_text_fmt(editor->text, "%ld m", m);
        } else if(m == 0) {
            lv_label_set_text_fmt(editor->text, "%ld h", h);
        } else {
            lv_label_set_text_fmt(editor->text, "%ld:%02ld", h, m);
        }
        break;
    }
    case VarItemTypeSelector: {
        // Choices are attached after set_range, so a redraw between the two stops here instead of
        // reading a null table.
        rova_check(editor->choices && editor->value >= 0 && uint32_t(editor->value) < editor->choices->count);
        const char* choice = editor->choices->text[editor->value];
        if(editor->suffix) {
            lv_label_set_text_fmt(editor->text, "%s %s", choice, editor->suffix);
        } else {
            lv_label_set_text(editor->text, choice);
        }
        break;
    }
    case VarItemTypeSwitch:
        lv_label_set_text(editor->text, editor->value ? "On" : "Off");
        break;
    default:
        rova_crash("Unknown value row type");
    }
}

// Moves the highlight between row and editor by state bits alone. The LVGL group keeps the row as
// its focused object, so leaving edit mode can simply put FOCUSED back.
void set_edited(VarItemEditor* editor, bool edited) {
    VarItem* item = item_of(editor);
    if(edited) {
        lv_obj_add_state(&editor->obj, LV_STATE_EDITED);
        lv_obj_remove_state(&item->obj, LV_STATE_FOCUSED);
        lv_obj_add_state(item->cursor, LV_STATE_EDITED);
        lv_obj_remove_state(item->cursor, LV_STATE_FOCUSED);
    } else {
        lv_obj_remove_state(&editor->obj, LV_STATE_EDITED);
        lv_obj_add_state(&item->obj, LV_STATE_FOCUSED);
        lv_obj_add_state(item->cursor, LV_STATE_FOCUSED);
        lv_obj_remove_state(item->cursor, LV_STATE_EDITED);
    }
}

// Steps stay inside min..max, also from a value set off the step grid.
void step(VarItemEditor* editor, bool up) {
    // At a limit the callback is not called, as nothing changes. This also covers step 0, which
    // set_range accepts when min equals max.
    if(up ? editor->value >= editor->max : editor->value <= editor->min) return;
    // 64 bits keep the sum from overflowing near the int32_t limits before it is clamped. With
    // 0..10, step 5 and value 7, up computes 12 and stores 10, while down stores 2.
    const int64_t next = int64_t(editor->value) + (up ? editor->step : -int64_t(editor->step));
    editor->value = int32_t(up ? (next > editor->max ? editor->max : next) : (next < editor->min ? editor->min : next));
    // Runs before the redraw, so if the callback corrects the value with var_item_set_value, the
    // text drawn last is the corrected one.
    if(editor->callback) editor->callback(item_of(editor), editor->context);
    redraw(editor);
}

// Needs list->edited to be set; the callers test it first. step has already stored and reported
// each change, so apply_changes just decides whether the callback gets one more call with the
// final value; false does not restore the old one.
void leave_edit(VarItemList* list, bool apply_changes) {
    VarItemEditor* editor = list->edited;
    set_edited(editor, false);
    // Cleared before the callback, so a callback that enters or exits edit mode does not end the
    // same edit twice.
    list->edited = nullptr;
    if(apply_changes && editor->callback) editor->callback(item_of(editor), editor->context);
}

bool var_item_list_input(Widget* widget, const InputEvent* event) {
    auto* list = reinterpret_cast<VarItemList*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown:
        if(list->edited) {
            step(list->edited, event->key == InputKeyUp);
            return true;
        }
        return menu_base_move_focus(&list->base, event);
    case InputKeyOk:
    case InputKeyStart:
        if(list->edited) {
            leave_edit(list, false);
        } else if(lv_obj_t* focused = menu_base_get_focused(&list->base)) {
            var_item_list_enter_edit_mode(list, reinterpret_cast<VarItem*>(focused));
        }
        return true;
    case InputKeyBack:
        // Without an edit to end, Back is left unconsumed for the rest of the input chain.
        if(!list->edited) return false;
        leave_edit(list, true);
        return true;
    default:
        return false;
    }
}

const WidgetClassData var_item_list_class_data = {
    .input_callback = var_item_list_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

void var_item_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    menu_base_init_row(obj);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
}

void var_item_event(const lv_obj_class_t* cls, lv_event_t* e) {
    bool focused = false;
    if(!menu_base_row_focus_changed(cls, e, &focused)) return;
    auto* item = reinterpret_cast<VarItem*>(lv_event_get_current_target_obj(e));
    lv_obj_set_state(item->cursor, LV_STATE_FOCUSED, focused);
}

void var_item_editor_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_flex_cross_place(obj, LV_FLEX_ALIGN_CENTER, LV_PART_MAIN);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

// Runs when LVGL deletes the editor, also as part of deleting its row or list. free accepts the
// null suffix of a row without one, and count limits the loop to the strings that were copied.
void var_item_editor_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* editor = reinterpret_cast<VarItemEditor*>(obj);
    free(editor->suffix);
    if(editor->choices) {
        for(uint32_t i = 0; i < editor->choices->count; i++)
            free(editor->choices->text[i]);
        free(editor->choices->text);
        free(editor->choices);
    }
}

char* copy_text(const char* text) {
    char* copy = strdup(text);
    rova_check(copy);
    return copy;
}

// Builds the parts shared by all row types. The caller must still set the range and then redraw,
// since the value text is empty of any real value until then.
VarItem* var_item_alloc(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    check_list(list);
    rova_check(label);
    auto* item = reinterpret_cast<VarItem*>(make(&var_item_lvgl_class, &list->base.base.base));
    lv_obj_t* obj = &item->obj;
    item->cursor = make(&var_item_cursor_lvgl_class, obj);
    lv_label_set_text(item->cursor, "▶");
    item->label = lv_label_create(obj);
    // The label takes the width that cursor and editor leave over; longer text is clipped.
    lv_obj_set_flex_grow(item->label, 1);
    lv_label_set_long_mode(item->label, LV_LABEL_LONG_CLIP);
    lv_label_set_text(item->label, label);

    auto* editor = reinterpret_cast<VarItemEditor*>(make(&var_item_editor_lvgl_class, obj));
    editor->arrow_left = make(&var_item_arrow_lvgl_class, &editor->obj);
    lv_label_set_text(editor->arrow_left, "‹");
    editor->text = lv_label_create(&editor->obj);
    editor->arrow_right = make(&var_item_arrow_lvgl_class, &editor->obj);
    lv_label_set_text(editor->arrow_right, "›");
    editor->callback = callback;
    editor->context = context;
    item->editor = editor;
    // Before the focus: the first row's focus event reaches a complete row.
    lv_group_add_obj(list->base.group, obj);
    return item;
}

void set_range(VarItemEditor* editor, VarItemType type, int32_t min, int32_t max, int32_t step) {
    rova_check(type < VarItemTypeMax);
    if(max < min) rova_crash("Range error: min > max");
    const int64_t range = int64_t(max) - min;
    // Step 0 is tested first to avoid a division by zero and passes for a single-value range.
    // 0..10 accepts step 5, but step 3 leaves 1 and crashes. The range is 64-bit because
    // INT32_MIN..INT32_MAX spans 4294967295.
    if(step == 0 ? range != 0 : range % step != 0) rova_crash("Step error: range must be evenly divisible");
    editor->type = type;
    editor->min = min;
    editor->max = max;
    editor->step = step;
    editor->value = min;
}

// Must follow set_range, because the check reads the type. Timebox and switch rows are refused, as
// redraw shows no suffix for them. A second suffix is refused too, since overwriting the pointer
// would leak the first copy.
void set_suffix(VarItemEditor* editor, const char* suffix) {
    if(!suffix) return;
    rova_check(editor->type == VarItemTypeSpinbox || editor->type == VarItemTypeSelector);
    rova_check(editor->suffix == nullptr);
    editor->suffix = copy_text(suffix);
}

VarItemEditor* check_editor(const VarItem* item) {
    rova_check(item);
    rova_check(item->editor);
    return item->editor;
}

} // namespace

extern "C" const lv_obj_class_t var_item_list_lvgl_class = {
    .base_class = &menu_base_lvgl_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&var_item_list_class_data),
    .name = "widget-var-item-list",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemList),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_constructor,
    .destructor_cb = nullptr,
    .event_cb = var_item_event,
    .user_data = nullptr,
    .name = "var-item",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItem),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_editor_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = var_item_editor_constructor,
    .destructor_cb = var_item_editor_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "var-item-editor",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(VarItemEditor),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t var_item_cursor_lvgl_class = gui_modules::label_subclass("var-item-cursor");
extern "C" const lv_obj_class_t var_item_arrow_lvgl_class = gui_modules::label_subclass("var-item-arrow");

VarItemList* var_item_list_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<VarItemList*>(make(&var_item_list_lvgl_class, &parent->base));
}

void var_item_list_free(VarItemList* list) {
    lv_obj_delete(&check_list(list)->base.base.base);
}

Widget* var_item_list_get_base(VarItemList* list) {
    return &check_list(list)->base.base;
}

VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_alloc(list, label, callback, context);
    set_range(item->editor, VarItemTypeSpinbox, min, max, step);
    set_suffix(item->editor, suffix);
    redraw(item->editor);
    return item;
}

// Limits, step and value are all in minutes: 0..120 with step 30 offers 0 m, 30 m, 1 h, 1:30 and 2
// h.
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min_mn, int32_t max_mn,
                                   int32_t step_mn, VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_alloc(list, label, callback, context);
    set_range(item->editor, VarItemTypeTimebox, min_mn, max_mn, step_mn);
    redraw(item->editor);
    return item;
}

VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix, const char** choice_text,
                                    uint32_t choice_count, VarItemChangeCallback callback, void* context) {
    rova_check(choice_text);
    // Checked before the row exists. A count of 0 would make the last index -1, and one above
    // INT32_MAX would not fit the signed value.
    rova_check(choice_count >= 1 && choice_count <= uint32_t(INT32_MAX));
    VarItem* item = var_item_alloc(list, label, callback, context);
    VarItemEditor* editor = item->editor;
    set_range(editor, VarItemTypeSelector, 0, int32_t(choice_count - 1), 1);
    set_suffix(editor, suffix);
    rova_check(editor->choices == nullptr);
    auto* choices = static_cast<VarItemSelectorChoices*>(calloc(1, sizeof(VarItemSelectorChoices)));
    rova_check(choices);
    choices->text = static_cast<char**>(calloc(choice_count, sizeof(char*)));
    rova_check(choices->text);
    editor->choices = choices;
    for(uint32_t i = 0; i < choice_count; i++) {
        rova_check(choice_text[i]);
        choices->text[i] = copy_text(choice_text[i]);
        // count follows the copies made, so the destructor frees exactly those entries.
        choices->count = i + 1;
    }
    redraw(editor);
    return item;
}

VarItem* var_item_list_add_switch(VarItemList* list, const char* label, VarItemChangeCallback callback, void* context) {
    VarItem* item = var_item_alloc(list, label, callback, context);
    // A switch is a range of two values, so Up selects On, Down selects Off, and neither wraps
    // around.
    set_range(item->editor, VarItemTypeSwitch, 0, 1, 1);
    redraw(item->editor);
    return item;
}

int32_t var_item_get_value(const VarItem* item) {
    return check_editor(item)->value;
}

// Clamps to the range but does not snap to the step grid: with 0..10 and step 5, 7 stays 7 and 20
// becomes 10. The callback is not called, so a callback may itself use this function without
// recursion.
void var_item_set_value(VarItem* item, int32_t value) {
    VarItemEditor* editor = check_editor(item);
    if(value < editor->min) value = editor->min;
    if(value > editor->max) value = editor->max;
    if(value == editor->value) return;
    editor->value = value;
    redraw(editor);
}

// Replaces all flags rather than adding to them, and redraws because a value at a limit may switch
// between its normal text and ∞.
void var_item_set_flags(VarItem* item, uint32_t flags) {
    VarItemEditor* editor = check_editor(item);
    editor->flags = flags;
    redraw(editor);
}

void var_item_focus(VarItem* item) {
    rova_check(item);
    lv_group_focus_obj(&item->obj);
}

void var_item_set_visible(VarItem* item, bool visible) {
    rova_check(item);
    if(visible) {
        lv_obj_remove_flag(&item->obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(&item->obj, LV_OBJ_FLAG_HIDDEN);
    }
}

void var_item_list_enter_edit_mode(VarItemList* list, VarItem* item) {
    check_list(list);
    VarItemEditor* editor = check_editor(item);
    // Ends the earlier edit without a callback; its value stays as last stepped. This also holds
    // when item is already the edited row.
    if(list->edited) leave_edit(list, false);
    // Focus comes first: a focus event can set the cursor's FOCUSED state, which set_edited then
    // clears. In the reverse order the cursor could end up with both states.
    lv_group_focus_obj(&item->obj);
    set_edited(editor, true);
    list->edited = editor;
}

bool var_item_list_exit_edit_mode(VarItemList* list, bool apply_changes) {
    if(!check_list(list)->edited) return false;
    leave_edit(list, apply_changes);
    return true;
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassVarItemList, &var_item_list_lvgl_class},     {LvThemeClassVarItem, &var_item_lvgl_class},
    {LvThemeClassVarItemCursor, &var_item_cursor_lvgl_class}, {LvThemeClassVarItemEditor, &var_item_editor_lvgl_class},
    {LvThemeClassVarItemArrow, &var_item_arrow_lvgl_class},
};
// Nothing here reads this variable; its initializer exists to make the call. The table is
// constexpr, so it is ready by then.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
