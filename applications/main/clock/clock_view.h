/* ClockView: a calendar icon with the day of month, the time (hours,
 * blinking colons, minutes, optional seconds and AM/PM) and a date line, on
 * the front display.
 * Every operation is called with the GUI lock held. A NULL view stops the
 * system. */
#pragma once

#include "time/time_srv.h"
#include "gui/widget.h"

#include "datetime/datetime.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ClockView ClockView;

/* A NULL parent stops the system. Starts in the 12-hour format with the
 * date, the seconds and blinking colons on. */
ClockView* clock_view_alloc(Widget* parent);
void clock_view_free(ClockView* view);
Widget* clock_view_get_base(ClockView* view);

/* 24h or 12h; any other value stops the system. */
void clock_view_set_time_format(ClockView* view, TimeSettingTimeFormat format);
void clock_view_set_show_date(ClockView* view, bool show);
void clock_view_set_show_seconds(ClockView* view, bool show);
void clock_view_set_blink_colons(ClockView* view, bool blink);
/* Shows the time; a month outside 1..12 or a weekday outside 1..7 stops the
 * system. */
void clock_view_set_date_time(ClockView* view, const DateTime* date_time);

#ifdef __cplusplus
}
#endif
