// MirrorCard: a column of the header row, the display mirror and the
// footer row on a white rounded card, in its own fonts.
#include "gui_modules/mirror_card.h"

#include "gui_modules/display_mirror.h"
#include "font_registry/font_registry.h"
#include "rova/rova.h"

#include <initializer_list>

namespace {

// Builds its LVGL children once, in the constructor, and afterwards changes only their text and
// opacity. Allocation creates the object, whose constructor opens the font registry and loads both
// fonts before the labels that use them exist. The setters then reach the children through the
// pointers kept in the instance. Deleting the object, directly or along with its parent, ends in
// the destructor, which gives back the fonts and the registry record.
constexpr const char* font_regular_5 = FONT_REGISTRY_REGULAR_5_PATH;
constexpr const char* font_regular_7 = FONT_REGISTRY_FONTS_DIR "/vexa_regular_7.font";

} // namespace

struct MirrorCard {
    // Must stay the first member: LVGL handles the instance as an lv_obj_t, and the code casts
    // between the two pointer types.
    Widget base;
    lv_obj_t* header_left_image;
    lv_obj_t* header_right_image;
    lv_obj_t* header_label;
    DisplayMirror* display_mirror;
    lv_obj_t* footer_primary_label;
    lv_obj_t* footer_secondary_label;
    FontRegistry* font_registry;
    const lv_font_t* font_vexa_regular_5;
    const lv_font_t* font_vexa_regular_7;
};

namespace {

// Returns the pointer so that a caller can test and dereference it in one expression.
MirrorCard* checked(MirrorCard* card) {
    rova_check(card);
    return card;
}

// The row shrinks to fit its children. `cross` sets how children of unequal height line up with
// each other, `track` where that whole line sits in the row.
lv_obj_t* content_row(lv_obj_t* parent, lv_flex_align_t cross, lv_flex_align_t track, int32_t gap) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, cross, track);
    lv_obj_set_style_pad_column(row, gap, LV_PART_MAIN);
    return row;
}

lv_obj_t* black_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, font, LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_black(), LV_PART_MAIN);
    // A new LVGL label carries a default text, which would show until a setter is called.
    lv_label_set_text(label, "");
    return label;
}

lv_obj_t* image(lv_obj_t* parent, const char* path) {
    lv_obj_t* image = lv_image_create(parent);
    lv_image_set_src(image, path);
    return image;
}

void style_card(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(obj, 8, LV_PART_MAIN);
    lv_obj_set_style_radius(obj, 4, LV_PART_MAIN);
    lv_obj_set_style_bg_color(obj, lv_color_white(), LV_PART_MAIN);
    // LVGL backgrounds are transparent by default, so the white would not show without this.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_MAIN);
}

void create_header(MirrorCard* card) {
    lv_obj_t* row = content_row(&card->base.base, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 4);
    lv_obj_set_style_pad_top(row, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(row, 1, LV_PART_MAIN);
    // Flex places children in creation order, so creating the label between the two images puts it
    // between them on screen.
    card->header_left_image = image(row, MIRROR_CARD_INDICATOR_LEFT_PATH);
    card->header_label = black_label(row, card->font_vexa_regular_5);
    lv_obj_set_style_pad_left(card->header_label, 1, LV_PART_MAIN);
    card->header_right_image = image(row, MIRROR_CARD_INDICATOR_RIGHT_PATH);
}

void create_mirror(MirrorCard* card) {
    card->display_mirror = display_mirror_alloc(&card->base);
    lv_obj_t* mirror = &display_mirror_get_base(card->display_mirror)->base;
    // With the black background below, this padding leaves a one-pixel black frame around the
    // mirrored picture.
    lv_obj_set_style_pad_all(mirror, 1, LV_PART_MAIN);
    lv_obj_set_style_radius(mirror, 3, LV_PART_MAIN);
    // The radius alone rounds only the background; without clipping, the square corners of the
    // content would be drawn over it.
    lv_obj_set_style_clip_corner(mirror, true, LV_PART_MAIN);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, LV_PART_MAIN);
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void create_footer(MirrorCard* card) {
    // Aligning to the end puts the bottoms of the two labels level although their fonts differ.
    lv_obj_t* row = content_row(&card->base.base, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, 2);
    // Translation moves the row up two pixels after layout, so the column's spacing and the other
    // rows stay as they are.
    lv_obj_set_style_translate_y(row, -2, LV_PART_MAIN);
    card->footer_primary_label = black_label(row, card->font_vexa_regular_7);
    card->footer_secondary_label = black_label(row, card->font_vexa_regular_5);
}

void mirror_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    card->font_registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    card->font_vexa_regular_5 = font_registry_load_font(card->font_registry, font_regular_5);
    card->font_vexa_regular_7 = font_registry_load_font(card->font_registry, font_regular_7);
    style_card(obj);
    // The order of these three calls is the order from top to bottom in the column.
    create_header(card);
    create_mirror(card);
    create_footer(card);
}

// LVGL deletes the children before it runs this, so no label of the card still refers to the
// fonts. They are unloaded while the record is open, because the registry pointer came from it.
void mirror_card_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<MirrorCard*>(obj);
    font_registry_unload_font(card->font_registry, card->font_vexa_regular_5);
    font_registry_unload_font(card->font_registry, card->font_vexa_regular_7);
    rova_record_close(RECORD_FONT_REGISTRY);
    card->font_registry = nullptr;
}

// Hiding by opacity keeps the space of the hidden parts, so the mirror does not move when a header
// or footer is switched off.
lv_opa_t shown_opa(bool show) {
    return show ? LV_OPA_COVER : LV_OPA_TRANSP;
}

} // namespace

extern "C" const lv_obj_class_t mirror_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = mirror_card_constructor,
    .destructor_cb = mirror_card_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-mirror-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(MirrorCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// The constructor runs inside lv_obj_class_init_obj; until then the instance is only allocated and
// its child pointers are not set.
MirrorCard* mirror_card_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&mirror_card_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<MirrorCard*>(obj);
}

void mirror_card_free(MirrorCard* card) {
    lv_obj_delete(&checked(card)->base.base);
}

Widget* mirror_card_get_base(MirrorCard* card) {
    return &checked(card)->base;
}

// Text and images have separate opacity styles, so the label and the two indicators are switched
// separately. The header text is kept while hidden.
void mirror_card_set_show_header(MirrorCard* card, bool show) {
    checked(card);
    lv_obj_set_style_text_opa(card->header_label, shown_opa(show), LV_PART_MAIN);
    for(lv_obj_t* image : {card->header_left_image, card->header_right_image}) {
        lv_obj_set_style_image_opa(image, shown_opa(show), LV_PART_MAIN);
    }
}

void mirror_card_set_header_text(MirrorCard* card, const char* text) {
    lv_label_set_text(checked(card)->header_label, text);
}

void mirror_card_set_show_footer(MirrorCard* card, bool show) {
    checked(card);
    for(lv_obj_t* label : {card->footer_primary_label, card->footer_secondary_label}) {
        lv_obj_set_style_text_opa(label, shown_opa(show), LV_PART_MAIN);
    }
}

void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text) {
    lv_label_set_text(checked(card)->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text) {
    lv_label_set_text(checked(card)->footer_secondary_label, text);
}
