// Event flags, the API lock and the loop's view of them.
#include "rova/rova.h"

#include "rova/core/api_lock.h"
#include "../core/event_loop_link_internal.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

// Tests event flags on a thread, from an interrupt and through the event loop's contract, then the
// API lock between a caller and a serving thread. On a thread, a set returns the bits after the
// change, a clear the bits before it, and a successful wait the bits before it takes its own.
// Changes requested in an interrupt are applied later, so that test waits or polls for them.
TEST(EventFlag, SetClearWaitResults) {
    RovaEventFlag* flag = rova_event_flag_alloc();
    EXPECT_EQ(rova_event_flag_set(flag, 0x1), 0x1u);
    EXPECT_EQ(rova_event_flag_set(flag, 0x4), 0x5u);
    // All of 0 and 1 with only bit 0 set: nothing waited, nothing taken.
    EXPECT_EQ(rova_event_flag_wait(flag, 0x3, RovaFlagWaitAll, 0), uint32_t(RovaFlagErrorResource));
    // Bit 1 is not set, so this wait runs out after 3 ticks and reports a timeout; the wait above,
    // with no time to wait, reports a resource error instead.
    EXPECT_EQ(rova_event_flag_wait(flag, 0x2, RovaFlagWaitAny, 3), uint32_t(RovaFlagErrorTimeout));
    EXPECT_EQ(rova_event_flag_get(flag), 0x5u);
    EXPECT_EQ(rova_event_flag_wait(flag, 0x1, RovaFlagWaitAny | RovaFlagNoClear, 0), 0x5u);
    // Without NoClear a wait takes the bits it waited for, so 0x5 is returned and 0 is left.
    EXPECT_EQ(rova_event_flag_wait(flag, 0x5, RovaFlagWaitAll, 0), 0x5u);
    EXPECT_EQ(rova_event_flag_get(flag), 0x0u);
    EXPECT_EQ(rova_event_flag_set(flag, 0xFFFFFF), 0xFFFFFFu);
    EXPECT_EQ(rova_event_flag_clear(flag, 0xFF0000), 0xFFFFFFu);
    EXPECT_EQ(rova_event_flag_get(flag), 0x00FFFFu);
    rova_event_flag_free(flag);
}

TEST(EventFlag, FromAnInterruptTheChangeComesThroughTheTimerTask) {
    RovaEventFlag* flag = rova_event_flag_alloc();
    vPortHostEnterInterrupt(16 + 6);
    EXPECT_EQ(rova_event_flag_set(flag, 0x30), 0x30u);
    vPortHostExitInterrupt();
    // NoClear leaves both bits set for the clear that follows.
    EXPECT_EQ(rova_event_flag_wait(flag, 0x30, RovaFlagWaitAll | RovaFlagNoClear, RovaWaitForever), 0x30u);
    vPortHostEnterInterrupt(16 + 6);
    EXPECT_EQ(rova_event_flag_clear(flag, 0x10), 0x30u);
    vPortHostExitInterrupt();
    // The clear returned the old 0x30 at once but takes effect later; 0x30 without 0x10 leaves
    // 0x20.
    while(rova_event_flag_get(flag) != 0x20)
        rova_delay_ms(1);
    rova_event_flag_free(flag);
}

TEST(EventFlag, LevelsForTheLoop) {
    RovaEventFlag* flag = rova_event_flag_alloc();
    const RovaEventLoopContract& contract = rova_event_flag_event_loop_contract;
    EXPECT_FALSE(contract.get_level(flag, RovaEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(flag, RovaEventLoopEventOut));
    rova_event_flag_set(flag, 0xFFFFFF);
    EXPECT_TRUE(contract.get_level(flag, RovaEventLoopEventIn));
    EXPECT_FALSE(contract.get_level(flag, RovaEventLoopEventOut));
    rova_event_flag_free(flag);
}

TEST(ApiLock, ServingThreadUnlocksTheWaitingOne) {
    // Static, because the server's lambda has no captures and could not reach a local.
    static RovaApiLock lock;
    lock = api_lock_alloc_locked();
    RovaThread* server = rova_thread_alloc_ex(
        "Server", 2048,
        [](void*) -> int32_t {
            rova_delay_ms(2);
            api_lock_unlock(lock);
            return 0;
        },
        nullptr);
    rova_thread_start(server);
    EXPECT_EQ(api_lock_wait_unlock(lock) & ROVA_API_LOCK_EVENT, ROVA_API_LOCK_EVENT);
    api_lock_free(lock);
    rova_thread_join(server);
    rova_thread_free(server);
}

// A caller frees its lock the moment it sees the unlock; the serving thread
// must not touch the lock after that (the sanitizer builds catch it).
TEST(ApiLock, WaiterMayFreeTheLockAsSoonAsItIsUnlocked) {
    constexpr int Rounds = 2000;
    static RovaMessageQueue* requests;
    requests = rova_message_queue_alloc(1, sizeof(RovaApiLock));
    RovaThread* server = rova_thread_alloc_ex(
        "Server", 2048,
        [](void*) -> int32_t {
            // Both loops must run the same number of rounds: a server expecting one more request
            // would wait for ever, and the join below with it.
            for(int i = 0; i < Rounds; i++) {
                RovaApiLock lock;
                rova_message_queue_get(requests, &lock, RovaWaitForever);
                api_lock_unlock(lock);
            }
            return 0;
        },
        nullptr);
    rova_thread_start(server);
    for(int i = 0; i < Rounds; i++) {
        RovaApiLock lock = api_lock_alloc_locked();
        ASSERT_EQ(rova_message_queue_put(requests, &lock, RovaWaitForever), RovaStatusOk);
        api_lock_wait_unlock_and_free(lock);
    }
    rova_thread_join(server);
    rova_thread_free(server);
    rova_message_queue_free(requests);
}

// Bit 23 is the highest usable one, as 0xFFFFFF passes in the first test. FreeRTOS keeps the top
// eight of 32 event bits for itself.
TEST(EventFlagDeathTest, OnlyTwentyFourBits) {
    EXPECT_DEATH(rova_event_flag_set(rova_event_flag_alloc(), 1u << 24), "rova_check failed");
    EXPECT_DEATH(rova_event_flag_wait(rova_event_flag_alloc(), 1u << 24, 0, 0), "rova_check failed");
}
