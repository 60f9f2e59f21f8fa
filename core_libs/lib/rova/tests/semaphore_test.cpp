// Semaphores and the event loop's view of them.
#include "rova/rova.h"

#include "../core/event_loop_link_internal.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

TEST(Semaphore, BinaryAndCountingResults) {
    // The first argument is the highest count, the second the starting count, so this one can be
    // taken once straight away.
    RovaSemaphore* binary = rova_semaphore_alloc(1, 1);
    EXPECT_EQ(rova_semaphore_acquire(binary, 0), RovaStatusOk);
    // An empty semaphore answers differently by wait time: no wait gives a resource error, a wait
    // that runs out gives a timeout.
    EXPECT_EQ(rova_semaphore_acquire(binary, 0), RovaStatusErrorResource);
    EXPECT_EQ(rova_semaphore_acquire(binary, 5), RovaStatusErrorTimeout);
    EXPECT_EQ(rova_semaphore_release(binary), RovaStatusOk);
    EXPECT_EQ(rova_semaphore_release(binary), RovaStatusErrorResource);
    rova_semaphore_free(binary);

    RovaSemaphore* counting = rova_semaphore_alloc(3, 1);
    EXPECT_EQ(rova_semaphore_get_count(counting), 1u);
    EXPECT_EQ(rova_semaphore_get_space(counting), 2u);
    // Until the matching exit, calls behave as if made from an interrupt. Waiting is impossible
    // there, so an acquire with a nonzero timeout is a parameter error, while releases and a
    // zero-timeout acquire still work.
    vPortHostEnterInterrupt(16 + 2);
    EXPECT_EQ(rova_semaphore_acquire(counting, 5), RovaStatusErrorParameter);
    // The count goes 1, 2, 3, the third release is refused at the maximum, and the acquire leaves
    // the 2 read after the exit.
    EXPECT_EQ(rova_semaphore_release(counting), RovaStatusOk);
    EXPECT_EQ(rova_semaphore_release(counting), RovaStatusOk);
    EXPECT_EQ(rova_semaphore_release(counting), RovaStatusErrorResource);
    EXPECT_EQ(rova_semaphore_acquire(counting, 0), RovaStatusOk);
    vPortHostExitInterrupt();
    EXPECT_EQ(rova_semaphore_get_count(counting), 2u);
    rova_semaphore_free(counting);
}

TEST(Semaphore, LevelsForTheLoop) {
    RovaSemaphore* semaphore = rova_semaphore_alloc(2, 0);
    // In means a token can be taken, Out that one can be released. At 0 of 2 only Out holds; at 2
    // of 2 only In.
    const RovaEventLoopContract& contract = rova_semaphore_event_loop_contract;
    EXPECT_FALSE(contract.get_level(semaphore, RovaEventLoopEventIn));
    EXPECT_TRUE(contract.get_level(semaphore, RovaEventLoopEventOut));
    rova_semaphore_release(semaphore);
    rova_semaphore_release(semaphore);
    EXPECT_TRUE(contract.get_level(semaphore, RovaEventLoopEventIn));
    EXPECT_FALSE(contract.get_level(semaphore, RovaEventLoopEventOut));
    EXPECT_DEATH(contract.get_level(semaphore, RovaEventLoopEventMask), "Fatal Error");
    rova_semaphore_free(semaphore);
}

TEST(SemaphoreDeathTest, BadCountsAreRefused) {
    EXPECT_DEATH(rova_semaphore_alloc(0, 0), "rova_check failed");
    // A starting count of 3 does not fit under a maximum of 2.
    EXPECT_DEATH(rova_semaphore_alloc(2, 3), "rova_check failed");
}
