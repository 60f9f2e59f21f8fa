// The "date" and "timezone" commands.
#include "time_srv_internal.h"

#include "rova/core/lock.h"
#include "rova_hal/rova_hal_rtc.h"
#include "datetime/datetime_rtc.h"

#include "cli/cli_registry.h"

#include <stdio.h>

namespace {

// Serves two shell commands on top of the time service. Both open the service's record for the
// length of the call and take an empty argument as a request to show the present value. A new date
// goes to the RTC directly, while a new zone goes through the service, which saves it. The date is
// then printed from a fresh service request, so the user sees the result in the zone in force.
void print_local_time(Time* instance, const char* format) {
    const LocalTime local = time_get_local_time(instance);
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&local, text);
    printf(format, text);
}

} // namespace

extern "C" void cli_command_date(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    RovaRecord<Time> time(RECORD_TIME);
    if(rova_string_empty(args)) {
        print_local_time(time.get(), "%s");
        return;
    }
    DateTime utc;
    if(!datetime_parse_timestamp(rova_string_get_cstr(args), &utc)) {
        printf("Invalid datetime format, use ISO 8601 timestamp");
        return;
    }
    // Straight into the RTC: the service computes local time from it on the
    // next request.
    const RovaHalRtcDateTime reading = datetime_to_rtc(&utc);
    rova_hal_rtc_set_datetime(&reading);
    print_local_time(time.get(), "New datetime is: %s");
}

extern "C" void cli_command_timezone(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    RovaRecord<Time> time(RECORD_TIME);
    // The whole settings set is read first because time_set_settings replaces all of it; only the
    // zone differs when it is written back.
    TimeSettingsV1 settings;
    time_get_settings(time.get(), &settings);
    if(rova_string_empty(args)) {
        printf("%s", settings.timezone.name);
        return;
    }
    utz_zone_t zone;
    if(!utz_get_zone_by_name(rova_string_get_cstr(args), &zone)) {
        printf("Invalid timezone. Possible values:\r\n");
        for(const char* name = utz_zone_names; name != nullptr; name = utz_next_zone_name(name)) {
            printf("%s\r\n", name);
        }
        return;
    }
    settings.timezone = zone;
    // False means that the save failed, and the service then still runs with its former zone.
    if(time_set_settings(time.get(), &settings)) {
        printf("Timezone set OK, new timezone: %s", zone.name);
    } else {
        printf("Error saving timezone");
    }
}
