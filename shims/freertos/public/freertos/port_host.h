/*
 * Host extensions of our kernel shim, outside the kernel's own API: the clock
 * source of the tick and the simulated interrupt context. Used by the board
 * and by tests.
 */
#pragma once

#include <stdint.h>

#include "FreeRTOS.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the host's monotonic clock as the source of the tick by a manual
 * clock that only moves through vPortHostAdvanceClock. Call before the
 * scheduler starts; it wins over the tick interrupt. */
void vPortHostUseManualClock(void);
BaseType_t xPortHostClockIsManual(void);
/* Makes the tick count move only at xPortSysTickHandler, one tick a call, as
 * on the device: for a process whose SysTick raises its interrupt. A manual
 * clock chosen before or after keeps the tick. Call before the scheduler
 * starts. */
void vPortHostUseTickInterrupt(void);
BaseType_t xPortHostTickIsInterrupt(void);
/* Moves the manual clock on and wakes every task whose timeout ran out. */
void vPortHostAdvanceClock(TickType_t xTicks);
/* Milliseconds since the scheduler started, 64-bit (the tick never wraps here). */
uint64_t ullPortHostGetTickCount64(void);

/* Runs the calling host thread as exception `number` (16 + IRQ) until the
 * matching exit: the kernel and the core behave as inside that handler. */
void vPortHostEnterInterrupt(uint32_t number);
void vPortHostExitInterrupt(void);

/* The port's tick interrupt handler: the application's SysTick vector calls
 * it. Counts a tick when the tick is the interrupt's, and wakes the tasks
 * whose timeouts ran out. */
void xPortSysTickHandler(void);
/* The tickless idle entry, called by the idle task over and over with the
 * ticks until the first timed wait ends (portMAX_DELAY when none). Supplied
 * by the application; without it the idle task sleeps for good. */
void vPortSuppressTicksAndSleep(TickType_t xExpectedIdleTime);

/* Host stack of a task: at least this many bytes, whatever the task asked
 * for. Sanitizers need far more room on a thread's stack. */
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define portHOST_MIN_STACK_BYTES (2048U * 1024U)
#else
#define portHOST_MIN_STACK_BYTES (256U * 1024U)
#endif

#ifdef __cplusplus
}
#endif
