/*
 * The shell's line editor: the line being typed, the history of entered
 * lines (at most 9, most recent first, no line twice) and the cursor, drawn
 * on the terminal with ANSI sequences. Shell thread only; every action
 * prints to the shell thread's standard output and flushes it.
 */
#pragma once

#include "cli_shell_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_SHELL_HISTORY_LENGTH 10
/* The longest line the editor takes: a terminal (or a peer on the serial
 * console or telnet) that never sends Enter must not grow it without end.
 * A character beyond it rings the bell instead. */
#define CLI_SHELL_LINE_LENGTH_MAX 1024

typedef struct CliShellLine CliShellLine;

typedef enum {
    CliCharClassWord = 0,  /* letters, digits, "_" */
    CliCharClassSpace = 1, /* the space character */
    CliCharClassOther = 2,
} CliCharClass;

typedef enum {
    CliSkipDirectionLeft = 0,
    CliSkipDirectionRight = 1,
} CliSkipDirection;

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);

/* The entry on screen, and entry 0 (the line being edited). */
RovaString* cli_shell_line_get_selected(CliShellLine* line);
RovaString* cli_shell_line_get_editing(CliShellLine* line);
size_t cli_shell_line_get_line_position(CliShellLine* line);
void cli_shell_line_set_line_position(CliShellLine* line, size_t position);
void cli_shell_line_set_about_to_exit(CliShellLine* line);
/* When an earlier entry is on screen, its text becomes entry 0 and entry 0
 * is shown, so that history entries are never changed in place. */
void cli_shell_line_ensure_not_overwriting_history(CliShellLine* line);

/* "<prompt>>: " into `buffer`; its length. */
size_t cli_shell_line_format_prompt(CliShellLine* line, char* buffer, size_t length);
size_t cli_shell_line_prompt_length(CliShellLine* line);
/* A line break and the prompt. */
void cli_shell_line_prompt(CliShellLine* line);
/* Prompt, shown entry and cursor drawn again on the current terminal line. */
void cli_shell_line_full_rerender(CliShellLine* line);

/* Where a run of characters of one class ends, from `position`. */
size_t cli_shell_line_skip_run(const char* text, size_t position, CliSkipDirection direction);

#ifdef __cplusplus
}
#endif
