// The thread list: snapshots of the kernel's tasks and the CPU shares.
#include "rova/rova.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RovaThreadListItem* find(RovaThreadList* list, const std::string& name) {
    for(size_t i = 0; i < rova_thread_list_size(list); i++) {
        RovaThreadListItem* item = rova_thread_list_get_at(list, i);
        if(item->name && name == item->name) return item;
    }
    return nullptr;
}

} // namespace

TEST(ThreadList, SharesComeFromTheDifferenceOfTwoSnapshots) {
    RovaThreadList* list = rova_thread_list_alloc();
    RovaThreadId a = reinterpret_cast<RovaThreadId>(0x10);
    RovaThreadId b = reinterpret_cast<RovaThreadId>(0x20);
    RovaThreadId c = reinterpret_cast<RovaThreadId>(0x30);
    auto sample = [&](RovaThreadId id, uint32_t counter, uint32_t tick) {
        RovaThreadListItem* item = rova_thread_list_get_or_insert(list, id);
        item->thread = id;
        item->counter_previous = item->counter_current;
        item->counter_current = counter;
        item->tick = tick;
    };
    sample(a, 1000, 1);
    sample(b, 5000, 1);
    sample(c, 7000, 1);
    rova_thread_list_process(list, 1000000, 1);
    // A first snapshot has nothing to compare with.
    for(size_t i = 0; i < rova_thread_list_size(list); i++)
        EXPECT_EQ(rova_thread_list_get_at(list, i)->cpu, 0.0f);

    // One second later: a ran 80 of 160 million cycles, b did not run, c ended.
    sample(a, 1000 + 80000000, 1001);
    sample(b, 5000, 1001);
    rova_thread_list_process(list, 1000000 + 160000000, 1001);
    ASSERT_EQ(rova_thread_list_size(list), 2u);
    EXPECT_EQ(rova_thread_list_get_at(list, 0)->thread, a);
    EXPECT_EQ(rova_thread_list_get_at(list, 1)->thread, b);
    EXPECT_FLOAT_EQ(rova_thread_list_get_at(list, 0)->cpu, 50.0f);
    EXPECT_EQ(rova_thread_list_get_at(list, 1)->cpu, 0.0f);
    EXPECT_FLOAT_EQ(rova_thread_list_get_isr_time(list), 0.0f);

    // Counters wrap: differences are taken modulo 2^32.
    sample(a, 1000 + 80000000 + 0xFFFFFFFFu, 2001);
    sample(b, 5000, 2001);
    rova_thread_list_process(list, 1000000 + 160000000 + 0xFFFFFFFFu, 2001);
    EXPECT_FLOAT_EQ(rova_thread_list_get_at(list, 0)->cpu, 100.0f);
    rova_thread_list_free(list);
}

TEST(ThreadList, EnumerateSeesTheKernelsTasksAndTheirThreads) {
    RovaThreadList* list = rova_thread_list_alloc();
    ASSERT_TRUE(rova_thread_enumerate(list));
    RovaThreadListItem* idle = find(list, "(-_-)");
    RovaThreadListItem* timers = find(list, "TimersSrv");
    RovaThreadListItem* runner = find(list, "TestRunner");
    ASSERT_TRUE(idle && timers && runner);
    EXPECT_STREQ(idle->app_id, "system");
    EXPECT_EQ(idle->priority, RovaThreadPriorityIdle);
    EXPECT_EQ(idle->stack_size, 512u);
    EXPECT_EQ(timers->stack_size, 1024u);
    EXPECT_EQ(timers->priority, RovaThreadPriority(2));
    EXPECT_STREQ(runner->app_id, "driver");
    EXPECT_STREQ(runner->state, "Running");
    EXPECT_EQ(runner->stack_size, 65536u);
    EXPECT_GT(runner->stack_min_free, 0u);

    // A thread that ends between snapshots leaves the list. Its sleep must
    // outlast the snapshot after its start on a loaded sanitizer run (20 ms
    // did not).
    RovaThread* brief = rova_thread_alloc_ex(
        "Brief", 2048,
        [](void*) -> int32_t {
            rova_delay_ms(300);
            return 0;
        },
        nullptr);
    // Above the test's priority: started, it runs until it sleeps.
    rova_thread_set_priority(brief, RovaThreadPriorityHigh);
    rova_thread_start(brief);
    ASSERT_TRUE(rova_thread_enumerate(list));
    EXPECT_NE(find(list, "Brief"), nullptr);
    EXPECT_STREQ(find(list, "Brief")->state, "Blocked");
    rova_thread_join(brief);
    rova_thread_free(brief);
    ASSERT_TRUE(rova_thread_enumerate(list));
    EXPECT_EQ(find(list, "Brief"), nullptr);
    rova_thread_list_free(list);
}

TEST(ThreadListDeathTest, PositionsBeyondTheEndStop) {
    EXPECT_DEATH(
        {
            RovaThreadList* list = rova_thread_list_alloc();
            rova_thread_list_get_at(list, rova_thread_list_size(list));
        },
        "rova_check failed");
}
