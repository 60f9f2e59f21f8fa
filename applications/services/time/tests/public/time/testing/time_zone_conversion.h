// The time service's conversion from UTC to a zone's local time, for tests
// that check what is shown for a moment against the service's own answer.
#pragma once

#include "time/time_srv.h"

// The local time of the UTC date-time `utc` in `zone`. Pure; any thread.
// Defined by the service (time_srv.cpp).
LocalTime time_local_from_utc(const utz_zone_t* zone, const DateTime* utc);
