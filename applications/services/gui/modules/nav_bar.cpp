// NavBar: header image and text, or breadcrumbs of the pushed locations.
#include "gui_modules/nav_bar.h"

#include "rova/rova.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Shows either the header text or a trail built from a stack of location names, next to an
// optional header image. Push, pop and reset change the stack and then call breadcrumbs_redraw,
// which rebuilds the trail text and picks the label to show: the header label for an empty stack,
// the breadcrumbs label otherwise. The stack is the only source of the trail, so a change to it
// must be followed by a redraw.
constexpr const char* hair_space = "\xE2\x80\x8A"; // U+200A
constexpr const char* separator = ">";
constexpr uint32_t text_grey = 0x777777;
// A trail too long for the bar rests this long at each end of its scroll,
// time enough to read its innermost location.
constexpr uint32_t trail_rest_ms = 2000;

// Innermost location last.
using LocationStack_t = std::vector<std::string>;

} // namespace

struct NavBar {
    // Must stay first, since lv_obj_t* and NavBar* are cast into each other.
    Widget base;
    lv_obj_t* header_image;
    lv_obj_t* header_label;
    lv_obj_t* breadcrumbs_label;
    LocationStack_t locations;
    // Lives in the instance because the label's style stores only a pointer to it; a local
    // variable in the constructor would be gone when the label reads it.
    lv_anim_t trail_anim_template;
};

namespace {

NavBar* checked(NavBar* nav_bar) {
    rova_check(nav_bar);
    return nav_bar;
}

// The font comes from the theme that applies to the label, so the label must already exist under
// its parent.
void style_small_grey(lv_obj_t* label) {
    lv_obj_set_style_text_font(label, lv_theme_get_font_small(label), LV_PART_MAIN);
    lv_obj_set_style_text_color(label, lv_color_hex(text_grey), LV_PART_MAIN);
    lv_obj_set_style_text_letter_space(label, 1, LV_PART_MAIN);
    lv_obj_set_style_pad_top(label, 1, LV_PART_MAIN);
}

void nav_bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* nav_bar = reinterpret_cast<NavBar*>(obj);
    // LVGL hands over zero-filled memory; the stack is a C++ object.
    std::construct_at(&nav_bar->locations);

    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(obj, 3, LV_PART_MAIN);

    nav_bar->header_image = lv_image_create(obj);
    lv_obj_add_flag(nav_bar->header_image, LV_OBJ_FLAG_HIDDEN);

    nav_bar->header_label = lv_label_create(obj);
    style_small_grey(nav_bar->header_label);
    lv_obj_set_style_text_align(nav_bar->header_label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    lv_label_set_text(nav_bar->header_label, "");

    nav_bar->breadcrumbs_label = lv_label_create(obj);
    style_small_grey(nav_bar->breadcrumbs_label);
    // Lets the label read the "#RRGGBB text#" markup that breadcrumbs_text puts around the
    // innermost location.
    lv_label_set_recolor(nav_bar->breadcrumbs_label, true);
    // A trail wider than the bar's rest scrolls to its innermost location
    // and back rather than being cut off.
    lv_obj_set_flex_grow(nav_bar->breadcrumbs_label, 1);
    lv_anim_t* rest = &nav_bar->trail_anim_template;
    lv_anim_init(rest);
    // The first delay holds the start of the trail, the playback delay its far end, and the repeat
    // delay the start again before each new round.
    lv_anim_set_delay(rest, trail_rest_ms);
    lv_anim_set_repeat_count(rest, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_playback_delay(rest, trail_rest_ms);
    lv_anim_set_repeat_delay(rest, trail_rest_ms);
    lv_obj_set_style_anim(nav_bar->breadcrumbs_label, rest, LV_PART_MAIN);
    lv_label_set_long_mode(nav_bar->breadcrumbs_label, LV_LABEL_LONG_SCROLL);
    lv_label_set_text(nav_bar->breadcrumbs_label, "");
    lv_obj_add_flag(nav_bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
}

// LVGL frees the instance as raw memory, so the vector and its strings have to be destroyed by
// hand. The labels, being children, are already gone by then.
void nav_bar_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    std::destroy_at(&reinterpret_cast<NavBar*>(obj)->locations);
}

// ">" then " A >" for each outer location and " #FFFFFF C #" for the
// innermost, the spaces being hair spaces around the separators.
std::string breadcrumbs_text(const LocationStack_t& locations) {
    // For "Apps" then "Clock" the loop runs once and the result reads "> Apps > #FFFFFF Clock #":
    // Apps stays grey, Clock turns white.
    std::string text = separator;
    // Written as i + 1 < size() so that the last element is left out without subtracting from an
    // unsigned size.
    for(size_t i = 0; i + 1 < locations.size(); i++) {
        text += hair_space;
        text += locations[i];
        text += hair_space;
        text += separator;
    }
    text += hair_space;
    text += "#FFFFFF ";
    text += locations.back();
    text += " #";
    return text;
}

// Keeps exactly one of the two labels visible. Flex skips hidden objects, so the visible one takes
// the place next to the image.
void breadcrumbs_redraw(NavBar* nav_bar) {
    if(nav_bar->locations.empty()) {
        lv_obj_add_flag(nav_bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
        lv_obj_remove_flag(nav_bar->header_label, LV_OBJ_FLAG_HIDDEN);
        return;
    }
    lv_label_set_text(nav_bar->breadcrumbs_label, breadcrumbs_text(nav_bar->locations).c_str());
    lv_obj_remove_flag(nav_bar->breadcrumbs_label, LV_OBJ_FLAG_HIDDEN);
    lv_obj_add_flag(nav_bar->header_label, LV_OBJ_FLAG_HIDDEN);
}

} // namespace

extern "C" const lv_obj_class_t nav_bar_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = nav_bar_constructor,
    .destructor_cb = nav_bar_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-nav-bar",
    .width_def = LV_PCT(100),
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(NavBar),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

NavBar* nav_bar_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&nav_bar_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<NavBar*>(obj);
}

// Runs the destructor through LVGL; the pointer must not be used afterwards.
void nav_bar_free(NavBar* nav_bar) {
    lv_obj_delete(&checked(nav_bar)->base.base);
}

Widget* nav_bar_get_base(NavBar* nav_bar) {
    return &checked(nav_bar)->base;
}

// NULL hides the image, so it takes no room in the row; a path shows it again.
void nav_bar_set_header_image(NavBar* nav_bar, const char* file_path) {
    checked(nav_bar);
    lv_image_set_src(nav_bar->header_image, file_path);
    lv_obj_update_flag(nav_bar->header_image, LV_OBJ_FLAG_HIDDEN, file_path == nullptr);
}

// NULL clears the text. While a trail is shown the new text is stored unseen and appears once the
// stack is empty.
void nav_bar_set_header_text(NavBar* nav_bar, const char* text) {
    checked(nav_bar);
    lv_label_set_text(nav_bar->header_label, text ? text : "");
}

void nav_bar_set_visible(NavBar* nav_bar, bool visible) {
    widget_set_visible(&checked(nav_bar)->base, visible);
}

// The name is copied into the stack, so the caller's string need not outlive the call.
void nav_bar_push_location(NavBar* nav_bar, const char* location_name) {
    checked(nav_bar);
    rova_check(location_name);
    nav_bar->locations.emplace_back(location_name);
    breadcrumbs_redraw(nav_bar);
}

// Popping an empty stack stops the system, so pops must match pushes; nav_bar_reset_location
// accepts an empty stack.
void nav_bar_pop_location(NavBar* nav_bar) {
    checked(nav_bar);
    rova_check(!nav_bar->locations.empty());
    nav_bar->locations.pop_back();
    breadcrumbs_redraw(nav_bar);
}

void nav_bar_reset_location(NavBar* nav_bar) {
    checked(nav_bar);
    nav_bar->locations.clear();
    breadcrumbs_redraw(nav_bar);
}
