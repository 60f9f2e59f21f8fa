// Kernel software timers over the kernel's static timers. The timer object
// starts with the kernel's timer block, so it is the kernel handle itself.
#include "rova/core/timer.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
#include "event_groups.h"
#include "task.h"
#include "timers.h"

#include <stdlib.h>

struct RovaTimer {
    StaticTimer_t container;
    RovaTimerCallback cb_func;
    void* cb_context;
};

namespace {

constexpr EventBits_t FlushDone = 1U << 0;

TimerHandle_t kernel_timer(RovaTimer* timer) {
    return reinterpret_cast<TimerHandle_t>(&timer->container);
}

void check_thread_context() {
    rova_check(!rova_kernel_is_irq_or_masked());
}

void timer_trampoline(TimerHandle_t handle) {
    auto* timer = static_cast<RovaTimer*>(pvTimerGetTimerID(handle));
    rova_check(timer);
    timer->cb_func(timer->cb_context);
}

// On the timer task, after every command queued before it. The scheduler
// stays suspended while the bit is set: the woken flusher must not return
// and drop its stack frame, which holds the group, before the set is done.
void flush_done(void* group, uint32_t) {
    vTaskSuspendAll();
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), FlushDone);
    xTaskResumeAll();
}

} // namespace

RovaTimer* rova_timer_alloc(RovaTimerCallback callback, RovaTimerType type, void* context) {
    check_thread_context();
    rova_check(callback);
    auto* timer = static_cast<RovaTimer*>(calloc(1, sizeof(RovaTimer)));
    timer->cb_func = callback;
    timer->cb_context = context;
    TimerHandle_t handle = xTimerCreateStatic(nullptr, portMAX_DELAY, type != RovaTimerTypeOnce ? pdTRUE : pdFALSE,
                                              timer, timer_trampoline, &timer->container);
    rova_check(handle == kernel_timer(timer));
    return timer;
}

void rova_timer_free(RovaTimer* timer) {
    check_thread_context();
    rova_check(timer);
    rova_check(xTimerDelete(kernel_timer(timer), portMAX_DELAY) == pdPASS);
    rova_timer_flush();
    free(timer);
}

RovaStatus rova_timer_start(RovaTimer* timer, uint32_t ticks) {
    check_thread_context();
    rova_check(timer);
    rova_check(ticks != RovaWaitForever);
    if(xTimerChangePeriod(kernel_timer(timer), ticks, portMAX_DELAY) != pdPASS) return RovaStatusErrorResource;
    return RovaStatusOk;
}

RovaStatus rova_timer_stop(RovaTimer* timer) {
    check_thread_context();
    rova_check(timer);
    rova_check(xTimerStop(kernel_timer(timer), portMAX_DELAY) == pdPASS);
    return RovaStatusOk;
}

void rova_timer_flush(void) {
    check_thread_context();
    // On the timer task the deferred call could never run before the wait.
    rova_check(xTaskGetCurrentTaskHandle() != xTimerGetTimerDaemonTaskHandle());
    StaticEventGroup_t block;
    EventGroupHandle_t group = xEventGroupCreateStatic(&block);
    rova_check(xTimerPendFunctionCall(flush_done, group, 0, portMAX_DELAY) == pdPASS);
    EventBits_t bits = xEventGroupWaitBits(group, FlushDone, pdTRUE, pdTRUE, portMAX_DELAY);
    rova_check(bits == FlushDone);
    vEventGroupDelete(group);
}
