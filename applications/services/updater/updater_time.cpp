// The local time of day for the automatic-update window.
#include "updater_i.h"

#include "rova_hal_rtc.h"

void updater_get_local_time_of_day(int* hour, int* minute) {
    // The RTC keeps UTC; until the time service offers the configured zone,
    // the window is read in UTC.
    DateTimeMs now{};
    rova_hal_rtc_get_datetime(&now);
    *hour = now.dt.hour;
    *minute = now.dt.minute;
}
