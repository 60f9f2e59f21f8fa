// Threads over kernel tasks. A finished thread cannot delete its own task: it
// hands itself to the "Init" thread through the scrub queue and suspends.
#include "rova/core/thread.h"

#include "rova/core/check.h"
#include "rova/core/kernel.h"
#include "rova/core/log.h"
#include "rova/core/memmgr.h"
#include "rova/core/memmgr_heap.h"
#include "rova/core/message_queue.h"
#include "rova/core/string.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova_hal/rova_hal_memory.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

// Runs each thread as a statically created kernel task whose control block sits inside the thread
// object. A thread is configured while Stopped; rova_thread_start moves it to Starting,
// rova_thread_body to Running and Stopping, and rova_thread_scrub, once the task is deleted, back
// to Stopped, where it can be started again, asked for its result or freed. rova_thread_init must
// create the queue before a thread ends, and some thread has to sit in rova_thread_scrub, or joins
// on started threads do not return. Output is collected per thread until a newline or a flush, and
// thread flags are built on task notifications.
#define TAG "RovaThread"

namespace {

// Thread-local slot 1 always holds the task's RovaThread; slot 0 is free.
constexpr BaseType_t ThreadSlot = 1;
constexpr BaseType_t FreeSlot = 0;
// Thread flags travel in notification slot 1 (slot 2 is the event loop's).
constexpr UBaseType_t FlagsNotifyIndex = 1;
constexpr uint32_t StackSizeMax = 262140;
constexpr uint32_t ScrubQueueLength = 8;
constexpr uint32_t IdleStackBytes = 512;
// The kernel setting is a depth in words while the pool wants bytes: a depth of 256 words of 4
// bytes makes 1024.
constexpr uint32_t TimerStackBytes = configTIMER_TASK_STACK_DEPTH * sizeof(StackType_t);

RovaMessageQueue* scrub_queue = nullptr;

} // namespace

struct RovaThreadStdout {
    RovaThreadStdoutWriteCallback write_callback;
    RovaString* buffer;
    void* context;
};

struct RovaThreadStdin {
    RovaThreadStdinReadCallback read_callback;
    RovaString* unread_buffer;
    void* context;
};

struct RovaThread {
    // First, so that the kernel task handle is the thread object's address.
    StaticTask_t container;
    StackType_t* stack_buffer;
    // Read by other threads without a lock; Stopped publishes the results.
    std::atomic<RovaThreadState> state;
    // A plain field: the release store of Stopped in set_state and the acquire load in
    // rova_thread_join make it visible to the joiner.
    int32_t ret;
    RovaThreadCallback callback;
    void* context;
    // Runs in the context that makes the change: the starter's for Starting, the thread's own for
    // Running and Stopping, the scrubbing thread's for Stopped.
    RovaThreadStateCallback state_callback;
    void* state_context;
    // Set by the thread itself, read by whoever signals it (the loader).
    std::atomic<RovaThreadSignalCallback> signal_callback;
    std::atomic<void*> signal_context;
    char* name;
    char* appid;
    RovaThreadPriority priority;
    uint32_t stack_size;
    size_t heap_size;
    RovaThreadStdout output;
    RovaThreadStdin input;
    // Object and stack come from the pool, so such a thread may not be freed, joined, given
    // another stack or return from its callback.
    bool is_service;
    bool heap_trace_enabled;
};

namespace {

char* copy_text(const char* text) {
    return text ? strdup(text) : nullptr;
}

// Only takes an address, so it works on a thread that was never started; the result names a live
// task only between start and scrub.
TaskHandle_t task_of(RovaThread* thread) {
    return reinterpret_cast<TaskHandle_t>(&thread->container);
}

RovaThread* thread_of_task(TaskHandle_t task) {
    if(!task) return nullptr;
    return static_cast<RovaThread*>(pvTaskGetThreadLocalStoragePointer(task, ThreadSlot));
}

void set_state(RovaThread* thread, RovaThreadState state) {
    rova_assert(thread);
    // Once Stopped is visible a joiner may free the thread: take what the
    // callback needs before publishing the state.
    RovaThreadStateCallback callback = thread->state_callback;
    void* context = thread->state_context;
    thread->state.store(state, std::memory_order_release);
    if(callback) callback(thread, state, context);
}

// Needs a zeroed object: Stopped is the value zero, and the setters free the old pointers. Appid
// and, in tree mode, heap tracing come from the thread that allocates this one, not from the one
// that starts it.
void common_setup(RovaThread* thread) {
    thread->output.buffer = rova_string_alloc();
    thread->input.unread_buffer = rova_string_alloc();

    RovaThread* parent = nullptr;
    // Before the scheduler runs there is no current thread to inherit from, so parent stays null
    // and tree mode leaves tracing off.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        thread->appid = strdup("driver");
    } else {
        parent = rova_thread_get_current();
        thread->appid = strdup(parent && parent->appid ? parent->appid : "unknown");
    }
    thread->priority = RovaThreadPriorityNormal;

    switch(rova_hal_memory_get_heap_track_mode()) {
    case RovaHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case RovaHalMemoryHeapTrackModeTree:
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

void check_configurable(RovaThread* thread) {
    rova_check(thread);
    rova_check(thread->state == RovaThreadStateStopped);
}

// Writes through the installed route, or raw to every log handler.
void stdout_route(RovaThread* thread, const char* data, size_t size) {
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        rova_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void stdout_flush_buffer(RovaThread* thread) {
    RovaString* buffer = thread->output.buffer;
    if(rova_string_size(buffer) == 0) return;
    stdout_route(thread, rova_string_get_cstr(buffer), rova_string_size(buffer));
    rova_string_reset(buffer);
}

RovaThread* current_or_crash() {
    RovaThread* thread = rova_thread_get_current();
    rova_check(thread);
    return thread;
}

void trace_finish(RovaThread* thread) {
    // Give threads it started a moment to free what they owe it.
    rova_delay_ms(33);
    RovaThreadId id = rova_thread_get_id(thread);
    thread->heap_size = memmgr_heap_get_thread_memory(id);
    const char* name = thread->name ? thread->name : "Thread";
    if(thread->heap_size != 0) {
        ROVA_LOG_E(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    } else {
        ROVA_LOG_I(TAG, "%s allocation balance: %zu", name, thread->heap_size);
    }
    memmgr_heap_disable_thread_trace(id);
}

void rova_thread_body(void* context) {
    RovaThread* thread = static_cast<RovaThread*>(context);
    rova_check(thread);
    // The slot must be empty on entry. rova_thread_scrub clears it before it publishes Stopped, so
    // a thread that is started again passes this check too.
    rova_check(pvTaskGetThreadLocalStoragePointer(nullptr, ThreadSlot) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, ThreadSlot, thread);

    rova_check(thread->state == RovaThreadStateStarting);
    set_state(thread, RovaThreadStateRunning);

    // Comes after the Running callback, so what that callback allocates is not traced for this
    // thread.
    if(thread->heap_trace_enabled) memmgr_heap_enable_thread_trace(rova_thread_get_id(thread));

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) rova_crash("Service threads MUST NOT return");
    if(thread->heap_trace_enabled) trace_finish(thread);

    rova_check(thread->state == RovaThreadStateRunning);
    // Sends text that never got its newline. It has to happen before the handover, as the object
    // may be freed once Stopped is visible.
    stdout_flush_buffer(thread);
    set_state(thread, RovaThreadStateStopping);

    RovaThread* finished = thread;
    // The queue carries the pointer, not the object. With 8 finished threads already waiting, the
    // put blocks until the scrubbing thread takes one.
    rova_check(rova_message_queue_put(scrub_queue, &finished, RovaWaitForever) == RovaStatusOk);
    // The scrubbing thread may delete this task before or after it gets here; either way nothing
    // below runs.
    vTaskSuspend(nullptr);
    rova_crash("You are doing it wrong");
}

} // namespace

// The zeroed object starts out Stopped, without name, callback or stack, so a callback and a stack
// size must be set before rova_thread_start accepts it.
RovaThread* rova_thread_alloc(void) {
    RovaThread* thread = static_cast<RovaThread*>(calloc(1, sizeof(RovaThread)));
    common_setup(thread);
    return thread;
}

RovaThread* rova_thread_alloc_ex(const char* name, uint32_t stack_size, RovaThreadCallback callback, void* context) {
    RovaThread* thread = rova_thread_alloc();
    rova_thread_set_name(thread, name);
    rova_thread_set_stack_size(thread, stack_size);
    rova_thread_set_callback(thread, callback);
    rova_thread_set_context(thread, context);
    return thread;
}

RovaThread* rova_thread_alloc_service(const char* name, uint32_t stack_size, RovaThreadCallback callback,
                                      void* context) {
    // Never given back: the pool makes no promise of zeros.
    RovaThread* thread = static_cast<RovaThread*>(memmgr_alloc_from_pool(sizeof(RovaThread)));
    memset(static_cast<void*>(thread), 0, sizeof(RovaThread));
    // Taken directly, because rova_thread_set_stack_size refuses service threads: it would hand
    // the old stack to free, and pool memory is not given back.
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    common_setup(thread);
    rova_thread_set_name(thread, name);
    rova_thread_set_callback(thread, callback);
    rova_thread_set_context(thread, context);
    return thread;
}

// Only Stopped proves that the kernel has let go of the control block and the stack, both of which
// go away here.
void rova_thread_free(RovaThread* thread) {
    rova_check(thread);
    rova_check(!thread->is_service);
    rova_check(thread->state == RovaThreadStateStopped);
    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    rova_string_free(thread->output.buffer);
    rova_string_free(thread->input.unread_buffer);
    free(thread);
}

// Keeps its own copy, so the caller's text may go away afterwards. Null leaves the thread without
// a name.
void rova_thread_set_name(RovaThread* thread, const char* name) {
    check_configurable(thread);
    free(thread->name);
    thread->name = copy_text(name);
}

// Replaces the inherited appid. After null, rova_thread_get_appid answers "system" for this
// thread, and threads it allocates get "unknown".
void rova_thread_set_appid(RovaThread* thread, const char* appid) {
    check_configurable(thread);
    free(thread->appid);
    thread->appid = copy_text(appid);
}

void rova_thread_set_stack_size(RovaThread* thread, size_t stack_size) {
    check_configurable(thread);
    rova_check(!thread->is_service);
    // The kernel counts the stack in 4-byte words, so 1024 passes and 1022, with a remainder of 2,
    // crashes. The limit itself is accepted.
    rova_check(stack_size > 0 && stack_size <= StackSizeMax && stack_size % 4 == 0);
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = uint32_t(stack_size);
}

void rova_thread_set_callback(RovaThread* thread, RovaThreadCallback callback) {
    check_configurable(thread);
    thread->callback = callback;
}

void rova_thread_set_context(RovaThread* thread, void* context) {
    check_configurable(thread);
    thread->context = context;
}

// Takes effect at the next start. rova_thread_set_current_priority changes only the running task,
// so a restart returns to the value kept here.
void rova_thread_set_priority(RovaThread* thread, RovaThreadPriority priority) {
    check_configurable(thread);
    rova_check(priority <= RovaThreadPriorityIsr);
    thread->priority = priority;
}

void rova_thread_set_state_callback(RovaThread* thread, RovaThreadStateCallback callback) {
    check_configurable(thread);
    thread->state_callback = callback;
}

void rova_thread_set_state_context(RovaThread* thread, void* context) {
    check_configurable(thread);
    thread->state_context = context;
}

void rova_thread_enable_heap_trace(RovaThread* thread) {
    check_configurable(thread);
    thread->heap_trace_enabled = true;
}

void rova_thread_disable_heap_trace(RovaThread* thread) {
    check_configurable(thread);
    thread->heap_trace_enabled = false;
}

void rova_thread_set_signal_callback(RovaThread* thread, RovaThreadSignalCallback callback, void* context) {
    rova_check(thread);
    rova_check(thread->state == RovaThreadStateStopped || rova_thread_get_current() == thread);
    // The context goes first and the callback is stored with release, so a signaller that sees the
    // new callback also sees its context.
    thread->signal_context.store(context, std::memory_order_relaxed);
    thread->signal_callback.store(callback, std::memory_order_release);
}

void rova_thread_start(RovaThread* thread) {
    rova_check(thread);
    rova_check(thread->callback);
    rova_check(thread->state == RovaThreadStateStopped);
    rova_check(thread->stack_size);
    // Must precede the creation: the new task may run at once, and its body checks for Starting.
    set_state(thread, RovaThreadStateStarting);
    // The depth is passed in words, so a stack of 2048 bytes becomes 512.
    TaskHandle_t task = xTaskCreateStatic(rova_thread_body, thread->name, thread->stack_size / 4, thread,
                                          thread->priority, thread->stack_buffer, &thread->container);
    // rova_thread_get_id and the scrubbing rely on the handle being the container's address. The
    // check also catches a missing stack buffer, for which the kernel returns null.
    rova_check(task == task_of(thread));
}

// Polls every 2 ticks until Stopped, so a thread that was never started returns at once. The
// scrubbing thread must not join a started thread, as it would be waiting for its own work.
bool rova_thread_join(RovaThread* thread) {
    rova_check(thread);
    rova_check(!thread->is_service);
    rova_check(rova_thread_get_current() != thread);
    while(thread->state.load(std::memory_order_acquire) != RovaThreadStateStopped)
        rova_delay_tick(2);
    return true;
}

RovaThreadState rova_thread_get_state(RovaThread* thread) {
    rova_check(thread);
    return thread->state;
}

// Holds the result of the last finished run, or 0 if there was none; a thread that is started or
// ending crashes the caller.
int32_t rova_thread_get_return_code(RovaThread* thread) {
    rova_check(thread);
    rova_check(thread->state == RovaThreadStateStopped);
    return thread->ret;
}

RovaThreadId rova_thread_get_id(RovaThread* thread) {
    rova_check(thread);
    return task_of(thread);
}

RovaThreadId rova_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

RovaThread* rova_thread_get_current(void) {
    return thread_of_task(xTaskGetCurrentTaskHandle());
}

const char* rova_thread_get_name(RovaThreadId thread_id) {
    // Masked interrupts alone do not stop the lookup; only a real interrupt context gives null.
    // The returned text lives in the task's control block and is good only as long as that is.
    if(rova_kernel_is_irq_or_masked() && __get_IPSR() != 0) return nullptr;
    if(!thread_id) return nullptr;
    return pcTaskGetName(static_cast<TaskHandle_t>(thread_id));
}

const char* rova_thread_get_appid(RovaThreadId thread_id) {
    // Interrupts, a null id, tasks without a RovaThread such as the idle task, and threads without
    // an appid all count as "system". Otherwise the text belongs to the thread and must not be
    // freed.
    if(__get_IPSR() != 0 || !thread_id) return "system";
    RovaThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
    if(!thread || !thread->appid) return "system";
    return thread->appid;
}

uint32_t rova_thread_get_stack_space(RovaThreadId thread_id) {
    if(__get_IPSR() != 0 || !thread_id) return 0;
    // The kernel reports the smallest free space the stack has ever had, in words: 100 means 400
    // bytes. It is not the space free right now.
    return uint32_t(uxTaskGetStackHighWaterMark(static_cast<TaskHandle_t>(thread_id)) * 4);
}

void rova_thread_set_current_priority(RovaThreadPriority priority) {
    rova_check(priority <= RovaThreadPriorityIsr);
    vTaskPrioritySet(nullptr, priority);
}

RovaThreadPriority rova_thread_get_current_priority(void) {
    return RovaThreadPriority(uxTaskPriorityGet(nullptr));
}

void rova_thread_yield(void) {
    rova_check(__get_IPSR() == 0);
    taskYIELD();
}

void rova_thread_suspend(RovaThreadId thread_id) {
    rova_check(thread_id);
    vTaskSuspend(static_cast<TaskHandle_t>(thread_id));
}

RovaThreadSignalCallback rova_thread_get_signal_callback(RovaThread* thread) {
    rova_check(thread);
    return thread->signal_callback.load(std::memory_order_acquire);
}

bool rova_thread_signal(RovaThread* thread, uint32_t signal, void* arg) {
    rova_check(thread);
    RovaThreadSignalCallback callback = thread->signal_callback.load(std::memory_order_acquire);
    if(!callback) return false;
    // Runs in the caller's context, not in that of the signalled thread, so the callback must cope
    // with being called from elsewhere.
    return callback(signal, arg, thread->signal_context.load(std::memory_order_relaxed));
}

// Only slot 0 is open to callers. Writing slot 1 would break rova_thread_get_current and
// everything built on it.
void* rova_thread_local_storage_pointer_get(RovaThreadId thread_id, uint8_t index) {
    rova_check(index == FreeSlot);
    return pvTaskGetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), index);
}

void rova_thread_local_storage_pointer_set(RovaThreadId thread_id, uint8_t index, void* value) {
    rova_check(index == FreeSlot);
    vTaskSetThreadLocalStoragePointer(static_cast<TaskHandle_t>(thread_id), index, value);
}

uint32_t rova_thread_flags_set(RovaThreadId thread_id, uint32_t flags) {
    if(!thread_id || (flags & RovaFlagError)) return RovaFlagErrorParameter;
    TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    if(__get_IPSR() != 0) {
        BaseType_t woken = pdFALSE;
        xTaskGenericNotifyFromISR(task, FlagsNotifyIndex, flags, eSetBits, &previous, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        xTaskNotifyAndQueryIndexed(task, FlagsNotifyIndex, flags, eSetBits, &previous);
    }
    // The flags as they stood right after this call: 0x1 already set and 0x4 added give 0x5. The
    // receiver may have cleared some by now.
    return previous | flags;
}

uint32_t rova_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(__get_IPSR() != 0) return RovaFlagErrorISR;
    if(flags & RovaFlagError) return RovaFlagErrorParameter;

    // Bits are cleared only by a wait that is satisfied: a wait for all of
    // several bits that gives up must not swallow the ones that came.
    uint32_t start = rova_get_tick();
    for(;;) {
        // Clearing no bits makes this a plain read. With 0x1 set and 0x3 asked for, a wait for any
        // is satisfied, a wait for all goes on.
        uint32_t value = ulTaskNotifyValueClearIndexed(nullptr, FlagsNotifyIndex, 0);
        bool satisfied = (options & RovaFlagWaitAll) ? (value & flags) == flags : (value & flags) != 0;
        if(satisfied) {
            // Clears only the bits asked for; others stay for a later wait, although the returned
            // value shows them as well.
            if(!(options & RovaFlagNoClear)) ulTaskNotifyValueClearIndexed(nullptr, FlagsNotifyIndex, flags);
            return value;
        }
        if(timeout == 0) return RovaFlagErrorResource;
        uint32_t remaining = timeout;
        if(timeout != RovaWaitForever) {
            // Wake-ups that do not satisfy the wait must not extend it: with a timeout of 100 and
            // 30 ticks gone, 70 remain. The unsigned difference also holds when the tick counter
            // wraps.
            uint32_t elapsed = rova_get_tick() - start;
            if(elapsed >= timeout) return RovaFlagErrorTimeout;
            remaining = timeout - elapsed;
        }
        // A flag set since the read above leaves the notification pending, so this returns at once
        // and no wake-up is lost. The result is ignored because the loop reads the value again.
        xTaskNotifyWaitIndexed(FlagsNotifyIndex, 0, 0, nullptr, remaining);
    }
}

void rova_thread_set_stdout_callback(RovaThreadStdoutWriteCallback callback, void* context) {
    RovaThread* thread = current_or_crash();
    // Text collected so far was written for the old route, so it goes out there before the switch.
    stdout_flush_buffer(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void rova_thread_set_stdin_callback(RovaThreadStdinReadCallback callback, void* context) {
    RovaThread* thread = current_or_crash();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

size_t rova_thread_stdout_write(const char* data, size_t size) {
    RovaThread* thread = current_or_crash();
    if(size == 0 || !data) {
        stdout_flush_buffer(thread);
        return 0;
    }
    if(data[size - 1] == '\n') {
        // A whole line: what is collected goes first, then this in one piece.
        stdout_flush_buffer(thread);
        stdout_route(thread, data, size);
        return size;
    }
    // For "ab\ncd" this sends "ab\n" and keeps "cd"; a following "ef\n" takes the branch above,
    // which sends "cd" and then "ef\n".
    for(size_t i = 0; i < size; i++) {
        rova_string_push_back(thread->output.buffer, data[i]);
        if(data[i] == '\n') stdout_flush_buffer(thread);
    }
    return size;
}

int32_t rova_thread_stdout_flush(void) {
    stdout_flush_buffer(current_or_crash());
    return 0;
}

size_t rova_thread_stdin_read(char* buffer, size_t size, uint32_t timeout) {
    RovaThread* thread = current_or_crash();
    RovaString* unread = thread->input.unread_buffer;
    size_t n = rova_string_size(unread) < size ? rova_string_size(unread) : size;
    if(n > 0) {
        memcpy(buffer, rova_string_get_cstr(unread), n);
        rova_string_right(unread, n);
    }
    if(!thread->input.read_callback) return n;
    // Asked even when the unread text already filled the buffer, then with size 0. With 3 unread
    // bytes and room for 10 it is offered 7, starting at buffer + 3.
    return n + thread->input.read_callback(buffer + n, size - n, timeout, thread->input.context);
}

void rova_thread_init(void) {
    scrub_queue = rova_message_queue_alloc(ScrubQueueLength, sizeof(RovaThread*));
}

void rova_thread_scrub(void) {
    for(;;) {
        RovaThread* thread = nullptr;
        rova_check(rova_message_queue_get(scrub_queue, &thread, RovaWaitForever) == RovaStatusOk);
        TaskHandle_t task = task_of(thread);
        // The task goes first, so the kernel no longer uses the stack or the container. The
        // container is part of the thread object, so its storage slot can still be read and
        // cleared afterwards.
        vTaskDelete(task);
        rova_check(pvTaskGetThreadLocalStoragePointer(task, ThreadSlot) == thread);
        vTaskSetThreadLocalStoragePointer(task, ThreadSlot, nullptr);
        // Has to be the last use of the thread here, since a joiner may free it as soon as Stopped
        // shows.
        set_state(thread, RovaThreadStateStopped);
    }
}

// The kernel's own tasks take their memory from the start-up pool, never
// given back.
extern "C" void vApplicationGetIdleTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_size) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(IdleStackBytes));
    *stack_size = IdleStackBytes / sizeof(StackType_t);
}

// The size handed back is in words, hence the kernel setting itself and not TimerStackBytes.
extern "C" void vApplicationGetTimerTaskMemory(StaticTask_t** tcb, StackType_t** stack, uint32_t* stack_size) {
    *tcb = static_cast<StaticTask_t*>(memmgr_alloc_from_pool(sizeof(StaticTask_t)));
    *stack = static_cast<StackType_t*>(memmgr_alloc_from_pool(TimerStackBytes));
    *stack_size = configTIMER_TASK_STACK_DEPTH;
}
