/* The generated tables of services, start-up hooks, applications and
 * built-in commands (one generated source, built from the applications'
 * manifests). Each table has a constant element count beside it. */
#pragma once

#include "rova/rova.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    QuorrelInternalApplicationFlagDefault = 0,
    QuorrelInternalApplicationFlagInsomniaSafe = 1,
} QuorrelInternalApplicationFlag;

typedef struct {
    int32_t (*app)(void* context);
    const char* name;
    const char* appid;
    uint32_t stack_size;
    QuorrelInternalApplicationFlag flags;
} QuorrelInternalApplication;

typedef struct {
    void (*callback)(void);
    uint32_t stack_size;
} QuorrelInternalOnStartHook;

typedef struct {
    void (*callback)(PipeSide* pipe, RovaString* args, void* context);
    const char* name;
    uint32_t stack_size;
    uint8_t flags;
} QuorrelInternalCommandApplication;

extern const QuorrelInternalApplication* const QUORREL_SERVICES;
extern const size_t QUORREL_SERVICES_COUNT;
extern const QuorrelInternalOnStartHook* const QUORREL_ON_SYSTEM_START;
extern const size_t QUORREL_ON_SYSTEM_START_COUNT;
extern const QuorrelInternalApplication* const QUORREL_APPS;
extern const size_t QUORREL_APPS_COUNT;
extern const QuorrelInternalApplication* const QUORREL_SYSTEM_APPS;
extern const size_t QUORREL_SYSTEM_APPS_COUNT;
extern const QuorrelInternalApplication* const QUORREL_SETTINGS_APPS;
extern const size_t QUORREL_SETTINGS_APPS_COUNT;
extern const QuorrelInternalApplication* const QUORREL_DEBUG_APPS;
extern const size_t QUORREL_DEBUG_APPS_COUNT;
extern const QuorrelInternalCommandApplication* const QUORREL_CLI_COMMANDS;
extern const size_t QUORREL_CLI_COMMANDS_COUNT;
/* An application the loader starts once at its start; empty: none. */
extern const char* const QUORREL_AUTORUN_APP_NAME;

#ifdef __cplusplus
}
#endif
