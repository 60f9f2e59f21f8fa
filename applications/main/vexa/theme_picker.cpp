// The theme list and the theme picker widget.
#include "theme_picker.h"

#include "gui_modules/anim_player.h"
#include "gui_modules/image.h"
#include "lvgl_addons/lvgl_addons.h"
#include "gui_modules/widget_authoring.h"
#include "rova/rova.h"
#include "storage_api/storage_api.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Keeps a list of owned theme copies and shows one theme's background at a time in a widget with
// an arrow at each side. theme_picker_model_load fills and sorts the list, theme_picker_set_model
// lends it to the picker, and from then on the two share only an index into it. Keys move that
// index through step, and show_current turns it into a still picture or an animation. The callback
// gets the index, not the theme, so its receiver must look it up in the same, unchanged list. A
// model has to be set before theme_picker_set_current_item.
constexpr const char* TAG = "ThemePicker";

// Names of the themes directory's entries are read into a buffer this long.
constexpr uint16_t entry_name_size = 64;

// Used both as the arrow class's default size and as the size add_arrow sets.
constexpr int32_t arrow_width = 10;
constexpr int32_t arrow_height = 16;

// Themes come from the vexa_theme_alloc functions, so they must go back through vexa_theme_free
// rather than plain delete.
struct ThemeDeleter {
    void operator()(VexaTheme* theme) const {
        vexa_theme_free(theme);
    }
};
using ThemePtr = std::unique_ptr<VexaTheme, ThemeDeleter>;

} // namespace

struct ThemePickerModel {
    std::vector<ThemePtr> items;
};

// base must stay the first member: the LVGL object, the Widget and the ThemePicker share one
// address, and the casts here rely on it. The constructor sets only the two child pointers, so the
// other fields have to start out zeroed.
struct ThemePicker {
    Widget base;
    Image* image;
    AnimPlayer* anim_player;
    const ThemePickerModel* model;
    // Stays below the item count of a filled model: step wraps it, theme_picker_set_model resets
    // it and theme_picker_set_current_item checks it.
    uint32_t current_idx;
    ThemePickerCallback callback;
    void* callback_context;
};

namespace {

// Hands its argument back, so that the check fits inside the expression that uses the pointer.
ThemePickerModel* checked(ThemePickerModel* model) {
    rova_check(model);
    return model;
}
const ThemePickerModel* checked(const ThemePickerModel* model) {
    rova_check(model);
    return model;
}
ThemePicker* checked(ThemePicker* picker) {
    rova_check(picker);
    return picker;
}

// Without a model, or with an empty one, this returns early and leaves the picture as it was.
void show_current(ThemePicker* picker) {
    if(!picker->model || picker->model->items.empty()) return;
    VexaThemeInfo info;
    vexa_theme_get_info(picker->model->items.at(picker->current_idx).get(), &info);
    Widget* image = image_get_base(picker->image);
    Widget* anim = anim_player_get_base(picker->anim_player);
    // Both children fill the same role, so one is hidden before the other is shown. The source is
    // set before the start, which would otherwise play the previous theme's animation.
    if(info.bg_type == VexaThemeFileTypeAnim) {
        widget_set_visible(image, false);
        widget_set_visible(anim, true);
        anim_player_set_source(picker->anim_player, info.bg_path);
        anim_player_start(picker->anim_player);
    } else {
        widget_set_visible(anim, false);
        // Stops the hidden player from running on behind the still picture. It is also reached
        // when no animation was ever started.
        anim_player_pause(picker->anim_player);
        widget_set_visible(image, true);
        image_set_source(picker->image, info.bg_path);
    }
}

void step(ThemePicker* picker, bool forward) {
    const uint32_t count = picker->model ? uint32_t(picker->model->items.size()) : 0;
    // Covers a missing model too, and keeps the modulo below from dividing by zero.
    if(count == 0) return;
    // Adding count before subtracting keeps the unsigned value from wrapping below zero. With 3
    // themes, going back from 0 gives (0 + 3 - 1) % 3 = 2; a bare 0 - 1 would be 4294967295, which
    // % 3 is 0, and the picker would stick. Forward from 2 gives 3 % 3 = 0.
    picker->current_idx = forward ? (picker->current_idx + 1) % count : (picker->current_idx + count - 1) % count;
    show_current(picker);
}

// Only Short events are taken; other event types of the same keys are left to others. Up and Down
// count as handled even when the list is empty and nothing moves.
bool theme_picker_input(Widget* widget, const InputEvent* event) {
    auto* picker = reinterpret_cast<ThemePicker*>(widget);
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        step(picker, true);
        return true;
    case InputKeyDown:
        step(picker, false);
        return true;
    case InputKeyOk:
    case InputKeyBack:
    case InputKeyStart:
        // Back chooses too: leaving the picker keeps the shown theme.
        if(picker->callback) picker->callback(picker->current_idx, picker->callback_context);
        return true;
    default:
        return false;
    }
}

// One edge of the picker: a gradient multiplied over the picture, fading
// it to black at the edge, and the arrow towards the other themes.
void add_arrow(ThemePicker* picker, bool left) {
    lv_obj_t* decoration = gui_modules::make(&theme_picker_arrow_lvgl_class, &picker->base.base);
    lv_obj_set_size(decoration, arrow_width, arrow_height);
    lv_obj_set_align(decoration, left ? LV_ALIGN_TOP_LEFT : LV_ALIGN_TOP_RIGHT);
    // The gradient must reach the very edge column.
    lv_obj_set_style_pad_all(decoration, 0, LV_PART_MAIN);

    lv_obj_t* gradient = lv_obj_create(decoration);
    lv_obj_set_size(gradient, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_opa(gradient, LV_OPA_COVER, LV_PART_MAIN);
    // Multiplying by white keeps a pixel and by black clears it, so the black end lies at the
    // outer edge: left to right it is black to white on the left side, and the reverse on the
    // right. A channel of 200 under mid-grey 128 becomes about 100.
    lv_obj_set_style_bg_color(gradient, left ? lv_color_black() : lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_color(gradient, left ? lv_color_white() : lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_grad_dir(gradient, LV_GRAD_DIR_HOR, LV_PART_MAIN);
    lv_obj_set_style_blend_mode(gradient, LV_BLEND_MODE_MULTIPLY, LV_PART_MAIN);

    // Created after the gradient, so it is drawn over it and the arrow stays white.
    lv_obj_t* label = lv_label_create(decoration);
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), LV_PART_MAIN);
    lv_label_set_text(label, left ? "<" : ">");
    lv_obj_set_style_text_color(label, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_pad_hor(label, 1, LV_PART_MAIN);
    lv_obj_set_align(label, left ? LV_ALIGN_LEFT_MID : LV_ALIGN_RIGHT_MID);
}

// Creation order is drawing order: the arrows come last, so that their gradients have the picture
// beneath them to multiply. The player starts hidden, and show_current decides later which child
// is seen.
void theme_picker_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* picker = reinterpret_cast<ThemePicker*>(obj);
    picker->image = image_alloc(&picker->base);
    picker->anim_player = anim_player_alloc(&picker->base);
    widget_set_visible(anim_player_get_base(picker->anim_player), false);
    add_arrow(picker, true);
    add_arrow(picker, false);
}

const WidgetClassData theme_picker_class_data = {
    .input_callback = theme_picker_input,
    .style_callbacks = {nullptr, nullptr},
    .draw_scrollbar_thumb = nullptr,
};

} // namespace

// instance_size must cover the whole ThemePicker, or the constructor would write past the object.
// No destructor is needed: the children go with the object, and the model is only borrowed.
extern "C" const lv_obj_class_t theme_picker_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = theme_picker_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&theme_picker_class_data),
    .name = "widget-theme-picker",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(ThemePicker),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// A class of its own gives the theme something to match on in theme_classes; the object has no
// state beyond a plain lv_obj_t.
extern "C" const lv_obj_class_t theme_picker_arrow_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "theme-picker-arrow",
    .width_def = arrow_width,
    .height_def = arrow_height,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

ThemePickerModel* theme_picker_model_alloc(void) {
    return new ThemePickerModel();
}

void theme_picker_model_free(ThemePickerModel* model) {
    delete checked(model);
}

// Appends without sorting, so earlier indices keep their meaning until theme_picker_model_sort
// runs.
void theme_picker_model_add_item(ThemePickerModel* model, const VexaTheme* theme) {
    checked(model)->items.emplace_back(vexa_theme_alloc_set(theme));
}

// The model keeps ownership. The pointer survives later additions and sorting, which move only the
// owning pointers, and ends with the model.
const VexaTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index) {
    rova_check(index < checked(model)->items.size());
    return model->items[index].get();
}

size_t theme_picker_model_get_item_count(const ThemePickerModel* model) {
    return checked(model)->items.size();
}

int32_t theme_picker_model_get_item_index_by_name(const ThemePickerModel* model, const char* name) {
    checked(model);
    rova_check(name);
    for(size_t i = 0; i < model->items.size(); i++)
        if(strcmp(vexa_theme_get_name(model->items[i].get()), name) == 0) return int32_t(i);
    return -1;
}

// Afterwards an index may stand for another theme, so an index found by name or held by a picker
// has to be set anew.
void theme_picker_model_sort(ThemePickerModel* model) {
    std::stable_sort(checked(model)->items.begin(), model->items.end(),
                     [](const ThemePtr& a, const ThemePtr& b) { return vexa_theme_cmp(a.get(), b.get()) < 0; });
}

// Nothing is cleared first: loading the same model twice lists its themes twice. One scratch theme
// serves for each read, since adding an item copies it.
void theme_picker_model_load(ThemePickerModel* model) {
    checked(model);
    ThemePtr theme(vexa_theme_alloc_default());
    theme_picker_model_add_item(model, theme.get());

    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    File* dir = storage_file_alloc(storage);
    std::vector<std::array<char, entry_name_size>> names;
    // A missing directory is no failure; the list then holds the built-in theme alone.
    if(storage_dir_open(dir, VEXA_THEMES_DIR)) {
        FileInfo info;
        std::array<char, entry_name_size> name;
        while(storage_dir_read(dir, &info, name.data(), uint16_t(name.size()))) {
            if(info.flags & FSF_DIRECTORY) names.push_back(name);
        }
    } else {
        ROVA_LOG_D(TAG, "No themes directory %s", VEXA_THEMES_DIR);
    }
    storage_dir_close(dir);
    storage_file_free(dir);
    rova_record_close(RECORD_STORAGE);

    // Read after the directory is closed: reading waits on no open handle.
    for(const auto& name : names) {
        // A user's directory named like the built-in theme is not a second one.
        if(strcmp(name.data(), VEXA_THEME_DEFAULT_NAME) == 0) continue;
        if(vexa_theme_read(theme.get(), name.data())) theme_picker_model_add_item(model, theme.get());
    }
    theme_picker_model_sort(model);
}

ThemePicker* theme_picker_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<ThemePicker*>(gui_modules::make(&theme_picker_lvgl_class, &parent->base));
}

void theme_picker_free(ThemePicker* picker) {
    lv_obj_delete(&checked(picker)->base.base);
}

Widget* theme_picker_get_base(ThemePicker* picker) {
    return &checked(picker)->base;
}

// Keeps the index, not the theme, across a change of model: index 2 stays 2 in a list of 3, while
// 5 falls back to 0.
void theme_picker_set_model(ThemePicker* picker, const ThemePickerModel* model) {
    checked(picker)->model = checked(model);
    if(picker->current_idx >= model->items.size()) picker->current_idx = 0;
    show_current(picker);
}

void theme_picker_set_callback(ThemePicker* picker, ThemePickerCallback callback, void* context) {
    checked(picker)->callback = callback;
    picker->callback_context = context;
}

void theme_picker_set_current_item(ThemePicker* picker, uint32_t index) {
    checked(picker);
    rova_check(picker->model && index < picker->model->items.size());
    picker->current_idx = index;
    show_current(picker);
}

uint32_t theme_picker_get_current_item(const ThemePicker* picker) {
    rova_check(picker);
    return picker->current_idx;
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassThemePickerArrow, &theme_picker_arrow_lvgl_class},
};
// Exists only for the call that initialises it. The table is constexpr, so it is ready before this
// runs.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
