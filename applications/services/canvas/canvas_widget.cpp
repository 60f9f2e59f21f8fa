// The canvas element renderer: one {update, delete} row per element kind.
#include "canvas_widget.h"

#include <algorithm>
#include <array>

namespace {

// Element sizes come from outside callers; LVGL coordinates are 32-bit.
int32_t coordinate(size_t value) {
    // The clamp runs while the value is still a size_t. Cast first, 4294967295 would become -1;
    // here it becomes LV_COORD_MAX.
    return int32_t(std::min(value, size_t(LV_COORD_MAX)));
}

// Saturates instead of wrapping: where size_t is 64 bits, 4294967297 gives 4294967295, not 1.
uint32_t milliseconds(size_t value) {
    return uint32_t(std::min(value, size_t(UINT32_MAX)));
}

using CanvasWidgetUpdate = Widget* (*)(CanvasWidget* widget, Widget* root, const CanvasElement* element);
using CanvasWidgetDelete = void (*)(CanvasWidget* widget);

// Like every update row, it has two uses. With an element it creates the object if needed and
// applies the fields; with a null element it changes nothing, ignores root and just returns the
// base widget, which is what canvas_widget_to_front relies on.
Widget* canvas_image_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        if(!widget->image) widget->image = image_alloc(root);
        // Dropping the cached decode first: a file uploaded again under the
        // same path is read anew.
        image_set_source_no_cache(widget->image, element->image.file_path.c_str());
        image_set_opacity(widget->image, element->image.opacity);
    }
    return image_get_base(widget->image);
}

void canvas_image_delete(CanvasWidget* widget) {
    image_free(widget->image);
}

Widget* canvas_anim_player_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        // A null pointer means that nothing has been created yet. Later updates reuse the object,
        // so root matters only on the first one.
        if(!widget->anim_player) widget->anim_player = anim_player_alloc(root);
        // The same path keeps the open file; only the section changes.
        if(anim_player_set_source(widget->anim_player, element->anim_player.file_path.c_str()))
            anim_player_set_section(widget->anim_player, element->anim_player.flags,
                                    element->anim_player.section.c_str());
        // Applied even when the source could not be set; only the section depends on that result.
        widget_set_opacity(anim_player_get_base(widget->anim_player), element->anim_player.opacity);
    }
    return anim_player_get_base(widget->anim_player);
}

void canvas_anim_player_delete(CanvasWidget* widget) {
    anim_player_free(widget->anim_player);
}

Widget* canvas_text_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        if(!widget->text) widget->text = label_alloc(root);
        Label* label = widget->text;
        Widget* base = label_get_base(label);
        label_set_text(label, element->text.text_str.c_str());
        label_set_font(label, element->text.font_path.c_str());
        label_set_text_color(label, element->text.color);
        // Both branches set the width, because the label is reused: an element updated from width
        // 50 to 0 has to go back to fitting its text.
        if(element->text.width)
            widget_set_width(base, coordinate(element->text.width));
        else
            widget_set_width_content(base);
        // The speed and both delays are set before the scrolling mode is turned on. A rate of 0
        // ignores the delays, and the explicit clip mode stops a label that an earlier update left
        // scrolling.
        if(element->text.scroll_rate_cpm) {
            // The helper only limits the range here; the rate stays in its own unit and is not
            // converted to a time.
            label_set_long_content_anim_speed(label, milliseconds(element->text.scroll_rate_cpm));
            label_set_long_content_anim_start_delay(label, milliseconds(element->text.scroll_start_delay));
            label_set_long_content_anim_repeat_delay(label, milliseconds(element->text.scroll_repeat_delay));
            label_set_long_content_mode(label, LabelLongContentModeScrollCircular);
        } else {
            label_set_long_content_mode(label, LabelLongContentModeClip);
        }
    }
    return label_get_base(widget->text);
}

void canvas_text_delete(CanvasWidget* widget) {
    label_free(widget->text);
}

Widget* canvas_countdown_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        if(!widget->countdown) widget->countdown = countdown_alloc(root);
        countdown_set_text_color(widget->countdown, element->countdown.color);
        countdown_set_text_font(widget->countdown, CANVAS_COUNTDOWN_FONT_PATH);
        // Runs on every update, even when the timestamp is unchanged, and comes after the colour
        // and font are set.
        countdown_begin(widget->countdown, element->countdown.timestamp, element->countdown.direction,
                        element->countdown.hours);
    }
    return countdown_get_base(widget->countdown);
}

void canvas_countdown_delete(CanvasWidget* widget) {
    countdown_free(widget->countdown);
}

// Indexed by the RectangleFill value, so the rows must stay in the order of that enum.
constexpr std::array<RectangleWidgetBackgroundType, 4> rectangle_fill_types = {
    RectangleWidgetBackgroundNone,      // RectangleFillNone
    RectangleWidgetBackgroundSolid,     // RectangleFillSolid
    RectangleWidgetBackgroundGradientH, // RectangleFillGradientH
    RectangleWidgetBackgroundGradientV, // RectangleFillGradientV
};

// Radius and border width keep their whole value: narrowed to a byte, a
// radius of 300 would come out as 44.
Widget* canvas_rectangle_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        if(!widget->rectangle) widget->rectangle = rectangle_widget_alloc(root);
        const auto& rectangle = element->rectangle;
        rectangle_widget_set_size(widget->rectangle, rectangle.width, rectangle.height, coordinate(rectangle.radius));
        // RectangleFill is a plain byte and can hold values outside its enum. A fill of 4 stops
        // here instead of reading past the four-row table.
        rova_check(rectangle.fill < rectangle_fill_types.size());
        rectangle_widget_set_background(widget->rectangle, rectangle_fill_types[rectangle.fill],
                                        rectangle.fill_color[0], rectangle.fill_color[1]);
        rectangle_widget_set_border(widget->rectangle, coordinate(rectangle.border_width), rectangle.border_color);
    }
    return rectangle_widget_get_base(widget->rectangle);
}

void canvas_rectangle_delete(CanvasWidget* widget) {
    rectangle_widget_free(widget->rectangle);
}

Widget* canvas_raw_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    if(element) {
        if(!widget->image) widget->image = image_alloc(root);
        const auto& raw = element->raw_image;
        // data_size may be less than the buffer's length but never more, or the image would be
        // given a size reaching past the vector's end.
        rova_check(raw.data_size <= raw.data.size());
        image_set_source_raw(widget->image, raw.data.data(), raw.data_size, raw.width, raw.height, raw.format);
        image_set_opacity(widget->image, raw.opacity);
    }
    return image_get_base(widget->image);
}

void canvas_raw_delete(CanvasWidget* widget) {
    image_free(widget->image);
}

struct CanvasWidgetKind {
    CanvasWidgetUpdate update;
    CanvasWidgetDelete remove;
};

// Indexed by CanvasElementType, so row order matters. The array takes its length from
// CanvasElementTypeMax: a new type without a row still compiles, but leaves null function pointers
// that the range check in kind_of lets through.
constexpr std::array<CanvasWidgetKind, CanvasElementTypeMax> canvas_widgets = {{
    {canvas_image_update, canvas_image_delete},             // CanvasElementTypeImage
    {canvas_anim_player_update, canvas_anim_player_delete}, // CanvasElementTypeAnimPlayer
    {canvas_text_update, canvas_text_delete},               // CanvasElementTypeText
    {canvas_countdown_update, canvas_countdown_delete},     // CanvasElementTypeCountdown
    {canvas_rectangle_update, canvas_rectangle_delete},     // CanvasElementTypeRectangle
    {canvas_raw_update, canvas_raw_delete},                 // CanvasElementTypeRawImage
}};

// Selects the row by the type stored in the widget, not the element's. The caller must set that
// type before the first update and keep it while the object exists, since it also decides which
// union member is read and which free function runs.
const CanvasWidgetKind& kind_of(const CanvasWidget* widget) {
    rova_check(widget);
    rova_check(widget->type < canvas_widgets.size());
    return canvas_widgets[widget->type];
}

} // namespace

// Uses the size of root, not of the element. With a width of 160, x = 150 becomes -10 for a right
// anchor and 70 for a centred one. Left and top anchors match no branch and keep their coordinate,
// as their offsets already count from zero.
void canvas_widget_reanchor(Widget* root, Align align, int32_t* x, int32_t* y) {
    rova_check(root && x && y);
    const int32_t w = widget_get_max_width(root);
    const int32_t h = widget_get_max_height(root);
    rova_check(w >= 1 && h >= 1);
    const uint32_t bits = widget_align_to_bitmask(align);
    if(bits & AlignBitmaskRight)
        *x -= w;
    else if(bits & AlignBitmaskHorCenter)
        *x -= w / 2;
    if(bits & AlignBitmaskBottom)
        *y -= h;
    else if(bits & AlignBitmaskVerCenter)
        *y -= h / 2;
}

void canvas_widget_update(CanvasWidget* widget, Widget* root, const CanvasElement* element) {
    // A null element is refused here because the rows would take it as a query and apply nothing.
    rova_check(root && element);
    Widget* base = kind_of(widget).update(widget, root, element);
    // Widened from 16 bits, so subtracting the root's size cannot wrap and the results fit the
    // int32_t pointers below.
    int32_t x = element->x;
    int32_t y = element->y;
    canvas_widget_reanchor(root, element->align, &x, &y);
    // Alignment is set again on each update because the offsets just computed hold only for this
    // anchor.
    widget_set_align(base, element->align);
    widget_set_pos(base, x, y);
}

void canvas_widget_delete(CanvasWidget* widget) {
    const CanvasWidgetKind& kind = kind_of(widget);
    // object shares its storage with the typed pointers of the union, so this one test covers
    // every kind.
    rova_check(widget->object);
    kind.remove(widget);
    // The rows free the object but leave the pointer. Clearing it makes a second delete stop at
    // the check above instead of freeing twice, and lets a later update allocate afresh.
    widget->object = nullptr;
}

// Needs an object already made by canvas_widget_update, since the null element passed here creates
// none.
void canvas_widget_to_front(CanvasWidget* widget) {
    widget_move_to_foreground(kind_of(widget).update(widget, nullptr, nullptr));
}
