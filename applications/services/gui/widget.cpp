// The widget base: key delivery through the class table, per-display
// styles, the setters every module uses, and the thin scrollbar that fades
// in while a widget scrolls.
#include "gui/widget.h"
#include "widget_internal.h"

#include <array>

#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"

namespace {

// Used as the animation's delay, so the bar is gone 2000 + 350 = 2350 ms after the last scroll.
constexpr uint32_t scrollbar_hold_ms = 2000;
constexpr uint32_t scrollbar_fade_ms = 350;

// Indexed directly by the Align value, so the rows must keep the enum's order. A missing row would
// silently become an empty mask, because std::array zero-fills what is not listed.
constexpr std::array<AlignBitmask, AlignMax> align_bits = {
    AlignBitmask(AlignBitmaskLeft | AlignBitmaskTop),            // Default
    AlignBitmask(AlignBitmaskLeft | AlignBitmaskTop),            // TopLeft
    AlignBitmask(AlignBitmaskHorCenter | AlignBitmaskTop),       // TopMid
    AlignBitmask(AlignBitmaskRight | AlignBitmaskTop),           // TopRight
    AlignBitmask(AlignBitmaskLeft | AlignBitmaskBottom),         // BottomLeft
    AlignBitmask(AlignBitmaskHorCenter | AlignBitmaskBottom),    // BottomMid
    AlignBitmask(AlignBitmaskRight | AlignBitmaskBottom),        // BottomRight
    AlignBitmask(AlignBitmaskLeft | AlignBitmaskVerCenter),      // LeftMid
    AlignBitmask(AlignBitmaskRight | AlignBitmaskVerCenter),     // RightMid
    AlignBitmask(AlignBitmaskHorCenter | AlignBitmaskVerCenter), // Center
};

// The shared null check of the setters and getters: a null widget stops here, before its base is
// touched.
lv_obj_t* obj_of(Widget* widget) {
    rova_check(widget);
    return &widget->base;
}

// Looks at the given class alone, without climbing to its bases, and may return null. The cast
// holds only if a class keeps either null or a WidgetClassData in user_data.
const WidgetClassData* class_data(const lv_obj_class_t* cls) {
    return static_cast<const WidgetClassData*>(cls->user_data);
}

// Besides applying each animation step, its address together with the object identifies the fade,
// which is how widget_set_scrollbar_enabled finds and deletes it.
void scrollbar_set_opa(void* obj, int32_t value) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(obj), lv_opa_t(value), LV_PART_SCROLLBAR);
}

// Every scroll restarts the hold: starting the fade replaces the running one.
void scrollbar_show(lv_obj_t* obj) {
    // A fade already under way may have lowered the opacity, so it is put back to full at once.
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, LV_PART_SCROLLBAR);
    lv_anim_t anim;
    lv_anim_init(&anim);
    // LVGL replaces a running animation that has the same variable and callback, so this pair must
    // not vary between calls.
    lv_anim_set_var(&anim, obj);
    lv_anim_set_exec_cb(&anim, scrollbar_set_opa);
    lv_anim_set_values(&anim, LV_OPA_COVER, LV_OPA_TRANSP);
    lv_anim_set_delay(&anim, scrollbar_hold_ms);
    lv_anim_set_duration(&anim, scrollbar_fade_ms);
    lv_anim_set_path_cb(&anim, lv_anim_path_ease_out);
    lv_anim_start(&anim);
}

// Unlike input and style lookup, painters are inherited. False means nobody claimed the thumb, and
// scrollbar_draw then draws the default.
bool class_draws_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t& track) {
    // The nearest class up the chain with a painter decides; one that
    // declines gets the default thumb rather than its base's.
    for(const lv_obj_class_t* cls = obj->class_p; cls && cls != &lv_obj_class; cls = cls->base_class) {
        const WidgetClassData* data = class_data(cls);
        if(data && data->draw_scrollbar_thumb) return data->draw_scrollbar_thumb(obj, layer, track);
    }
    return false;
}

void draw_default_thumb(lv_obj_t* obj, lv_layer_t* layer, const lv_area_t& track, int32_t scroll_top,
                        int32_t scroll_bottom) {
    // The whole scrollable distance. Adding the view height gives the content height: 10 + 150 +
    // 40 = 200.
    const int32_t total = scroll_top + scroll_bottom;
    const int32_t h = lv_obj_get_height(obj);
    const int32_t track_h = lv_area_get_height(&track);
    lv_area_t thumb = track;
    // Content shorter than the view while scrolled (a negative end) has no
    // meaningful proportion: the thumb then fills the track.
    if(total > 0 && h + total > 0) {
        // The thumb is to the track as the view is to the content: 40 * 40 / 200 = 8.
        int32_t thumb_h = h * track_h / (h + total);
        const int32_t length = lv_obj_get_style_length(obj, LV_PART_SCROLLBAR);
        // Keeps the thumb visible for long content: a 40-pixel view of 1000 pixels gives 1, which
        // a style length of 5 raises to 5.
        if(thumb_h <= length) thumb_h = length;
        // Rounds up, so one pixel of scroll already moves the thumb: (1 * 32 + 159) / 160 = 1.
        // Using the height after the minimum was applied makes it end exactly at the track's
        // bottom when scroll_top equals total.
        const int32_t offset = (scroll_top * (track_h - thumb_h) + total - 1) / total;
        thumb.y1 = track.y1 + offset;
        // Area coordinates are inclusive, hence the minus one.
        thumb.y2 = thumb.y1 + thumb_h - 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_bg_color(obj, LV_PART_SCROLLBAR);
    // This is the value the fade animates, so the thumb dims with it.
    dsc.bg_opa = lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR);
    dsc.radius = lv_obj_get_style_radius(obj, LV_PART_SCROLLBAR);
    lv_draw_rect(layer, &dsc, &thumb);
}

void scrollbar_draw(lv_obj_t* obj, lv_layer_t* layer) {
    const int32_t scroll_top = lv_obj_get_scroll_top(obj);
    const int32_t scroll_bottom = lv_obj_get_scroll_bottom(obj);
    // Nothing to scroll in either direction means neither track nor thumb.
    if(scroll_top < 1 && scroll_bottom < 1) return;

    lv_area_t track;
    // Coordinates are inclusive: with x2 = 99, padding 1 and width 1, both track edges are 98.
    track.x2 = obj->coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_SCROLLBAR);
    track.x1 = track.x2 - lv_obj_get_style_width(obj, LV_PART_SCROLLBAR) + 1;
    track.y1 = obj->coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_SCROLLBAR);
    track.y2 = obj->coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_SCROLLBAR);

    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_obj_get_style_outline_color(obj, LV_PART_SCROLLBAR);
    // Multiplying by the animated opacity makes the track fade together with the thumb. The shift
    // stands in for dividing by 255, so two full opacities give 255 * 255 >> 8 = 254.
    dsc.bg_opa = lv_opa_t(
        (lv_obj_get_style_bg_opa(obj, LV_PART_SCROLLBAR) * lv_obj_get_style_outline_opa(obj, LV_PART_SCROLLBAR)) >> 8);
    lv_draw_rect(layer, &dsc, &track);

    // Comes after the track so that the thumb lands on top of it.
    if(!class_draws_thumb(obj, layer, track)) draw_default_thumb(obj, layer, track, scroll_top, scroll_bottom);
}

// LVGL runs base constructors for derived classes too, so subclasses also start with the bar
// disabled. LVGL's own scrollbar is turned off because widget_event paints this one.
void widget_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled = false;
}

void widget_event(const lv_obj_class_t*, lv_event_t* e) {
    auto* obj = lv_event_get_current_target_obj(e);
    const bool enabled = reinterpret_cast<Widget*>(obj)->is_scrollbar_enabled;
    switch(lv_event_get_code(e)) {
    case LV_EVENT_SCROLL_BEGIN:
    case LV_EVENT_SCROLL:
        if(enabled) scrollbar_show(obj);
        break;
    // LVGL sends this after the children are drawn, so the bar appears over the content.
    case LV_EVENT_DRAW_POST:
        if(enabled) scrollbar_draw(obj, lv_event_get_layer(e));
        break;
    default:
        break;
    }
    // Naming this class makes LVGL continue with the handlers above it; starting from the object's
    // own class would find this handler again.
    lv_obj_event_base(&widget_lvgl_class, e);
}

// Returns true when the key was meant for scrolling, even if the content is already at its edge
// and does not move.
bool scroll_by_key(Widget* widget, const InputEvent* event) {
    if(!widget->is_scrollbar_enabled || event->type != InputTypeShort) return false;
    lv_obj_t* obj = &widget->base;
    // An eighth of the display's height, not the widget's: 80 rows give 10 and 16 rows give 2.
    const int32_t step = lv_display_get_vertical_resolution(lv_obj_get_display(obj)) / 8;
    switch(event->key) {
    case InputKeyUp:
        // A negative distance moves the content up and raises scroll_y. Without animation the new
        // position can be read right after the call.
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    case InputKeyDown:
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    default:
        return false;
    }
}

} // namespace

// Null user_data means a plain widget has no callbacks: keys go straight to its children and then
// to scrolling. By default it fills its parent.
extern "C" const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_constructor,
    .destructor_cb = nullptr,
    .event_cb = widget_event,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Accepts derived classes as well and answers false for null, so widget_input can test a child
// before casting it.
bool widget_is_widget(const lv_obj_t* obj) {
    return obj && lv_obj_has_class(obj, &widget_lvgl_class);
}

// The new object belongs to its parent in the LVGL tree. Creation allocates and attaches it; the
// init step then runs the constructors.
Widget* widget_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Widget*>(obj);
}

// Deletes the children too, so pointers to anything in the subtree are invalid afterwards.
void widget_free(Widget* widget) {
    lv_obj_delete(obj_of(widget));
}

void widget_set_visible(Widget* widget, bool visible) {
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN, !visible);
}

// Reports the widget's own flag: a child of a hidden parent still counts as visible here.
bool widget_is_visible(Widget* widget) {
    return !lv_obj_has_flag(obj_of(widget), LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    lv_obj_update_flag(obj_of(widget), LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    lv_obj_set_width(obj_of(widget), width);
}

void widget_set_height(Widget* widget, int32_t height) {
    lv_obj_set_height(obj_of(widget), height);
}

void widget_set_size(Widget* widget, int32_t width, int32_t height) {
    lv_obj_set_size(obj_of(widget), width, height);
}

// Returns the size from the last layout pass, so a width just set shows up only after LVGL has
// updated the layout.
int32_t widget_get_width(Widget* widget) {
    return lv_obj_get_width(obj_of(widget));
}

int32_t widget_get_height(Widget* widget) {
    return lv_obj_get_height(obj_of(widget));
}

// A special LVGL size that keeps following the children, not a one-time measurement.
void widget_set_size_content(Widget* widget) {
    lv_obj_set_size(obj_of(widget), LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    lv_obj_set_width(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    lv_obj_set_height(obj_of(widget), LV_SIZE_CONTENT);
}

void widget_set_max_size(Widget* widget, int32_t max_width, int32_t max_height) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_max_width(obj, max_width, LV_PART_MAIN);
    lv_obj_set_style_max_height(obj, max_height, LV_PART_MAIN);
}

// Reads back the style limit, not the current width.
int32_t widget_get_max_width(Widget* widget) {
    return lv_obj_get_style_max_width(obj_of(widget), LV_PART_MAIN);
}

int32_t widget_get_max_height(Widget* widget) {
    return lv_obj_get_style_max_height(obj_of(widget), LV_PART_MAIN);
}

void widget_set_pos_x(Widget* widget, int32_t x) {
    lv_obj_set_x(obj_of(widget), x);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    lv_obj_set_y(obj_of(widget), y);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    lv_obj_set_pos(obj_of(widget), x, y);
}

// The value is cast straight to LVGL's enum, so Align must use the same numbers as lv_align_t.
void widget_set_align(Widget* widget, Align align) {
    lv_obj_t* obj = obj_of(widget);
    rova_check(align < AlignMax);
    lv_obj_set_align(obj, lv_align_t(align));
}

AlignBitmask widget_align_to_bitmask(Align align) {
    // Guards the table below, whose index operator does no range check.
    rova_check(align < AlignMax);
    return align_bits[align];
}

// Moves the widget to the last child position, which also makes it the last sibling to receive
// keys in widget_input.
void widget_move_to_foreground(Widget* widget) {
    lv_obj_move_foreground(obj_of(widget));
}

void widget_move_to_background(Widget* widget) {
    lv_obj_move_background(obj_of(widget));
}

void widget_set_scrollbar_enabled(Widget* widget, bool enabled) {
    lv_obj_t* obj = obj_of(widget);
    // The fade must go first, or its next step would overwrite the opacity set below. Enabling
    // also leaves the bar hidden until the next scroll.
    lv_anim_delete(obj, scrollbar_set_opa);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, LV_PART_SCROLLBAR);
    widget->is_scrollbar_enabled = enabled;
}

void widget_set_background_color(Widget* widget, Color color) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_bg_color(obj, lv_color_make(color.r, color.g, color.b), LV_PART_MAIN);
    // Alpha becomes the opacity of the background alone; widget_set_opacity affects the whole
    // widget.
    lv_obj_set_style_bg_opa(obj, color.a, LV_PART_MAIN);
}

void widget_set_opacity(Widget* widget, lv_opa_t opacity) {
    lv_obj_set_style_opa(obj_of(widget), opacity, LV_PART_MAIN);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_pad_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_pad_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_pad_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    lv_obj_t* obj = obj_of(widget);
    lv_obj_set_style_margin_left(obj, left, LV_PART_MAIN);
    lv_obj_set_style_margin_right(obj, right, LV_PART_MAIN);
    lv_obj_set_style_margin_top(obj, top, LV_PART_MAIN);
    lv_obj_set_style_margin_bottom(obj, bottom, LV_PART_MAIN);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    lv_obj_t* obj = obj_of(widget);
    rova_check(mode < WidgetBlendModesCount);
    lv_obj_set_style_blend_mode(obj, lv_blend_mode_t(mode), LV_PART_MAIN);
}

// Offers the key to the widget's own callback, then to its children, and last to scrolling. Since
// the children recurse through the same steps, an inner scrollable widget takes the key before an
// outer one.
bool widget_input(Widget* widget, const InputEvent* event) {
    lv_obj_t* obj = obj_of(widget);
    rova_check(event);
    if(lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;

    // Only the object's own class: a subclass that wants its base's keys
    // says so in its own callback.
    const WidgetClassData* data = class_data(obj->class_p);
    if(data && data->input_callback && data->input_callback(widget, event)) return true;

    bool consumed = false;
    const uint32_t count = lv_obj_get_child_count(obj);
    // The count is taken once, so after deletions an index can lie past the end; LVGL then returns
    // null, which widget_is_widget rejects.
    for(uint32_t i = 0; i < count; i++) {
        // A callback may have deleted children meanwhile.
        lv_obj_t* child = lv_obj_get_child(obj, int32_t(i));
        // The compound assignment does not short-circuit, so later siblings still see a key that
        // an earlier one consumed.
        if(widget_is_widget(child)) consumed |= widget_input(reinterpret_cast<Widget*>(child), event);
    }
    if(consumed) return true;
    return scroll_by_key(widget, event);
}

void widget_style(Widget* widget, GuiDisplayId display) {
    lv_obj_t* obj = obj_of(widget);
    rova_check(display < GuiDisplayIdMax);
    const WidgetClassData* data = class_data(obj->class_p);
    // A class may leave a display's slot null, and the widget then keeps its current style.
    if(data && data->style_callbacks[display]) data->style_callbacks[display](widget);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassWidget, &widget_lvgl_class},
};
// Exists for the side effect of its initialiser, which makes the call during static
// initialisation.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
