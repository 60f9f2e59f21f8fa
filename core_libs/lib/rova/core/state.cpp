// Observable state: one block of header and value, guarded by a normal mutex,
// with an intrusive list of subscribers in subscription order.
#include "rova/core/state.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/lock.h"
#include "rova/core/thread.h"

#include <stdlib.h>
#include <string.h>

struct RovaStateSub {
    // Lets rova_state_unsubscribe find the list and its mutex from the subscription alone.
    RovaState* state;
    RovaStateCallback callback;
    void* context;
    RovaStateSub* prev;
    RovaStateSub* next;
};

struct RovaState {
    RovaMutex* mutex;
    RovaStateSub* sub_head ROVA_GUARDED_BY(mutex);
    RovaStateSub* sub_tail ROVA_GUARDED_BY(mutex);
    size_t item_size;
    alignas(16) uint8_t item[];
};

namespace {

// Long enough for any sound holder; a subscriber that calls back into its
// own state ends here instead of waiting for ever.
constexpr uint32_t StateLockTimeoutMs = 5000;

uint32_t lock_wait() {
    return rova_ms_to_ticks(StateLockTimeoutMs);
}

// Runs the callbacks in the calling thread with the mutex held, which keeps the list still during
// the walk. Each callback gets a pointer to the live value, not a copy.
void notify(RovaState* state) ROVA_REQUIRES(state->mutex) {
    for(RovaStateSub* sub = state->sub_head; sub; sub = sub->next)
        sub->callback(state->item, sub->context);
}

void append(RovaState* state, RovaStateSub* sub) ROVA_REQUIRES(state->mutex) {
    sub->prev = state->sub_tail;
    sub->next = nullptr;
    if(state->sub_tail)
        state->sub_tail->next = sub;
    else
        state->sub_head = sub;
    state->sub_tail = sub;
}

// A missing neighbour means that end of the list, so the head or tail moves instead. Removing the
// only subscription leaves both NULL.
void unlink(RovaState* state, RovaStateSub* sub) ROVA_REQUIRES(state->mutex) {
    if(sub->prev)
        sub->prev->next = sub->next;
    else
        state->sub_head = sub->next;
    if(sub->next)
        sub->next->prev = sub->prev;
    else
        state->sub_tail = sub->prev;
    sub->prev = sub->next = nullptr;
}

// Runs before the lock is taken, so it also checks the state before its callers read the mutex
// from it.
RovaStateSub* make_sub(RovaState* state, RovaStateCallback callback, void* context) {
    rova_check(state);
    rova_check(callback);
    auto* sub = static_cast<RovaStateSub*>(calloc(1, sizeof(RovaStateSub)));
    sub->state = state;
    sub->callback = callback;
    sub->context = context;
    return sub;
}

} // namespace

RovaState* rova_state_alloc(size_t item_size) {
    rova_check(item_size > 0);
    // The value starts as zero bytes, which is what a get or subscribe sees before the first set.
    auto* state = static_cast<RovaState*>(calloc(1, sizeof(RovaState) + item_size));
    state->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    state->item_size = item_size;
    return state;
}

void rova_state_set(RovaState* state, const void* item) {
    rova_check(state);
    rova_check(item);
    RovaMutexLock guard(state->mutex, lock_wait());
    memcpy(state->item, item, state->item_size);
    // Subscribers are told on every set, even when the bytes did not change. The lock spans the
    // copy and the calls, so each set is delivered in full before the next begins.
    notify(state);
}

void rova_state_get(RovaState* state, void* item_out) {
    rova_check(state);
    rova_check(item_out);
    RovaMutexLock guard(state->mutex, lock_wait());
    memcpy(item_out, state->item, state->item_size);
}

// The caller's edit holds the lock until rova_state_release.
void* rova_state_acquire(RovaState* state) ROVA_NO_THREAD_SAFETY_ANALYSIS {
    rova_check(state);
    rova_check(rova_mutex_acquire(state->mutex, lock_wait()) == RovaStatusOk);
    // The caller edits the value in place. The pointer must not be used after the release, when
    // other threads may write.
    return state->item;
}

// Gives back the lock of rova_state_acquire.
void rova_state_release(RovaState* state) ROVA_NO_THREAD_SAFETY_ANALYSIS {
    rova_check(state);
    // Only the thread that acquired holds the lock; anyone else is misuse.
    rova_check(rova_mutex_get_owner(state->mutex) == rova_thread_get_current_id());
    // Notifies before unlocking, whether or not anything was edited, so no other writer can
    // replace the value first.
    notify(state);
    rova_check(rova_mutex_release(state->mutex) == RovaStatusOk);
}

RovaStateSub* rova_state_subscribe(RovaState* state, RovaStateCallback callback, void* context) {
    RovaStateSub* sub = make_sub(state, callback, context);
    RovaMutexLock guard(state->mutex, lock_wait());
    append(state, sub);
    // The first call happens under the same lock as the append, so no set falls between the
    // current value and later updates. It runs before the caller has the returned handle.
    sub->callback(state->item, sub->context);
    return sub;
}

RovaStateSub* rova_state_get_subscribe(RovaState* state, void* item_out, RovaStateCallback callback, void* context) {
    RovaStateSub* sub = make_sub(state, callback, context);
    RovaMutexLock guard(state->mutex, lock_wait());
    append(state, sub);
    // Hands over the current value by copy instead of a first callback. Sharing the lock with the
    // append means that no update is missed in between. A NULL item_out skips the copy.
    if(item_out) memcpy(item_out, state->item, state->item_size);
    return sub;
}

void rova_state_unsubscribe(RovaStateSub* sub) {
    rova_check(sub);
    RovaState* state = sub->state;
    {
        // Waits for a running notification to finish, so once this lock is held the callback is
        // not running and will not be called again. The memory can then be freed outside the lock.
        RovaMutexLock guard(state->mutex, lock_wait());
        unlink(state, sub);
    }
    free(sub);
}
