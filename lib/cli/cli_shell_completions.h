/*
 * The shell's completion popup: the registered command names that start with
 * what has been typed, in a grid of three 30-character columns under the
 * input line. Shell thread only.
 */
#pragma once

#include "cli_shell_line.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CliShellCompletions CliShellCompletions;

typedef enum {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
} CliShellCompletionSegmentType;

typedef struct {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
} CliShellCompletionSegment;

typedef enum {
    CliShellCompletionsActionOpen = 0,
    CliShellCompletionsActionClose = 1,
    CliShellCompletionsActionUp = 2,
    CliShellCompletionsActionDown = 3,
    CliShellCompletionsActionLeft = 4,
    CliShellCompletionsActionRight = 5,
    CliShellCompletionsActionSelect = 6,
    CliShellCompletionsActionSelectNoClose = 7,
    CliShellCompletionsActionFullRerender = 8,
} CliShellCompletionsAction;

/* `registries`: the shell's two, searched in order. */
CliShellCompletions* cli_shell_completions_alloc(CliRegistry* const registries[2], CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
/* Draws the popup again, only when it is shown. */
void cli_shell_completions_full_rerender(CliShellCompletions* completions);
void cli_shell_completions_render(CliShellCompletions* completions, CliShellCompletionsAction action);
/* The part of the line before the cursor that completion would replace. */
CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions);
void cli_shell_completions_fill_variants(CliShellCompletions* completions);

#ifdef __cplusplus
}
#endif
