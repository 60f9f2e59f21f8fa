/*
 * The main command line: the start-up hook that fills the main registry from
 * the generated command table and publishes it as the record "cli", the
 * commands that belong to no particular service, the debug-only commands and
 * the banner of the main shell.
 */
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start-up hook: creates the main registry and the record "cli". */
void cli_on_system_start(void);
/* Registers every row of the generated command table, with a NULL context. */
void cli_commands_init(CliRegistry* registry);
/* Adds "gpio" and "otp" while the NVM Debug flag is set, removes them
 * otherwise. Any thread; waits for the record "cli". */
void cli_command_update_debug_mode(void);

/* The banner of the main shell (a CliShellMotd); prints on the caller's
 * standard output. */
void cli_main_motd(void* context);

/* Command bodies (the command contract of the registry). */
void cli_command_uptime(PipeSide* pipe, RovaString* args, void* context);
void cli_command_echo(PipeSide* pipe, RovaString* args, void* context);
void cli_command_free(PipeSide* pipe, RovaString* args, void* context);
void cli_command_free_blocks(PipeSide* pipe, RovaString* args, void* context);
void cli_command_log(PipeSide* pipe, RovaString* args, void* context);
void cli_command_top(PipeSide* pipe, RovaString* args, void* context);
void cli_command_gpio(PipeSide* pipe, RovaString* args, void* context);
void cli_command_otp(PipeSide* pipe, RovaString* args, void* context);

#ifdef __cplusplus
}
#endif
