/*
 * The command registry: a named table of command-line commands. Each entry
 * binds a name to a body, its context, the stack size of the thread that runs
 * it and its flags. The main registry is published as the record "cli"; a
 * shell also keeps a small registry of its own built-ins.
 *
 * Every call may come from any thread; each takes the registry's recursive
 * mutex for its own duration and waits for it without limit.
 */
#pragma once

#include "rova/rova.h"

#ifdef __cplusplus
#include <string>
#include <unordered_map>

extern "C" {
#endif

#define RECORD_CLI "cli"

typedef enum {
    CliCommandFlagDefault = 0,
    /* Runs only while the loader can be locked (no application open). */
    CliCommandFlagParallelUnsafe = (1 << 0),
    /* Carried in the entry only. */
    CliCommandFlagInsomniaSafe = (1 << 1),
    /* The command thread does not get the pipe as its standard streams. */
    CliCommandFlagDontAttachStdio = (1 << 2),
    /* The body runs on the shell's own thread. */
    CliCommandFlagUseShellThread = (1 << 3),
    /* At most one instance at a time across all shells. */
    CliCommandFlagExclusive = (1 << 4),
    /* Carried in the entry only. */
    CliCommandFlagExternal = (1 << 5),
} CliCommandFlag;

/* A command body: the shell's pipe side, the text after the command name
 * (empty when none) and the registered context. It reports by printing. */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, RovaString* args, void* context);

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    uint8_t flags; /* CliCommandFlag bits */
    uint32_t stack_depth;
    RovaSemaphore* run_semaphore; /* Exclusive commands only, else NULL */
} CliRegistryCommand;

typedef struct CliRegistry CliRegistry;
typedef struct CliCommandDict CliCommandDict;

CliRegistry* cli_registry_alloc(void);
/* No shell may use the registry any more. */
void cli_registry_free(CliRegistry* registry);

/* Registers (or replaces) a command. The name must not contain a space;
 * UseShellThread cannot be combined with DontAttachStdio. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, uint8_t flags,
                                 CliCommandExecuteCallback callback, void* context, uint32_t stack_size);
/* The same with a 4096-byte stack. */
void cli_registry_add_command(CliRegistry* registry, const char* name, uint8_t flags,
                              CliCommandExecuteCallback callback, void* context);
/* Removes the command; the name is trimmed and its spaces read as "_". An
 * absent name is no error. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);
/* Copies the entry out; false (result untouched) when there is none. */
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result);

/* The lock that keeps applications from starting while a ParallelUnsafe
 * command runs, which whoever starts applications provides (the command
 * line service sets the loader's). `lock` answers false when it cannot be
 * had, as while an application is open. Both run on the shell's thread and
 * must not wait without bound. */
typedef bool (*CliExclusiveLock)(void* context);
typedef void (*CliExclusiveUnlock)(void* context);

/* Sets the exclusive lock (NULL: none). Any thread. */
void cli_registry_set_exclusive_lock(CliRegistry* registry, CliExclusiveLock lock, CliExclusiveUnlock unlock,
                                     void* context);
/* True when the lock was taken, or when none is set: then nothing can start
 * an application. Any thread; waits as the lock does. */
bool cli_registry_lock_exclusive(CliRegistry* registry);
/* Only after cli_registry_lock_exclusive answered true. */
void cli_registry_unlock_exclusive(CliRegistry* registry);

/* A walk over the commands holds the lock for its whole length. */
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);
CliCommandDict* cli_registry_get_commands(CliRegistry* registry);

/* For long-running commands, in their loops: true when the pipe is broken,
 * or when a waiting byte of the caller's standard input is Ctrl+C (the byte
 * is consumed either way). Does not wait. */
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe);

#ifdef __cplusplus
}

/* Name to entry; walks see the dictionary's own order. */
struct CliCommandDict : std::unordered_map<std::string, CliRegistryCommand> {};
#endif
