/*
 * Time-zone rules of the 115 zones the device can show: each zone's
 * standard offset, its daylight-saving rules for the years 2000 to 2255 and
 * the format of its abbreviation, kept packed in constant tables.
 *
 * Every call may be made from any thread or interrupt; nothing waits. The
 * rules of the latest zone and year asked for are kept unpacked in one
 * shared cache, read and replaced whole inside short critical sections (a
 * copy of five entries), so that concurrent lookups never see each other's
 * half-filled cache.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "datetime/utz_calendar.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A zone definition as stored; several names share one. */
typedef struct {
    int8_t offset_inc_minutes; /* standard offset in steps of 15 minutes */
    uint8_t rules_idx;         /* first rule row */
    uint8_t rules_len;         /* 0: no daylight saving */
    uint8_t padding;
    uint16_t abrev_formatter; /* byte offset in utz_zone_abrevs */
} uzone_packed_t;

/* A rule row as stored, 6 bytes; the bit fields fill each byte from bit 0. */
typedef struct {
    uint8_t from_year; /* years - 2000, inclusive range */
    uint8_t to_year;
    uint8_t on_dayofweek : 3;  /* 1 Monday ... 7 Sunday, 0 a fixed day */
    uint8_t on_dayofmonth : 5; /* first weekday on or after it; 0 the last */
    uint8_t at_is_local_time : 1;
    uint8_t at_hours : 5; /* 24 is the end of the day */
    uint8_t at_inc_minutes : 2;
    uint8_t letter : 3; /* index into the letters */
    uint8_t in_month : 4;
    uint8_t : 1;
    uint8_t offset_hours : 2; /* saved hours while the rule holds */
    uint8_t : 6;
} utz_rule_packed_t;

typedef struct {
    const char* name; /* in utz_zone_names */
    utz_offset_t offset;
    const utz_rule_packed_t* rules;
    uint8_t rules_len;
    const char* abrev_formatter; /* "CE%sT": the letters go in place of %s */
    const uzone_packed_t* src;
} utz_zone_t;

/* A rule unpacked for one year. */
typedef struct {
    utz_datetime_t datetime; /* the transition; the weekday is not looked at */
    bool is_local_time;      /* in the zone's standard time, else UTC */
    const char* letters;     /* NULL: no entry */
    uint8_t offset_hours;
} utz_rule_t;

enum { utz_num_zone_names = 115 };

/* Each zone's name, a zero byte and its definition's index, in ascending
 * byte order; an empty name ends the block. */
extern const char* const utz_zone_names;
/* Zero-terminated abbreviation formats. */
extern const char* const utz_zone_abrevs;

/* The first zone in list order whose name agrees with `name` up to the end
 * of the shorter of the two (at most 17 characters): "Berl" and "Berlin
 * Mitte" find Berlin, an empty text the first zone. Case matters. `zone` is
 * written only on success. */
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone);

/* The name after `prev` (a name of utz_zone_names), NULL after the last. */
const char* utz_next_zone_name(const char* prev);

/* The offset in force in `zone` at the UTC moment `utc`; returns the letters
 * that complete the zone's abbreviation (the empty text without rules). */
const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* utc, utz_offset_t* offset);

#ifdef __cplusplus
}
#endif
