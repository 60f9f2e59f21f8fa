// Event groups of our kernel shim. From an interrupt, setting and clearing are
// deferred to the timer task, as in the kernel.
#include "kernel_internal.h"

#include <new>

namespace freertos_host {
namespace {

// The top 8 bits belong to the kernel with a 32-bit tick.
constexpr EventBits_t ControlBits = 0xff000000u;

// Both fields are touched only under the kernel lock once the group exists. What each waiter wants
// is not kept here but in its Tcb, which the setter reads and answers through group_result.
struct EventGroup {
    EventBits_t bits;
    WaitList waiters;
};

// The group is built inside the caller's buffer, so a field added to it must still fit there.
static_assert(sizeof(EventGroup) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small for the shim");

EventGroup* group_of(EventGroupHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<EventGroup*>(handle);
}

// With 0x4 set and 0x5 wanted, waiting for any bit succeeds and waiting for all of them does not.
bool satisfied(EventBits_t current, EventBits_t wanted, bool all) {
    return all ? (current & wanted) == wanted : (current & wanted) != 0;
}

// Runs on the timer task, so the control-bit assertion and the waking of waiters happen there and
// not in the interrupt.
void set_bits_deferred(void* group, uint32_t bits) {
    xEventGroupSetBits(static_cast<EventGroupHandle_t>(group), bits);
}

void clear_bits_deferred(void* group, uint32_t bits) {
    xEventGroupClearBits(static_cast<EventGroupHandle_t>(group), bits);
}

} // namespace
} // namespace freertos_host

using namespace freertos_host;

extern "C" {

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
    configASSERT(pxEventGroupBuffer != nullptr);
    return reinterpret_cast<EventGroupHandle_t>(new(pxEventGroupBuffer) EventGroup{});
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
    EventGroup* group = group_of(xEventGroup);
    KernelLock lock;
    // Waiters are released with the bits as they stand.
    while(Tcb* task = wait_list_first(&group->waiters)) {
        task->group_result = group->bits;
        wake_task(task);
    }
    group->~EventGroup();
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
    // Returns the bits as they were before any clearing. A timeout has no separate result, so the
    // caller must test the returned bits itself.
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToWaitFor & ControlBits) == 0);
    configASSERT(uxBitsToWaitFor != 0);
    KernelLock lock;
    EventBits_t value = group->bits;
    if(satisfied(value, uxBitsToWaitFor, xWaitForAllBits)) {
        if(xClearOnExit) group->bits &= ~uxBitsToWaitFor;
        return value;
    }
    if(xTicksToWait == 0) return value;
    Tcb* self = current_tcb();
    configASSERT(self != nullptr);
    // These must be filled in before blocking, because a setter reads them as soon as the wait
    // releases the kernel lock.
    self->group_wait_bits = uxBitsToWaitFor;
    self->group_wait_all = xWaitForAllBits;
    self->group_clear_on_exit = xClearOnExit;
    // The setter has already done any clearing, so group->bits may no longer hold the bits that
    // ended the wait; the saved result does.
    if(block_current(&group->waiters, xTicksToWait)) return self->group_result;
    // Timed out: the bits may have come meanwhile without a wake-up.
    value = group->bits;
    if(satisfied(value, uxBitsToWaitFor, xWaitForAllBits) && xClearOnExit) group->bits &= ~uxBitsToWaitFor;
    return value;
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToSet & ControlBits) == 0);
    KernelLock lock;
    group->bits |= uxBitsToSet;
    // Clearing is put off until every waiter has been tested. With two tasks waiting for 0x1 and
    // clearing on exit, both wake with 0x1; clearing inside the loop would leave the second one
    // asleep.
    EventBits_t to_clear = 0;
    Tcb* task = wait_list_first(&group->waiters);
    while(task) {
        // Read before the wake-up, which takes the task off the list.
        Tcb* next = task->wait_next;
        if(satisfied(group->bits, task->group_wait_bits, task->group_wait_all)) {
            if(task->group_clear_on_exit) to_clear |= task->group_wait_bits;
            task->group_result = group->bits;
            wake_task(task);
        }
        task = next;
    }
    group->bits &= ~to_clear;
    // Taken after the clearing, so bits just set can be absent from the result.
    return group->bits;
}

// Returns the bits from before the clearing; clearing 0 therefore just reads them.
EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    EventGroup* group = group_of(xEventGroup);
    configASSERT((uxBitsToClear & ControlBits) == 0);
    KernelLock lock;
    EventBits_t value = group->bits;
    group->bits &= ~uxBitsToClear;
    return value;
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
    EventGroup* group = group_of(xEventGroup);
    KernelLock lock;
    return group->bits;
}

// The result tells whether the call was handed to the timer task; the bits themselves change
// later, when that task runs it.
BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    return xTimerPendFunctionCallFromISR(set_bits_deferred, xEventGroup, uxBitsToSet, pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
    return xTimerPendFunctionCallFromISR(clear_bits_deferred, xEventGroup, uxBitsToClear, nullptr);
}

} // extern "C"
