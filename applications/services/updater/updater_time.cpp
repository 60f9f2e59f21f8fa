// The local time of day for the automatic-update window.
#include "updater_internal.h"

#include "time/time_srv.h"

void updater_get_local_time_of_day(int* hour, int* minute) {
    // A blocking request to the time service, which never waits on us.
    auto* time = static_cast<Time*>(rova_record_open(RECORD_TIME));
    const LocalTime now = time_get_local_time(time);
    rova_record_close(RECORD_TIME);
    *hour = now.dt.hour;
    *minute = now.dt.minute;
}
