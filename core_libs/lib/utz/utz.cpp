// Zone lookup by name and the offset in force at a UTC moment.
#include "utz/utz.h"

#include "utz_internal.h"

#include "rova/core/check.h"
#include "datetime/datetime.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// The longest name (16 characters) and its terminator.
constexpr size_t NameCompareLength = 17;
// Entry 0 is the state at the start of the year, entries 1 to 4 the year's
// transitions.
constexpr size_t RuleEntries = 5;

struct RuleCache {
    const uzone_packed_t* last_zone = nullptr;
    int last_year = -1;
    std::array<utz_rule_t, RuleEntries> rules = {};
};

// Shared by every caller; copied in and out in critical sections.
RuleCache rule_cache;

class CriticalSection {
  public:
    CriticalSection() : info(__rova_critical_enter()) {}
    ~CriticalSection() {
        __rova_critical_exit(info);
    }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

  private:
    __RovaCriticalInfo info;
};

bool names_agree(const char* zone_name, const char* query) {
    for(size_t i = 0; i < NameCompareLength; i++) {
        if(zone_name[i] == '\0' || query[i] == '\0') return true;
        if(zone_name[i] != query[i]) return false;
    }
    return true;
}

utz_offset_t standard_offset(int8_t steps) {
    // Truncating division leaves a negative minute part; the offset form
    // keeps minutes non-negative.
    int hours = steps / 4;
    int minutes = (steps % 4) * 15;
    if(minutes < 0) {
        hours -= 1;
        minutes += 60;
    }
    return {static_cast<uint8_t>(minutes), static_cast<int8_t>(hours)};
}

utz_zone_t unpack_zone(const char* name, const uzone_packed_t& definition) {
    utz_zone_t zone = {};
    zone.name = name;
    zone.offset = standard_offset(definition.offset_inc_minutes);
    zone.rules = &utz_data::rule_rows[definition.rules_idx];
    zone.rules_len = definition.rules_len;
    zone.abrev_formatter = utz_zone_abrevs + definition.abrev_formatter;
    zone.src = &definition;
    return zone;
}

uint8_t rule_day(const utz_rule_packed_t& row, uint16_t year) {
    if(row.on_dayofweek == 0) return row.on_dayofmonth;
    if(row.on_dayofmonth != 0) {
        int first = utz_dayofweek(year, row.in_month, row.on_dayofmonth);
        return static_cast<uint8_t>(row.on_dayofmonth + (row.on_dayofweek - first + 7) % 7);
    }
    int first_of_month = utz_dayofweek(year, row.in_month, 1);
    int fourth = 1 + (row.on_dayofweek - first_of_month + 7) % 7 + 21;
    int days = datetime_get_days_per_month(utz_is_leap_year(year), row.in_month);
    return static_cast<uint8_t>(fourth + 7 <= days ? fourth + 7 : fourth);
}

// Hour 24 stays as it is: it compares after every moment of its day and
// before the next day, which is the end of the day the row means.
utz_rule_t unpack_rule(const utz_rule_packed_t& row, uint16_t year) {
    utz_rule_t rule = {};
    uint8_t day = rule_day(row, year);
    rule.datetime.date = {year, row.in_month, day, static_cast<uint8_t>(utz_dayofweek(year, row.in_month, day))};
    rule.datetime.time = {row.at_hours, static_cast<uint8_t>(row.at_inc_minutes * 15), 0};
    rule.is_local_time = row.at_is_local_time;
    rule.letters = utz_data::letters[row.letter];
    rule.offset_hours = row.offset_hours;
    return rule;
}

bool row_applies(const utz_rule_packed_t& row, uint8_t short_year) {
    return row.from_year <= short_year && short_year <= row.to_year;
}

RuleCache unpack_year(const utz_zone_t& zone, uint16_t year) {
    RuleCache cache;
    cache.last_zone = zone.src;
    cache.last_year = year;
    if(zone.rules_len == 0) return cache;
    auto short_year = static_cast<uint8_t>(year - 2000);
    size_t filled = 0;
    const utz_rule_packed_t* start = &zone.rules[0];
    for(size_t i = 0; i < zone.rules_len; i++) {
        const utz_rule_packed_t& row = zone.rules[i];
        if(!row_applies(row, short_year)) continue;
        if(filled < RuleEntries - 1) cache.rules[1 + filled++] = unpack_rule(row, year);
        if(row.in_month > start->in_month) start = &row;
    }
    // The lookup takes the last transition not after the moment, so the
    // year's transitions must be in time order; a zone's rows are not always
    // (an early end of summer time listed after the regular one).
    std::stable_sort(
        cache.rules.begin() + 1, cache.rules.begin() + 1 + filled,
        [](const utz_rule_t& a, const utz_rule_t& b) { return utz_udatetime_cmp(&a.datetime, &b.datetime) < 0; });
    cache.rules[0] = unpack_rule(*start, year);
    cache.rules[0].datetime.date = utz_date_init(year, 1, 1);
    cache.rules[0].datetime.time = {0, 0, 0};
    return cache;
}

const utz_rule_t& active_rule(const RuleCache& cache, const utz_zone_t& zone, const utz_datetime_t& utc) {
    utz_datetime_t local_standard = utz_udatetime_add(&utc, zone.offset);
    for(size_t i = 1; i < RuleEntries; i++) {
        const utz_rule_t& entry = cache.rules[i];
        if(entry.letters == nullptr) return cache.rules[i - 1];
        const utz_datetime_t& moment = entry.is_local_time ? local_standard : utc;
        if(utz_udatetime_cmp(&moment, &entry.datetime) < 0) return cache.rules[i - 1];
    }
    return cache.rules[RuleEntries - 1];
}

RuleCache rules_of_year(const utz_zone_t& zone, uint16_t year) {
    {
        CriticalSection section;
        if(rule_cache.last_zone == zone.src && rule_cache.last_year == year) return rule_cache;
    }
    RuleCache fresh = unpack_year(zone, year);
    CriticalSection section;
    rule_cache = fresh;
    return fresh;
}

} // namespace

bool utz_get_zone_by_name(const char* name, utz_zone_t* zone) {
    rova_check(name);
    rova_check(zone);
    for(const char* entry = utz_zone_names; entry; entry = utz_next_zone_name(entry)) {
        if(!names_agree(entry, name)) continue;
        auto index = static_cast<uint8_t>(entry[strlen(entry) + 1]);
        *zone = unpack_zone(entry, utz_data::zone_definitions[index]);
        return true;
    }
    return false;
}

const char* utz_next_zone_name(const char* prev) {
    const auto& block = utz_data::names_block;
    rova_check(prev >= block.data() && prev < block.data() + block.size() - 1);
    const char* next = prev + strlen(prev) + 2;
    return *next ? next : nullptr;
}

const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* utc, utz_offset_t* offset) {
    rova_check(zone);
    rova_check(utc);
    rova_check(offset);
    *offset = zone->offset;
    if(zone->rules_len == 0) return utz_data::letters[0];
    RuleCache cache = rules_of_year(*zone, utc->year);
    const utz_rule_t& rule = active_rule(cache, *zone, *utc);
    offset->hours = static_cast<int8_t>(offset->hours + rule.offset_hours);
    return rule.letters;
}
