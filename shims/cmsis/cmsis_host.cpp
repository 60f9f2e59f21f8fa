// Simulated Cortex-M core state for host threads. See cmsis_host.h.
#include "cmsis/cmsis_host.h"
#include "cmsis/cmsis_host_cpu.h"
#include "cmsis/cmsis_host_placement.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <sched.h>
#include <time.h>
#include <string.h>

#include <atomic>

namespace {

pthread_mutex_t cpu_mutex = PTHREAD_MUTEX_INITIALIZER;
thread_local uint32_t cpu_lock_depth = 0;
// Whether this thread has the mutex at this moment: a thread that counts the
// lock as its own lets the mutex go while it waits, and a fault that stops
// it there (a signal) must take it for real (cmsis_host_cpu_lock_on_fault).
thread_local volatile bool cpu_mutex_held = false;

void take_mutex() {
    pthread_mutex_lock(&cpu_mutex);
    cpu_mutex_held = true;
}

void give_mutex() {
    cpu_mutex_held = false;
    pthread_mutex_unlock(&cpu_mutex);
}

// Signals this thread owes until it lets go of the lock (see
// cmsis_host_cpu_signal_on_release).
struct DeferredSignal {
    pthread_cond_t* cond;
    uint32_t* pending;
};
constexpr size_t MaxDeferredSignals = 32;
thread_local DeferredSignal deferred[MaxDeferredSignals];
thread_local size_t deferred_count = 0;

void send_deferred() {
    // A signal may end the waiter's need of its block: the count, which its
    // owner waits on, drops only after the signal.
    for(size_t i = 0; i < deferred_count; i++) {
        pthread_cond_signal(deferred[i].cond);
        __atomic_sub_fetch(deferred[i].pending, 1, __ATOMIC_RELEASE);
    }
    deferred_count = 0;
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

thread_local uint32_t core_ipsr = 0;
thread_local uint32_t core_primask = 0;
thread_local uint32_t core_basepri = 0;

std::atomic<bool> halted_core_waits{false};

// A wait for an interrupt ends with the next exception any thread enters.
// A process without a SysTick model raises no tick, so a wait also ends
// after a bound, as the core's would at a tick.
constexpr long WaitForInterruptBoundMs = 100;
std::atomic<uint64_t> exceptions_entered{0};
std::atomic<uint32_t> interrupt_waiters{0};
pthread_mutex_t wfi_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wfi_cond;
pthread_once_t wfi_once = PTHREAD_ONCE_INIT;

void wfi_init() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wfi_cond, &attr);
    pthread_condattr_destroy(&attr);
}

void wait_for_exception() {
    pthread_once(&wfi_once, wfi_init);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_nsec += WaitForInterruptBoundMs * 1000000L;
    deadline.tv_sec += deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    interrupt_waiters.fetch_add(1);
    const uint64_t seen = exceptions_entered.load();
    pthread_mutex_lock(&wfi_mutex);
    while(exceptions_entered.load() == seen)
        if(pthread_cond_timedwait(&wfi_cond, &wfi_mutex, &deadline) == ETIMEDOUT) break;
    pthread_mutex_unlock(&wfi_mutex);
    interrupt_waiters.fetch_sub(1);
}

} // namespace

extern "C" {

void cmsis_host_cpu_lock(void) {
    if(cpu_lock_depth++ == 0) take_mutex();
}

bool cmsis_host_cpu_lock_until(uint64_t deadline_ns) {
    if(cpu_lock_depth > 0) {
        cpu_lock_depth++;
        return true;
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer has no interceptor for pthread_mutex_clocklock, so it
    // would not see the lock taken: the same bound on the real-time clock.
    const uint64_t now_ns = cmsis_host_monotonic_ns();
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const uint64_t real_ns = uint64_t(deadline.tv_sec) * 1000000000ull + uint64_t(deadline.tv_nsec) +
                             (deadline_ns > now_ns ? deadline_ns - now_ns : 0);
    deadline.tv_sec = time_t(real_ns / 1000000000ull);
    deadline.tv_nsec = long(real_ns % 1000000000ull);
    if(pthread_mutex_timedlock(&cpu_mutex, &deadline) != 0) return false;
#else
    timespec deadline;
    deadline.tv_sec = time_t(deadline_ns / 1000000000ull);
    deadline.tv_nsec = long(deadline_ns % 1000000000ull);
    if(pthread_mutex_clocklock(&cpu_mutex, CLOCK_MONOTONIC, &deadline) != 0) return false;
#endif
    cpu_mutex_held = true;
    cpu_lock_depth = 1;
    return true;
}

void cmsis_host_cpu_lock_on_fault(void) {
    cpu_lock_depth++;
    if(cpu_mutex_held) return;
    // Stopped right where a wait took the mutex back but had not noted it
    // yet, the thread has it already: no wait without bound on itself.
    const uint64_t give_up = cmsis_host_monotonic_ns() + 1000000000ull;
    while(pthread_mutex_trylock(&cpu_mutex) != 0) {
        if(cmsis_host_monotonic_ns() >= give_up) return;
        sched_yield();
    }
    cpu_mutex_held = true;
}

void cmsis_host_cpu_unlock(void) {
    if(cpu_lock_depth == 0) return;
    if(--cpu_lock_depth > 0) return;
    give_mutex();
    send_deferred();
}

void cmsis_host_cpu_signal_on_release(pthread_cond_t* cond, uint32_t* pending) {
    if(cpu_lock_depth == 0 || deferred_count == MaxDeferredSignals) {
        pthread_cond_signal(cond);
        return;
    }
    __atomic_add_fetch(pending, 1, __ATOMIC_RELAXED);
    deferred[deferred_count++] = DeferredSignal{cond, pending};
}

void cmsis_host_cpu_signal_now(void) {
    send_deferred();
}

uint32_t cmsis_host_cpu_lock_depth(void) {
    return cpu_lock_depth;
}

int cmsis_host_cpu_wait(pthread_cond_t* cond, const struct timespec* deadline) {
    // The condition variable releases the pthread mutex once; the depth
    // bookkeeping stays with this thread while it sleeps. What it owes is
    // signalled first: those it woke must not wait for it to wake.
    send_deferred();
    // Once a window, a thread on its way to sleep weighs where the
    // process's threads should run, outside the lock, and comes back as
    // from a spurious wake-up: every waiter looks at its condition again.
    const uint64_t now = cmsis_host_monotonic_ns();
    if(cmsis_host_placement_review_due(now)) {
        give_mutex();
        cmsis_host_placement_review(now);
        take_mutex();
        return 0;
    }
    cpu_mutex_held = false;
    const int result =
        deadline ? pthread_cond_timedwait(cond, &cpu_mutex, deadline) : pthread_cond_wait(cond, &cpu_mutex);
    cpu_mutex_held = true;
    return result;
}

CmsisHostPollResult cmsis_host_cpu_poll(const bool* flag, uint32_t max_ns) {
    give_mutex();
    send_deferred();
    const uint64_t end = cmsis_host_monotonic_ns() + max_ns;
    bool seen;
    // Yielding, not spinning: the thread that will set the flag may wait for
    // this very host core (a busy host, or the scheduler placing a woken
    // thread beside its waker), and a spin would hold it off to the end.
    uint64_t now = cmsis_host_monotonic_ns();
    while(!(seen = __atomic_load_n(flag, __ATOMIC_ACQUIRE)) && now < end) {
        sched_yield();
        now = cmsis_host_monotonic_ns();
    }
    // A yield on a busy host can last someone else's time slice: a look
    // that came that late made the poll no cheaper than a sleep.
    const CmsisHostPollResult result = now > end + max_ns   ? CmsisHostPollLate
                                       : seen && now <= end ? CmsisHostPollSeen
                                                            : CmsisHostPollMissed;
    // Whoever set the flag holds the lock to the end of its call: wait for
    // it here rather than asleep in the mutex, but no longer than the poll.
    const uint64_t give_up = cmsis_host_monotonic_ns() + max_ns;
    while(pthread_mutex_trylock(&cpu_mutex) != 0) {
        if(cmsis_host_monotonic_ns() >= give_up) {
            pthread_mutex_lock(&cpu_mutex);
            break;
        }
        cpu_relax();
    }
    cpu_mutex_held = true;
    return result;
}

uint64_t cmsis_host_monotonic_ns() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

void cmsis_host_cond_init(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

void cmsis_host_exception_enter(uint32_t number) {
    core_ipsr = number;
    exceptions_entered.fetch_add(1);
    if(interrupt_waiters.load() != 0) {
        pthread_once(&wfi_once, wfi_init);
        pthread_mutex_lock(&wfi_mutex);
        pthread_cond_broadcast(&wfi_cond);
        pthread_mutex_unlock(&wfi_mutex);
    }
}

void cmsis_host_exception_exit(void) {
    core_ipsr = 0;
}

uint32_t __get_IPSR(void) {
    return core_ipsr;
}

uint32_t __get_PRIMASK(void) {
    return core_primask;
}

uint32_t __get_BASEPRI(void) {
    return core_basepri;
}

void __set_BASEPRI(uint32_t value) {
    if(core_basepri == 0 && value != 0) cmsis_host_cpu_lock();
    if(core_basepri != 0 && value == 0) cmsis_host_cpu_unlock();
    core_basepri = value;
}

void __disable_irq(void) {
    if(core_primask == 0) {
        cmsis_host_cpu_lock();
        core_primask = 1;
    }
}

void __enable_irq(void) {
    if(core_primask != 0) {
        core_primask = 0;
        cmsis_host_cpu_unlock();
    }
}

void __WFI(void) {
    if(core_primask != 0 && !halted_core_waits) {
        // Masked with nothing to wake it: the core is halted for good. A
        // process that does not wait for a debugger ends here.
        _exit(CMSIS_HOST_EXIT_HALTED);
    }
    if(core_primask != 0) {
        // A halted core waiting for a debugger: nothing can wake it.
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
        return;
    }
    wait_for_exception();
}

void cmsis_host_set_halted_core_waits(bool wait) {
    halted_core_waits = wait;
}

void __DSB(void) {
    __sync_synchronize();
}

void __ISB(void) {
    __sync_synchronize();
}

uint32_t cmsis_host_read_dhcsr(void) {
    // /proc/self/status names the tracing process; a debugger is attached
    // when it is not 0. Plain system calls only: this runs on the crash path,
    // where the heap may be exhausted.
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if(fd < 0) return 0;
    char text[4096];
    ssize_t size = read(fd, text, sizeof(text) - 1);
    close(fd);
    if(size <= 0) return 0;
    text[size] = 0;
    const char* field = strstr(text, "TracerPid:");
    if(!field) return 0;
    field += 10;
    while(*field == ' ' || *field == '\t')
        field++;
    return (*field >= '1' && *field <= '9') ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0;
}

} // extern "C"
