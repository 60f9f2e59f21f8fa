// Scroll speed of labels: LVGL's label takes the time of one scroll cycle
// from its animation-duration style, so a speed becomes that time.

#include "lvgl_addons/lvgl_addons.h"
#include "rova/rova.h"

// LVGL's circular scroll puts this many spaces between the end of the text
// and its repeated start.
static constexpr int32_t CircularGapSpaces = 3;

extern "C" void lv_label_ext_set_anim_speed(lv_obj_t* label, uint32_t speed) {
    rova_check(label);
    rova_check(speed > 0);
    lv_obj_update_layout(label);

    const lv_font_t* font = lv_obj_get_style_text_font(label, LV_PART_MAIN);
    const int32_t letter_space = lv_obj_get_style_text_letter_space(label, LV_PART_MAIN);
    const int32_t line_space = lv_obj_get_style_text_line_space(label, LV_PART_MAIN);
    const lv_text_flag_t flag = lv_label_get_recolor(label) ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;

    lv_point_t size{};
    lv_text_get_size(&size, lv_label_get_text(label), font, letter_space, line_space, LV_COORD_MAX, flag);
    const int64_t width = int64_t(size.x) + CircularGapSpaces * int64_t(lv_font_get_glyph_width(font, ' ', 0));
    const uint64_t duration = 60000ULL * uint64_t(width > 0 ? width : 0) / speed;
    lv_obj_set_style_anim_duration(label, uint32_t(duration), LV_PART_MAIN);
}
