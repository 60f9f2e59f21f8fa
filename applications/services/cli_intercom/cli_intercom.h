/* The co-processor command-line tunnel "CliIntercomSrv" (record
 * "cli_intercom"): connects one command-line pipe at a time to the
 * co-processor's own command line over intercom channel Cli. */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

/* The wire: one header byte, (type << 6) | length, then length bytes. */
typedef enum {
    CliIntercomMessageTypeSpawn = 0,      /* to the co-processor, no payload */
    CliIntercomMessageTypeDisconnect = 1, /* both ways, no payload */
    CliIntercomMessageTypeData = 2,       /* both ways, 1..63 bytes of terminal text */
} CliIntercomMessageType;

#define CLI_INTERCOM_DATA_MAX 63

/* The service thread's body (row "CliIntercomSrv" of the service table). */
int32_t cli_intercom_srv(void* context);

/* Attaches `pipe` (the caller's command-line side) to the co-processor's
 * command line. Blocks until the service has answered, which it does at
 * once (the Spawn header waits at most 100 ms). Any thread but the
 * service's. */
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* tunnel, PipeSide* pipe, bool close_pipe_on_detach);
/* Blocks until the current session ends (either side disconnects, the pipe
 * breaks, the link fails); returns at once when none is attached. */
void cli_intercom_join(CliIntercom* tunnel);

#ifdef __cplusplus
}
#endif
