// Internal state of our kernel shim, shared by its source files only.
#pragma once

#include "FreeRTOS.h"
#include "event_groups.h"
#include "queue.h"
#include "task.h"
#include "timers.h"

#include "cmsis/cmsis_host_cpu.h"

#include <pthread.h>
#include <setjmp.h>

namespace freertos_host {

struct Tcb;

// Tasks waiting on one kernel object, highest priority first, FIFO among
// equals, as the kernel's event lists.
struct WaitList {
    Tcb* head;
};

enum : uint8_t {
    NotifyNotWaiting = 0,
    NotifyWaiting = 1,
    NotifyReceived = 2,
};

struct Tcb {
    uint32_t magic;
    char name[configMAX_TASK_NAME_LEN];
    TaskFunction_t code;
    void* parameters;
    UBaseType_t priority;
    UBaseType_t number;
    StackType_t* stack;
    uint32_t stack_depth;
    void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS];

    uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES];
    uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES];

    // Blocking: every wait of the task sleeps on its own condition.
    pthread_cond_t cond;
    WaitList* wait_list;
    Tcb* wait_next;
    // Written under the kernel lock, atomically: a task polls it without the
    // lock before it sleeps.
    bool woken;
    // How long the task polls for its wake-up before it sleeps (0: not at
    // all), learnt from its last waits (learn_poll): the short ones in a
    // row, and the polls in a row that saw nothing, whose next waits
    // poll_skip counts down.
    uint32_t poll_ns;
    uint8_t short_waits;
    uint8_t poll_misses;
    uint8_t poll_skip;
    bool blocked;
    bool timed;
    uint64_t wake_tick;

    // Event-group wait, filled by the waiter and answered by the setter.
    EventBits_t group_wait_bits;
    EventBits_t group_result;
    bool group_wait_all;
    bool group_clear_on_exit;

    bool suspended;
    bool deleted;
    bool gone;
    // Wake-ups other threads owe the task until they release the kernel
    // lock (cmsis_host_cpu_signal_on_release): the task is not gone before
    // they have all been sent.
    uint32_t owed_signals;
    bool first_blocked;
    Tcb* starter;
    // Set on a starter while it waits for its new task: the new task may end
    // and be freed before the starter runs again, so the starter only ever
    // looks at its own control block.
    bool awaiting_started_task;
    jmp_buf* exit_point;

    pthread_t thread;
    // Set once the creator has stored `thread`: the task is listed before.
    bool thread_known;
    void* host_stack;
    size_t host_stack_size;
    Tcb* all_next;
    Tcb* all_prev;
};

constexpr uint32_t TcbMagic = 0x7a5c0b1e;

// Kernel lock: the simulated CPU lock. Waiting releases it.
struct KernelLock {
    KernelLock() {
        cmsis_host_cpu_lock();
    }
    ~KernelLock() {
        cmsis_host_cpu_unlock();
    }
    KernelLock(const KernelLock&) = delete;
    KernelLock& operator=(const KernelLock&) = delete;
};

Tcb* current_tcb();
Tcb* tcb_of(TaskHandle_t handle);
bool in_isr();
bool scheduler_started();
uint64_t tick_now();

// With the kernel lock held once. Blocks the calling task until it is woken
// (true) or `ticks` have passed (false); `list` may be NULL. A task deleted
// while it waits leaves here for good.
bool block_current(WaitList* list, TickType_t ticks);
// With the kernel lock held: makes a blocked task return from block_current.
void wake_task(Tcb* task);
// Highest-priority waiter, or NULL.
Tcb* wait_list_first(WaitList* list);
void wait_list_remove(Tcb* task);

// Shared by the notification-based stream buffers.
BaseType_t notify_locked(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous);

// Timer task start-up, called by the scheduler start.
void timers_create_task();

} // namespace freertos_host
