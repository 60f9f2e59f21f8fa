// lwIP's system layer over the core runtime: its mutexes, semaphores,
// mailboxes and threads are core objects, its clock the core tick.
//
// The installed lwIP library carries a system layer of its own; these
// definitions take its place, since the library reaches every sys_* function
// through the dynamic symbol table.
#include "network_internal.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"

#include <lwip/opt.h>
#include <lwip/tcpip.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#define TAG "LwipGlue"

namespace {

// The name and stack the installed library asks for its worker are its own
// build's; the worker runs under the firmware's.
constexpr const char* kWorkerName = "LwipWorker";
constexpr uint32_t kWorkerStack = 8192;
constexpr uint32_t kDefaultThreadStack = 4096;
// The installed library asks for mailboxes of size 0 ("its default") for
// the worker and for every netconn; they get the worker's size. A peer may
// send a whole receive window at once, and each segment can take two places
// in the worker's mailbox (the frame and its prompt acknowledgement): a
// mailbox that overflows drops segments, and the peer waits out its
// retransmission time (over a second) for each. So it holds a full window
// twice, with room for the timers and calls beside it.
constexpr int kWindowSegments = ((TCP_WND << TCP_RCV_SCALE) + TCP_MSS - 1) / TCP_MSS;
constexpr int kDefaultMailboxSize = 2 * kWindowSegments + 64;
constexpr uint8_t kNetconnSemSlot = 0;

RovaMutex* lwip_protect_mutex = nullptr;
std::atomic<RovaThreadId> lwip_tcpip_thread{nullptr};

// Semaphores given by the holder of lwIP's core lock, given once it is
// about to let go. Every lwIP waiter on a semaphore (a socket poll, a
// blocked write) takes the core lock first thing after it wakes; woken while
// the worker went on under the lock (the rest of a segment, its
// acknowledgement), it woke only to sleep on the lock and be woken again.
// Given just before the release (still under the lock, so a waiter that timed
// out cannot free the semaphore first), it finds the lock free. The list
// belongs to whoever holds the core lock, which guards it.
constexpr size_t kOwedSignals = 8;
struct OwedSignals {
    std::atomic<RovaThreadId> core_holder{nullptr};
    size_t count = 0;
    std::array<RovaSemaphore*, kOwedSignals> semaphores{};

    bool held_here() const {
        return core_holder.load(std::memory_order_relaxed) == rova_thread_get_current_id();
    }
};
OwedSignals owed;

void give_owed() {
    for(size_t i = 0; i < owed.count; i++)
        rova_semaphore_release(owed.semaphores[i]);
    owed.count = 0;
}

struct SysCounter {
    std::atomic<uint32_t> used{0};
    std::atomic<uint32_t> max{0};
    std::atomic<uint32_t> err{0};

    void take() {
        uint32_t now = used.fetch_add(1, std::memory_order_relaxed) + 1;
        uint32_t seen = max.load(std::memory_order_relaxed);
        while(now > seen && !max.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    void give() {
        used.fetch_sub(1, std::memory_order_relaxed);
    }
    NetworkSysStat read() const {
        return {used.load(std::memory_order_relaxed), max.load(std::memory_order_relaxed),
                err.load(std::memory_order_relaxed)};
    }
};

SysCounter mutex_stats;
SysCounter sem_stats;
SysCounter mbox_stats;

RovaMutex* as_mutex(sys_mutex_t* mutex) {
    return reinterpret_cast<RovaMutex*>(*mutex);
}
RovaSemaphore* as_semaphore(sys_sem_t* sem) {
    return reinterpret_cast<RovaSemaphore*>(*sem);
}
RovaMessageQueue* as_queue(sys_mbox_t* mbox) {
    return reinterpret_cast<RovaMessageQueue*>(*mbox);
}

struct ThreadWrapper {
    RovaThread* thread;
    lwip_thread_fn function;
    void* argument;
};

int32_t thread_body(void* context) {
    auto* wrapper = static_cast<ThreadWrapper*>(context);
    wrapper->function(wrapper->argument);
    return 0;
}

} // namespace

NetworkSysStats network_sys_stats() {
    return {mutex_stats.read(), sem_stats.read(), mbox_stats.read()};
}

extern "C" {

void sys_init(void) {
    rova_check(!lwip_protect_mutex);
    lwip_protect_mutex = rova_mutex_alloc(RovaMutexTypeRecursive);
    rova_check(lwip_protect_mutex);
}

sys_prot_t sys_arch_protect(void) {
    rova_check(rova_mutex_acquire(lwip_protect_mutex, RovaWaitForever) == RovaStatusOk);
    return 1;
}

void sys_arch_unprotect(sys_prot_t) {
    rova_check(rova_mutex_release(lwip_protect_mutex) == RovaStatusOk);
}

u32_t sys_now(void) {
    return rova_get_tick();
}

err_t sys_mutex_new(sys_mutex_t* mutex) {
    rova_check(mutex);
    rova_check(!*mutex);
    RovaMutex* created = rova_mutex_alloc(RovaMutexTypeNormal);
    rova_check(created);
    *mutex = reinterpret_cast<sys_mutex_t>(created);
    mutex_stats.take();
    return ERR_OK;
}

void sys_mutex_lock(sys_mutex_t* mutex) {
    rova_check(rova_mutex_acquire(as_mutex(mutex), RovaWaitForever) == RovaStatusOk);
    if(mutex == &lock_tcpip_core) owed.core_holder.store(rova_thread_get_current_id(), std::memory_order_relaxed);
}

void sys_mutex_unlock(sys_mutex_t* mutex) {
    if(mutex == &lock_tcpip_core) {
        give_owed();
        owed.core_holder.store(nullptr, std::memory_order_relaxed);
    }
    rova_check(rova_mutex_release(as_mutex(mutex)) == RovaStatusOk);
}

void sys_mutex_free(sys_mutex_t* mutex) {
    rova_mutex_free(as_mutex(mutex));
    mutex_stats.give();
    *mutex = nullptr;
}

err_t sys_sem_new(sys_sem_t* sem, u8_t count) {
    rova_check(sem);
    rova_check(count < 2);
    RovaSemaphore* created = rova_semaphore_alloc(1, count);
    rova_check(created);
    *sem = reinterpret_cast<sys_sem_t>(created);
    sem_stats.take();
    return ERR_OK;
}

void sys_sem_signal(sys_sem_t* sem) {
    // A binary semaphore already given stays given, as lwIP expects.
    if(owed.held_here() && owed.count < kOwedSignals) {
        owed.semaphores[owed.count++] = as_semaphore(sem);
        return;
    }
    rova_semaphore_release(as_semaphore(sem));
}

u32_t sys_arch_sem_wait(sys_sem_t* sem, u32_t timeout_ms) {
    if(timeout_ms == 0) {
        rova_check(rova_semaphore_acquire(as_semaphore(sem), RovaWaitForever) == RovaStatusOk);
        return 1;
    }
    RovaStatus status = rova_semaphore_acquire(as_semaphore(sem), timeout_ms);
    if(status == RovaStatusErrorTimeout) return SYS_ARCH_TIMEOUT;
    rova_check(status == RovaStatusOk);
    return 1;
}

void sys_sem_free(sys_sem_t* sem) {
    // Nobody waits on a semaphore being freed: a give still owed to it goes.
    if(owed.held_here()) {
        auto* owed_end = std::remove(owed.semaphores.begin(), owed.semaphores.begin() + owed.count, as_semaphore(sem));
        owed.count = size_t(owed_end - owed.semaphores.begin());
    }
    sem_stats.give();
    rova_semaphore_free(as_semaphore(sem));
    *sem = nullptr;
}

err_t sys_mbox_new(sys_mbox_t* mbox, int size) {
    rova_check(mbox);
    rova_check(size >= 0);
    if(size == 0) size = kDefaultMailboxSize;
    RovaMessageQueue* created = rova_message_queue_alloc(uint32_t(size), sizeof(void*));
    rova_check(created);
    *mbox = reinterpret_cast<sys_mbox_t>(created);
    mbox_stats.take();
    return ERR_OK;
}

void sys_mbox_post(sys_mbox_t* mbox, void* msg) {
    rova_check(rova_message_queue_put(as_queue(mbox), &msg, RovaWaitForever) == RovaStatusOk);
}

err_t sys_mbox_trypost(sys_mbox_t* mbox, void* msg) {
    if(rova_message_queue_put(as_queue(mbox), &msg, 0) == RovaStatusOk) return ERR_OK;
    mbox_stats.err.fetch_add(1, std::memory_order_relaxed);
    return ERR_MEM;
}

err_t sys_mbox_trypost_fromisr(sys_mbox_t* mbox, void* msg) {
    return sys_mbox_trypost(mbox, msg);
}

u32_t sys_arch_mbox_fetch(sys_mbox_t* mbox, void** msg, u32_t timeout_ms) {
    void* received = nullptr;
    RovaStatus status =
        rova_message_queue_get(as_queue(mbox), &received, timeout_ms == 0 ? RovaWaitForever : timeout_ms);
    if(status == RovaStatusOk) {
        if(msg) *msg = received;
        return 1;
    }
    if(status == RovaStatusErrorTimeout && timeout_ms != 0) {
        if(msg) *msg = nullptr;
        return SYS_ARCH_TIMEOUT;
    }
    rova_crash("sys_arch_mbox_fetch: unexpected error");
}

u32_t sys_arch_mbox_tryfetch(sys_mbox_t* mbox, void** msg) {
    void* received = nullptr;
    if(rova_message_queue_get(as_queue(mbox), &received, 0) == RovaStatusOk) {
        if(msg) *msg = received;
        return 0;
    }
    if(msg) *msg = nullptr;
    return SYS_MBOX_EMPTY;
}

void sys_mbox_free(sys_mbox_t* mbox) {
    rova_message_queue_free(as_queue(mbox));
    mbox_stats.give();
    *mbox = nullptr;
}

sys_thread_t sys_thread_new(const char* name, lwip_thread_fn function, void* argument, int stack_size, int) {
    std::string_view requested = name ? name : "";
    bool worker = requested == TCPIP_THREAD_NAME;
    uint32_t stack = worker ? kWorkerStack : stack_size > 0 ? uint32_t(stack_size) : kDefaultThreadStack;
    auto* wrapper = static_cast<ThreadWrapper*>(malloc(sizeof(ThreadWrapper)));
    rova_check(wrapper);
    wrapper->function = function;
    wrapper->argument = argument;
    wrapper->thread = rova_thread_alloc_ex(worker ? kWorkerName : name, stack, thread_body, wrapper);
    rova_check(wrapper->thread);
    rova_thread_start(wrapper->thread);
    return reinterpret_cast<sys_thread_t>(wrapper);
}

void sys_mark_tcpip_thread(void) {
    lwip_tcpip_thread.store(rova_thread_get_current_id());
}

void sys_lock_tcpip_core(void) {
    sys_mutex_lock(&lock_tcpip_core);
}

void sys_unlock_tcpip_core(void) {
    sys_mutex_unlock(&lock_tcpip_core);
}

void sys_check_core_locking(void) {
    if(rova_kernel_is_irq_or_masked()) rova_crash("Function called from an ISR");
    if(lwip_tcpip_thread.load() && rova_mutex_get_owner(as_mutex(&lock_tcpip_core)) != rova_thread_get_current_id()) {
        rova_crash("Function called without core lock");
    }
}

void sys_arch_netconn_sem_alloc(void) {
    RovaThreadId self = rova_thread_get_current_id();
    if(rova_thread_local_storage_pointer_get(self, kNetconnSemSlot)) return;
    auto* sem = static_cast<sys_sem_t*>(mem_malloc(sizeof(sys_sem_t)));
    rova_check(sem);
    *sem = nullptr;
    rova_check(sys_sem_new(sem, 0) == ERR_OK);
    rova_check(*sem);
    rova_thread_local_storage_pointer_set(self, kNetconnSemSlot, sem);
}

sys_sem_t* sys_arch_netconn_sem_get(void) {
    return static_cast<sys_sem_t*>(
        rova_thread_local_storage_pointer_get(rova_thread_get_current_id(), kNetconnSemSlot));
}

void sys_arch_netconn_sem_free(void) {
    RovaThreadId self = rova_thread_get_current_id();
    auto* sem = static_cast<sys_sem_t*>(rova_thread_local_storage_pointer_get(self, kNetconnSemSlot));
    if(!sem) return;
    sys_sem_free(sem);
    mem_free(sem);
    rova_thread_local_storage_pointer_set(self, kNetconnSemSlot, nullptr);
}

uint32_t lwip_glue_rand(void) {
    return rova_hal_random_get();
}

void lwip_glue_log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if(length > 0) vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    size_t first = text.find_first_not_of("\r\n");
    if(first == std::string::npos) return;
    size_t last = text.find_last_not_of("\r\n");
    ROVA_LOG_D(TAG, "%s", text.substr(first, last - first + 1).c_str());
}

// The installed library draws its random numbers (initial local ports,
// report delays) from the C library's rand(); this takes its place so they
// come from the hardware generator, not a fixed unseeded sequence.
int rand(void) __THROW {
    return int(lwip_glue_rand() & RAND_MAX);
}

} // extern "C"

void network_init_current_thread(void) {
    sys_arch_netconn_sem_alloc();
}

void network_deinit_current_thread(void) {
    sys_arch_netconn_sem_free();
}
