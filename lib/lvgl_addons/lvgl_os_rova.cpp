// LVGL's operating-system layer over the core runtime: its render thread,
// its general lock (the GUI lock) and the sync objects between the two.

#include "lvgl/lv_os.h"
#include "rova/rova.h"

namespace {

// Maps LVGL's thread, mutex and sync calls onto runtime objects, whose pointers LVGL's own structs
// carry. A sync object holds either one waiting thread or one kept signal; wait and signal change
// that pair inside a critical section and hand over through a thread flag. A null struct stops the
// system, while a failed lock, unlock or wait is returned as LV_RESULT_INVALID.
constexpr uint32_t SyncThreadFlag = 1;

// LVGL priority -> runtime priority, indexed by lv_thread_prio_t.
constexpr RovaThreadPriority lv_prio_map[] = {
    RovaThreadPriorityLowest, RovaThreadPriorityLow,     RovaThreadPriorityNormal,
    RovaThreadPriorityHigh,   RovaThreadPriorityHighest,
};

int32_t lv_thread_body(void* context) {
    auto* thread = static_cast<lv_thread_t*>(context);
    thread->callback(thread->user_data);
    return 0;
}

RovaMutex* mutex_of(lv_mutex_t* mutex) {
    rova_check(mutex);
    return static_cast<RovaMutex*>(mutex->mutex);
}

} // namespace

extern "C" {

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio, void (*callback)(void*),
                           size_t stack_size, void* user_data) {
    rova_check(thread);
    rova_check(callback);
    // The range check also guards the index into lv_prio_map below.
    rova_check(prio >= LV_THREAD_PRIO_LOWEST && prio <= LV_THREAD_PRIO_HIGHEST);
    thread->callback = callback;
    thread->user_data = user_data;
    // The new thread gets the LVGL struct itself as context, so callback and user_data are filled
    // in before the start, and the struct must outlive the thread's first reads of it.
    RovaThread* runtime = rova_thread_alloc_ex(name, uint32_t(stack_size), lv_thread_body, thread);
    rova_thread_set_priority(runtime, lv_prio_map[prio]);
    thread->thread = runtime;
    rova_thread_start(runtime);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    rova_check(thread);
    rova_crash("RovaOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    rova_check(mutex);
    mutex->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return rova_mutex_acquire(mutex_of(mutex), RovaWaitForever) == RovaStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_lock_isr(lv_mutex_t* mutex) {
    // A mutex cannot be waited for in an interrupt; only a free one is taken.
    return rova_mutex_acquire(mutex_of(mutex), 0) == RovaStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return rova_mutex_release(mutex_of(mutex)) == RovaStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    RovaMutex* runtime = mutex_of(mutex);
    // A mutex already deleted has a null pointer here, so a second delete frees nothing.
    if(runtime) rova_mutex_free(runtime);
    mutex->mutex = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    rova_check(sync);
    sync->sync_thread = nullptr;
    sync->sync_pending = false;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    rova_check(sync);
    // Testing for a kept signal and registering as the waiter must be one step. A signal falling
    // between them would find no waiter and only set sync_pending, and this thread would then
    // sleep despite it.
    __RovaCriticalInfo critical = __rova_critical_enter();
    const bool pending = sync->sync_pending;
    sync->sync_pending = false;
    if(!pending) sync->sync_thread = rova_thread_get_current_id();
    __rova_critical_exit(critical);
    if(pending) return LV_RESULT_OK;
    const uint32_t flags = rova_thread_flags_wait(SyncThreadFlag, RovaFlagWaitAny, RovaWaitForever);
    return (flags & RovaFlagError) ? LV_RESULT_INVALID : LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    rova_check(sync);
    __RovaCriticalInfo critical = __rova_critical_enter();
    RovaThreadId waiter = sync->sync_thread;
    sync->sync_thread = nullptr;
    // A flag, not a counter: three signals with nobody waiting release one wait.
    if(!waiter) sync->sync_pending = true;
    __rova_critical_exit(critical);
    // Uses the copy taken inside the critical section, because sync_thread is already cleared for
    // the next wait.
    if(waiter) rova_thread_flags_set(waiter, SyncThreadFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    rova_check(sync);
    return LV_RESULT_OK;
}

} // extern "C"
