// Semaphores over the kernel's binary and counting semaphores.
#include "rova/core/semaphore.h"

#include "rova/core/check.h"
#include "event_loop_link_internal.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
#include "semphr.h"

#include <stdlib.h>

// One allocation holds the kernel's semaphore and the event loop link, so both live exactly as
// long as the handle does.
struct RovaSemaphore {
    StaticSemaphore_t container;
    RovaEventLoopLink event_loop_link;
    // Kept beside the kernel object because the free space is worked out as this limit minus the
    // current count.
    uint32_t max_count;
};

namespace {

// No handle is stored: the static create calls return the address of the storage they are given,
// and rova_semaphore_alloc checks that this holds.
SemaphoreHandle_t kernel_semaphore(RovaSemaphore* semaphore) {
    return reinterpret_cast<SemaphoreHandle_t>(&semaphore->container);
}

RovaEventLoopLink* semaphore_get_link(RovaEventLoopObject object) {
    auto* semaphore = static_cast<RovaSemaphore*>(object);
    rova_assert(semaphore);
    return &semaphore->event_loop_link;
}

// In means that a unit could be taken now, Out that one could be given back. Any other event value
// crashes.
bool semaphore_get_level(RovaEventLoopObject object, RovaEventLoopEvent event) {
    auto* semaphore = static_cast<RovaSemaphore*>(object);
    rova_assert(semaphore);
    if(event == RovaEventLoopEventIn) return rova_semaphore_get_count(semaphore) > 0;
    if(event == RovaEventLoopEventOut) return rova_semaphore_get_space(semaphore) > 0;
    rova_crash();
}

} // namespace

const RovaEventLoopContract rova_semaphore_event_loop_contract = {semaphore_get_link, semaphore_get_level};

RovaSemaphore* rova_semaphore_alloc(uint32_t max_count, uint32_t initial_count) {
    rova_check(__get_IPSR() == 0);
    rova_check(max_count > 0 && initial_count <= max_count);
    auto* semaphore = static_cast<RovaSemaphore*>(calloc(1, sizeof(RovaSemaphore)));
    semaphore->max_count = max_count;
    SemaphoreHandle_t handle;
    // A binary semaphore is created empty, so an initial count of 1 needs a give of its own. The
    // counting kind takes its initial count directly.
    if(max_count == 1) {
        handle = xSemaphoreCreateBinaryStatic(&semaphore->container);
        if(initial_count != 0) rova_check(xSemaphoreGive(handle) == pdPASS);
    } else {
        handle = xSemaphoreCreateCountingStatic(max_count, initial_count, &semaphore->container);
    }
    rova_check(handle == kernel_semaphore(semaphore));
    return semaphore;
}

void rova_semaphore_free(RovaSemaphore* semaphore) {
    rova_check(semaphore);
    rova_check(__get_IPSR() == 0);
    // A link still in use would leave an event loop pointing into the block freed below.
    rova_check(rova_event_loop_link_is_free(&semaphore->event_loop_link));
    vSemaphoreDelete(kernel_semaphore(semaphore));
    free(semaphore);
}

RovaStatus rova_semaphore_acquire(RovaSemaphore* semaphore, uint32_t timeout) {
    rova_check(semaphore);
    if(__get_IPSR() != 0) {
        // An interrupt cannot block, so a wait is refused before the semaphore is touched.
        if(timeout != 0) return RovaStatusErrorParameter;
        BaseType_t woken = pdFALSE;
        if(xSemaphoreTakeFromISR(kernel_semaphore(semaphore), &woken) != pdPASS) return RovaStatusErrorResource;
        portYIELD_FROM_ISR(woken);
    } else if(xSemaphoreTake(kernel_semaphore(semaphore), timeout) != pdPASS) {
        // A failed take with timeout 0 means "none free now"; with any other timeout it means the
        // wait ran out.
        return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
    }
    // The unit taken made room for a release, which is what Out watchers wait for.
    rova_event_loop_link_notify(&semaphore->event_loop_link, RovaEventLoopEventOut);
    return RovaStatusOk;
}

RovaStatus rova_semaphore_release(RovaSemaphore* semaphore) {
    rova_check(semaphore);
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        if(xSemaphoreGiveFromISR(kernel_semaphore(semaphore), &woken) != pdPASS) return RovaStatusErrorResource;
        // The switch to a woken thread happens only after the interrupt returns, so the
        // notification below still runs first.
        portYIELD_FROM_ISR(woken);
        rova_event_loop_link_notify(&semaphore->event_loop_link, RovaEventLoopEventIn);
        return RovaStatusOk;
    }
    // Give and notify in one critical section: a waiter that owns a one-shot
    // semaphore may free it as soon as it runs.
    __RovaCriticalInfo critical = __rova_critical_enter();
    bool given = xSemaphoreGive(kernel_semaphore(semaphore)) == pdPASS;
    if(given) rova_event_loop_link_notify(&semaphore->event_loop_link, RovaEventLoopEventIn);
    __rova_critical_exit(critical);
    // Only the local result is read here, as the semaphore may already be gone. A give at the
    // maximum count fails and notifies nobody.
    return given ? RovaStatusOk : RovaStatusErrorResource;
}

uint32_t rova_semaphore_get_count(RovaSemaphore* semaphore) {
    rova_check(semaphore);
    if(__get_IPSR() != 0) return uxSemaphoreGetCountFromISR(kernel_semaphore(semaphore));
    return uxSemaphoreGetCount(kernel_semaphore(semaphore));
}

uint32_t rova_semaphore_get_space(RovaSemaphore* semaphore) {
    rova_check(semaphore);
    // With a maximum of 5 and a count of 2 the space is 3. The count may change right after it is
    // read.
    return semaphore->max_count - rova_semaphore_get_count(semaphore);
}
