/*
 * The power service's own entry points, beside its API (power_api/power.h):
 * the thread body and the report the USB-PD sink hands the service.
 */
#pragma once

#include "power_api/power_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The service's thread body (the service table's entry). */
int32_t power_srv_app(void* context);

/* The USB-PD sink's report of a new contract or Type-C current. Any thread
 * waits without limit for room in the queue; the service's own thread (the
 * sink runs there) never waits: with the queue full it handles the report
 * at once. */
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

#ifdef __cplusplus
}
#endif
