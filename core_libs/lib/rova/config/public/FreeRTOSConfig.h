/* Kernel configuration of the firmware. */
#pragma once

/* A failed kernel assertion is the core's crash (rova/core/check.h); declared
   here so that the kernel needs nothing of the core on its include path. */
#ifdef __cplusplus
extern "C"
#endif
    [[noreturn]] void
    __rova_crash_implementation(const char* message);

#define configTICK_RATE_HZ 1000
#define configMAX_PRIORITIES 32
#define configMAX_TASK_NAME_LEN 32
#define configTASK_NOTIFICATION_ARRAY_ENTRIES 3
#define configNUM_THREAD_LOCAL_STORAGE_POINTERS 2
#define configTIMER_TASK_PRIORITY 2
#define configTIMER_QUEUE_LENGTH 32
#define configTIMER_TASK_STACK_DEPTH 256
#define configMINIMAL_STACK_SIZE 128
/* Kernel calls only from interrupts of priority 5 to 15 (BASEPRI 0x50). */
#define configMAX_SYSCALL_INTERRUPT_PRIORITY 0x50
#define configASSERT(x)                                                                                                \
    do {                                                                                                               \
        if(!(x)) __rova_crash_implementation("FreeRTOS Assert");                                                       \
    } while(0)
