/*
 * The calendar record to and from the RTC's reading (rova_hal_rtc.h), for
 * the callers of rova_hal_rtc_get_datetime and rova_hal_rtc_set_datetime.
 * Field for field; any thread, nothing waits.
 */
#pragma once

#include "datetime/datetime.h"
#include "rova_hal/rova_hal_rtc.h"

#ifdef __cplusplus
extern "C" {
#endif

static inline DateTimeMs datetime_from_rtc(const RovaHalRtcDateTime* rtc) {
    DateTimeMs result;
    result.dt.year = rtc->year;
    result.dt.month = rtc->month;
    result.dt.dayofmonth = rtc->day;
    result.dt.dayofweek = rtc->weekday;
    result.dt.hour = rtc->hour;
    result.dt.minute = rtc->minute;
    result.dt.second = rtc->second;
    result.millis = rtc->millis;
    return result;
}

static inline RovaHalRtcDateTime datetime_to_rtc(const DateTime* datetime) {
    RovaHalRtcDateTime result;
    result.year = datetime->year;
    result.month = datetime->month;
    result.day = datetime->dayofmonth;
    result.weekday = datetime->dayofweek;
    result.hour = datetime->hour;
    result.minute = datetime->minute;
    result.second = datetime->second;
    result.millis = 0;
    return result;
}

#ifdef __cplusplus
}
#endif
