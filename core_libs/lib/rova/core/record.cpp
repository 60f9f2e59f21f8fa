// The record registry. One mutex guards the dictionary and every entry; it is
// held for bookkeeping only. Openers wait on their entry's event flag and
// destroy waits for the released bit, both without the mutex.
//
// Who may hold a record is decided under the mutex alone: an opener counts as
// a holder only once it has seen the record published under the mutex, and
// until then it counts as waiting. So an opener that wakes just as a destroy
// withdraws the record goes back to waiting for the next create instead of
// leaving with no data while the destroy waits for it to close, and an entry
// is never removed while a thread still waits on its flag.
#include "rova/core/record.h"

#include "rova/core/check.h"
#include "rova/core/event_flag.h"
#include "rova/core/kernel.h"
#include "rova/core/lock.h"

#include <new>
#include <string_view>
#include <unordered_map>

namespace {

constexpr uint32_t RecordFlagReady = 1U << 0;
constexpr uint32_t RecordFlagReleased = 1U << 1;
constexpr uint16_t RecordCountMax = UINT16_MAX;

struct RovaRecordData {
    RovaEventFlag* flags;
    void* data;
    uint16_t holders_count; // opened since the last destroy
    uint16_t pending_count; // holders from before a destroy still to close
    uint16_t waiting_count; // openers waiting for a create
    bool withdrawing;       // a destroy waits for its pending holders
};

struct RecordRegistry {
    RovaMutex* mutex;
    std::unordered_map<std::string_view, RovaRecordData> records ROVA_GUARDED_BY(mutex);
};

// Created once and never destroyed, not even at process exit, where threads
// may still be inside the registry.
alignas(RecordRegistry) unsigned char registry_storage[sizeof(RecordRegistry)];
RecordRegistry* registry = nullptr;

void check_call(const char* name) {
    rova_check(registry);
    rova_check(name);
    rova_check(!rova_kernel_is_irq_or_masked());
}

RovaRecordData& find_or_make(std::string_view name) ROVA_REQUIRES(registry->mutex) {
    auto [it, made] = registry->records.try_emplace(name);
    if(made) it->second.flags = rova_event_flag_alloc();
    return it->second;
}

// NULL when the name has no entry.
RovaRecordData* find(std::string_view name) ROVA_REQUIRES(registry->mutex) {
    auto it = registry->records.find(name);
    return it != registry->records.end() ? &it->second : nullptr;
}

// Only when no thread uses the entry's flag.
void remove(std::string_view name) ROVA_REQUIRES(registry->mutex) {
    auto it = registry->records.find(name);
    rova_event_flag_free(it->second.flags);
    registry->records.erase(it);
}

bool is_ready(const RovaRecordData& entry) {
    return (rova_event_flag_get(entry.flags) & RecordFlagReady) != 0;
}

bool is_unused(const RovaRecordData& entry) {
    return entry.holders_count == 0 && entry.waiting_count == 0 && !entry.withdrawing;
}

void* hold(RovaRecordData& entry) {
    rova_check(entry.holders_count < RecordCountMax);
    entry.holders_count++;
    return entry.data;
}

uint32_t remaining_ticks(uint32_t start, uint32_t timeout) {
    if(timeout == RovaWaitForever) return RovaWaitForever;
    uint32_t elapsed = rova_get_tick() - start;
    return elapsed < timeout ? timeout - elapsed : 0;
}

} // namespace

void rova_record_init(void) {
    rova_check(!registry);
    registry = new(registry_storage) RecordRegistry{};
    registry->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
}

void rova_record_create(const char* name, void* data) {
    check_call(name);
    RovaMutexLock lock(registry->mutex);
    RovaRecordData& entry = find_or_make(name);
    // One owner at a time, and not before a destroy of the name has returned.
    rova_check(!is_ready(entry));
    rova_check(!entry.withdrawing);
    entry.data = data;
    rova_event_flag_set(entry.flags, RecordFlagReady);
}

void rova_record_destroy(const char* name) {
    check_call(name);
    RovaRecordData* entry;
    {
        RovaMutexLock lock(registry->mutex);
        entry = find(name);
        rova_check(entry);
        rova_check(!entry->withdrawing);
        rova_event_flag_clear(entry->flags, RecordFlagReady | RecordFlagReleased);
        entry->data = nullptr;
        if(entry->holders_count == 0) {
            // Openers still waiting keep the entry for the next create.
            if(is_unused(*entry)) remove(name);
            return;
        }
        entry->pending_count = entry->holders_count;
        entry->holders_count = 0;
        entry->withdrawing = true;
    }

    // The entry stays while withdrawing: nothing else removes it.
    uint32_t bits = rova_event_flag_wait(entry->flags, RecordFlagReleased, RovaFlagWaitAny, RovaWaitForever);
    rova_check(bits == RecordFlagReleased);

    RovaMutexLock lock(registry->mutex);
    entry->withdrawing = false;
    if(is_unused(*entry)) remove(name);
}

void* rova_record_open(const char* name) {
    return rova_record_open_ex(name, RovaWaitForever);
}

void* rova_record_open_ex(const char* name, uint32_t timeout) {
    check_call(name);
    uint32_t start = rova_get_tick();
    RovaRecordData* entry;
    {
        RovaMutexLock lock(registry->mutex);
        entry = &find_or_make(name);
        if(is_ready(*entry)) return hold(*entry);
        rova_check(entry->waiting_count < RecordCountMax);
        entry->waiting_count++;
    }

    // The entry stays while this thread counts as waiting.
    for(;;) {
        uint32_t wait = remaining_ticks(start, timeout);
        rova_event_flag_wait(entry->flags, RecordFlagReady, RovaFlagWaitAny | RovaFlagNoClear, wait);
        RovaMutexLock lock(registry->mutex);
        // Published meanwhile and perhaps withdrawn again before the lock: the
        // flag only says when to look.
        if(is_ready(*entry)) {
            entry->waiting_count--;
            return hold(*entry);
        }
        if(remaining_ticks(start, timeout) == 0) {
            entry->waiting_count--;
            return nullptr;
        }
    }
}

void rova_record_close(const char* name) {
    check_call(name);
    RovaMutexLock lock(registry->mutex);
    RovaRecordData* entry = find(name);
    rova_check(entry);
    if(entry->pending_count != 0) {
        entry->pending_count--;
        if(entry->pending_count == 0) rova_event_flag_set(entry->flags, RecordFlagReleased);
        return;
    }
    if(entry->holders_count == 0) rova_crash("Closed more times than opened");
    entry->holders_count--;
}

bool rova_record_exists(const char* name) {
    check_call(name);
    RovaMutexLock lock(registry->mutex);
    RovaRecordData* entry = find(name);
    return entry && is_ready(*entry);
}
