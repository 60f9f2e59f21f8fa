/*
 * Calendar time: broken-down records (the real-time clock's form), Unix time
 * in seconds and milliseconds, and ISO-8601 text.
 *
 * The Unix-time conversions follow the proleptic Gregorian calendar for any
 * year a record can hold, before 1970 (negative times) included. The text
 * forms cover the years 2000 to 2255 that the checked dates accept.
 *
 * Pure functions: any thread, interrupts included; nothing waits. A NULL
 * record or buffer stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "datetime/utz_calendar.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef utz_datetime_t DateTime;

typedef struct {
    DateTime dt;
    uint16_t millis; /* 0 to 999 */
} DateTimeMs;

typedef struct {
    DateTime dt;         /* local wall time */
    utz_offset_t offset; /* the UTC offset in force */
} LocalTime;

/* Room for datetime_format_offset's "+hh:mm" and for
 * datetime_format_timestamp's "yyyy-mm-ddThh:mm:ss+hh:mm", terminator
 * included. */
#define DATETIME_OFFSET_TEXT_SIZE 8
#define DATETIME_TIMESTAMP_TEXT_SIZE 27

/* Indexed by leap (0 or 1); months by month - 1. */
extern const uint16_t datetime_days_per_year[2];
extern const uint8_t datetime_days_per_month[2][12];

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
/* month 1 to 12; the caller guarantees the range. */
uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month);

/* Seconds since 1970-01-01T00:00:00 UTC; the weekday is ignored. */
time_t datetime_datetime_to_timestamp(const DateTime* datetime);
time_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime);
DateTime datetime_timestamp_to_datetime(time_t timestamp);
DateTimeMs datetime_timestamp_ms_to_datetime(time_t timestamp_ms);

/* "+hh:mm" or "-hh:mm" of the offset's absolute value into
 * DATETIME_OFFSET_TEXT_SIZE bytes: UTC-03:30 is "-03:30", UTC "+00:00". */
void datetime_format_offset(const utz_offset_t* offset, char* buf);
/* "yyyy-mm-ddThh:mm:ss+hh:mm" of the local time into
 * DATETIME_TIMESTAMP_TEXT_SIZE bytes. */
void datetime_format_timestamp(const LocalTime* local_time, char* buf);

/* Reads an ISO-8601 local time with its required offset ("Z", "+hh:mm",
 * "-hhmm", ...), extended or basic form, and stores the UTC time it stands
 * for. False for any malformed text, a date outside 2000 to 2255 or a field
 * out of range; `result` is written only on success. */
bool datetime_parse_timestamp(const char* str, DateTime* result);

#ifdef __cplusplus
}
#endif
