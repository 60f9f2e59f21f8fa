/* Countdown: a live clock of the time left to, or since, a Unix time. It
 * polls the RTC every 100 ms and redraws when the RTC second changes.
 *
 * Called with the GUI lock held; the callback runs on the "Gui" thread with
 * the lock held. A NULL instance or font path stops the system. */
#pragma once

#include <time.h>

#include "gui/widget.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Countdown Countdown;

typedef enum : uint8_t {
    CountdownDirectionTimeLeft = 0,
    CountdownDirectionTimeSince = 1,
    CountdownDirectionMAX = 2,
} CountdownDirection;

typedef enum : uint8_t {
    CountdownShowHourAlways = 0,
    CountdownShowHourWhenNonZero = 1,
    CountdownShowHourMAX = 2,
} CountdownShowHour;

/* Counting down: called on every refresh while no time is left. */
typedef void (*CountdownCallback)(void* context);

extern const lv_obj_class_t countdown_lvgl_class;

Countdown* countdown_alloc(Widget* parent);
void countdown_free(Countdown* countdown);
Widget* countdown_get_base(Countdown* countdown);

/* Refreshes at once (unless the RTC second is the one last shown) and runs. */
void countdown_begin(Countdown* countdown, time_t time, CountdownDirection direction, CountdownShowHour hours);
/* Stops refreshing; the text stays. */
void countdown_stop(Countdown* countdown);
void countdown_set_callback(Countdown* countdown, CountdownCallback callback, void* context);
void countdown_set_text_color(Countdown* countdown, Color color);
void countdown_set_text_font(Countdown* countdown, const char* font_path);

#ifdef __cplusplus
}
#endif
