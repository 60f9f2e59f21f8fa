/*
 * The OS abstraction under our TinyUSB stand-in, as the real stack's
 * custom OS port (OPT_OS_CUSTOM) leaves it to the firmware: the semaphore
 * the bus interrupt posts and the device task waits on, and what a failed
 * assertion of the stack does. The firmware's USB glue implements it (the
 * USB network service's usb_osal, over the core); the stack calls nothing
 * else of the firmware's.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSAL_TIMEOUT_WAIT_FOREVER UINT32_MAX

typedef struct OsalSemaphore* osal_semaphore_t;

/* A binary semaphore, empty. Once, from tusb_init; never freed. */
osal_semaphore_t osal_semaphore_create(void);
/* From the device task or the bus interrupt (`in_isr`); never waits. */
bool osal_semaphore_post(osal_semaphore_t semaphore, bool in_isr);
/* From the device task: waits up to `msec` (OSAL_TIMEOUT_WAIT_FOREVER:
 * without bound); false on a time-out. */
bool osal_semaphore_wait(osal_semaphore_t semaphore, uint32_t msec);

/* A broken promise of the stack's caller (TinyUSB's TU_ASSERT stops at a
 * breakpoint): stops the system. */
#ifdef __cplusplus
[[noreturn]]
#endif
void osal_assert_failed(void);

#ifdef __cplusplus
}
#endif
