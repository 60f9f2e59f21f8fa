// The supervisor's decisions, apart from its thread so that they can be
// checked on their own.
#include "supervisor.h"

#include <cstdio>

namespace {

// Younger than this, a link error is taken for a boot that never got going:
// rebooting would only loop.
constexpr uint32_t RebootMinUptimeMs = 30000;
constexpr size_t CountdownSeconds = 30;

} // namespace

bool supervisor_link_error_reboots(IntercomStatus status, uint32_t uptime_ms, bool debug_flag) {
    if(status == IntercomStatusOk || status == IntercomStatusUnknown) return false;
    if(status == IntercomStatusErrorSync || debug_flag) return false;
    return uptime_ms > RebootMinUptimeMs;
}

SupervisorWarningType supervisor_topmost_warning(uint32_t active_warnings) {
    for(uint8_t type = 0; type < SupervisorWarningTypeCount; type++)
        if(active_warnings & (1u << type)) return type;
    return SupervisorWarningTypeNone;
}

void supervisor_format_countdown(char* out, size_t size, size_t counter) {
    size_t left = counter >= CountdownSeconds ? 0 : CountdownSeconds - counter;
    snprintf(out, size, "Power off in %02zu:%02zu", left / 60, left % 60);
}
