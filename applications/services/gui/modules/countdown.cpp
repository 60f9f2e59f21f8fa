// Countdown: "hh:mm:ss" or "mm:ss" of the difference between the RTC and a
// Unix time, redrawn once per RTC second.
#include "gui_modules/countdown.h"

#include <inttypes.h>
#include <string.h>
#include <iterator>

#include "datetime/datetime.h"
#include "font_registry/font_registry.h"
#include "lvgl_addons/lvgl_addons.h"
#include "module_parts_internal.h"
#include "rova/rova.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"

namespace {

// Shows the time left until, or passed since, a given moment. An LVGL timer polls the RTC every
// 100 ms, and refresh returns early until the second changes, so the text follows the clock
// closely without being laid out ten times a second. countdown_begin stores the target and format
// and resumes the timer, and countdown_stop pauses it. When counting down, reaching zero calls the
// callback from within refresh. The font is borrowed from the font registry, whose record stays
// open for the widget's lifetime.
constexpr uint32_t refresh_period_ms = 100;

} // namespace

struct Countdown {
    Widget base;
    lv_obj_t* label;
    lv_timer_t* timer;
    FontRegistry* font_registry;
    const lv_font_t* loaded_font;
    time_t timestamp;
    DateTime last_update_time;
    CountdownDirection direction;
    CountdownShowHour hours;
    CountdownCallback callback;
    void* context;
};

namespace {

Countdown* check_countdown(Countdown* countdown) {
    rova_check(countdown);
    return countdown;
}

// Leaves out the milliseconds, which would differ on almost every poll and defeat the
// once-a-second check in refresh.
bool same_datetime(const DateTime& a, const DateTime& b) {
    return a.year == b.year && a.month == b.month && a.dayofmonth == b.dayofmonth && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

void refresh(Countdown* countdown) {
    RovaHalRtcDateTime reading;
    rova_hal_rtc_get_datetime(&reading);
    const DateTimeMs now_ms = datetime_from_rtc(&reading);
    if(same_datetime(now_ms.dt, countdown->last_update_time)) return;
    countdown->last_update_time = now_ms.dt;

    const int64_t now = datetime_datetime_to_timestamp(&now_ms.dt);
    // With a target of 1000 and a clock at 940, time left is 60 and shows as "01:00"; the other
    // direction gives -60, which is clamped to 0.
    int64_t t = countdown->direction == CountdownDirectionTimeLeft ? int64_t(countdown->timestamp) - now
                                                                   : now - int64_t(countdown->timestamp);
    // Holds the display at zero once the target is past. It also lets the test for t == 0 below
    // succeed when the clock jumps over the exact second. The casts to unsigned that follow rely
    // on t not being negative.
    if(t < 0) t = 0;

    const unsigned seconds = unsigned(t % 60);
    const unsigned minutes = unsigned((t / 60) % 60);
    // Whole hours, however many: 256 hours and more print in full.
    const int64_t hours = t / 3600;
    // 125 seconds print as "02:05" with CountdownShowHourWhenNonZero and as "00:02:05" otherwise;
    // 3725 seconds print as "01:02:05" in both cases.
    if(hours == 0 && countdown->hours == CountdownShowHourWhenNonZero) {
        lv_label_set_text_fmt(countdown->label, "%02u:%02u", minutes, seconds);
    } else {
        lv_label_set_text_fmt(countdown->label, "%02" PRId64 ":%02u:%02u", hours, minutes, seconds);
    }

    // t stays 0 after the deadline, so the callback comes again with each new second until
    // countdown_stop. It may run inside countdown_begin, which still uses the countdown
    // afterwards, so it must not free it.
    if(countdown->direction == CountdownDirectionTimeLeft && t == 0 && countdown->callback) {
        countdown->callback(countdown->context);
    }
}

void refresh_timer(lv_timer_t* timer) {
    refresh(static_cast<Countdown*>(lv_timer_get_user_data(timer)));
}

// The timer is created paused because there is no target time before countdown_begin. The repeat
// count of -1 keeps it running without end once resumed.
void countdown_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* countdown = reinterpret_cast<Countdown*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    countdown->font_registry = static_cast<FontRegistry*>(rova_record_open(RECORD_FONT_REGISTRY));
    countdown->label = lv_label_create(obj);
    countdown->timer = lv_timer_create(refresh_timer, refresh_period_ms, countdown);
    lv_timer_set_repeat_count(countdown->timer, -1);
    lv_timer_pause(countdown->timer);
}

// The timer holds a pointer to this countdown, so it has to go with it. LVGL has deleted the label
// by now, so nothing here still draws with the font, and the font is returned before the
// registry's record is closed.
void countdown_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* countdown = reinterpret_cast<Countdown*>(obj);
    lv_timer_delete(countdown->timer);
    if(countdown->loaded_font) font_registry_unload_font(countdown->font_registry, countdown->loaded_font);
    rova_record_close(RECORD_FONT_REGISTRY);
}

} // namespace

extern "C" const lv_obj_class_t countdown_lvgl_class = {
    .base_class = &widget_lvgl_class,
    .constructor_cb = countdown_constructor,
    .destructor_cb = countdown_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget-countdown",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(Countdown),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_TRUE,
};

Countdown* countdown_alloc(Widget* parent) {
    rova_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&countdown_lvgl_class, &parent->base);
    lv_obj_class_init_obj(obj);
    return reinterpret_cast<Countdown*>(obj);
}

void countdown_free(Countdown* countdown) {
    lv_obj_delete(&check_countdown(countdown)->base.base);
}

Widget* countdown_get_base(Countdown* countdown) {
    return &check_countdown(countdown)->base;
}

// Can be called again to change the target without a stop in between. The fields are set before
// refresh, which reads them.
void countdown_begin(Countdown* countdown, time_t time, CountdownDirection direction, CountdownShowHour hours) {
    check_countdown(countdown);
    rova_check(direction < CountdownDirectionMAX);
    rova_check(hours < CountdownShowHourMAX);
    countdown->timestamp = time;
    countdown->direction = direction;
    countdown->hours = hours;
    refresh(countdown);
    lv_timer_resume(countdown->timer);
}

// Leaves the last text on the label; countdown_begin starts the updates again.
void countdown_stop(Countdown* countdown) {
    lv_timer_pause(check_countdown(countdown)->timer);
}

// A null callback turns the notification off. Set it before countdown_begin if the target may
// already be past, as the refresh in there can report zero.
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context) {
    check_countdown(countdown);
    countdown->callback = callback;
    countdown->context = context;
}

void countdown_set_text_color(Countdown* countdown, Color color) {
    check_countdown(countdown);
    lv_obj_set_style_text_color(countdown->label, gui_modules::lv_color_of(color), LV_PART_MAIN);
    // lv_color_t carries no alpha, so the colour's alpha is applied as the text opacity.
    lv_obj_set_style_text_opa(countdown->label, color.a, LV_PART_MAIN);
}

void countdown_set_text_font(Countdown* countdown, const char* font_path) {
    check_countdown(countdown);
    rova_check(font_path);
    // loaded_font is null until the first call and then names the one font held, so each load is
    // paired with one unload, here or in the destructor.
    if(countdown->loaded_font) font_registry_unload_font(countdown->font_registry, countdown->loaded_font);
    countdown->loaded_font = font_registry_load_font(countdown->font_registry, font_path);
    lv_obj_set_style_text_font(countdown->label, countdown->loaded_font, LV_PART_MAIN);
}

namespace {

// The themes style objects of these classes; registered before main, as
// soon as this file is linked, so none is ever made unstyled.
constexpr LvThemeClassRow theme_classes[] = {
    {LvThemeClassCountdown, &countdown_lvgl_class},
};
// The flag is there for its initialiser, which makes the registration call.
[[maybe_unused]] const bool theme_classes_registered =
    lv_theme_register_classes(theme_classes, std::size(theme_classes));

} // namespace
