// Tasks, notifications and the scheduler of our kernel shim over host threads.
//
// Every task runs on a host thread of its own. Tasks run in parallel; the
// kernel's data is guarded by the simulated CPU lock, and every wait of a task
// sleeps on the task's own condition variable. A task that starts a task of
// higher priority waits until the new one first blocks or ends, which keeps
// the start-up order the firmware relies on.
#include "kernel_internal.h"
#include "freertos/port_host.h"

#include <algorithm>
#include <atomic>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <atomic>
#include <new>

namespace freertos_host {
namespace {

thread_local Tcb* tls_current = nullptr;
thread_local uint32_t tls_critical_nesting = 0;
thread_local uint32_t tls_suspend_depth = 0;

// Where the tick count comes from: the host's monotonic clock (a process
// with no tick interrupt, such as the kernel's own tests), a test's manual
// clock, or the tick interrupt, counted as on the device.
enum class TickSource : uint8_t { HostClock, Manual, Interrupt };

// Read without the kernel lock by every tick read (the timer task's
// included), written under it: atomics, so a test's manual clock or the
// scheduler's start is seen whole. base_ns is written before `started` and
// read only once it is seen set.
std::atomic<bool> started{false};
std::atomic<TickSource> tick_source{TickSource::HostClock};
std::atomic<uint64_t> manual_ticks{0};
std::atomic<uint64_t> interrupt_ticks{0};
uint64_t base_ns = 0;

Tcb* all_tasks = nullptr;
UBaseType_t task_count = 0;
UBaseType_t next_task_number = 1;
Tcb* idle_task = nullptr;

pthread_cond_t scheduler_cond;
pthread_once_t scheduler_cond_once = PTHREAD_ONCE_INIT;

// Host threads of deleted tasks that deleted themselves, joined later.
struct Zombie {
    pthread_t thread;
    void* stack;
    size_t size;
};
constexpr size_t ZombieMax = 256;
Zombie zombies[ZombieMax];
size_t zombie_count = 0;

constexpr uint8_t StackFillByte = 0xa5;

// With the kernel lock held: wakes every task whose timeout has run out by
// `now`.
void wake_timed_out(uint64_t now) {
    for(Tcb* task = all_tasks; task; task = task->all_next)
        if(task->blocked && task->timed && task->wake_tick <= now) pthread_cond_signal(&task->cond);
}

// Ticks until the first timed wait ends, portMAX_DELAY when none is timed.
TickType_t expected_idle_ticks() {
    KernelLock lock;
    const uint64_t now = tick_now();
    uint64_t first = UINT64_MAX;
    for(Tcb* task = all_tasks; task; task = task->all_next)
        if(task->blocked && task->timed) first = std::min(first, task->wake_tick);
    if(first == UINT64_MAX) return portMAX_DELAY;
    return TickType_t(std::min<uint64_t>(first > now ? first - now : 0, portMAX_DELAY - 1));
}

void init_scheduler_cond() {
    cmsis_host_cond_init(&scheduler_cond);
}

void all_tasks_add(Tcb* task) {
    task->all_prev = nullptr;
    task->all_next = all_tasks;
    if(all_tasks) all_tasks->all_prev = task;
    all_tasks = task;
    task_count++;
}

void all_tasks_remove(Tcb* task) {
    if(task->all_prev)
        task->all_prev->all_next = task->all_next;
    else
        all_tasks = task->all_next;
    if(task->all_next) task->all_next->all_prev = task->all_prev;
    task->all_next = task->all_prev = nullptr;
    task_count--;
}

// The starter of a task of higher priority waits until the new task first
// blocks, suspends itself or ends.
void mark_first_block(Tcb* task) {
    if(task->first_blocked) return;
    task->first_blocked = true;
    if(task->starter) {
        task->starter->awaiting_started_task = false;
        pthread_cond_signal(&task->starter->cond);
        task->starter = nullptr;
    }
}

[[noreturn]] void leave_deleted_task(Tcb* task) {
    // From here on the task's memory belongs to its owner again.
    jmp_buf* exit_point = task->exit_point;
    // Its block goes back to its owner with `gone`: no signal may still be
    // on its way to the condition in it.
    cmsis_host_cpu_signal_now();
    while(__atomic_load_n(&task->owed_signals, __ATOMIC_ACQUIRE) != 0)
        sched_yield();
    task->gone = true;
    pthread_cond_broadcast(&scheduler_cond);
    while(cmsis_host_cpu_lock_depth() > 0)
        cmsis_host_cpu_unlock();
    longjmp(*exit_point, 1);
}

// One sleep of a task on its condition: until woken, or until the tick
// reaches `wake_tick` when `timed`.
void task_sleep(Tcb* task, bool timed, uint64_t wake_tick) {
    if(task->deleted) leave_deleted_task(task);
    // Only the host's clock moves by itself; the other two wake a timed wait
    // when they reach it (wake_timed_out).
    if(timed && tick_source == TickSource::HostClock) {
        uint64_t deadline_ns = base_ns + wake_tick * 1000000ull;
        timespec deadline;
        deadline.tv_sec = time_t(deadline_ns / 1000000000ull);
        deadline.tv_nsec = long(deadline_ns % 1000000000ull);
        cmsis_host_cpu_wait(&task->cond, &deadline);
    } else {
        cmsis_host_cpu_wait(&task->cond, nullptr);
    }
    if(task->deleted) leave_deleted_task(task);
}

// glibc's thread calls (create, join) take its stack-cache lock and may free
// memory through the firmware's heap, which takes the kernel lock; so they
// are never made while holding the kernel lock, or two threads deadlock.
void reap_zombies() {
    Zombie taken[ZombieMax];
    size_t count;
    {
        KernelLock lock;
        count = zombie_count;
        std::copy(zombies, zombies + count, taken);
        zombie_count = 0;
    }
    size_t kept = 0;
    for(size_t i = 0; i < count; i++) {
        if(pthread_tryjoin_np(taken[i].thread, nullptr) == 0) {
            munmap(taken[i].stack, taken[i].size);
        } else {
            taken[kept++] = taken[i];
        }
    }
    if(kept == 0) return;
    KernelLock lock;
    configASSERT(zombie_count + kept <= ZombieMax);
    std::copy(taken, taken + kept, zombies + zombie_count);
    zombie_count += kept;
}

void wait_for_scheduler(Tcb* task) {
    KernelLock lock;
    while(!started)
        task_sleep(task, false, 0);
}

// A stack of its own for the signal handlers of a task's thread: a fault's
// handler must still run when the task overflowed into its guard page.
class AlternateSignalStack {
  public:
    AlternateSignalStack() {
        memory_ = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if(memory_ == MAP_FAILED) return;
        stack_t stack{};
        stack.ss_sp = memory_;
        stack.ss_size = Bytes;
        sigaltstack(&stack, nullptr);
    }
    ~AlternateSignalStack() {
        if(memory_ == MAP_FAILED) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(memory_, Bytes);
    }
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    static constexpr size_t Bytes = 64 * 1024;
    void* memory_;
};

void* task_entry(void* argument) {
    Tcb* task = static_cast<Tcb*>(argument);
    tls_current = task;
    AlternateSignalStack signal_stack;
    {
        KernelLock lock;
        task->thread = pthread_self();
        task->thread_known = true;
    }
    // The task's name on its host thread too, for ps, top and debuggers
    // (cut to the 15 characters the host keeps).
    char host_name[16];
    const size_t length = strnlen(task->name, sizeof(host_name) - 1);
    memcpy(host_name, task->name, length);
    host_name[length] = '\0';
    pthread_setname_np(pthread_self(), host_name);
    // A deleted task jumps back here from its last kernel wait, with the
    // kernel lock released, and its host thread ends.
    jmp_buf exit_point;
    task->exit_point = &exit_point;
    if(setjmp(exit_point) != 0) return nullptr;
    wait_for_scheduler(task);
    task->code(task->parameters);
    // A task function must never return.
    configASSERT(false);
    vTaskDelete(nullptr);
    return nullptr;
}

size_t host_stack_bytes(uint32_t depth_words) {
    size_t wanted = size_t(depth_words) * sizeof(StackType_t) * 8;
    if(wanted < portHOST_MIN_STACK_BYTES) wanted = portHOST_MIN_STACK_BYTES;
    size_t page = 4096;
    return (wanted + page - 1) / page * page;
}

// The top of the host stack as large as the task asked for is painted at
// creation; the rest below it is left untouched, so that it never becomes
// resident unless the thread reaches it.
size_t painted_bytes(const Tcb* task) {
    const size_t asked = size_t(task->stack_depth) * sizeof(StackType_t);
    const size_t usable = task->host_stack_size - 4096;
    return std::min(asked, usable);
}

// The lowest byte the thread wrote in [bottom, end), found by the pages it
// made resident (they start as zeros); `end` when none.
//
// This and stack_free_bytes read another thread's stack while it runs, as
// the kernel's high-water mark does on the chip: a stale byte only makes
// the figure a little old, so the thread sanitizer does not check them.
__attribute__((no_sanitize("thread"), noinline)) const uint8_t* lowest_touched(const uint8_t* bottom,
                                                                               const uint8_t* end) {
    // In batches, without allocating: the caller may hold the kernel lock.
    constexpr size_t Page = 4096;
    constexpr size_t Batch = 64;
    const size_t pages = size_t(end - bottom) / Page;
    unsigned char resident[Batch];
    for(size_t first = 0; first < pages; first += Batch) {
        const size_t count = std::min(Batch, pages - first);
        if(mincore(const_cast<uint8_t*>(bottom + first * Page), count * Page, resident) != 0) return end;
        for(size_t page = 0; page < count; page++) {
            if(!(resident[page] & 1)) continue;
            const uint8_t* p = bottom + (first + page) * Page;
            const uint8_t* page_end = p + Page;
            while(p < page_end && *p == 0)
                p++;
            if(p < page_end) return p;
        }
    }
    return end;
}

__attribute__((no_sanitize("thread"), noinline)) size_t stack_free_bytes(const Tcb* task) {
    // The guard page sits at the bottom.
    const uint8_t* bottom = static_cast<const uint8_t*>(task->host_stack) + 4096;
    const uint8_t* top = static_cast<const uint8_t*>(task->host_stack) + task->host_stack_size;
    const uint8_t* painted = top - painted_bytes(task);
    const uint8_t* below = lowest_touched(bottom, painted);
    if(below < painted) return size_t(below - bottom);
    const uint8_t* p = painted;
    while(p < top && *p == StackFillByte)
        p++;
    return size_t(p - bottom);
}

} // namespace

Tcb* current_tcb() {
    return tls_current;
}

Tcb* tcb_of(TaskHandle_t handle) {
    Tcb* task = handle ? reinterpret_cast<Tcb*>(handle) : tls_current;
    configASSERT(task != nullptr && task->magic == TcbMagic);
    return task;
}

bool in_isr() {
    return __get_IPSR() != 0;
}

bool scheduler_started() {
    return started;
}

uint64_t tick_now() {
    if(!started) return 0;
    switch(tick_source.load(std::memory_order_relaxed)) {
    case TickSource::Manual:
        return manual_ticks.load(std::memory_order_relaxed);
    case TickSource::Interrupt:
        return interrupt_ticks.load(std::memory_order_relaxed);
    case TickSource::HostClock:
        break;
    }
    return (cmsis_host_monotonic_ns() - base_ns) / 1000000ull;
}

Tcb* wait_list_first(WaitList* list) {
    return list->head;
}

void wait_list_remove(Tcb* task) {
    WaitList* list = task->wait_list;
    if(!list) return;
    Tcb** link = &list->head;
    while(*link && *link != task)
        link = &(*link)->wait_next;
    if(*link) *link = task->wait_next;
    task->wait_next = nullptr;
    task->wait_list = nullptr;
}

static void wait_list_insert(WaitList* list, Tcb* task) {
    Tcb** link = &list->head;
    while(*link && (*link)->priority >= task->priority)
        link = &(*link)->wait_next;
    task->wait_next = *link;
    *link = task;
    task->wait_list = list;
}

// A task whose last four waits each ended within PollMaxNs polls for its
// next wake-up, for four times its last wait (at least PollMinNs), before it
// sleeps: a stream of requests answered in microseconds then costs no host
// sleep and wake-up, which take tens of microseconds each. A few short waits
// among long ones (an animation's frame reads) do not start it, and one
// longer wait stops it, so a resting device, whose tasks wait for
// milliseconds, does not poll. A poll that saw nothing costs the core's time
// but no delay (the task sleeps and is woken as it would have been), while a
// wait that skips its poll costs a sleep: so one such poll is forgiven, and
// only the second in a row makes the task sleep at once for its next 2, then
// 4, ... up to 32 waits. The budget is generous for the same reason: one
// answer slower than the last (a write that had to find a page) would
// otherwise miss. A poll that comes back
// late (a busy host kept its thread off a core past the poll) may cost a
// host time slice, where a poll that sees its wake-up saves a sleep and a
// wake-up: over each PollWindowNs the kernel weighs the two, and when the
// late polls lost more than the seen ones saved, no task polls for the next
// window. A quiet host also keeps a thread off its core now and then; that
// alone does not stop polling.
constexpr uint64_t PollMaxNs = 50000;
constexpr uint64_t PollMinNs = 10000;
constexpr uint64_t PollBudgetFactor = 4;
constexpr uint8_t PollAfterShortWaits = 4;
constexpr uint8_t PollMaxMisses = 6;
constexpr uint64_t PollWindowNs = 100000000;
// What a host sleep and wake-up cost, which a seen poll saves.
constexpr uint64_t PollSavesNs = 30000;

// Written under the kernel lock; polls_paused_until is read before a wait
// without it.
std::atomic<uint64_t> polls_paused_until{0};
struct PollWindow {
    uint64_t start_ns = 0;
    uint64_t saved_ns = 0;
    uint64_t lost_ns = 0;
} poll_window;

void weigh_poll(uint64_t now_ns, CmsisHostPollResult poll, uint64_t overrun_ns) {
    if(poll == CmsisHostPollSeen) poll_window.saved_ns += PollSavesNs;
    if(poll == CmsisHostPollLate) poll_window.lost_ns += overrun_ns;
    if(now_ns - poll_window.start_ns < PollWindowNs) return;
    if(poll_window.lost_ns > poll_window.saved_ns)
        polls_paused_until.store(now_ns + PollWindowNs, std::memory_order_relaxed);
    poll_window = {now_ns, 0, 0};
}

bool may_poll(const Tcb* task, uint64_t now_ns) {
    return task->poll_ns != 0 && task->poll_skip == 0 && now_ns >= polls_paused_until.load(std::memory_order_relaxed);
}

void learn_poll(Tcb* task, uint64_t now_ns, uint64_t waited_ns, bool polled, CmsisHostPollResult poll,
                uint64_t poll_overrun_ns) {
    if(polled && poll == CmsisHostPollSeen) task->poll_misses = 0;
    if(polled && poll != CmsisHostPollSeen) {
        if(task->poll_misses < PollMaxMisses) task->poll_misses++;
        task->poll_skip = uint8_t(task->poll_misses < 2 ? 0 : 1u << (task->poll_misses - 1));
    }
    if(polled) weigh_poll(now_ns, poll, poll_overrun_ns);
    if(waited_ns > PollMaxNs) {
        task->short_waits = 0;
        task->poll_ns = 0;
        return;
    }
    if(task->short_waits < PollAfterShortWaits) task->short_waits++;
    task->poll_ns = task->short_waits < PollAfterShortWaits
                        ? 0
                        : uint32_t(std::clamp(PollBudgetFactor * waited_ns, PollMinNs, PollMaxNs));
}

bool block_current(WaitList* list, TickType_t ticks) {
    Tcb* self = tls_current;
    // Blocking needs a task, thread mode, and no critical section or
    // suspended scheduler around the call.
    configASSERT(self != nullptr);
    configASSERT(!in_isr());
    configASSERT(cmsis_host_cpu_lock_depth() == 1);
    __atomic_store_n(&self->woken, false, __ATOMIC_RELAXED);
    if(list) wait_list_insert(list, self);
    self->timed = ticks != portMAX_DELAY;
    self->wake_tick = tick_now() + ticks;
    self->blocked = true;
    mark_first_block(self);
    const uint64_t began = cmsis_host_monotonic_ns();
    const bool poll_first = may_poll(self, began);
    if(self->poll_skip > 0) self->poll_skip--;
    bool polled = false;
    CmsisHostPollResult poll = CmsisHostPollMissed;
    uint64_t poll_overrun = 0;
    while(!self->woken || self->suspended) {
        if(!self->suspended && self->timed && tick_now() >= self->wake_tick) break;
        if(poll_first && !polled && !self->suspended && !self->deleted) {
            polled = true;
            poll = cmsis_host_cpu_poll(&self->woken, self->poll_ns);
            const uint64_t polled_for = cmsis_host_monotonic_ns() - began;
            poll_overrun = polled_for > self->poll_ns ? polled_for - self->poll_ns : 0;
            continue;
        }
        task_sleep(self, self->timed && !self->suspended, self->wake_tick);
    }
    const uint64_t ended = cmsis_host_monotonic_ns();
    learn_poll(self, ended, ended - began, polled, poll, poll_overrun);
    self->blocked = false;
    wait_list_remove(self);
    return self->woken;
}

void wake_task(Tcb* task) {
    __atomic_store_n(&task->woken, true, __ATOMIC_RELEASE);
    wait_list_remove(task);
    // The woken task's first need is the kernel lock its waker holds.
    if(task->deleted)
        pthread_cond_signal(&task->cond);
    else
        cmsis_host_cpu_signal_on_release(&task->cond, &task->owed_signals);
}

BaseType_t notify_locked(Tcb* task, UBaseType_t index, uint32_t value, eNotifyAction action, uint32_t* previous) {
    configASSERT(index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    if(previous) *previous = task->notify_value[index];
    uint8_t old_state = task->notify_state[index];
    task->notify_state[index] = NotifyReceived;
    BaseType_t result = pdPASS;
    switch(action) {
    case eSetBits:
        task->notify_value[index] |= value;
        break;
    case eIncrement:
        task->notify_value[index]++;
        break;
    case eSetValueWithOverwrite:
        task->notify_value[index] = value;
        break;
    case eSetValueWithoutOverwrite:
        if(old_state != NotifyReceived)
            task->notify_value[index] = value;
        else
            result = pdFAIL;
        break;
    case eNoAction:
        break;
    }
    if(old_state == NotifyWaiting) wake_task(task);
    return result;
}

} // namespace freertos_host

using namespace freertos_host;

static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small for the shim's task block");

extern "C" {

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth, void* pvParameters,
                               UBaseType_t uxPriority, StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
    configASSERT(pxTaskCode != nullptr);
    configASSERT(puxStackBuffer != nullptr);
    configASSERT(pxTaskBuffer != nullptr);
    configASSERT(uxPriority < configMAX_PRIORITIES);
    pthread_once(&scheduler_cond_once, init_scheduler_cond);

    Tcb* task = new(pxTaskBuffer) Tcb{};
    task->magic = TcbMagic;
    if(pcName) strncpy(task->name, pcName, sizeof(task->name) - 1);
    task->code = pxTaskCode;
    task->parameters = pvParameters;
    task->priority = uxPriority;
    task->stack = puxStackBuffer;
    task->stack_depth = ulStackDepth;
    cmsis_host_cond_init(&task->cond);

    task->host_stack_size = host_stack_bytes(ulStackDepth) + 4096;
    task->host_stack =
        mmap(nullptr, task->host_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    configASSERT(task->host_stack != MAP_FAILED);
    mprotect(task->host_stack, 4096, PROT_NONE);
    // Small pages, so that only what the thread touches becomes resident
    // and the free figure below can tell touched pages from untouched ones.
    madvise(task->host_stack, task->host_stack_size, MADV_NOHUGEPAGE);
    const size_t painted = painted_bytes(task);
    memset(static_cast<uint8_t*>(task->host_stack) + task->host_stack_size - painted, StackFillByte, painted);

    reap_zombies();
    Tcb* creator = tls_current;
    bool hand_off;
    {
        KernelLock lock;
        task->number = next_task_number++;
        all_tasks_add(task);
        hand_off = started && creator && !in_isr() && uxPriority > creator->priority;
        if(hand_off) {
            task->starter = creator;
            creator->awaiting_started_task = true;
        }
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, task->host_stack, task->host_stack_size);
    // The new task makes its thread known itself: one that ends at once
    // may be freed by whoever sees it stop, before this would come to it.
    pthread_t thread;
    int error = pthread_create(&thread, &attr, task_entry, task);
    pthread_attr_destroy(&attr);
    configASSERT(error == 0);
    (void)error;

    if(hand_off) {
        KernelLock lock;
        configASSERT(cmsis_host_cpu_lock_depth() == 1);
        while(creator->awaiting_started_task)
            task_sleep(creator, false, 0);
    }
    return reinterpret_cast<TaskHandle_t>(task);
}

void vTaskDelete(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    bool self = task == tls_current;
    pthread_t thread;
    void* stack;
    size_t stack_size;
    {
        KernelLock lock;
        configASSERT(!task->deleted);
        all_tasks_remove(task);
        wait_list_remove(task);
        task->deleted = true;
        mark_first_block(task);
        // Our own thread; another task's is known once it has run, which
        // it has by the time it is gone, below.
        thread = pthread_self();
        stack = task->host_stack;
        stack_size = task->host_stack_size;
        if(self) {
            configASSERT(zombie_count < ZombieMax);
            zombies[zombie_count++] = Zombie{thread, stack, stack_size};
            leave_deleted_task(task);
        }
        pthread_cond_signal(&task->cond);
        // The task's block belongs to its owner once the deleted task has left
        // it; it leaves at its next kernel wait.
        while(!task->gone)
            cmsis_host_cpu_wait(&scheduler_cond, nullptr);
        thread = task->thread;
    }
    pthread_join(thread, nullptr);
    munmap(stack, stack_size);
    reap_zombies();
}

void vTaskSuspend(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    task->suspended = true;
    if(task == tls_current) {
        configASSERT(cmsis_host_cpu_lock_depth() == 1);
        mark_first_block(task);
        while(task->suspended)
            task_sleep(task, false, 0);
    }
}

void vTaskResume(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    if(task->suspended) {
        task->suspended = false;
        pthread_cond_signal(&task->cond);
    }
}

void vTaskDelay(TickType_t xTicksToDelay) {
    if(xTicksToDelay == 0) {
        vPortYield();
        return;
    }
    KernelLock lock;
    block_current(nullptr, xTicksToDelay);
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
    configASSERT(uxNewPriority < configMAX_PRIORITIES);
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    task->priority = uxNewPriority;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    return task->priority;
}

// With the kernel lock held. A task that was woken, or whose time-out has
// come, is ready as on the device, where the waker or the tick moves it to
// the ready list at once; here its thread may not have run yet.
static bool still_waiting(const Tcb* task) {
    if(!task->blocked || task->woken) return false;
    return !(task->timed && tick_now() >= task->wake_tick);
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    if(task->deleted) return eDeleted;
    if(task == tls_current) return eRunning;
    if(task->suspended) return eSuspended;
    if(still_waiting(task)) return eBlocked;
    return eReady;
}

char* pcTaskGetName(TaskHandle_t xTask) {
    return tcb_of(xTask)->name;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(tls_current);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    return reinterpret_cast<TaskHandle_t>(idle_task);
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    return stack_free_bytes(tcb_of(xTask)) / sizeof(StackType_t);
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    KernelLock lock;
    return task_count;
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* pxTaskStatusArray, UBaseType_t uxArraySize, uint32_t* pulTotalRunTime) {
    KernelLock lock;
    if(uxArraySize < task_count) return 0;
    UBaseType_t n = 0;
    for(Tcb* task = all_tasks; task; task = task->all_next, n++) {
        TaskStatus_t& status = pxTaskStatusArray[n];
        status.xHandle = reinterpret_cast<TaskHandle_t>(task);
        status.pcTaskName = task->name;
        status.xTaskNumber = task->number;
        status.eCurrentState = task == tls_current   ? eRunning
                               : task->suspended     ? eSuspended
                               : still_waiting(task) ? eBlocked
                                                     : eReady;
        status.uxCurrentPriority = task->priority;
        status.uxBasePriority = task->priority;
        // Run time in 160 MHz cycle counts, from the host thread's own CPU time.
        clockid_t clock;
        timespec cpu = {};
        if(task->thread_known && pthread_getcpuclockid(task->thread, &clock) == 0) clock_gettime(clock, &cpu);
        uint64_t cpu_ns = uint64_t(cpu.tv_sec) * 1000000000ull + uint64_t(cpu.tv_nsec);
        status.ulRunTimeCounter = uint32_t(cpu_ns * 16 / 100);
        status.pxStackBase = task->stack;
        status.pxEndOfStack = task->stack + (task->stack_depth ? task->stack_depth - 1 : 0);
        status.usStackHighWaterMark = uint32_t(stack_free_bytes(task) / sizeof(StackType_t));
    }
    if(pulTotalRunTime) *pulTotalRunTime = uint32_t(cmsis_host_monotonic_ns() * 16 / 100);
    return n;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    return tcb_of(xTaskToQuery)->tls[xIndex];
}

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    if(xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return;
    tcb_of(xTaskToSet)->tls[xIndex] = pvValue;
}

void vTaskStartScheduler(void) {
    pthread_once(&scheduler_cond_once, init_scheduler_cond);
    StaticTask_t* idle_tcb = nullptr;
    StackType_t* idle_stack = nullptr;
    uint32_t idle_stack_size = 0;
    vApplicationGetIdleTaskMemory(&idle_tcb, &idle_stack, &idle_stack_size);
    // The idle task hands each idle stretch to the application's tickless
    // sleep (by default it sleeps for good).
    idle_task = reinterpret_cast<Tcb*>(xTaskCreateStatic(
        [](void*) {
            for(;;)
                vPortSuppressTicksAndSleep(expected_idle_ticks());
        },
        "(-_-)", idle_stack_size, nullptr, tskIDLE_PRIORITY, idle_stack, idle_tcb));
    timers_create_task();

    KernelLock lock;
    base_ns = cmsis_host_monotonic_ns();
    started = true;
    for(Tcb* task = all_tasks; task; task = task->all_next)
        pthread_cond_signal(&task->cond);
    // The caller's thread (main) takes no further part, as the device's main
    // stack goes to interrupts; it returns only when the scheduler ends.
    while(started)
        cmsis_host_cpu_wait(&scheduler_cond, nullptr);
}

void vTaskEndScheduler(void) {
    KernelLock lock;
    started = false;
    pthread_cond_broadcast(&scheduler_cond);
}

void vTaskSuspendAll(void) {
    cmsis_host_cpu_lock();
    tls_suspend_depth++;
}

BaseType_t xTaskResumeAll(void) {
    configASSERT(tls_suspend_depth > 0);
    tls_suspend_depth--;
    cmsis_host_cpu_unlock();
    return pdFALSE;
}

BaseType_t xTaskGetSchedulerState(void) {
    if(!started) return taskSCHEDULER_NOT_STARTED;
    if(tls_suspend_depth > 0) return taskSCHEDULER_SUSPENDED;
    return taskSCHEDULER_RUNNING;
}

TickType_t xTaskGetTickCount(void) {
    return TickType_t(tick_now());
}

TickType_t xTaskGetTickCountFromISR(void) {
    return TickType_t(tick_now());
}

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
    Tcb* task = tcb_of(xTaskToNotify);
    KernelLock lock;
    return notify_locked(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue);
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                                     eNotifyAction eAction, uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
    Tcb* task = tcb_of(xTaskToNotify);
    KernelLock lock;
    bool was_waiting = task->notify_state[uxIndexToNotify] == NotifyWaiting;
    BaseType_t result = notify_locked(task, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue);
    if(was_waiting && pxHigherPriorityTaskWoken) *pxHigherPriorityTaskWoken = pdTRUE;
    return result;
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* self = tcb_of(nullptr);
    KernelLock lock;
    if(self->notify_state[uxIndexToWaitOn] != NotifyReceived) {
        self->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnEntry;
        self->notify_state[uxIndexToWaitOn] = NotifyWaiting;
        if(xTicksToWait > 0) block_current(nullptr, xTicksToWait);
    }
    if(pulNotificationValue) *pulNotificationValue = self->notify_value[uxIndexToWaitOn];
    BaseType_t result = pdFALSE;
    if(self->notify_state[uxIndexToWaitOn] == NotifyReceived) {
        self->notify_value[uxIndexToWaitOn] &= ~ulBitsToClearOnExit;
        result = pdTRUE;
    }
    self->notify_state[uxIndexToWaitOn] = NotifyNotWaiting;
    return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit, TickType_t xTicksToWait) {
    configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* self = tcb_of(nullptr);
    KernelLock lock;
    if(self->notify_value[uxIndexToWaitOn] == 0) {
        self->notify_state[uxIndexToWaitOn] = NotifyWaiting;
        if(xTicksToWait > 0) block_current(nullptr, xTicksToWait);
    }
    uint32_t value = self->notify_value[uxIndexToWaitOn];
    if(value != 0) self->notify_value[uxIndexToWaitOn] = xClearCountOnExit ? 0 : value - 1;
    self->notify_state[uxIndexToWaitOn] = NotifyNotWaiting;
    return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    if(task->notify_state[uxIndexToClear] != NotifyReceived) return pdFAIL;
    task->notify_state[uxIndexToClear] = NotifyNotWaiting;
    return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear, uint32_t ulBitsToClear) {
    configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
    Tcb* task = tcb_of(xTask);
    KernelLock lock;
    uint32_t value = task->notify_value[uxIndexToClear];
    task->notify_value[uxIndexToClear] &= ~ulBitsToClear;
    return value;
}

// Port layer.

void vPortEnterCritical(void) {
    if(tls_critical_nesting++ == 0) __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
}

void vPortExitCritical(void) {
    configASSERT(tls_critical_nesting > 0);
    if(--tls_critical_nesting == 0) __set_BASEPRI(0);
}

uint32_t ulPortRaiseBASEPRI(void) {
    uint32_t previous = __get_BASEPRI();
    __set_BASEPRI(configMAX_SYSCALL_INTERRUPT_PRIORITY);
    return previous;
}

void vPortSetBASEPRI(uint32_t value) {
    __set_BASEPRI(value);
}

BaseType_t xPortIsInsideInterrupt(void) {
    return in_isr() ? pdTRUE : pdFALSE;
}

void vPortYield(void) {
    sched_yield();
}

void vPortHostUseManualClock(void) {
    KernelLock lock;
    configASSERT(!started);
    tick_source = TickSource::Manual;
}

BaseType_t xPortHostClockIsManual(void) {
    return tick_source == TickSource::Manual ? pdTRUE : pdFALSE;
}

void vPortHostUseTickInterrupt(void) {
    KernelLock lock;
    configASSERT(!started);
    // A test's manual clock keeps time: its ticks come only from the test.
    if(tick_source == TickSource::HostClock) tick_source = TickSource::Interrupt;
}

BaseType_t xPortHostTickIsInterrupt(void) {
    return tick_source == TickSource::Interrupt ? pdTRUE : pdFALSE;
}

void vPortHostAdvanceClock(TickType_t xTicks) {
    KernelLock lock;
    configASSERT(tick_source == TickSource::Manual);
    manual_ticks.fetch_add(xTicks, std::memory_order_relaxed);
    wake_timed_out(manual_ticks);
}

void xPortSysTickHandler(void) {
    KernelLock lock;
    if(!started) return;
    // Counted as on the device when the tick is the interrupt's; the host's
    // or a test's clock moves by itself, and the interrupt only wakes the
    // tasks whose timeouts ran out.
    if(tick_source == TickSource::Interrupt) interrupt_ticks.fetch_add(1, std::memory_order_relaxed);
    wake_timed_out(tick_now());
}

__attribute__((weak)) void vPortSuppressTicksAndSleep(TickType_t) {
    vTaskSuspend(nullptr);
}

uint64_t ullPortHostGetTickCount64(void) {
    return tick_now();
}

void vPortHostEnterInterrupt(uint32_t number) {
    configASSERT(number != 0);
    cmsis_host_exception_enter(number);
}

void vPortHostExitInterrupt(void) {
    cmsis_host_exception_exit();
}

} // extern "C"
