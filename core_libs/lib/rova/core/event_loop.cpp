// The event loop. Everything a producer may touch (the waiting list, the link
// slots, the custom bits) changes only inside critical sections; the rest
// belongs to the owner thread. Every wake-up goes through the owner's
// notification slot 2, so wake-ups of several producers merge into one.
#include "event_loop_internal.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/thread.h"

#include "FreeRTOS.h"
#include "task.h"

// Runs callbacks on one owner thread when subscribed objects, timers, a tick, pended calls or
// custom bits need attention. Subscribing puts an item into the object's link slot;
// rova_event_loop_link_notify queues that item and sets a flag bit, which wakes
// rova_event_loop_run. The run loop takes all its bits at once, hands them to handle_flags, then
// gives one due timer or the tick its turn. Only one waiting item is processed per pass, and the
// event bit is raised again while more wait. Allocate, run and free the loop on the same thread.
#define TAG "RovaEventLoop"

namespace {

// FreeRTOS must be configured with at least three notification slots per task for this index to
// exist.
constexpr UBaseType_t LoopNotifyIndex = 2;
// Adds up to 0x1F. The run loop clears just these bits when it wakes.
constexpr uint32_t LoopFlagAll = RovaEventLoopFlagEvent | RovaEventLoopFlagStop | RovaEventLoopFlagTimer |
                                 RovaEventLoopFlagPending | RovaEventLoopFlagCustom;

// Scope guard: the section is left on every return path, after the return value has been computed.
class Critical {
  public:
    Critical() : info_(__rova_critical_enter()) {}
    ~Critical() {
        __rova_critical_exit(info_);
    }
    // A copy would leave the same section twice.
    Critical(const Critical&) = delete;
    Critical& operator=(const Critical&) = delete;

  private:
    __RovaCriticalInfo info_;
};

void check_owner(const RovaEventLoop* loop) {
    rova_check(loop);
    rova_check(loop->thread_id == rova_thread_get_current_id());
}

// Only the exit signal is handled, and true reports that. It sets a flag and nothing more, so the
// loop still ends in its own time on the owner thread.
bool loop_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* loop = static_cast<RovaEventLoop*>(context);
    rova_assert(loop);
    if(signal != RovaSignalExit) return false;
    rova_event_loop_stop(loop);
    return true;
}

// An item already queued keeps its place, so several signals before the loop gets to it leave one
// entry. The head has no predecessor, hence the second half of the test.
void waiting_push_back(RovaEventLoop* loop, RovaEventLoopItem* item) {
    if(item->waiting_prev || loop->waiting_head == item) return;
    item->waiting_prev = loop->waiting_tail;
    item->waiting_next = nullptr;
    if(loop->waiting_tail)
        loop->waiting_tail->waiting_next = item;
    else
        loop->waiting_head = item;
    loop->waiting_tail = item;
}

// An item that is not waiting is left alone; unsubscribe relies on that.
void waiting_remove(RovaEventLoop* loop, RovaEventLoopItem* item) {
    if(!item->waiting_prev && loop->waiting_head != item) return;
    if(item->waiting_prev)
        item->waiting_prev->waiting_next = item->waiting_next;
    else
        loop->waiting_head = item->waiting_next;
    if(item->waiting_next)
        item->waiting_next->waiting_prev = item->waiting_prev;
    else
        loop->waiting_tail = item->waiting_prev;
    // Cleared links are what marks the item as not waiting, so that it can be queued again.
    item->waiting_next = item->waiting_prev = nullptr;
}

RovaEventLoopItem* waiting_pop_front(RovaEventLoop* loop) {
    RovaEventLoopItem* item = loop->waiting_head;
    if(item) waiting_remove(loop, item);
    return item;
}

// The Edge and Once flags are masked off first; what remains must be exactly In or Out.
RovaEventLoopItem** link_slot(RovaEventLoopLink* link, uint32_t event) {
    switch(event & RovaEventLoopEventMask) {
    case RovaEventLoopEventIn:
        return &link->item_in;
    case RovaEventLoopEventOut:
        return &link->item_out;
    default:
        rova_crash();
    }
}

// Inside a critical section.
void item_notify(RovaEventLoopItem* item) {
    // A detached item has no owner and must not get back into the list.
    rova_assert(item->owner);
    waiting_push_back(item->owner, item);
    rova_event_loop_thread_flag_set(item->owner->thread_id, RovaEventLoopFlagEvent);
}

void subscribe(RovaEventLoop* loop, RovaEventLoopObject object, const RovaEventLoopContract* contract,
               RovaEventLoopEvent event, RovaEventLoopEventCallback callback, void* context) {
    check_owner(loop);
    rova_check(object);
    rova_check(contract);
    rova_check(callback);
    auto* item = new RovaEventLoopItem{loop, event, object, contract, callback, context, nullptr, nullptr};
    Critical critical;
    // The object is the key, so one loop can't subscribe to it twice, not even for the other
    // direction.
    rova_check(loop->tree.find(object) == loop->tree.end());
    loop->tree.emplace(object, item);
    RovaEventLoopItem** slot = link_slot(contract->get_link(object), event);
    // The slot holds one item, so a second loop can't take the same direction of this object.
    rova_check(*slot == nullptr);
    __atomic_store_n(slot, item, __ATOMIC_RELAXED);
    // A level subscription to an object that is ready already is queued now, as no further change
    // may come to announce it. An edge one waits for the next change.
    if(!(event & RovaEventLoopEventFlagEdge) &&
       contract->get_level(object, RovaEventLoopEvent(event & RovaEventLoopEventMask)))
        item_notify(item);
}

// Takes the subscription out of the tree, the link and the waiting list;
// releases it unless its callback is running now.
void unsubscribe(RovaEventLoop* loop, RovaEventLoopObject object) {
    RovaEventLoopItem* release = nullptr;
    {
        Critical critical;
        auto found = loop->tree.find(object);
        rova_check(found != loop->tree.end());
        RovaEventLoopItem* item = found->second;
        rova_check(item && item->owner == loop);
        loop->tree.erase(found);
        RovaEventLoopItem** slot = link_slot(item->contract->get_link(object), item->event);
        rova_check(*slot == item);
        __atomic_store_n(slot, nullptr, __ATOMIC_RELAXED);
        // Without this the loop could later pop an item that has been deleted.
        waiting_remove(loop, item);
        // The running callback's item is still in use by process_item. A null owner marks it, and
        // handle_one_item deletes it afterwards.
        if(loop->current_item == item)
            item->owner = nullptr;
        else
            release = item;
    }
    delete release;
}

// Runs the callback if it is due and tells handle_one_item whether to drop, requeue or delete the
// item.
RovaEventLoopProcessStatus process_item(RovaEventLoop* loop, RovaEventLoopItem* item) {
    RovaEventLoopEvent direction = RovaEventLoopEvent(item->event & RovaEventLoopEventMask);
    if(item->event & RovaEventLoopEventFlagOnce) {
        // Set before unsubscribe, which would otherwise delete the item at once. Unsubscribing
        // ahead of the callback lets the callback subscribe to the same object again.
        loop->current_item = item;
        unsubscribe(loop, item->object);
    }
    loop->current_item = item;
    RovaEventLoopProcessStatus status = RovaEventLoopProcessStatusComplete;
    // An edge callback runs without asking the level, once for however many signals were merged
    // while the item waited.
    if(item->event & RovaEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item->contract->get_level(item->object, direction)) {
        // The level was asked again because another thread may have used up what was signalled.
        item->callback(item->object, item->callback_context);
        // A Once item left the object behind: it may be gone already.
        if(item->owner && item->contract->get_level(item->object, direction))
            status = RovaEventLoopProcessStatusIncomplete;
    }
    loop->current_item = nullptr;
    // Covers a Once item as well as one whose callback unsubscribed it.
    if(!item->owner) status = RovaEventLoopProcessStatusFreeLater;
    return status;
}

void handle_one_item(RovaEventLoop* loop) {
    RovaEventLoopItem* item;
    {
        Critical critical;
        item = waiting_pop_front(loop);
    }
    // Normal when the item that raised the flag was unsubscribed before its turn.
    if(!item) return;
    switch(process_item(loop, item)) {
    case RovaEventLoopProcessStatusComplete:
        break;
    case RovaEventLoopProcessStatusIncomplete: {
        // Behind whatever signalled meanwhile: one busy object cannot starve
        // the others.
        Critical critical;
        item_notify(item);
        break;
    }
    case RovaEventLoopProcessStatusFreeLater:
        delete item;
        break;
    default:
        rova_crash();
    }
    Critical critical;
    // The bit doesn't count. If three objects signal before a wake-up, the bit is set once; the
    // first pass takes one item and sets it again for the second, and so on until the list is
    // empty.
    if(loop->waiting_head) rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagEvent);
}

void run_pending(RovaEventLoop* loop) {
    // Calls pended by these calls run in the same pass.
    while(!loop->pending_queue.empty()) {
        // Copied, as the callback may grow the queue. New entries go to the back, so the front is
        // still this one when it is popped.
        RovaEventLoopPendingQueueItem pending = loop->pending_queue.front();
        pending.callback(pending.context);
        loop->pending_queue.pop_front();
    }
}

void deliver_custom(RovaEventLoop* loop) {
    // Bits that arrive with no callback set stay stored until
    // rova_event_loop_set_custom_event_callback finds them.
    if(!loop->custom.callback) return;
    uint32_t events;
    {
        // Reading and clearing in one section keeps a bit set in between from being lost. Bits 0x1
        // and 0x4 set before the wake-up arrive as one call with 0x5.
        Critical critical;
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Returns true when the loop was asked to stop.
bool handle_flags(RovaEventLoop* loop, uint32_t flags) {
    // Looked at first, so work flagged together with a stop is not started.
    if(flags & RovaEventLoopFlagStop) return true;
    if(flags & RovaEventLoopFlagEvent) handle_one_item(loop);
    // Requests made by the item callback just run raise the bit again, so at the latest the next
    // pass applies them.
    if(flags & RovaEventLoopFlagTimer) rova_event_loop_timer_apply_requests(loop);
    if(flags & RovaEventLoopFlagPending) run_pending(loop);
    if(flags & RovaEventLoopFlagCustom) deliver_custom(loop);
    return false;
}

} // namespace

void rova_event_loop_thread_flag_set(RovaThreadId thread_id, uint32_t flag) {
    TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    // A nonzero IPSR means an interrupt handler is running, where only the FromISR calls are
    // allowed.
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, LoopNotifyIndex, flag, eSetBits, nullptr, &woken);
        // Switches to the owner as the interrupt ends if it was woken and has the higher priority.
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyIndexed(task, LoopNotifyIndex, flag, eSetBits);
    }
}

RovaEventLoop* rova_event_loop_alloc(void) {
    RovaThread* thread = rova_thread_get_current();
    rova_check(thread);
    auto* loop = new RovaEventLoop{};
    loop->thread_id = rova_thread_get_current_id();
    // Bits and pending state left in the slot by earlier use would make the first wait return at
    // once.
    ulTaskNotifyValueClearIndexed(nullptr, LoopNotifyIndex, 0xFFFFFFFFu);
    xTaskNotifyStateClearIndexed(nullptr, LoopNotifyIndex);
    // A callback the thread already has is kept; the exit signal then doesn't reach this loop by
    // itself.
    if(!rova_thread_get_signal_callback(thread)) rova_thread_set_signal_callback(thread, loop_signal, loop);
    return loop;
}

void rova_event_loop_free(RovaEventLoop* loop) {
    check_owner(loop);
    rova_check(loop->state == RovaEventLoopStateStopped);
    RovaThread* thread = rova_thread_get_current();
    if(rova_thread_get_signal_callback(thread) == loop_signal)
        rova_thread_set_signal_callback(thread, nullptr, nullptr);
    // Deletes timers whose free was requested after the loop stopped. A timer still active after
    // this fails the next check.
    rova_event_loop_timer_apply_requests(loop);
    rova_check(loop->timer_head == nullptr);
    rova_check(loop->waiting_head == nullptr);
    uint32_t flags = 0;
    // Zero wait: this only collects leftover bits for the log. The timer bit may be among them
    // although its requests were just applied.
    if(xTaskNotifyWaitIndexed(LoopNotifyIndex, 0, 0xFFFFFFFFu, &flags, 0) == pdTRUE && flags != 0)
        ROVA_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    delete loop;
}

void rova_event_loop_run(RovaEventLoop* loop) {
    check_owner(loop);
    // The time between setting the tick and running must not count as missed ticks.
    if(loop->tick.callback) loop->tick.prev_time = rova_get_tick();
    loop->state = RovaEventLoopStateRunning;
    for(;;) {
        uint32_t flags = 0;
        // Worked out anew each round, since callbacks may have changed the timers or the tick. It
        // is 0 when something is due, so the wait just polls.
        uint32_t wait = rova_event_loop_timer_get_wait_time(loop);
        if(xTaskNotifyWaitIndexed(LoopNotifyIndex, 0, LoopFlagAll, &flags, wait) == pdTRUE) {
            if(handle_flags(loop, flags & LoopFlagAll)) {
                loop->state = RovaEventLoopStateStopped;
                return;
            }
        }
        // At most one timer callback per round, and the tick only when no timer fired, so new
        // flags are seen between callbacks.
        if(!rova_event_loop_timer_fire_one(loop)) rova_event_loop_tick_run(loop);
    }
}

// Works from any thread because it only sets a bit; the callback in progress finishes first. A
// stop set before the run makes rova_event_loop_run return at its first wait.
void rova_event_loop_stop(RovaEventLoop* loop) {
    rova_check(loop);
    rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagStop);
}

// This and the next three differ only in the contract, which must match the object's type, as the
// shared code reads the object through it.
void rova_event_loop_subscribe_message_queue(RovaEventLoop* loop, RovaMessageQueue* queue, RovaEventLoopEvent event,
                                             RovaEventLoopEventCallback callback, void* context) {
    subscribe(loop, queue, &rova_message_queue_event_loop_contract, event, callback, context);
}

void rova_event_loop_subscribe_semaphore(RovaEventLoop* loop, RovaSemaphore* semaphore, RovaEventLoopEvent event,
                                         RovaEventLoopEventCallback callback, void* context) {
    subscribe(loop, semaphore, &rova_semaphore_event_loop_contract, event, callback, context);
}

void rova_event_loop_subscribe_event_flag(RovaEventLoop* loop, RovaEventFlag* flag, RovaEventLoopEvent event,
                                          RovaEventLoopEventCallback callback, void* context) {
    subscribe(loop, flag, &rova_event_flag_event_loop_contract, event, callback, context);
}

void rova_event_loop_subscribe_stream_buffer(RovaEventLoop* loop, RovaStreamBuffer* buffer, RovaEventLoopEvent event,
                                             RovaEventLoopEventCallback callback, void* context) {
    subscribe(loop, buffer, &rova_stream_buffer_event_loop_contract, event, callback, context);
}

// The object must be subscribed, or this crashes. A Once subscription is already gone when its
// callback runs, so don't unsubscribe it there.
void rova_event_loop_unsubscribe(RovaEventLoop* loop, RovaEventLoopObject object) {
    check_owner(loop);
    unsubscribe(loop, object);
}

bool rova_event_loop_is_subscribed(RovaEventLoop* loop, RovaEventLoopObject object) {
    check_owner(loop);
    Critical critical;
    return loop->tree.find(object) != loop->tree.end();
}

// Owner thread only, which is why the queue needs no critical section. The callback runs from the
// loop, not inside this call.
void rova_event_loop_pend_callback(RovaEventLoop* loop, RovaEventLoopPendingCallback callback, void* context) {
    check_owner(loop);
    rova_check(callback);
    loop->pending_queue.push_back(RovaEventLoopPendingQueueItem{callback, context});
    rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagPending);
}

void rova_event_loop_set_custom_event_callback(RovaEventLoop* loop, RovaEventLoopCustomCallback callback,
                                               void* context) {
    check_owner(loop);
    rova_check(callback);
    loop->custom.callback = callback;
    loop->custom.context = context;
    bool pending;
    {
        Critical critical;
        pending = loop->custom.events != 0;
    }
    // The flag for earlier bits may have been used up while no callback was set, so it is raised
    // again.
    if(pending) rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagCustom);
}

void rova_event_loop_set_custom_event(RovaEventLoop* loop, uint32_t events) {
    rova_check(loop);
    {
        Critical critical;
        loop->custom.events |= events;
    }
    // Set after the bits, so that the woken loop finds them. If an earlier wake-up took them
    // already, the callback may get 0.
    rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagCustom);
}

void rova_event_loop_link_notify(RovaEventLoopLink* link, RovaEventLoopEvent event) {
    rova_assert(link);
    RovaEventLoopItem* const* slot;
    // In wins if both directions are given, so notify each one separately.
    if(event & RovaEventLoopEventIn)
        slot = &link->item_in;
    else if(event & RovaEventLoopEventOut)
        slot = &link->item_out;
    else
        rova_crash();
    // Most objects have no loop: their every put, get, set and wait would
    // take a critical section for nothing. An empty slot read outside it is
    // safe: a subscription made before the change was published under the
    // same lock the change took, and one made after it reads the level.
    if(!__atomic_load_n(slot, __ATOMIC_RELAXED)) return;
    Critical critical;
    // Read again inside: the subscription may have gone meanwhile.
    if(RovaEventLoopItem* item = *slot) item_notify(item);
}

// Only reports; refusing to free a subscribed object is up to the caller.
bool rova_event_loop_link_is_free(const RovaEventLoopLink* link) {
    return __atomic_load_n(&link->item_in, __ATOMIC_RELAXED) == nullptr &&
           __atomic_load_n(&link->item_out, __ATOMIC_RELAXED) == nullptr;
}
