/*
 * The calendar RTC in the battery-backed domain. A backup domain that lost
 * power starts at 2026-01-01 00:00:00; network time sets it later.
 */
#pragma once

#include <stdint.h>

#include "datetime/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Before the scheduler: selects the crystal as the RTC's clock (resetting the
 * backup domain when it was not selected) and enables the RTC's clocks. */
void rova_hal_rtc_init_early(void);
void rova_hal_rtc_clock_enable(void);
/* On the "Init" thread: sets the calendar to its default on the first boot
 * after a backup-domain loss, then logs "Init OK". */
void rova_hal_rtc_init(void);

/* Any thread, not from an interrupt (crash); does not wait on the host. */
void rova_hal_rtc_get_datetime(DateTimeMs* out);
void rova_hal_rtc_set_datetime(const DateTime* dt);
/* Unix seconds and milliseconds. */
uint32_t rova_hal_rtc_get_timestamp(void);
uint64_t rova_hal_rtc_get_timestamp_ms(void);

#ifdef __cplusplus
}
#endif
