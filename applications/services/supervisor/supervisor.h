/* The supervisor ("Supervisor"): system warnings over everything else on
 * both displays, and what follows them: the battery-critical countdown to
 * power-off, the storage repairs offered on OK, and after a failure of the
 * co-processor link the log dump and the reboot. It has no API and creates
 * no record. */
#pragma once

#include "intercom/intercom.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Also the priority: 0 highest; the active one with the lowest value shows. */
typedef uint8_t SupervisorWarningType;
enum {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeRebooting = 2,
    SupervisorWarningTypeStorageNoPartitions = 3,
    SupervisorWarningTypeStorageNoBackup = 4,
    SupervisorWarningTypeStorageNoExternal = 5,
    SupervisorWarningTypeIntercomError = 6,
    SupervisorWarningTypeCount = 7,
    SupervisorWarningTypeNone = 0xFF,
};

/* The service thread's body (row "Supervisor" of the service table). */
int32_t supervisor_start(void* context);

/* Whether a link error reboots the device: never for a failure to
 * synchronise or with the NVM Debug flag set, and only after more than 30 s
 * of uptime. Ok and Unknown are no errors. Pure; any thread. */
bool supervisor_link_error_reboots(IntercomStatus status, uint32_t uptime_ms, bool debug_flag);

/* The warning that shows for a set of active warnings (bit n = warning n),
 * or SupervisorWarningTypeNone. Pure; any thread. */
SupervisorWarningType supervisor_topmost_warning(uint32_t active_warnings);

/* "Power off in MM:SS" for the seconds left of the 30-second countdown after
 * `counter` ticks, into `out` of `size` bytes. Pure; any thread. */
void supervisor_format_countdown(char* out, size_t size, size_t counter);

#ifdef __cplusplus
}
#endif
