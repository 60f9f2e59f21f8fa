// Dialog: icon, texts and two options in a non-wrapping focus group, laid
// out by the flex flow the display's theme gave the dialog class.
#include "gui_modules/dialog.h"

#include <iterator>

#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

namespace {

// Asks the user to pick one of two options. The constructor builds icon, texts and options in that
// order, which is also their flex order, and picks the inner layout from the flow the theme set.
// The LVGL group holds the current choice as its focus: dialog_input moves it, and Ok or Start
// passes the focused option's index to the callback. Focus events on an option are copied to its
// arrow and label as a state, which is what the focused colours hang on. The group lies outside
// the object tree and is deleted separately.
constexpr const char* option_arrow = "\xE2\x96\xB6"; // "▶"
constexpr uint8_t option_count = 2;

// obj has to stay first: LVGL hands out lv_obj_t pointers, and the code casts them straight to
// DialogOption. index is what the dialog's callback receives.
struct DialogOption {
    lv_obj_t obj;
    lv_obj_t* label;
    lv_obj_t* arrow;
    uint8_t index;
};

} // namespace

// base has to stay first, as dialog_input casts the Widget it is given to a Dialog and the
// constructor does the same with the lv_obj_t.
struct Dialog {
    Widget base;
    lv_obj_t* icon;
    lv_obj_t* text_cont;
    lv_obj_t* text_main;
    lv_obj_t* text_sub;
    lv_obj_t* options_cont;
    lv_group_t* options_group;
    DialogOption* options[option_count];
    DialogCallback callback;
    void* context;
};

namespace {

// The setters call this for its null check alone and drop the result.
lv_obj_t* obj_of(Dialog* dialog) {
    rova_check(dialog);
    return &dialog->base.base;
}

using gui_modules::label_subclass;
using gui_modules::lv_color_of;
using gui_modules::make;

void option_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* option = reinterpret_cast<DialogOption*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    // Created before the label so that the row places the arrow to its left.
    option->arrow = make(&dialog_cursor_lvgl_class, obj);
    lv_label_set_text(option->arrow, option_arrow);
    option->label = lv_label_create(obj);
    lv_label_set_long_mode(option->label, LV_LABEL_LONG_SCROLL);
    lv_obj_set_width(option->label, LV_SIZE_CONTENT);
    lv_label_set_text(option->label, "");
}

// The option's arrow and label follow its focus, so the themes' focused
// looks apply to them.
void option_event(const lv_obj_class_t* cls, lv_event_t* e) {
    // The base class handles the event first. A result other than OK means the object may be gone,
    // so it must not be touched after that.
    if(lv_obj_event_base(cls, e) != LV_RESULT_OK) return;
    auto* option = reinterpret_cast<DialogOption*>(lv_event_get_current_target_obj(e));
    switch(lv_event_get_code(e)) {
    case LV_EVENT_FOCUSED:
        // The pointers are null once LV_EVENT_DELETE has been handled, and focus events can still
        // arrive then.
        if(option->arrow) lv_obj_add_state(option->arrow, LV_STATE_FOCUSED);
        if(option->label) lv_obj_add_state(option->label, LV_STATE_FOCUSED);
        break;
    case LV_EVENT_DEFOCUSED:
        if(option->arrow) lv_obj_remove_state(option->arrow, LV_STATE_FOCUSED);
        if(option->label) lv_obj_remove_state(option->label, LV_STATE_FOCUSED);
        break;
    case LV_EVENT_DELETE:
        // The children go before the option leaves the group, which moves
        // the focus and so sends it one more focus event.
        option->arrow = nullptr;
        option->label = nullptr;
        break;
    default:
        break;
    }
}

// The name refers to the dialog's own flow. With icon, texts and options stacked, the main and sub
// text run side by side, and both containers take the full width and the height of their content.
void layout_as_column(Dialog* dialog) {
    lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_set_size(dialog->options_cont, LV_PCT(100), LV_SIZE_CONTENT);
}

// The counterpart for a dialog whose parts stand side by side: here the two texts are stacked.
void layout_as_row(Dialog* dialog) {
    lv_obj_set_style_margin_right(dialog->icon, 2, LV_PART_MAIN);
    lv_obj_set_flex_flow(dialog->text_cont, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(dialog->text_cont, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_size(dialog->text_cont, LV_PCT(100), LV_PCT(100));
    // Growing replaces the 100% width on the main axis: the texts get what the icon and the
    // options leave over.
    lv_obj_set_flex_grow(dialog->text_cont, 1);
    lv_obj_set_size(dialog->options_cont, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    // A negative gap pulls the two options 2 pixels closer together than their own heights would
    // put them.
    lv_obj_set_style_pad_row(dialog->options_cont, -2, LV_PART_MAIN);
}

void create_texts(Dialog* dialog, lv_obj_t* obj) {
    dialog->text_cont = lv_obj_create(obj);
    lv_obj_set_style_pad_all(dialog->text_cont, 0, LV_PART_MAIN);
    lv_obj_set_style_pad_gap(dialog->text_cont, 0, LV_PART_MAIN);

    dialog->text_main = make(&dialog_text_lvgl_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_main, LV_LABEL_LONG_DOT);
    lv_label_set_text(dialog->text_main, "");

    dialog->text_sub = make(&dialog_text_sub_lvgl_class, dialog->text_cont);
    lv_label_set_long_mode(dialog->text_sub, LV_LABEL_LONG_DOT);
    lv_label_set_text(dialog->text_sub, "");
    // One line at most: a longer sub-text ends in dots.
    const lv_font_t* font = lv_obj_get_style_text_font(dialog->text_sub, LV_PART_MAIN);
    // The limit is a fixed number taken from the font in force now. Giving the sub-text another
    // font later doesn't update it.
    lv_obj_set_style_max_height(dialog->text_sub, lv_font_get_line_height(font), LV_PART_MAIN);
    lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
}

// Option 0 is added first and so starts out as the selected one. From here on the group has a
// focused object, which dialog_input checks for before it reports a choice.
void create_options(Dialog* dialog) {
    dialog->options_group = lv_group_create();
    // Without wrapping, moving past either end leaves the focus where it is.
    lv_group_set_wrap(dialog->options_group, false);
    for(uint8_t index = 0; index < option_count; index++) {
        lv_obj_t* obj = make(&dialog_option_lvgl_class, dialog->options_cont);
        auto* option = reinterpret_cast<DialogOption*>(obj);
        option->index = index;
        dialog->options[index] = option;
        // The first object added to a group is focused.
        lv_group_add_obj(dialog->options_group, obj);
    }
}

void dialog_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* dialog = reinterpret_cast<Dialog*>(obj);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);

    dialog->icon = lv_image_create(obj);
    // Hidden objects take no part in the flex layout, so a dialog without an icon leaves no gap
    // for it.
    lv_obj_add_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
    create_texts(dialog, obj);
    dialog->options_cont = lv_obj_create(obj);
    lv_obj_set_flex_flow(dialog->options_cont, LV_FLEX_FLOW_COLUMN);

    // LVGL applies the theme before it runs the constructor, so the flow can already be read here.
    // A flow other than LV_FLEX_FLOW_COLUMN, an unset one included, gets the row layout. Both
    // layouts size options_cont, so it has to exist by now.
    if(lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) == LV_FLEX_FLOW_COLUMN) {
        layout_as_column(dialog);
    } else {
        layout_as_row(dialog);
    }
    create_options(dialog);
}

// A group isn't a child object, so deleting the dialog's subtree doesn't free it. The options have
// been deleted and have left the group before this runs.
void dialog_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* dialog = reinterpret_cast<Dialog*>(obj);
    lv_group_delete(dialog->options_group);
    dialog->options_group = nullptr;
}

// Returns true for the keys it uses and false for the rest, including presses other than
// InputTypeShort.
bool dialog_input(Widget* widget, const InputEvent* event) {
    auto* dialog = reinterpret_cast<Dialog*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        lv_group_focus_next(dialog->options_group);
        return true;
    case InputKeyDown:
        lv_group_focus_prev(dialog->options_group);
        return true;
    case InputKeyOk:
    case InputKeyStart: {
        // The cast below holds because create_options puts nothing but DialogOption objects in
        // this group. The key counts as handled even when no callback is set.
        lv_obj_t* focused = lv_group_get_focused(dialog->options_group);
        rova_check(focused);
        if(dialog->callback) {
            dialog->callback(reinterpret_cast<DialogOption*>(focused)->index, dialog->context);
        }
        return true;
    }
    default:
        return false;
    }
}

// Reached through the class's user_data, so it has to outlive the dialogs; as a namespace constant
// it does.
const WidgetClassData dialog_class_data = {
    .input_callback = dialog_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

extern "C" const lv_obj_class_t dialog_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = dialog_constructor,
    .destructor_cb = dialog_destructor,
    .event_cb = nullptr,
    .user_data = (void*)&dialog_class_data,
    .name = "widget-dialog",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Dialog),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Sets its own instance_size because an option carries its child pointers and index after the
// plain object. option_event is attached to the class, so options need no callback of their own.
extern "C" const lv_obj_class_t dialog_option_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = option_constructor,
    .destructor_cb = nullptr,
    .event_cb = option_event,
    .user_data = nullptr,
    .name = "dialog-option",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(DialogOption),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Separate classes for what are all labels, so that a theme can tell cursor, main text and
// sub-text apart.
extern "C" const lv_obj_class_t dialog_cursor_lvgl_class = label_subclass("dialog-cursor");
extern "C" const lv_obj_class_t dialog_text_lvgl_class = label_subclass("dialog-text");
extern "C" const lv_obj_class_t dialog_text_sub_lvgl_class = label_subclass("dialog-text-sub");

Dialog* dialog_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<Dialog*>(make(&dialog_lvgl_class, &parent->base));
}

void dialog_free(Dialog* dialog) {
    lv_obj_delete(obj_of(dialog));
}

Widget* dialog_get_base(Dialog* dialog) {
    rova_check(dialog);
    return &dialog->base;
}

// LVGL copies the text, so the caller's string needn't outlive the call.
void dialog_set_text(Dialog* dialog, const char* text) {
    obj_of(dialog);
    lv_label_set_text(dialog->text_main, text);
}

// Null hides the label and keeps its old text. An empty string is not the same: the label is then
// shown and takes part in the layout.
void dialog_set_text_sub(Dialog* dialog, const char* text) {
    obj_of(dialog);
    if(text == nullptr) {
        lv_obj_add_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(dialog->text_sub, text);
    lv_obj_remove_flag(dialog->text_sub, LV_OBJ_FLAG_HIDDEN);
}

void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1) {
    obj_of(dialog);
    lv_label_set_text(dialog->options[0]->label, text_0);
    lv_label_set_text(dialog->options[1]->label, text_1);
}

// The colours are set for the focused state alone, so an option that isn't selected keeps the
// colour its theme gives it. color_1, for instance, appears once the focus reaches option 1 and
// option_event has passed the state on.
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1) {
    obj_of(dialog);
    const Color colors[option_count] = {color_0, color_1};
    for(uint8_t index = 0; index < option_count; index++) {
        const lv_color_t color = lv_color_of(colors[index]);
        constexpr lv_style_selector_t focused = LV_PART_MAIN | LV_STATE_FOCUSED;
        lv_obj_set_style_text_color(dialog->options[index]->arrow, color, focused);
        lv_obj_set_style_text_color(dialog->options[index]->label, color, focused);
    }
}

// Moves the focus as a key press would, without calling the callback. index is 0 or 1.
void dialog_select_option(Dialog* dialog, uint8_t index) {
    obj_of(dialog);
    rova_check(index < option_count);
    lv_group_focus_obj(&dialog->options[index]->obj);
}

// The callback receives 0 or 1, in the order the texts were given to dialog_set_options. Null is
// accepted and turns reporting off.
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context) {
    obj_of(dialog);
    dialog->callback = callback;
    dialog->context = context;
}

// Null hides the icon and keeps its last source; a new source shows it again.
void dialog_set_icon(Dialog* dialog, const char* icon_source) {
    obj_of(dialog);
    if(icon_source == nullptr) {
        lv_obj_add_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_image_set_src(dialog->icon, icon_source);
    lv_obj_remove_flag(dialog->icon, LV_OBJ_FLAG_HIDDEN);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassDialog, &dialog_lvgl_class},
    {LvThemeClassDialogText, &dialog_text_lvgl_class},
    {LvThemeClassDialogTextSub, &dialog_text_sub_lvgl_class},
    {LvThemeClassDialogOption, &dialog_option_lvgl_class},
    {LvThemeClassDialogCursor, &dialog_cursor_lvgl_class},
};
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
