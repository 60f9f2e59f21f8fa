// Software timers of our kernel shim. As in the kernel, every timer command
// and every deferred call goes through the command queue of the timer task
// "TimersSrv", which handles them in order and runs every timer callback.
#include "kernel_internal.h"

#include <new>

namespace freertos_host {
namespace {

struct Timer {
    const char* name;
    TickType_t period;
    bool auto_reload;
    bool active;
    void* id;
    TimerCallbackFunction_t callback;
    uint64_t expiry;
    Timer* next_active;
};

static_assert(sizeof(Timer) <= sizeof(StaticTimer_t), "StaticTimer_t too small for the shim's timer");

enum CommandId : int32_t {
    CommandPend = -1,
    CommandStart = 0,
    CommandReset = 1,
    CommandStop = 2,
    CommandChangePeriod = 3,
    CommandDelete = 4,
};

struct Command {
    CommandId id;
    Timer* timer;
    TickType_t value;
    PendedFunction_t function;
    void* parameter1;
    uint32_t parameter2;
    // When the command was given: a start, a reset or a new period counts
    // from then, not from when the timer task gets to it.
    uint64_t issued = 0;
};

StaticQueue_t command_queue_block;
uint8_t command_storage[configTIMER_QUEUE_LENGTH * sizeof(Command)];
QueueHandle_t command_queue = nullptr;
TaskHandle_t timer_task = nullptr;
Timer* active_timers = nullptr; // by expiry, soonest first; timer task only

QueueHandle_t commands() {
    // Created on first use, so that commands can be queued before the
    // scheduler starts.
    KernelLock lock;
    if(!command_queue)
        command_queue =
            xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), command_storage, &command_queue_block);
    return command_queue;
}

Timer* timer_of(TimerHandle_t handle) {
    configASSERT(handle != nullptr);
    return reinterpret_cast<Timer*>(handle);
}

void unlink_active(Timer* timer) {
    Timer** link = &active_timers;
    while(*link && *link != timer)
        link = &(*link)->next_active;
    if(*link) *link = timer->next_active;
    timer->next_active = nullptr;
}

void insert_active(Timer* timer, uint64_t expiry) {
    unlink_active(timer);
    timer->expiry = expiry;
    Timer** link = &active_timers;
    while(*link && (*link)->expiry <= expiry)
        link = &(*link)->next_active;
    timer->next_active = *link;
    *link = timer;
}

void set_active(Timer* timer, bool active) {
    KernelLock lock;
    timer->active = active;
}

void process_command(const Command& command) {
    if(command.id == CommandPend) {
        command.function(command.parameter1, command.parameter2);
        return;
    }
    Timer* timer = command.timer;
    switch(command.id) {
    // On the device the timer task runs first of all and takes a command as
    // it is given; here it runs beside the caller and may come to it later.
    // A timer already due then fires on the task's next look.
    case CommandStart:
    case CommandReset:
        insert_active(timer, command.issued + timer->period);
        set_active(timer, true);
        break;
    case CommandChangePeriod:
        configASSERT(command.value > 0);
        timer->period = command.value;
        insert_active(timer, command.issued + timer->period);
        set_active(timer, true);
        break;
    case CommandStop:
        unlink_active(timer);
        set_active(timer, false);
        break;
    case CommandDelete:
        unlink_active(timer);
        set_active(timer, false);
        break;
    default:
        break;
    }
}

void process_expired() {
    uint64_t now = tick_now();
    while(active_timers && active_timers->expiry <= now) {
        Timer* timer = active_timers;
        if(timer->auto_reload) {
            insert_active(timer, timer->expiry + timer->period);
        } else {
            unlink_active(timer);
            set_active(timer, false);
        }
        timer->callback(reinterpret_cast<TimerHandle_t>(timer));
    }
}

void timer_task_body(void*) {
    QueueHandle_t queue = commands();
    for(;;) {
        process_expired();
        TickType_t wait = portMAX_DELAY;
        if(active_timers) {
            uint64_t now = tick_now();
            wait = active_timers->expiry > now ? TickType_t(active_timers->expiry - now) : 0;
        }
        Command command;
        if(xQueueReceive(queue, &command, wait) != pdPASS) continue;
        do {
            // As in the kernel, timers that are due go before any command.
            process_expired();
            process_command(command);
        } while(xQueueReceive(queue, &command, 0) == pdPASS);
    }
}

BaseType_t send_command(Command command, TickType_t ticks) {
    // Before the scheduler runs nobody may wait for room.
    if(!scheduler_started()) ticks = 0;
    command.issued = tick_now();
    return xQueueSend(commands(), &command, ticks);
}

} // namespace

void timers_create_task() {
    StaticTask_t* tcb = nullptr;
    StackType_t* stack = nullptr;
    uint32_t stack_size = 0;
    vApplicationGetTimerTaskMemory(&tcb, &stack, &stack_size);
    commands();
    timer_task =
        xTaskCreateStatic(timer_task_body, "TimersSrv", stack_size, nullptr, configTIMER_TASK_PRIORITY, stack, tcb);
}

} // namespace freertos_host

using namespace freertos_host;

extern "C" {

TimerHandle_t xTimerCreateStatic(const char* const pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* const pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction, StaticTimer_t* pxTimerBuffer) {
    configASSERT(pxTimerBuffer != nullptr);
    configASSERT(xTimerPeriodInTicks > 0);
    Timer* timer = new(pxTimerBuffer) Timer{};
    timer->name = pcTimerName;
    timer->period = xTimerPeriodInTicks;
    timer->auto_reload = xAutoReload != pdFALSE;
    timer->id = pvTimerID;
    timer->callback = pxCallbackFunction;
    return reinterpret_cast<TimerHandle_t>(timer);
}

void* pvTimerGetTimerID(const TimerHandle_t xTimer) {
    return timer_of(xTimer)->id;
}

BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) {
    Timer* timer = timer_of(xTimer);
    KernelLock lock;
    return timer->active ? pdTRUE : pdFALSE;
}

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) {
    return timer_of(xTimer)->period;
}

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) {
    return timer_task;
}

BaseType_t xTimerStart(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send_command(Command{CommandStart, timer_of(xTimer), 0, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerStop(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send_command(Command{CommandStop, timer_of(xTimer), 0, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerChangePeriod(TimerHandle_t xTimer, TickType_t xNewPeriod, TickType_t xTicksToWait) {
    return send_command(Command{CommandChangePeriod, timer_of(xTimer), xNewPeriod, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerReset(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send_command(Command{CommandReset, timer_of(xTimer), 0, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerDelete(TimerHandle_t xTimer, TickType_t xTicksToWait) {
    return send_command(Command{CommandDelete, timer_of(xTimer), 0, nullptr, nullptr, 0}, xTicksToWait);
}

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                  TickType_t xTicksToWait) {
    configASSERT(xFunctionToPend != nullptr);
    return send_command(Command{CommandPend, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2}, xTicksToWait);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1, uint32_t ulParameter2,
                                         BaseType_t* pxHigherPriorityTaskWoken) {
    configASSERT(xFunctionToPend != nullptr);
    Command command{CommandPend, nullptr, 0, xFunctionToPend, pvParameter1, ulParameter2};
    return xQueueSendFromISR(commands(), &command, pxHigherPriorityTaskWoken);
}

} // extern "C"
