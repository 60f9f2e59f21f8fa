// Kernel configuration of the shim's own tests: the firmware's values, with
// an assertion that aborts.
#pragma once

#include <stdio.h>
#include <stdlib.h>

// Sets the limits the shim's tests run with: one tick is a millisecond, priorities run from 0 to
// 31, and up to 32 commands can wait for the timer task.
#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configMAX_TASK_NAME_LEN 32
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
// The do-while wrapper makes this a single statement, so it fits an unbraced if with an else. The
// death test in event_group_test.cpp matches the start of the printed text.
#define configASSERT(x)                                                                                                \
    do {                                                                                                               \
        if(!(x)) {                                                                                                     \
            fprintf(stderr, "FreeRTOS Assert: %s at %s:%d\n", #x, __FILE__, __LINE__);                                 \
            abort();                                                                                                   \
        }                                                                                                              \
    } while(0)
