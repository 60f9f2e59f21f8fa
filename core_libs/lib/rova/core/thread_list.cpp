// The thread list behind "top". Run-time counters are counts of the 160 MHz
// cycle counter; on the host the kernel derives each task's counter from its
// host thread's own CPU time (pthread_getcpuclockid), and the total from the
// monotonic clock. Threads run in parallel on the host, so shares add up to
// more than 100 % when several run at once.
#include "rova/core/thread_list.h"

#include "rova/core/check.h"
#include "rova/core/memmgr_heap.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova_hal/rova_hal_interrupt.h"

#include <stdlib.h>

#include <unordered_map>
#include <vector>

// Turns two successive snapshots of the kernel's tasks into CPU shares. rova_thread_enumerate
// finds or creates an item for each task, fills it, and lets rova_thread_list_process drop ended
// tasks and work out the shares. The items vector owns the items and gives their order, while
// search finds the same items by task handle, so both must change together. Each pass moves the
// current counters to the previous ones, so a thread's share reads 0 until its second snapshot.
struct RovaThreadList {
    std::vector<RovaThreadListItem*> items;
    std::unordered_map<RovaThreadId, RovaThreadListItem*> search;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

namespace {

const char* state_name(eTaskState state) {
    switch(state) {
    case eRunning:
        return "Running";
    case eReady:
        return "Ready";
    case eBlocked:
        return "Blocked";
    case eSuspended:
        return "Suspended";
    case eDeleted:
        return "Deleted";
    case eInvalid:
        return "Invalid";
    default:
        return "?";
    }
}

// Name and appid are borrowed from the task and its thread, so they may be read only while those
// live.
void fill_item(RovaThreadListItem* item, const TaskStatus_t& status, uint32_t tick) {
    RovaThreadId id = status.xHandle;
    item->thread = id;
    item->app_id = rova_thread_get_appid(id);
    item->name = status.pcTaskName;
    item->priority = RovaThreadPriority(status.uxCurrentPriority);
    item->stack_address = reinterpret_cast<uintptr_t>(status.pxStackBase);
    size_t heap = memmgr_heap_get_thread_memory(id);
    item->heap = heap == SIZE_MAX ? 0 : heap;
    // The end address is that of the last word, which the 4 adds back: base 0x1000 and end 0x13FC
    // give 0x400, or 1024 bytes.
    item->stack_size =
        uint32_t(reinterpret_cast<uintptr_t>(status.pxEndOfStack) - reinterpret_cast<uintptr_t>(status.pxStackBase)) +
        4;
    item->stack_min_free = status.usStackHighWaterMark * 4;
    item->state = state_name(status.eCurrentState);
    item->counter_previous = item->counter_current;
    item->counter_current = status.ulRunTimeCounter;
    item->tick = tick;
}

} // namespace

RovaThreadList* rova_thread_list_alloc(void) {
    return new RovaThreadList{};
}

void rova_thread_list_free(RovaThreadList* list) {
    rova_check(list);
    for(RovaThreadListItem* item : list->items)
        free(item);
    delete list;
}

size_t rova_thread_list_size(const RovaThreadList* list) {
    rova_check(list);
    return list->items.size();
}

RovaThreadListItem* rova_thread_list_get_at(RovaThreadList* list, size_t position) {
    rova_check(list);
    rova_check(position < list->items.size());
    return list->items[position];
}

RovaThreadListItem* rova_thread_list_get_or_insert(RovaThreadList* list, RovaThreadId thread) {
    rova_check(list);
    auto found = list->search.find(thread);
    if(found != list->search.end()) return found->second;
    auto* item = static_cast<RovaThreadListItem*>(calloc(1, sizeof(RovaThreadListItem)));
    list->items.push_back(item);
    list->search.emplace(thread, item);
    return item;
}

void rova_thread_list_process(RovaThreadList* list, uint32_t runtime, uint32_t tick) {
    rova_assert(list);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = rova_hal_interrupt_get_time_in_isr_total();
    // Unsigned, so one wrap of the counter does no harm. At 160 MHz, 32 bits wrap after about 26.8
    // seconds, so snapshots must be closer together than that.
    uint32_t total = list->runtime_current - list->runtime_previous;

    size_t kept = 0;
    for(RovaThreadListItem* item : list->items) {
        if(item->tick != tick) {
            // Not seen in this snapshot: the task has ended.
            list->search.erase(item->thread);
            free(item);
            continue;
        }
        if(item->counter_current == item->counter_previous || item->counter_current == 0 ||
           item->counter_previous == 0 || total == 0) {
            item->cpu = 0;
        } else {
            // A thread that went from 1000 to 5000 while the total grew by 16000 gets 25 %.
            // Results above 200 % are shown as 0.
            item->cpu = float(item->counter_current - item->counter_previous) / float(total) * 100.0f;
            if(item->cpu > 200.0f) item->cpu = 0;
        }
        // Closes the gaps in place and keeps the order: with b ended, a, b, c becomes a, c.
        list->items[kept++] = item;
    }
    list->items.resize(kept);
}

float rova_thread_list_get_isr_time(const RovaThreadList* list) {
    rova_check(list);
    uint32_t total = list->runtime_current - list->runtime_previous;
    if(total == 0) return 0;
    // A fraction, not a percentage like the items' cpu: 800 of 16000 gives 0.05.
    return float(list->isr_current - list->isr_previous) / float(total);
}

bool rova_thread_enumerate(RovaThreadList* list) {
    rova_check(list);
    rova_check(__get_IPSR() == 0);
    // Keeps tasks from coming or going between the count and the end of processing, so the array
    // fits and the handles stay valid. Each way out must resume the scheduler.
    vTaskSuspendAll();
    uint32_t tick = xTaskGetTickCount();
    UBaseType_t count = uxTaskGetNumberOfTasks();
    auto* records = static_cast<TaskStatus_t*>(calloc(count, sizeof(TaskStatus_t)));
    // Leaves before the list is touched, so the next snapshot still compares with the last good
    // one.
    if(!records) {
        xTaskResumeAll();
        return false;
    }
    uint32_t runtime = 0;
    UBaseType_t filled = uxTaskGetSystemState(records, count, &runtime);
    for(UBaseType_t i = 0; i < filled; i++)
        fill_item(rova_thread_list_get_or_insert(list, records[i].xHandle), records[i], tick);
    free(records);
    rova_thread_list_process(list, runtime, tick);
    xTaskResumeAll();
    return true;
}
