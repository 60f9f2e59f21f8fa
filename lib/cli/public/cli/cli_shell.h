/*
 * A command shell: one interactive command line over one side of a pipe. Its
 * thread "CliShell" decodes the terminal's keys, edits the line with history
 * and completions, runs the entered commands through its registries (the one
 * given, then its own built-ins "help", "?" and "exit") and prints the
 * notifications other threads hand it. All its output, the commands'
 * included, goes back through the pipe.
 */
#pragma once

#include "cli/cli_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShell CliShell;

/* Prints the banner when the shell starts, on the shell thread. */
typedef void (*CliShellMotd)(void* context);

/* Where external commands come from; only adds a hint to the help text. */
typedef struct {
    const char* search_directory;
    const char* fal_prefix;
    const char* appid;
} CliCommandExternalConfig;

/* Creates the shell and its (stopped) thread. The registry, the pipe side and
 * `ext_config` (may be NULL) stay the caller's and must outlive the shell. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config);
/* After cli_shell_join; the pipe side is freed only when asked below. */
void cli_shell_free(CliShell* shell);

/* Before cli_shell_start only. The prompt text is kept by reference. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
void cli_shell_free_pipe_on_exit(CliShell* shell);
const char* cli_shell_get_prompt(CliShell* shell);

void cli_shell_start(CliShell* shell);
/* Waits until the shell has ended ("exit", Ctrl+D, a broken pipe). */
void cli_shell_join(CliShell* shell);

/* From another thread: returns once the shell thread has printed the text
 * (lines split at "\r\n") above the input line. Waits without limit; while a
 * command runs, until it has ended. */
void cli_shell_notification_print(CliShell* shell, const char* text);

/* Runs one command line; on the shell thread only (the line editor calls it
 * on Enter and Ctrl+D). Returns when the command has ended. */
void cli_shell_execute_command(CliShell* shell, RovaString* line);

#ifdef __cplusplus
}
#endif
