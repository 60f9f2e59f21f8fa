/*
 * The time zones of the time-zone rules as the settings show them: a
 * zone's abbreviation and UTC offset at a moment, and the list of all zones
 * sorted west to east.
 *
 * Any thread; no wait. The list allocates from the heap, the rest does not.
 * A NULL argument stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "datetime/datetime.h"
#include "utz/utz.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* name;           /* the zone's own name, a constant text */
    const char* abbr_formatter; /* printf format of the abbreviation */
    const char* abbr_param;     /* its argument (summer/winter letters) */
    utz_offset_t offset;        /* in force at the moment asked for */
} TzutilTzInfo;

typedef struct {
    TzutilTzInfo* entries;
    size_t count;
} TzutilTzInfoList;

/* False when no zone has exactly this name; `out` is written only on
 * success. `datetime` is a UTC moment. */
bool tzutil_get_info_by_name(const char* name, const DateTime* datetime, TzutilTzInfo* out);

/* The abbreviation ("CEST") into `buf` of `size` bytes, cut to fit. */
void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t size);

/* Every zone, by UTC offset at `datetime` (west first), then by name. Free
 * with tzutil_info_list_free. */
TzutilTzInfoList tzutil_compile_zone_list(const DateTime* datetime);
void tzutil_info_list_free(TzutilTzInfoList* list);

#ifdef __cplusplus
}
#endif
