// The USB stack's OS abstraction over the core: its wake-up semaphore is
// the core's, and its failed assertions stop the system as a failed check.
#include "tusb_osal.h"

#include "rova/rova.h"

extern "C" {

osal_semaphore_t osal_semaphore_create(void) {
    return reinterpret_cast<osal_semaphore_t>(rova_semaphore_alloc(1, 0));
}

bool osal_semaphore_post(osal_semaphore_t semaphore, bool in_isr) {
    // The core's release serves threads and interrupts alike; a post on a
    // full semaphore is one wake-up already pending.
    (void)in_isr;
    rova_semaphore_release(reinterpret_cast<RovaSemaphore*>(semaphore));
    return true;
}

bool osal_semaphore_wait(osal_semaphore_t semaphore, uint32_t msec) {
    const uint32_t timeout = msec == OSAL_TIMEOUT_WAIT_FOREVER ? RovaWaitForever : msec;
    return rova_semaphore_acquire(reinterpret_cast<RovaSemaphore*>(semaphore), timeout) == RovaStatusOk;
}

void osal_assert_failed(void) {
    rova_crash(ROVA_CHECK_MESSAGE_CHECK);
}

} // extern "C"
