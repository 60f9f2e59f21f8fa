// SysTick: the down-counter behind the clock model's registers and the
// thread that raises its exception at each period's end (host_clock.h).
#include "host_systick_internal.h"

#include "peripherals/host_clock.h"
#include "peripherals/host_interrupt.h"

#include "cmsis/cmsis_host.h"
#include "cmsis/cmsis_host_cpu.h"

#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace host_clock_bits;

namespace {

constexpr uint64_t MaxPending = 100;
constexpr uint64_t ExitWaitNs = 50000000;

// Plain pthread objects: nothing to destroy at exit while the thread runs.
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t changed;
pthread_once_t once = PTHREAD_ONCE_INIT;

// Under `mutex`.
struct Counter {
    uint32_t ctrl = 0;
    uint32_t load = 0;
    uint32_t khz = 0;          // the counter's clock: HCLK, or HCLK / 8
    uint64_t base_ns = 0;      // when the counter last held LOAD + 1 cycles to go
    uint64_t periods_seen = 0; // periods since base_ns accounted for
    uint64_t owed = 0;         // exceptions pending
    uint64_t oldest_due_ns = 0;
    bool count_flag = false;
    bool thread_started = false;
    bool thread_known = false;
    pthread_t thread{};
} counter;

HostSysTickStats stats{};
std::atomic<bool> stopping{false};
std::atomic<bool> raising{false};

bool counting() {
    return (counter.ctrl & SysTickEnable) && counter.khz != 0;
}

uint64_t period_cycles() {
    return uint64_t(counter.load & SysTickLoadMask) + 1;
}

// Nanoseconds from base_ns to the end of period `n` (1 is the first).
uint64_t period_end_ns(uint64_t n) {
    return counter.base_ns + uint64_t((unsigned __int128)n * period_cycles() * 1000000u / counter.khz);
}

uint64_t cycles_since_base(uint64_t now) {
    const uint64_t since = now > counter.base_ns ? now - counter.base_ns : 0;
    return uint64_t((unsigned __int128)since * counter.khz / 1000000u);
}

// The periods that ended by `now`: the count flag, and with TICKINT the
// exception pending.
void account(uint64_t now) {
    if(!counting() || (counter.load & SysTickLoadMask) == 0) return;
    const uint64_t periods = cycles_since_base(now) / period_cycles();
    if(periods <= counter.periods_seen) return;
    const uint64_t ended = periods - counter.periods_seen;
    counter.count_flag = true;
    if(counter.ctrl & SysTickInt) {
        if(counter.owed == 0) counter.oldest_due_ns = period_end_ns(counter.periods_seen + 1);
        const uint64_t room = MaxPending - counter.owed;
        counter.owed += std::min(ended, room);
        if(ended > room) stats.lost += ended - room;
    }
    counter.periods_seen = periods;
}

// Starts the count afresh at `now`, `into` cycles into its first period.
void rebase(uint64_t now, uint64_t into) {
    const uint64_t back = counter.khz ? into * 1000000u / counter.khz : 0;
    counter.base_ns = now > back ? now - back : 0;
    counter.periods_seen = 0;
}

uint64_t cpu_ns_of(pthread_t thread) {
    clockid_t clock;
    timespec cpu{};
    if(pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &cpu) != 0) return 0;
    return uint64_t(cpu.tv_sec) * 1000000000ull + uint64_t(cpu.tv_nsec);
}

timespec to_timespec(uint64_t ns) {
    timespec t;
    t.tv_sec = time_t(ns / 1000000000ull);
    t.tv_nsec = long(ns % 1000000000ull);
    return t;
}

void stop_at_exit() {
    // The handler must not run into the firmware's statics as they are
    // destroyed; the wait is bounded, so an exit from inside the handler
    // itself only costs the bound.
    stopping = true;
    const uint64_t give_up = cmsis_host_monotonic_ns() + ExitWaitNs;
    while(raising.load() && cmsis_host_monotonic_ns() < give_up)
        sched_yield();
}

void run_ticker() {
    pthread_setname_np(pthread_self(), "SysTick");
    pthread_mutex_lock(&mutex);
    counter.thread = pthread_self();
    counter.thread_known = true;
    while(!stopping) {
        const uint64_t now = cmsis_host_monotonic_ns();
        account(now);
        if(counter.owed == 0) {
            if(counting() && (counter.ctrl & SysTickInt) && (counter.load & SysTickLoadMask) != 0) {
                const timespec next = to_timespec(period_end_ns(counter.periods_seen + 1));
                pthread_cond_timedwait(&changed, &mutex, &next);
            } else {
                pthread_cond_wait(&changed, &mutex);
            }
            continue;
        }
        const uint64_t due = counter.oldest_due_ns;
        const uint64_t period_ns = counting() ? period_cycles() * 1000000u / counter.khz : 1000000u;
        raising = true;
        pthread_mutex_unlock(&mutex);
        // No longer than a period for the CPU lock: its holder may be
        // waiting for a tick (or halted for good), and the next period's
        // end comes to the same.
        bool taken = false;
        uint64_t entered = 0;
        if(!stopping && cmsis_host_cpu_lock_until(cmsis_host_monotonic_ns() + std::max<uint64_t>(period_ns, 100000))) {
            entered = cmsis_host_monotonic_ns();
            taken = host_interrupt_raise_exception_until(HostExceptionSysTick, entered);
            cmsis_host_cpu_unlock();
        }
        raising = false;
        pthread_mutex_lock(&mutex);
        if(!taken || counter.owed == 0) continue;
        counter.owed--;
        const uint64_t late = entered > due ? entered - due : 0;
        stats.raised++;
        stats.late_ns_total += late;
        stats.late_ns_max = std::max(stats.late_ns_max, late);
        if(counter.owed > 0 && counting()) counter.oldest_due_ns = due + period_ns;
    }
    pthread_mutex_unlock(&mutex);
}

void init() {
    cmsis_host_cond_init(&changed);
    atexit(stop_at_exit);
}

} // namespace

void host_systick_program(uint32_t ctrl, uint32_t load, uint32_t hclk_khz, bool restart) {
    pthread_once(&once, init);
    pthread_mutex_lock(&mutex);
    const uint64_t now = cmsis_host_monotonic_ns();
    account(now);
    const bool was_counting = counting();
    const uint64_t into = was_counting ? cycles_since_base(now) % period_cycles() : 0;
    const uint32_t khz = (ctrl & SysTickClkSource) ? hclk_khz : hclk_khz / 8;
    const bool rate_changed = khz != counter.khz || load != counter.load;
    counter.ctrl = ctrl;
    counter.load = load;
    counter.khz = khz;
    // Started, cleared or re-clocked, the count goes on from where it is in
    // its period, or from the top.
    if(restart) counter.count_flag = false;
    if(restart || !was_counting)
        rebase(now, 0);
    else if(rate_changed)
        rebase(now, std::min(into, period_cycles() - 1));
    // A pending exception stays pending whatever CTRL says now, as the
    // core's does; only TICKINT decides whether new periods pend one.
    if(counting() && (ctrl & SysTickInt) && !counter.thread_started) {
        counter.thread_started = true;
        std::thread(run_ticker).detach();
    }
    pthread_cond_signal(&changed);
    pthread_mutex_unlock(&mutex);
}

uint32_t host_systick_read_value() {
    pthread_mutex_lock(&mutex);
    uint32_t value = 0;
    if(counting()) {
        const uint64_t into = cycles_since_base(cmsis_host_monotonic_ns()) % period_cycles();
        value = uint32_t(period_cycles() - 1 - into);
    }
    pthread_mutex_unlock(&mutex);
    return value;
}

bool host_systick_take_count_flag() {
    pthread_mutex_lock(&mutex);
    account(cmsis_host_monotonic_ns());
    const bool flag = counter.count_flag;
    counter.count_flag = false;
    pthread_mutex_unlock(&mutex);
    return flag;
}

HostSysTickStats host_systick_stats() {
    pthread_mutex_lock(&mutex);
    HostSysTickStats result = stats;
    // The thread is never joined: its handle stays valid.
    if(counter.thread_known) result.thread_cpu_ns = cpu_ns_of(counter.thread);
    pthread_mutex_unlock(&mutex);
    return result;
}

bool host_systick_pending() {
    pthread_mutex_lock(&mutex);
    account(cmsis_host_monotonic_ns());
    const bool pending = counter.owed > 0;
    pthread_mutex_unlock(&mutex);
    return pending;
}
