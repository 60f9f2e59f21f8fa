/* The Matter service's calls that the factory reset makes; the service
 * itself comes with the connectivity work. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exists only while the service runs: check rova_record_exists first. */
#define RECORD_MATTER "matter"

typedef struct Matter Matter;

typedef enum {
    MatterStatusOk = 0,
    MatterStatusError = 1,
    MatterStatusTimeout = 2,
    MatterStatusFsError = 3,
    MatterStatusBadConfig = 4,
    MatterStatusUnprovisioned = 5,
} MatterStatus;

typedef enum {
    MatterRebootAutomatically = 0,
    MatterRebootManually = 1,
} MatterReboot;

/* The on/off switch as the Matter service reports it; Unknown until its
 * first report. */
typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
} MatterSwitchState;

/* Queues the reset of the Matter pairing without waiting for it. */
MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot);

#ifdef __cplusplus
}
#endif
