/* Observable state: a value of fixed size that any thread may read or
 * change under the state's lock. After each change every subscriber is
 * called, in the order they subscribed, on the changing thread with the state
 * locked; a callback must not call back into its own state and should copy
 * the value and post it to its own thread.
 *
 * Threads only. Every call waits at most 5000 ms for the state's lock; a
 * lock not obtained in that time stops the system. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `value` points into the state and is valid only during the call. */
typedef void (*RovaStateCallback)(const void* value, void* context);

typedef struct RovaState RovaState;
typedef struct RovaStateSub RovaStateSub;

/* The value starts zero-filled. States live for the whole run. */
RovaState* rova_state_alloc(size_t item_size);

/* Copies item_size bytes in and notifies every subscriber. */
void rova_state_set(RovaState* state, const void* item);

/* Copies the value out. */
void rova_state_get(RovaState* state, void* item_out);

/* Locks the state and returns its value to edit in place; the same thread
 * ends the edit with rova_state_release. */
void* rova_state_acquire(RovaState* state);

/* Notifies every subscriber once and unlocks. Only by the thread that
 * acquired. */
void rova_state_release(RovaState* state);

/* Calls the new subscriber once at once with the current value. */
RovaStateSub* rova_state_subscribe(RovaState* state, RovaStateCallback callback, void* context);

/* Copies the current value to item_out (when not NULL) in the same locked
 * step as the subscription, without calling the callback. */
RovaStateSub* rova_state_get_subscribe(RovaState* state, void* item_out, RovaStateCallback callback, void* context);

/* Frees the subscriber: no call of it comes after this returns. */
void rova_state_unsubscribe(RovaStateSub* sub);

#ifdef __cplusplus
}
#endif
