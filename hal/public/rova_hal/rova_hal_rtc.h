/*
 * The calendar RTC in the battery-backed domain. A backup domain that lost
 * power starts at 2026-01-01 00:00:00; network time sets it later.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A reading of the calendar, in UTC, as the RTC's registers hold it. The
 * core's calendar record converts to and from it (datetime/datetime_rtc.h). */
typedef struct {
    uint16_t year;   /* 2000 to 2099 */
    uint8_t month;   /* 1 to 12 */
    uint8_t day;     /* 1 to 31 */
    uint8_t weekday; /* 1 Monday to 7 Sunday, as set */
    uint8_t hour;    /* 0 to 23 */
    uint8_t minute;
    uint8_t second;
    uint16_t millis; /* 0 to 999; ignored when set */
} RovaHalRtcDateTime;

/* Before the scheduler: selects the crystal as the RTC's clock (resetting the
 * backup domain when it was not selected) and enables the RTC's clocks. */
void rova_hal_rtc_init_early(void);
void rova_hal_rtc_clock_enable(void);
/* On the "Init" thread: sets the calendar to its default on the first boot
 * after a backup-domain loss, then logs "Init OK". */
void rova_hal_rtc_init(void);

/* Any thread, not from an interrupt (crash); does not wait on the host. */
void rova_hal_rtc_get_datetime(RovaHalRtcDateTime* out);
void rova_hal_rtc_set_datetime(const RovaHalRtcDateTime* dt);
/* Unix seconds and milliseconds. */
uint32_t rova_hal_rtc_get_timestamp(void);
uint64_t rova_hal_rtc_get_timestamp_ms(void);

#ifdef __cplusplus
}
#endif
