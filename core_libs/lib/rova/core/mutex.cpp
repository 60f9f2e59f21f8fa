// Mutexes over the kernel's mutex and recursive mutex.
#include "rova/core/mutex.h"

#include "rova/core/check.h"
#include "event_loop_link_internal.h"
#include "rova/core/kernel.h"

#include "FreeRTOS.h"
#include "semphr.h"

#include <stdlib.h>

// Wraps a normal or recursive kernel mutex whose control block sits inside this object, so
// creating it needs one zeroed allocation. The type chosen at allocation decides which kernel
// calls acquire and release use later. Both refuse to run in interrupt context, while asking for
// the owner works there too. Successful acquires and releases are reported to the embedded event
// loop link.
struct RovaMutex {
    StaticSemaphore_t container;
    // A loop cannot subscribe to a mutex, but it is told like every object.
    RovaEventLoopLink event_loop_link;
    // Must match the way the container was created, since the take and give calls are chosen by
    // it.
    RovaMutexType type;
};

RovaMutex* rova_mutex_alloc(RovaMutexType type) {
    rova_check(!rova_kernel_is_irq_or_masked());
    RovaMutex* mutex = static_cast<RovaMutex*>(calloc(1, sizeof(RovaMutex)));
    SemaphoreHandle_t handle;
    if(type == RovaMutexTypeNormal) {
        handle = xSemaphoreCreateMutexStatic(&mutex->container);
    } else if(type == RovaMutexTypeRecursive) {
        handle = xSemaphoreCreateRecursiveMutexStatic(&mutex->container);
    } else {
        rova_crash();
    }
    rova_check(handle == reinterpret_cast<SemaphoreHandle_t>(&mutex->container));
    mutex->type = type;
    return mutex;
}

void rova_mutex_free(RovaMutex* mutex) {
    rova_check(!rova_kernel_is_irq_or_masked());
    rova_check(mutex);
    rova_check(rova_event_loop_link_is_free(&mutex->event_loop_link));
    vSemaphoreDelete(reinterpret_cast<SemaphoreHandle_t>(&mutex->container));
    free(mutex);
}

// Timeout 0 tries once and gives ErrorResource if another thread holds the mutex; a nonzero
// timeout that runs out gives ErrorTimeout.
RovaStatus rova_mutex_acquire(RovaMutex* mutex, uint32_t timeout) {
    rova_check(mutex);
    if(rova_kernel_is_irq_or_masked()) return RovaStatusErrorISR;
    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    BaseType_t taken = mutex->type == RovaMutexTypeRecursive ? xSemaphoreTakeRecursive(handle, timeout)
                                                             : xSemaphoreTake(handle, timeout);
    if(taken != pdPASS) return timeout != 0 ? RovaStatusErrorTimeout : RovaStatusErrorResource;
    rova_event_loop_link_notify(&mutex->event_loop_link, RovaEventLoopEventOut);
    return RovaStatusOk;
}

RovaStatus rova_mutex_release(RovaMutex* mutex) {
    rova_check(mutex);
    if(rova_kernel_is_irq_or_masked()) return RovaStatusErrorISR;
    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    // A free mutex has a null holder, so releasing one that nobody holds is refused here as well
    // as releasing another thread's.
    if(xSemaphoreGetMutexHolder(handle) != xTaskGetCurrentTaskHandle()) return RovaStatusErrorResource;
    // A recursive mutex taken three times needs three releases before another thread can have it.
    BaseType_t given = mutex->type == RovaMutexTypeRecursive ? xSemaphoreGiveRecursive(handle) : xSemaphoreGive(handle);
    if(given != pdPASS) return RovaStatusErrorResource;
    rova_event_loop_link_notify(&mutex->event_loop_link, RovaEventLoopEventIn);
    return RovaStatusOk;
}

// The answer is a snapshot, null when the mutex is free; unless the caller is the owner, it may be
// outdated on return.
RovaThreadId rova_mutex_get_owner(RovaMutex* mutex) {
    rova_check(mutex);
    SemaphoreHandle_t handle = reinterpret_cast<SemaphoreHandle_t>(&mutex->container);
    if(rova_kernel_is_irq_or_masked()) return xSemaphoreGetMutexHolderFromISR(handle);
    return xSemaphoreGetMutexHolder(handle);
}
