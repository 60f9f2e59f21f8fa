// Mutexes: results, holders, recursion and interrupt context.
#include "rova/rova.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

TEST(Mutex, ResultsOfAcquireAndRelease) {
    RovaMutex* mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    // Nobody holds the mutex yet, so there is nothing to give back.
    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusErrorResource);
    EXPECT_EQ(rova_mutex_acquire(mutex, 0), RovaStatusOk);
    EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());

    // Static so that the thread body can reach it without a capture and still convert to a plain
    // function pointer.
    static RovaMutex* shared;
    shared = mutex;
    RovaThread* other = rova_thread_alloc_ex(
        "Other", 2048,
        [](void*) -> int32_t {
            // Failures are counted and handed back as the return code, so the test thread checks
            // them after the join. The mutex stays held until then, so no attempt here can
            // succeed.
            int32_t failures = 0;
            if(rova_mutex_acquire(shared, 0) != RovaStatusErrorResource) failures++;
            if(rova_mutex_acquire(shared, 5) != RovaStatusErrorTimeout) failures++;
            if(rova_mutex_release(shared) != RovaStatusErrorResource) failures++;
            return failures;
        },
        nullptr);
    rova_thread_start(other);
    rova_thread_join(other);
    EXPECT_EQ(rova_thread_get_return_code(other), 0);
    rova_thread_free(other);

    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusOk);
    EXPECT_EQ(rova_mutex_get_owner(mutex), nullptr);
    rova_mutex_free(mutex);
}

TEST(Mutex, RecursiveIsGivenAsOftenAsTaken) {
    RovaMutex* mutex = rova_mutex_alloc(RovaMutexTypeRecursive);
    EXPECT_EQ(rova_mutex_acquire(mutex, 0), RovaStatusOk);
    // Waiting forever returns at once because the caller already owns the mutex. The depth is now
    // 2: the first release leaves the owner in place, the second clears it, and a third is
    // refused.
    EXPECT_EQ(rova_mutex_acquire(mutex, RovaWaitForever), RovaStatusOk);
    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusOk);
    EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());
    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusOk);
    EXPECT_EQ(rova_mutex_get_owner(mutex), nullptr);
    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusErrorResource);
    rova_mutex_free(mutex);
}

TEST(Mutex, OnlyTheOwnerCanBeAskedInAnInterrupt) {
    RovaMutex* mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    rova_mutex_acquire(mutex, 0);
    // Taken beforehand, so the owner query has an answer. The refused release changes nothing, and
    // the mutex still has to be given back after the interrupt.
    vPortHostEnterInterrupt(16 + 3);
    EXPECT_EQ(rova_mutex_acquire(mutex, 0), RovaStatusErrorISR);
    EXPECT_EQ(rova_mutex_release(mutex), RovaStatusErrorISR);
    EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());
    vPortHostExitInterrupt();
    rova_mutex_release(mutex);
    rova_mutex_free(mutex);
}

TEST(MutexDeathTest, UnknownTypeIsFatal) {
    // An unknown type stops with a different message from the null mutex below, which fails a
    // check.
    EXPECT_DEATH(rova_mutex_alloc(RovaMutexType(7)), "Fatal Error");
    EXPECT_DEATH(rova_mutex_acquire(nullptr, 0), "rova_check failed");
}
