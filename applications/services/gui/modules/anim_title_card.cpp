// AnimTitleCard: icon player and title in a centred row, with the wave
// player laid over them out of the layout and added onto what is below.
#include "gui_modules/anim_title_card.h"

#include "gui_modules/anim_player.h"
#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"

#include <array>

namespace {

constexpr const char* TAG = "AnimTitleCard";

// Vertical offset of the content per frame of the wave; later frames 0.
constexpr std::array<int8_t, 30> card_offset_animation = {
    0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1,
};

} // namespace

struct AnimTitleCard {
    Widget base;
    AnimPlayer* background_anim;
    AnimPlayer* icon_anim;
    lv_obj_t* title_label;
    // The content's vertical offset now; the wave holds it for several
    // frames at a time.
    int32_t content_offset;
};

namespace {

using gui_modules::make;

AnimTitleCard* checked(AnimTitleCard* card) {
    rova_check(card);
    return card;
}

// A style set again relays out and redraws the content: only a new offset
// is set.
void set_content_offset(AnimTitleCard* card, int32_t offset) {
    if(offset == card->content_offset) return;
    card->content_offset = offset;
    lv_obj_set_style_translate_y(card->title_label, offset, LV_PART_MAIN);
    lv_obj_set_style_translate_y(&anim_player_get_base(card->icon_anim)->base, offset, LV_PART_MAIN);
}

void background_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* card = static_cast<AnimTitleCard*>(context);
    if(info->flags & AnimFileFrameFlagError) return;
    if(info->flags & AnimFileFrameFlagFinished) {
        // A wave that ends before the table does would leave the content
        // displaced once the wave is gone.
        set_content_offset(card, 0);
        widget_set_visible(anim_player_get_base(player), false);
        anim_player_pause(player);
        return;
    }
    set_content_offset(card, info->index < card_offset_animation.size() ? card_offset_animation[info->index] : 0);
}

void anim_title_card_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* card = reinterpret_cast<AnimTitleCard*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    card->content_offset = 0;
    card->icon_anim = anim_player_alloc(&card->base);
    card->title_label = make(&anim_title_card_label_lvgl_class, obj);
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), LV_PART_MAIN);

    card->background_anim = anim_player_alloc(&card->base);
    Widget* background = anim_player_get_base(card->background_anim);
    widget_set_ignore_layout(background, true);
    widget_set_visible(background, false);
    widget_set_blend_mode(background, WidgetBlendModeAdditive);
    anim_player_set_frame_callback(card->background_anim, background_frame, card);
    if(anim_player_set_source(card->background_anim, ANIM_TITLE_CARD_BACKGROUND_PATH)) {
        anim_player_pause(card->background_anim);
    }
}

} // namespace

extern "C" const lv_obj_class_t anim_title_card_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = anim_title_card_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-anim-title-card",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(AnimTitleCard),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

extern "C" const lv_obj_class_t anim_title_card_label_lvgl_class = gui_modules::label_subclass("anim-title-card-label");

AnimTitleCard* anim_title_card_alloc(Widget* parent) {
    rova_check(parent);
    return reinterpret_cast<AnimTitleCard*>(make(&anim_title_card_lvgl_class, &parent->base));
}

void anim_title_card_free(AnimTitleCard* card) {
    lv_obj_delete(&checked(card)->base.base);
}

Widget* anim_title_card_get_base(AnimTitleCard* card) {
    return &checked(card)->base;
}

void anim_title_card_set_icon(AnimTitleCard* card, const char* file_path) {
    checked(card);
    rova_check(file_path);
    anim_player_set_source(card->icon_anim, file_path);
    anim_player_pause(card->icon_anim);
}

void anim_title_card_set_title(AnimTitleCard* card, const char* title) {
    checked(card);
    rova_check(title);
    lv_label_set_text(card->title_label, title);
}

void anim_title_card_run_icon_anim(AnimTitleCard* card, const char* section) {
    checked(card);
    rova_check(section);
    if(!anim_player_set_section(card->icon_anim, AnimFilePlayFlagNone, section)) {
        ROVA_LOG_E(TAG, "icon doesn't have \"%s\" section", section);
    }
    anim_player_start(card->icon_anim);
}

void anim_title_card_run_background_anim(AnimTitleCard* card) {
    checked(card);
    widget_set_visible(anim_player_get_base(card->background_anim), true);
    if(!anim_player_set_section(card->background_anim, AnimFilePlayFlagNone, "default")) {
        ROVA_LOG_E(TAG, "failed to reset icon animation");
    }
    anim_player_start(card->background_anim);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassAnimTitleCard, &anim_title_card_lvgl_class},
};
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
