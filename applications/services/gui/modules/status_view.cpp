// StatusView: the icon (a static image in a box, or a player) and a column
// of two labels in an inner container; each display's style callback lays
// them out and loads that display's fonts.
#include "gui_modules/status_view.h"

#include "gui_modules/anim_player.h"
#include "font_registry/font_registry.h"
#include "rova/rova.h"

#include <initializer_list>

namespace {

// Shows an icon with up to two texts, beside them on one display and above them on the other. The
// constructor opens the font registry and builds the object tree with icons and labels hidden; a
// style callback then sets layout and fonts, and the setters fill in content and unhide it. The
// static image and the player both exist for the view's whole life, with at most one visible.
// Fonts belong to the view from a style pass until the next one or the destructor, which returns
// them before closing the registry.
constexpr const char* font_regular_5 = FONT_REGISTRY_REGULAR_5_PATH;
constexpr const char* font_regular_7 = FONT_REGISTRY_FONTS_DIR "/vexa_regular_7.font";
constexpr const char* font_regular_9 = FONT_REGISTRY_REGULAR_9_PATH;
constexpr uint32_t auxiliary_grey = 0x888888;

} // namespace

// The base must stay first, because callbacks receive a Widget or LVGL pointer and cast it to this
// type. The child objects go with the LVGL tree; the fonts and the registry record have to be
// given back by hand.
struct StatusView {
    Widget base;
    Widget* internal_container;
    lv_obj_t* icon_static_box;
    lv_obj_t* icon_static;
    AnimPlayer* icon_animated;
    lv_obj_t* label_container;
    lv_obj_t* primary_label;
    lv_obj_t* auxiliary_label;
    FontRegistry* font_registry;
    const lv_font_t* primary_font;
    // Stays null under style_front, where both labels use primary_font.
    const lv_font_t* auxiliary_font;
};

namespace {

StatusView* checked(StatusView* view) {
    rova_check(view);
    return view;
}

// Null marks a font that is not held, so a repeated call does nothing, and the destructor works
// even if no style pass has run.
void release_fonts(StatusView* view) {
    if(view->primary_font) font_registry_unload_font(view->font_registry, view->primary_font);
    if(view->auxiliary_font) font_registry_unload_font(view->font_registry, view->auxiliary_font);
    view->primary_font = nullptr;
    view->auxiliary_font = nullptr;
}

// A repeated style pass gives back what the previous one loaded.
void load_fonts(StatusView* view, const char* primary_path, const char* auxiliary_path) {
    // The labels still refer to the old fonts after this, so each style callback must give both
    // labels a font before they are measured or drawn again.
    release_fonts(view);
    view->primary_font = font_registry_load_font(view->font_registry, primary_path);
    if(auxiliary_path) view->auxiliary_font = font_registry_load_font(view->font_registry, auxiliary_path);
}

// Icon on the left, texts to its right, with one font for both labels.
void style_front(Widget* widget) {
    auto* view = reinterpret_cast<StatusView*>(widget);
    load_fonts(view, font_regular_5, nullptr);

    lv_obj_t* inner = &view->internal_container->base;
    lv_obj_set_flex_flow(inner, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(inner, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(inner, 2, LV_PART_MAIN);

    lv_obj_set_flex_align(view->label_container, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The negative gap pulls the two labels' line boxes two pixels into each other.
    lv_obj_set_style_pad_row(view->label_container, -2, LV_PART_MAIN);
    // Growing replaces the full width set in the constructor with what the icon leaves. In a row
    // with 100 pixels of content width, a 16-pixel icon and the 2-pixel gap leave 82; with no icon
    // shown, the labels get all of it.
    lv_obj_set_flex_grow(view->label_container, 1);
    lv_obj_set_height(view->label_container, LV_PCT(100));

    for(lv_obj_t* label : {view->primary_label, view->auxiliary_label}) {
        lv_obj_set_style_text_font(label, view->primary_font, LV_PART_MAIN);
        // No tighter: the small font has no spare row, and two lines of
        // capitals would touch.
        lv_obj_set_style_text_line_space(label, 0, LV_PART_MAIN);
    }
}

// Icon above, texts below, packed against the bottom edge, with a separate font for each label.
void style_back(Widget* widget) {
    auto* view = reinterpret_cast<StatusView*>(widget);
    load_fonts(view, font_regular_9, font_regular_7);

    lv_obj_t* inner = &view->internal_container->base;
    lv_obj_set_flex_flow(inner, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(inner, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_hor(inner, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_row(inner, 6, LV_PART_MAIN);

    lv_obj_t* box = view->icon_static_box;
    // The padding makes the box 5 pixels wider and higher than the image, so a 20 x 20 image needs
    // 25 x 25 before any border.
    lv_obj_set_style_pad_left(box, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_top(box, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(box, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(box, 3, LV_PART_MAIN);
    lv_obj_set_align(box, LV_ALIGN_BOTTOM_MID);

    lv_obj_set_flex_align(view->label_container, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_row(view->label_container, 2, LV_PART_MAIN);
    // A fixed half keeps the icon in place whatever the text length. With 80 pixels of content
    // height the labels take 40 and the gap 6, which leaves 34 for the icon.
    lv_obj_set_height(view->label_container, LV_PCT(50));

    lv_obj_set_style_text_font(view->primary_label, view->primary_font, LV_PART_MAIN);
    lv_obj_set_style_text_font(view->auxiliary_label, view->auxiliary_font, LV_PART_MAIN);
    for(lv_obj_t* label : {view->primary_label, view->auxiliary_label}) {
        lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, LV_PART_MAIN);
    }
}

// Starts hidden, so a text that is never set takes no room; set_text reveals it.
lv_obj_t* hidden_label(lv_obj_t* parent, uint32_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_hex(color), LV_PART_MAIN);
    lv_obj_add_flag(label, LV_OBJ_FLAG_HIDDEN);
    return label;
}

void status_view_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<StatusView*>(obj);
    // Opened first because loading and releasing fonts both go through it.
    view->font_registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));

    view->internal_container = widget_alloc(&view->base);

    // Flex places children in creation order, so the two icons come before the labels, and it
    // skips hidden ones. The box gives the image its padding, and hiding the box hides the image
    // too.
    view->icon_static_box = lv_obj_create(&view->internal_container->base);
    lv_obj_set_size(view->icon_static_box, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
    view->icon_static = lv_image_create(view->icon_static_box);

    view->icon_animated = anim_player_alloc(view->internal_container);
    widget_set_visible(anim_player_get_base(view->icon_animated), false);

    view->label_container = lv_obj_create(&view->internal_container->base);
    lv_obj_set_width(view->label_container, LV_PCT(100));
    lv_obj_set_flex_flow(view->label_container, LV_FLEX_FLOW_COLUMN);

    view->primary_label = hidden_label(view->label_container, 0xFFFFFF);
    lv_obj_set_width(view->primary_label, LV_PCT(100));
    lv_label_set_long_mode(view->primary_label, LV_LABEL_LONG_WRAP);
    // Keeps a long wrapped text within the container's height.
    lv_obj_set_style_max_height(view->primary_label, LV_PCT(100), LV_PART_MAIN);
    view->auxiliary_label = hidden_label(view->label_container, auxiliary_grey);
}

void status_view_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<StatusView*>(obj);
    // The fonts must go back while the registry record is still open. LVGL has deleted the
    // children by now, so no label still uses them.
    release_fonts(view);
    rova_record_close(RECORD_FONT_REGISTRY);
    view->font_registry = nullptr;
}

constexpr WidgetClassData status_view_class_data = {
    .input_callback = nullptr,
    .style_callbacks = {style_front, style_back},
    .draw_scrollbar_thumb = nullptr,
};

// Null hides the label and takes it out of the column; a non-null text shows it, even one of
// length zero. LVGL reads a null text as a request to refresh the current one, so null is never
// passed on. The text is copied, so the caller's buffer need not outlive the call.
void set_text(lv_obj_t* label, const char* text) {
    lv_label_set_text(label, text ? text : "");
    lv_obj_update_flag(label, LV_OBJ_FLAG_HIDDEN, text == nullptr);
}

} // namespace

extern "C" const lv_obj_class_t status_view_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = status_view_constructor,
    .destructor_cb = status_view_destructor,
    .event_cb = nullptr,
    .user_data = const_cast<WidgetClassData*>(&status_view_class_data),
    .name = "widget-status-view",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(StatusView),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

StatusView* status_view_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&status_view_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<StatusView*>(obj);
}

void status_view_free(StatusView* view) {
    lv_obj_delete(&checked(view)->base.base);
}

Widget* status_view_get_base(StatusView* view) {
    return &checked(view)->base;
}

// is_animated decides how source is read: as a C string for the player, or as any LVGL image
// source. LVGL keeps only the pointer to an image descriptor, so a descriptor must outlive its use
// here.
void status_view_set_icon(StatusView* view, const void* source, bool is_animated) {
    checked(view);
    Widget* player = anim_player_get_base(view->icon_animated);
    if(source && is_animated) {
        // The outgoing icon is hidden and emptied before the new one appears, so the two are never
        // visible together.
        lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(view->icon_static, nullptr);
        anim_player_set_source(view->icon_animated, static_cast<const char*>(source));
        widget_set_visible(player, true);
    } else if(source) {
        widget_set_visible(player, false);
        anim_player_set_source(view->icon_animated, nullptr);
        lv_image_set_src(view->icon_static, source);
        lv_obj_remove_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
    } else {
        // A null source clears both icons whatever is_animated says, and the texts then have the
        // space to themselves.
        lv_obj_add_flag(view->icon_static_box, LV_OBJ_FLAG_HIDDEN);
        lv_image_set_src(view->icon_static, nullptr);
        widget_set_visible(player, false);
        anim_player_set_source(view->icon_animated, nullptr);
    }
}

void status_view_set_primary_text(StatusView* view, const char* text) {
    set_text(checked(view)->primary_label, text);
}

void status_view_set_auxiliary_text(StatusView* view, const char* text) {
    set_text(checked(view)->auxiliary_label, text);
}
