/*
 * The "netstat" command: lwIP's connections or pool statistics, once or
 * refreshed every second until Ctrl+C.
 */
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The command body (the command contract of the registry). */
void netstat_cli_command_entry(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
