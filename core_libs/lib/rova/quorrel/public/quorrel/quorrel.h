/* The firmware's own start-up steps on the "Init" thread. */
#pragma once

#include "version/version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once on "Init", after the hardware set-up: the version block, the boot
 * mode, every service and start-up hook, then "Startup complete". */
void quorrel_init(void);

/* Logs the version block of `version` under `target` ("Firmware"), or
 * "No build info for <target>" without one. */
void quorrel_print_version(const char* target, const Version* version);

/* Starts every service of the generated table in order, then launches every
 * start-up hook; returns without waiting for the hooks. Supplied by the
 * platform, which owns the generated tables. */
void quorrel_init_services(void);

#ifdef __cplusplus
}
#endif
