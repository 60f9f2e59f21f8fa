// Loop timers and the tick. Changes are queued as requests and applied by the
// loop, so that a timer callback may restart, stop or free any timer,
// including its own, while the loop walks its list.
#include "event_loop_internal.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"

namespace {

// Keeps a loop's timers and its tick. Start, stop and free only note a request on the timer, queue
// it and raise the timer bit; rova_event_loop_timer_apply_requests later moves the timer into or
// out of the active list, or deletes it. The run loop asks for the wait time, sleeps, then fires
// at most one timer or else the tick. A timer can be in the active list and the request queue at
// once, through separate links. Nothing here takes a lock, so changes belong on the owner thread.
void check_owner(const RovaEventLoop* loop) {
    rova_check(loop);
    rova_check(loop->thread_id == rova_thread_get_current_id());
}

// Unsigned arithmetic: the tick's wrap is harmless.
uint32_t remaining(uint32_t interval, uint32_t since, uint32_t now) {
    // From 0xFFFFFFF0 to 0x10 is 0x20, that is 32 ticks; with an interval of 50, 18 remain.
    uint32_t elapsed = now - since;
    // Compared before subtracting: an overdue timer gives 0, not a huge number.
    return elapsed >= interval ? 0 : interval - elapsed;
}

uint32_t timer_remaining(const RovaEventLoopTimer* timer, uint32_t now) {
    return remaining(timer->interval, timer->start_time, now);
}

// The timer must be in the list. One outside it has null links, and removing it would overwrite
// head and tail.
void list_remove(RovaEventLoop* loop, RovaEventLoopTimer* timer) {
    if(timer->list_prev)
        timer->list_prev->list_next = timer->list_next;
    else
        loop->timer_head = timer->list_next;
    if(timer->list_next)
        timer->list_next->list_prev = timer->list_prev;
    else
        loop->timer_tail = timer->list_prev;
    timer->list_next = timer->list_prev = nullptr;
}

// Sorted by remaining time; equal ones keep the order they came in.
void list_insert(RovaEventLoop* loop, RovaEventLoopTimer* timer) {
    // One time for all comparisons, so the order can't shift during the walk.
    uint32_t now = rova_get_tick();
    uint32_t mine = timer_remaining(timer, now);
    RovaEventLoopTimer* after = loop->timer_tail;
    // Walks from the tail. With 10, 30, 30 in the list, a new 30 goes last and a new 20 goes
    // behind the 10.
    while(after && timer_remaining(after, now) > mine)
        after = after->list_prev;
    timer->list_prev = after;
    timer->list_next = after ? after->list_next : loop->timer_head;
    if(timer->list_next)
        timer->list_next->list_prev = timer;
    else
        loop->timer_tail = timer;
    if(after)
        after->list_next = timer;
    else
        loop->timer_head = timer;
}

// Only for a timer with a request set, for the same reason as in list_remove.
void queue_remove(RovaEventLoop* loop, RovaEventLoopTimer* timer) {
    if(timer->queue_prev)
        timer->queue_prev->queue_next = timer->queue_next;
    else
        loop->queue_head = timer->queue_next;
    if(timer->queue_next)
        timer->queue_next->queue_prev = timer->queue_prev;
    else
        loop->queue_tail = timer->queue_prev;
    timer->queue_next = timer->queue_prev = nullptr;
}

void queue_push_back(RovaEventLoop* loop, RovaEventLoopTimer* timer) {
    timer->queue_prev = loop->queue_tail;
    timer->queue_next = nullptr;
    if(loop->queue_tail)
        loop->queue_tail->queue_next = timer;
    else
        loop->queue_head = timer;
    loop->queue_tail = timer;
}

void request(RovaEventLoopTimer* timer, RovaEventLoopTimerRequest what) {
    // Free is final: any later request on the timer crashes.
    rova_check(timer->request != RovaEventLoopTimerRequestFree);
    RovaEventLoop* loop = timer->owner;
    // Only the last request counts.
    if(timer->request != RovaEventLoopTimerRequestNone) queue_remove(loop, timer);
    // A start followed by a stop before the loop gets here leaves just the stop, at the back of
    // the queue.
    timer->request = what;
    queue_push_back(loop, timer);
    rova_event_loop_thread_flag_set(loop->thread_id, RovaEventLoopFlagTimer);
}

void check_timer(const RovaEventLoopTimer* timer) {
    rova_check(timer);
    check_owner(timer->owner);
}

} // namespace

RovaEventLoopTimer* rova_event_loop_timer_alloc(RovaEventLoop* loop, RovaEventLoopTimerCallback callback,
                                                RovaEventLoopTimerType type, void* context) {
    check_owner(loop);
    rova_check(callback);
    rova_check(type == RovaEventLoopTimerTypeOnce || type == RovaEventLoopTimerTypePeriodic);
    // Zeroed: not active and no request, so it does nothing until started.
    auto* timer = new RovaEventLoopTimer{};
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == RovaEventLoopTimerTypePeriodic;
    return timer;
}

// The loop deletes the timer later, which lets a callback free its own timer. The caller must not
// use the pointer again.
void rova_event_loop_timer_free(RovaEventLoopTimer* timer) {
    check_timer(timer);
    request(timer, RovaEventLoopTimerRequestFree);
}

void rova_event_loop_timer_start(RovaEventLoopTimer* timer, uint32_t interval) {
    check_timer(timer);
    // Kept apart from interval, which orders the active list and must not change while the timer
    // is in it.
    timer->next_interval = interval;
    request(timer, RovaEventLoopTimerRequestStart);
}

void rova_event_loop_timer_restart(RovaEventLoopTimer* timer) {
    check_timer(timer);
    // Takes the interval of the last start the loop has applied.
    timer->next_interval = timer->interval;
    request(timer, RovaEventLoopTimerRequestStart);
}

void rova_event_loop_timer_stop(RovaEventLoopTimer* timer) {
    check_timer(timer);
    request(timer, RovaEventLoopTimerRequestStop);
}

// Means something only while the timer runs: a stopped one goes on counting down from its last
// start, and one never started gives 0.
uint32_t rova_event_loop_timer_get_remaining_time(const RovaEventLoopTimer* timer) {
    rova_check(timer);
    return timer_remaining(timer, rova_get_tick());
}

uint32_t rova_event_loop_timer_get_interval(const RovaEventLoopTimer* timer) {
    rova_check(timer);
    return timer->interval;
}

// Follows the loop, not the request: still false right after a start. A one-shot timer already
// reads false in its own callback.
bool rova_event_loop_timer_is_running(const RovaEventLoopTimer* timer) {
    rova_check(timer);
    return timer->active;
}

void rova_event_loop_tick_set(RovaEventLoop* loop, uint32_t interval, RovaEventLoopTickCallback callback,
                              void* context) {
    check_owner(loop);
    // With an interval of 0 the wait time would stay 0 and the loop would never sleep. A null
    // callback turns the tick off.
    if(callback) rova_check(interval > 0);
    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = rova_get_tick();
}

void rova_event_loop_timer_apply_requests(RovaEventLoop* loop) {
    while(RovaEventLoopTimer* timer = loop->queue_head) {
        // Unlinked from both lists first, as a free deletes the timer below.
        queue_remove(loop, timer);
        if(timer->active) list_remove(loop, timer);
        switch(timer->request) {
        case RovaEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            // Time counts from here, not from the call that asked for the start.
            timer->start_time = rova_get_tick();
            timer->request = RovaEventLoopTimerRequestNone;
            list_insert(loop, timer);
            break;
        case RovaEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = RovaEventLoopTimerRequestNone;
            break;
        case RovaEventLoopTimerRequestFree:
            delete timer;
            break;
        // A queued timer has a request set, so None can't turn up here.
        default:
            rova_crash();
        }
    }
}

uint32_t rova_event_loop_timer_get_wait_time(RovaEventLoop* loop) {
    uint32_t now = rova_get_tick();
    uint32_t wait = RovaWaitForever;
    // The list is sorted, so the head is due first. With 40 ticks left there and 25 until the
    // tick, the loop sleeps 25.
    if(loop->timer_head) wait = timer_remaining(loop->timer_head, now);
    if(loop->tick.callback) {
        uint32_t tick_wait = remaining(loop->tick.interval, loop->tick.prev_time, now);
        if(tick_wait < wait) wait = tick_wait;
    }
    return wait;
}

bool rova_event_loop_timer_fire_one(RovaEventLoop* loop) {
    RovaEventLoopTimer* timer = loop->timer_head;
    if(!timer) return false;
    uint32_t now = rova_get_tick();
    if(timer_remaining(timer, now) != 0) return false;
    // A stop or free still to be applied wins; a pending start does not.
    if(timer->request == RovaEventLoopTimerRequestStop || timer->request == RovaEventLoopTimerRequestFree) return false;
    list_remove(loop, timer);
    if(timer->periodic) {
        // Keep the phase: missed periods are skipped, not made up.
        uint32_t periods = timer->interval ? (now - timer->start_time) / timer->interval : 1;
        // An interval of 0 is counted as one period above, which avoids dividing by zero.
        if(periods == 0) periods = 1;
        // Interval 100, started at 1000, now 1350: three periods, so the start moves to 1300 and
        // the next call is due at 1400.
        timer->start_time += periods * timer->interval;
        // Back in the list before the callback, so that requests made there find the timer in its
        // normal state.
        list_insert(loop, timer);
    } else {
        timer->active = false;
    }
    timer->callback(timer->context);
    return true;
}

void rova_event_loop_tick_run(RovaEventLoop* loop) {
    if(!loop->tick.callback) return;
    uint32_t now = rova_get_tick();
    if(now - loop->tick.prev_time < loop->tick.interval) return;
    // One interval at a time: a loop that fell behind catches up call by call.
    loop->tick.prev_time += loop->tick.interval;
    // Called last, so a callback that sets a new tick isn't overwritten. Interval 100 and 350
    // ticks behind gives three calls, in separate rounds.
    loop->tick.callback(loop->tick.callback_context);
}
