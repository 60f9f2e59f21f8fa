/*
 * Calendar records shared by the date-time conversions and the time-zone
 * rules: broken-down dates, times and UTC offsets, with their checked
 * construction and the few sums the zones need.
 *
 * Dates follow the Gregorian calendar. The checked constructors accept the
 * years 2000 to 2255; the unchecked calls take any year and give meaningless
 * results for nonsense fields (month 0, day 40).
 *
 * Pure functions on values: any thread, interrupts included; nothing waits.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UTZ_MONDAY = 1,
    UTZ_TUESDAY = 2,
    UTZ_WEDNESDAY = 3,
    UTZ_THURSDAY = 4,
    UTZ_FRIDAY = 5,
    UTZ_SATURDAY = 6,
    UTZ_SUNDAY = 7,
} utz_dayofweek_t;

typedef struct {
    uint16_t year;
    uint8_t month;      /* 1 to 12 */
    uint8_t dayofmonth; /* 1 to 31 */
    uint8_t dayofweek;  /* utz_dayofweek_t */
} utz_date_t;

typedef struct {
    uint8_t hour; /* 0 to 23 */
    uint8_t minute;
    uint8_t second;
} utz_time_t;

/* The fields are reachable directly (dt.year, dt.hour) and as the two
 * records `date` and `time`. */
typedef struct {
    union {
        utz_date_t date;
        struct {
            uint16_t year;
            uint8_t month;
            uint8_t dayofmonth;
            uint8_t dayofweek;
        };
    };
    union {
        utz_time_t time;
        struct {
            uint8_t hour;
            uint8_t minute;
            uint8_t second;
        };
    };
} utz_datetime_t;

/* hours * 60 + minutes is the offset in minutes; minutes never go negative,
 * so UTC-03:30 is hours -4, minutes 30. */
typedef struct {
    uint8_t minutes; /* 0 to 59 */
    int8_t hours;
} utz_offset_t;

bool utz_is_leap_year(uint16_t year);

/* Monday 1 ... Sunday 7 of any Gregorian date. */
utz_dayofweek_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day);
/* False for a date outside 2000-01-01 ... 2255-12-31 or one that does not
 * exist; `dayofweek` is written only on success. */
bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, utz_dayofweek_t* dayofweek);

/* The date with its weekday, unchecked. */
utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day);
/* As utz_dayofweek_checked; `date` is written only on success. */
bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date);
/* hour <= 23, minute <= 59, second <= 59; `time` is written only on success. */
bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time);

/* The offset [-]hours:minutes; minutes of 60 or more carry into the hours. */
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes);
utz_offset_t utz_offset_neg(utz_offset_t offset);
/* Difference of the hours, or of the minutes when the hours are equal. */
int utz_offset_cmp(utz_offset_t a, utz_offset_t b);

/* dt moved by the offset; the date (weekday included) follows across one
 * day, which is all an offset within +-23:59 can need. Seconds stay. */
utz_datetime_t utz_udatetime_add(const utz_datetime_t* dt, utz_offset_t offset);
utz_datetime_t utz_udatetime_sub(const utz_datetime_t* dt, utz_offset_t offset);
/* Compares year, month, day, hour, minute and second (not the weekday):
 * the difference of the first field that differs, 0 when all are equal. */
int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b);

#ifdef __cplusplus
}
#endif
