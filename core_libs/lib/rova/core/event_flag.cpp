// Event flags over the kernel's event groups: 24 usable bits.
#include "rova/core/event_flag.h"

#include "rova/core/check.h"
#include "event_loop_link_internal.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
#include "event_groups.h"
#include "timers.h"

#include <stdlib.h>

struct RovaEventFlag {
    StaticEventGroup_t container;
    RovaEventLoopLink event_loop_link;
};

namespace {

constexpr uint32_t UsableBits = 0x00FFFFFFu;

EventGroupHandle_t kernel_group(RovaEventFlag* flag) {
    return reinterpret_cast<EventGroupHandle_t>(&flag->container);
}

RovaEventLoopLink* flag_get_link(RovaEventLoopObject object) {
    auto* flag = static_cast<RovaEventFlag*>(object);
    rova_assert(flag);
    return &flag->event_loop_link;
}

bool flag_get_level(RovaEventLoopObject object, RovaEventLoopEvent event) {
    auto* flag = static_cast<RovaEventFlag*>(object);
    rova_assert(flag);
    uint32_t value = rova_event_flag_get(flag) & UsableBits;
    if(event == RovaEventLoopEventIn) return value != 0;
    if(event == RovaEventLoopEventOut) return value != UsableBits;
    rova_crash();
}

// On the timer task: an interrupt's set or clear takes effect, and only then
// are the subscribers told, so that a loop reading the level sees it.
// The bits and the loop's notification in one critical section: a waiter
// that owns a one-shot flag (an API lock) frees it as soon as it runs, so
// nothing may touch the flag once the waiter can see its bits.
uint32_t set_and_notify(RovaEventFlag* flag, uint32_t bits) {
    __RovaCriticalInfo critical = __rova_critical_enter();
    uint32_t value = xEventGroupSetBits(kernel_group(flag), bits);
    // A waiter that cleared the bits on exit may have taken them already.
    if(value & bits) rova_event_loop_link_notify(&flag->event_loop_link, RovaEventLoopEventIn);
    __rova_critical_exit(critical);
    return value;
}

void set_deferred(void* object, uint32_t bits) {
    set_and_notify(static_cast<RovaEventFlag*>(object), bits);
}

void clear_deferred(void* object, uint32_t bits) {
    auto* flag = static_cast<RovaEventFlag*>(object);
    uint32_t value = xEventGroupClearBits(kernel_group(flag), bits);
    if(value & bits) rova_event_loop_link_notify(&flag->event_loop_link, RovaEventLoopEventOut);
}

} // namespace

const RovaEventLoopContract rova_event_flag_event_loop_contract = {flag_get_link, flag_get_level};

RovaEventFlag* rova_event_flag_alloc(void) {
    rova_check(__get_IPSR() == 0);
    // Every synchronous request allocates one (its API lock): malloc, not
    // calloc, which the C library serves without its per-thread cache.
    auto* flag = static_cast<RovaEventFlag*>(malloc(sizeof(RovaEventFlag)));
    flag->event_loop_link = {};
    rova_check(xEventGroupCreateStatic(&flag->container) == kernel_group(flag));
    return flag;
}

void rova_event_flag_free(RovaEventFlag* flag) {
    rova_check(__get_IPSR() == 0);
    rova_check(flag);
    rova_check(rova_event_loop_link_is_free(&flag->event_loop_link));
    vEventGroupDelete(kernel_group(flag));
    free(flag);
}

uint32_t rova_event_flag_set(RovaEventFlag* flag, uint32_t bits) {
    rova_check(flag);
    rova_check((bits & ~UsableBits) == 0);
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        if(xTimerPendFunctionCallFromISR(set_deferred, flag, bits, &woken) != pdPASS) return RovaFlagErrorResource;
        portYIELD_FROM_ISR(woken);
        return bits;
    }
    return set_and_notify(flag, bits);
}

uint32_t rova_event_flag_clear(RovaEventFlag* flag, uint32_t bits) {
    rova_check(flag);
    rova_check((bits & ~UsableBits) == 0);
    if(__get_IPSR() != 0) {
        uint32_t value = xEventGroupGetBitsFromISR(kernel_group(flag));
        BaseType_t woken = pdFALSE;
        if(xTimerPendFunctionCallFromISR(clear_deferred, flag, bits, &woken) != pdPASS) return RovaFlagErrorResource;
        portYIELD_FROM_ISR(pdTRUE);
        return value;
    }
    uint32_t value = xEventGroupClearBits(kernel_group(flag), bits);
    if(value & bits) rova_event_loop_link_notify(&flag->event_loop_link, RovaEventLoopEventOut);
    return value;
}

uint32_t rova_event_flag_get(RovaEventFlag* flag) {
    rova_check(flag);
    if(__get_IPSR() != 0) return xEventGroupGetBitsFromISR(kernel_group(flag));
    return xEventGroupGetBits(kernel_group(flag));
}

uint32_t rova_event_flag_wait(RovaEventFlag* flag, uint32_t bits, uint32_t options, uint32_t timeout) {
    rova_check(__get_IPSR() == 0);
    rova_check(flag);
    rova_check((bits & ~UsableBits) == 0);
    bool all = (options & RovaFlagWaitAll) != 0;
    bool clear = (options & RovaFlagNoClear) == 0;
    uint32_t value =
        xEventGroupWaitBits(kernel_group(flag), bits, clear ? pdTRUE : pdFALSE, all ? pdTRUE : pdFALSE, timeout);
    bool met = all ? (value & bits) == bits : (value & bits) != 0;
    if(!met) return timeout != 0 ? RovaFlagErrorTimeout : RovaFlagErrorResource;
    rova_event_loop_link_notify(&flag->event_loop_link, RovaEventLoopEventOut);
    return value;
}
