/*
 * Looks zones up in the utz library and fills records with the offset in force at a given moment.
 * The list builder walks the library's names, runs the same lookup for each and sorts the result,
 * so an entry agrees with a single lookup at that moment. Abbreviations are formatted on request
 * from the two texts a record points to. The array of a list is the only heap memory here.
 */
#include "time_zone/tzutil.h"

#include "rova/rova.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TAG "tzutil"

bool tzutil_get_info_by_name(const char* name, const DateTime* datetime, TzutilTzInfo* out) {
    rova_check(name);
    rova_check(datetime);
    rova_check(out);
    utz_zone_t zone;
    // The library matches on a common prefix ("Berl" finds Berlin, "" the
    // first zone); a stored or requested zone must be a real one.
    if(!utz_get_zone_by_name(name, &zone) || strcmp(zone.name, name) != 0) return false;
    utz_offset_t offset;
    const char* letters = utz_get_current_offset(&zone, datetime, &offset);
    *out = TzutilTzInfo{
        .name = zone.name,
        .abbr_formatter = zone.abrev_formatter,
        .abbr_param = letters,
        .offset = offset,
    };
    return true;
}

void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t size) {
    rova_check(info);
    rova_check(buf);
    rova_check(info->abbr_formatter);
    // The formats are the library's constant table, each with one "%s".
    snprintf(buf, size, info->abbr_formatter, info->abbr_param ? info->abbr_param : "");
}

TzutilTzInfoList tzutil_compile_zone_list(const DateTime* datetime) {
    rova_check(datetime);
    auto* entries = static_cast<TzutilTzInfo*>(malloc(sizeof(TzutilTzInfo) * utz_num_zone_names));
    rova_check(entries);
    size_t count = 0;
    for(const char* name = utz_zone_names; name; name = utz_next_zone_name(name)) {
        // The array has room for utz_num_zone_names records, so a longer walk must stop before it
        // writes past the end.
        rova_check(count < utz_num_zone_names);
        if(!tzutil_get_info_by_name(name, datetime, &entries[count])) {
            ROVA_LOG_E(TAG, "Cannot get zone %s", name);
            rova_crash("Cannot get zone");
        }
        count++;
    }
    // std::sort does not keep the order of equal elements, so the name decides between zones with
    // the same offset.
    std::sort(entries, entries + count, [](const TzutilTzInfo& a, const TzutilTzInfo& b) {
        const int by_offset = utz_offset_cmp(a.offset, b.offset);
        if(by_offset != 0) return by_offset < 0;
        return strcmp(a.name, b.name) < 0;
    });
    return TzutilTzInfoList{.entries = entries, .count = count};
}

void tzutil_info_list_free(TzutilTzInfoList* list) {
    rova_check(list);
    free(list->entries);
    // With the pointer cleared, a second call passes null to free, which does nothing.
    list->entries = nullptr;
    list->count = 0;
}
