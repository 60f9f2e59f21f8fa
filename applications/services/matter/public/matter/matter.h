/* The Matter service "MatterSrv" (record "matter"): the device is a Matter
 * on/off switch whose stack runs on the co-processor. The service gives the
 * co-processor the hardware version and certification declaration, relays
 * the switch state both ways, opens the commissioning window with its
 * pairing codes, keeps the fabric information and runs the Matter factory
 * reset, in fixed 538-byte frames on intercom channel Matter. */
#pragma once

#include "rova/rova.h"
#include <stddef.h>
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
    MatterStatusMax = 6, /* inside the service: the answer is still to come */
} MatterStatus;

typedef uint8_t MatterSwitchState;
enum {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
};

typedef uint8_t MatterSwitchStartupMode;
enum {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
};

typedef uint8_t MatterCommissioningStatus;
enum {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
};

typedef enum {
    MatterRebootAutomatically = 0,
    MatterRebootManually = 1,
} MatterReboot;

typedef uint8_t MatterCertificationType;
enum {
    MatterCertificationTypeProduction = 0,
    MatterCertificationTypeDevelopment = 1,
    MatterCertificationTypeProvisional = 2,
    MatterCertificationTypeMax = 3, /* none */
};

typedef struct {
    char qr_code[256];
    char manual_code[27];
    uint32_t window_duration_s;
} MatterCommissioningInfo;

typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    uint64_t last_status_at; /* Unix milliseconds */
} MatterCommissionedFabrics;

typedef enum {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
    MatterEventTypeWillReboot = 2,
} MatterEventType;

typedef struct {
    MatterEventType type;
    union {
        struct {
            MatterCommissioningStatus status;
        } commissioning;
        size_t fabric_count;
    };
} MatterEvent;

typedef struct {
    MatterCertificationType wanted;
    MatterCertificationType actual;
} MatterCertificationConfig;

/* The service thread's body (row "MatterSrv" of the service table). */
int32_t matter_srv(void* context);

/* Asynchronous: queued, waiting up to 5000 ms for room; Ok, or Timeout when
 * the queue stayed full. Any thread. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
MatterStatus matter_factory_reset(Matter* matter, MatterReboot reboot);

/* Synchronous: queued as above, then waits for the answer, at most
 * MATTER_CALL_TIMEOUT_MS in all (Timeout then). Any thread but "MatterSrv". */
#define MATTER_CALL_TIMEOUT_MS 30000
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info);
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics);

/* MatterEvent messages; callbacks run on "MatterSrv" and only copy and post. */
RovaPubSub* matter_get_pubsub(Matter* matter);
/* One MatterSwitchState. */
RovaState* matter_get_switch_state(Matter* matter);

/* Writes the selection file; takes effect at the next start. Ok or FsError.
 * Any thread; blocks on storage. A type above 2 stops the system. */
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type);
/* The wanted and actual types read at start. Any thread, no wait. */
void matter_get_certification_config(Matter* matter, MatterCertificationConfig* config);

#ifdef __cplusplus
}
#endif
