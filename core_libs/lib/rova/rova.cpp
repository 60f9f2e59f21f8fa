// Core start-up: the runtime before the scheduler, the scheduler start, and
// the clean-up of finished threads on "Init".
#include "rova/rova.h"

#include "FreeRTOS.h"
#include "task.h"

namespace {

void check_not_started() {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED);
}

} // namespace

void rova_init(void) {
    check_not_started();
    rova_thread_init();
    rova_log_init();
    rova_record_init();
}

void rova_run(void) {
    check_not_started();
    vTaskStartScheduler();
}

void rova_background(void) {
    rova_thread_scrub();
}
