/*
 * Host-facing half of the simulated core: the CPU lock and the interrupt
 * context of board threads. Used by the kernel port and the board, never by
 * firmware services.
 */
#pragma once

#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CPU lock is recursive per host thread. Holding it stands for "no other
 * context may run here": masked interrupts, kernel critical sections and a
 * suspended scheduler all take it. */
void cmsis_host_cpu_lock(void);
void cmsis_host_cpu_unlock(void);
/* As cmsis_host_cpu_lock, but gives up at `deadline_ns` (CLOCK_MONOTONIC,
 * cmsis_host_monotonic_ns) and answers false: for a board thread that must
 * not wait without bound on whoever holds the lock. */
bool cmsis_host_cpu_lock_until(uint64_t deadline_ns);
/* The lock for a fault's entry (a synchronous signal), which may stop a
 * thread anywhere: as cmsis_host_cpu_lock, but it also takes the mutex when
 * the thread counts the lock as its own yet had let it go (stopped inside a
 * wait), so that the fault's handler runs alone as on the core. */
void cmsis_host_cpu_lock_on_fault(void);
/* How often the calling host thread holds the lock (0 when not). */
uint32_t cmsis_host_cpu_lock_depth(void);
/* Waits on `cond` with the lock released, which the caller holds exactly once.
 * `deadline` is an absolute CLOCK_MONOTONIC time, or NULL to wait untimed.
 * Returns 0, or ETIMEDOUT when the deadline passed. */
int cmsis_host_cpu_wait(pthread_cond_t* cond, const struct timespec* deadline);
/* Polls `*flag` with the lock released, which the caller holds exactly once,
 * for up to `max_ns`, yielding the host core between looks, then takes the
 * lock back. Another thread sets the flag with the lock held (and
 * atomically). A short poll before a wait saves the host's sleep and
 * wake-up when the answer is microseconds away. What the caller owes is
 * signalled first, as in cmsis_host_cpu_wait. */
typedef enum {
    CmsisHostPollSeen,   /* the flag was set within max_ns */
    CmsisHostPollMissed, /* it was not */
    CmsisHostPollLate,   /* a busy host kept the thread off its core past max_ns */
} CmsisHostPollResult;
CmsisHostPollResult cmsis_host_cpu_poll(const bool* flag, uint32_t max_ns);
/* Signals `cond` once the calling thread no longer holds the lock: when it
 * releases it, or waits with it released. A thread woken while its waker
 * still holds the lock would only wake to wait for the lock; signalled
 * after, it takes the lock at once. `*pending` counts the signals owed
 * (atomically) and drops after each is sent: whoever frees the condition
 * waits for it to reach 0. Without the lock, the signal goes at once. */
void cmsis_host_cpu_signal_on_release(pthread_cond_t* cond, uint32_t* pending);
/* Sends the calling thread's owed signals now, with the lock still held. */
void cmsis_host_cpu_signal_now(void);
/* A condition variable that waits on CLOCK_MONOTONIC. */
void cmsis_host_cond_init(pthread_cond_t* cond);
/* CLOCK_MONOTONIC in nanoseconds, the clock of the waits above. Any thread. */
uint64_t cmsis_host_monotonic_ns(void);

/* Marks the calling host thread as running exception `number` (16 + IRQ), or
 * back in thread mode. Board threads wrap every simulated handler in these. */
void cmsis_host_exception_enter(uint32_t number);
void cmsis_host_exception_exit(void);

/* A core halted with interrupts masked (a WFI that nothing can end) ends the
 * process with this status, unless the process waits for a debugger to
 * attach instead (the firmware executable does). */
#define CMSIS_HOST_EXIT_HALTED 76
void cmsis_host_set_halted_core_waits(bool wait);

#ifdef __cplusplus
}
#endif
