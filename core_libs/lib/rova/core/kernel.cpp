// Kernel queries and delays.
#include "rova/core/kernel.h"

#include "rova/core/check.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova_hal/rova_hal_cpu.h"

// Tells whether code runs in an interrupt or with interrupts masked, reads the tick counter, and
// delays. That first answer steers the rest: rova_get_tick picks the matching FreeRTOS call, and
// rova_delay_ms sleeps if a task may block, or else spins through rova_delay_us on the CPU's cycle
// counter.
bool rova_kernel_is_irq_or_masked(void) {
    if(__get_IPSR() != 0) return true;
    // Before the scheduler starts, masked interrupts alone do not count.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return false;
    return __get_PRIMASK() != 0 || __get_BASEPRI() != 0;
}

bool rova_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t rova_kernel_get_tick_frequency(void) {
    return configTICK_RATE_HZ;
}

uint32_t rova_get_tick(void) {
    if(rova_kernel_is_irq_or_masked()) return xTaskGetTickCountFromISR();
    return xTaskGetTickCount();
}

uint32_t rova_ms_to_ticks(uint32_t milliseconds) {
    // Holds only while one tick lasts one millisecond.
    return milliseconds;
}

void rova_delay_tick(uint32_t ticks) {
    rova_check(!rova_kernel_is_irq_or_masked());
    // The idle task must never block.
    rova_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if(ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void rova_delay_ms(uint32_t milliseconds) {
    if(!rova_kernel_is_irq_or_masked() && rova_kernel_is_running()) {
        if(milliseconds == 0) {
            taskYIELD();
        } else if(milliseconds < 0xFFFFFFFEu) {
            // One tick more, so that at least the full time passes.
            vTaskDelay(milliseconds + 1);
        } else {
            vTaskDelay(milliseconds);
        }
        return;
    }
    if(milliseconds > 0) {
        for(uint32_t i = 0; i < milliseconds; i++)
            rova_delay_us(1000);
    }
}

void rova_delay_us(uint32_t microseconds) {
    uint32_t cycles_per_us = rova_hal_cpu_get_cycles_per_us();
    // Keeps the product within 32 bits; at 64 cycles per microsecond the argument must stay below
    // 67108863.
    rova_check(microseconds < 0xFFFFFFFFu / cycles_per_us);
    uint32_t wait = microseconds * cycles_per_us;
    uint32_t start = rova_hal_cpu_get_cycle_count();
    // The unsigned difference stays right when the counter wraps.
    while(rova_hal_cpu_get_cycle_count() - start < wait) {
    }
}
