/*
 * Our own implementation of the subset of the FreeRTOS kernel API that the
 * core runtime calls, over host threads (this is not FreeRTOS). Names, types
 * and semantics follow the kernel's documented interface so that the core is
 * written exactly as it would be against the real kernel. Static allocation
 * only: every control block is supplied by the caller, and the handle is the
 * address of that block.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"

#ifndef configASSERT
#define configASSERT(x) ((void)0)
#endif
#ifndef configMAX_PRIORITIES
#define configMAX_PRIORITIES 32
#endif
#ifndef configMAX_TASK_NAME_LEN
#define configMAX_TASK_NAME_LEN 32
#endif
#ifndef configTASK_NOTIFICATION_ARRAY_ENTRIES
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#endif
#ifndef configNUM_THREAD_LOCAL_STORAGE_POINTERS
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#endif
#ifndef configTIMER_TASK_PRIORITY
#define configTIMER_TASK_PRIORITY 2
#endif
#ifndef configTIMER_QUEUE_LENGTH
#define configTIMER_QUEUE_LENGTH 32
#endif
#ifndef configTIMER_TASK_STACK_DEPTH
#define configTIMER_TASK_STACK_DEPTH 256
#endif
#ifndef configMINIMAL_STACK_SIZE
#define configMINIMAL_STACK_SIZE 128
#endif
#ifndef configTICK_RATE_HZ
#define configTICK_RATE_HZ 1000
#endif

#define pdFALSE ((BaseType_t)0)
#define pdTRUE ((BaseType_t)1)
#define pdPASS (pdTRUE)
#define pdFAIL (pdFALSE)
#define errQUEUE_EMPTY ((BaseType_t)0)
#define errQUEUE_FULL ((BaseType_t)0)

#define pdMS_TO_TICKS(ms) ((TickType_t)(((TickType_t)(ms) * (TickType_t)configTICK_RATE_HZ) / (TickType_t)1000U))

/* Opaque storage for the kernel's control blocks. The sizes are ours: each is
 * large enough for the shim's own control block (checked when it builds). */
typedef struct xSTATIC_TCB {
    void* pvDummy[192];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
    void* pvDummy[24];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
    void* pvDummy[16];
} StaticEventGroup_t;

typedef struct xSTATIC_STREAM_BUFFER {
    void* pvDummy[16];
} StaticStreamBuffer_t;
typedef StaticStreamBuffer_t StaticMessageBuffer_t;

typedef struct xSTATIC_TIMER {
    void* pvDummy[16];
} StaticTimer_t;
