/*
 * The "power" command: the power service's state for a command-line user,
 * power-off, reboots, charging and USB Power Delivery requests. A row of the
 * generated command table; it runs on a command thread of its own with the
 * connection's pipe as its standard streams, holds the record "power" while
 * it runs and blocks on the power service ("off" until USB is unplugged).
 */
#pragma once

#include "power_api/power_api.h"

#ifdef __cplusplus
extern "C" {
#endif

void power_cli_command(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
