/* Our own code standing in for LVGL 9.2: the operating-system layer that a
 * port supplies (threads, mutexes, thread sync). The shim's own code only
 * calls the mutex for its general lock; without a port linked in, the lock
 * does nothing, as LVGL without an OS does. */
#pragma once

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_THREAD_PRIO_LOWEST = 0,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

/* The port's objects, kept opaque here: the runtime thread, the callback
 * and its user data. */
typedef struct {
    void* thread;
    void (*callback)(void*);
    void* user_data;
} lv_thread_t;

/* One runtime mutex of the normal, non-recursive kind. */
typedef struct {
    void* mutex;
} lv_mutex_t;

/* The thread that waits (or none) and a signal that came while none did. */
typedef struct {
    void* sync_thread;
    bool sync_pending;
} lv_thread_sync_t;

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);

lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

#ifdef __cplusplus
}
#endif
