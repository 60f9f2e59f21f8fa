// Local time of scripts: an ICU time zone of ours over the device's zone
// rules, the default zone of the process, so that the engine's Date asks it.
#pragma once

#include "utz/utz.h"

#include <cstdint>
#include <functional>

// Installs the device's zone as ICU's default. Once, before the engine starts.
void js_time_zone_install();

// The UTC offset in milliseconds of `zone` at the UTC instant `unix_ms`.
// Pure; any thread.
int32_t js_time_zone_offset_ms(const utz_zone_t& zone, int64_t unix_ms);

// Where the zone comes from: by default the time service's settings (one
// blocking request each time). Tests replace it.
using JsZoneSource = std::function<utz_zone_t()>;
void js_time_zone_set_source(JsZoneSource source);
