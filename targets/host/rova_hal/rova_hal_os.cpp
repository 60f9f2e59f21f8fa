// Kernel hooks: the SysTick vector and the idle task's sleep.
#include "rova_hal_os.h"

#include "cmsis/cmsis_host.h"
#include "freertos/port_host.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"

#define TAG "RovaHalOs"

void rova_hal_os_init(void) {
    // The kernel's tick count follows the host's clock; SysTick's interrupt
    // wakes the tasks whose timeouts ran out. Counting the tick from the
    // interrupt (vPortHostUseTickInterrupt) now and then left a boot hanging
    // (after the update stage, or in a fresh process on a card used before),
    // which is not understood yet.
    ROVA_LOG_I(TAG, "Init OK");
}

void rova_hal_os_tick(void) {
    // The early 1 kHz SysTick before the scheduler has no kernel to tick.
    if(!rova_kernel_is_running()) return;
    xPortSysTickHandler();
}

void vPortSuppressTicksAndSleep(TickType_t) {
    // One wait for an interrupt, whatever the insomnia counter says: no
    // deeper sleep mode is used.
    __WFI();
}
