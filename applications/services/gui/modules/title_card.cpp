// TitleCard: a centred container holding the icon and the title.
#include "gui_modules/title_card.h"

#include <iterator>

#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

// LVGL allocates this struct as one object and passes it around as an lv_obj_t pointer, so base
// has to stay the first member for the casts to hold. The container is a child of the card, and
// the icon and title are children of the container, so deleting the card deletes them all and no
// destructor is needed.
struct TitleCard {
    Widget base;
    lv_obj_t* container;
    lv_obj_t* icon_image;
    lv_obj_t* title_label;
};

namespace {

using gui_modules::make;

// Stops the system on null and otherwise hands the pointer back, so it can be used inside an
// expression.
TitleCard* checked(TitleCard* card) {
    rova_check(card);
    return card;
}

void title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<TitleCard*>(obj);
    card->container = make(&title_card_container_lvgl_class, obj);
    // The container sizes to its content, and the centre alignment is kept as a style, so the pair
    // stays centred when the icon or title changes later.
    lv_obj_align(card->container, LV_ALIGN_CENTER, 0, 0);
    card->icon_image = lv_image_create(card->container);
    card->title_label = make(&title_card_label_lvgl_class, card->container);
}

} // namespace

extern "C" const lv_obj_class_t title_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(TitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Has no behaviour of its own. The theme finds its styles by the address of the class, so the
// container needs one separate from the plain object.
extern "C" const lv_obj_class_t title_card_container_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = nullptr,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "title-card-container",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t title_card_label_lvgl_class = gui_modules::label_subclass("title-card-label");

TitleCard* title_card_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<TitleCard*>(make(&title_card_lvgl_class, &parent->base));
}

void title_card_free(TitleCard* card) {
    lv_obj_delete(&checked(card)->base.base);
}

Widget* title_card_get_base(TitleCard* card) {
    return &checked(card)->base;
}

void title_card_set_icon(TitleCard* card, const char* file_path) {
    checked(card);
    rova_check(file_path);
    lv_image_set_src(card->icon_image, file_path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    checked(card);
    rova_check(title);
    // LVGL copies the text, so the caller may release its string after this returns.
    lv_label_set_text(card->title_label, title);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassTitleCardLabel, &title_card_label_lvgl_class},
    {LvThemeClassTitleCardContainer, &title_card_container_lvgl_class},
};
// The flag exists only so that its initialiser runs the registration. The table is constexpr and
// therefore ready before that happens.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
