// The core's holders: a mutex held for a scope, one tried with a timeout, and
// a record whose hold moves between holders and is closed exactly once.
#include "rova/core/lock.h"
#include "rova/rova.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <utility>

TEST(Lock, MutexIsHeldForTheScopeOnly) {
    RovaMutex* mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    {
        RovaMutexLock lock(mutex);
        EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());
    }
    EXPECT_EQ(rova_mutex_get_owner(mutex), nullptr);
    rova_mutex_free(mutex);
}

TEST(Lock, TriedMutexIsHeldOnlyWhenObtained) {
    RovaMutex* mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    ASSERT_EQ(rova_mutex_acquire(mutex, 0), RovaStatusOk);
    bool obtained = true;
    Worker other([&] {
        RovaMutexTryLock lock(mutex);
        obtained = lock.acquire(5);
    });
    ASSERT_TRUE(other.wait_finished());
    EXPECT_FALSE(obtained);
    // The holder that obtained nothing gave nothing back.
    EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());
    ASSERT_EQ(rova_mutex_release(mutex), RovaStatusOk);

    {
        RovaMutexTryLock lock(mutex);
        ASSERT_TRUE(lock.acquire(0));
        EXPECT_EQ(rova_mutex_get_owner(mutex), rova_thread_get_current_id());
    }
    EXPECT_EQ(rova_mutex_get_owner(mutex), nullptr);
    rova_mutex_free(mutex);
}

TEST(Lock, RecordHoldMovesAndIsClosedOnce) {
    int value = 3;
    rova_record_create("lock_rec", &value);
    {
        RovaRecord<int> first("lock_rec");
        RovaRecord<int> second(std::move(first));
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(*second.get(), 3);
        RovaRecord<int> third("lock_rec");
        third = std::move(second); // closes third's own hold
        EXPECT_EQ(third.get(), &value);
    }
    // A hold left open would keep the destroy waiting; one closed twice stops
    // the system.
    Worker destroyer([] { rova_record_destroy("lock_rec"); });
    EXPECT_TRUE(destroyer.wait_finished(2000));
}
