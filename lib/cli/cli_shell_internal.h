/* Internal to the shell: how its two input components (the completion popup
 * and the line editor) take keys. */
#pragma once

#include "cli_ansi.h"
#include "cli/cli_shell.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* True when the key was consumed. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

/* The records are tried in order (both modifiers and key must match), then
 * the fallback when present. */
typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

#ifdef __cplusplus
}
#endif
