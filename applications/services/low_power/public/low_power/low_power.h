/*
 * The low-power service ("LowPowerSrv", record "low_power"): keeps the
 * displays and the light sensor awake while anyone holds a lock and puts
 * them to sleep when the last lock is released. Counting and the sleep and
 * wake calls happen on the service thread, in the order the requests came.
 *
 * Any thread (not an interrupt) may call the two functions below. Neither
 * waits for the request to be handled, only at most 1000 ms for room in the
 * service's queue; a request that finds no room is logged and dropped. A
 * NULL LowPower* stops the system.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LOW_POWER "low_power"

typedef struct LowPower LowPower;

/* One more user needs the device awake; the first one wakes it. */
void low_power_lock(LowPower* instance);

/* A user is done; the last one sends the device to sleep. The count starts
 * at 1, so the first unlock without a lock sends it to sleep. */
void low_power_unlock(LowPower* instance);

/* Service body (service table row "LowPowerSrv"); never returns. */
int32_t low_power_srv(void* context);

#ifdef __cplusplus
}
#endif
