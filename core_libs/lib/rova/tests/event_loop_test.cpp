// The event loop: subscriptions in level, edge and once mode, fairness,
// pended calls, custom events, stop and the signal callback.
#include "rova/rova.h"

#include "rova/core/event_loop.h"

#include "freertos/port_host.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A loop on the test thread that stops after `ms` of running, whatever
// happens.
class LoopFixture : public testing::Test {
  protected:
    void SetUp() override {
        loop = rova_event_loop_alloc();
    }
    // Tests unsubscribe their objects before this runs, because freeing a loop that still has a
    // waiting item fails a check.
    void TearDown() override {
        if(loop) rova_event_loop_free(loop);
    }
    // May be called several times in one test: subscriptions, pended calls and custom bits that
    // were not handled stay with the loop for the next run.
    void run_for(uint32_t ms) {
        run_loop_for(loop, ms);
    }
    RovaEventLoop* loop = nullptr;
    // The names of the callbacks in the order they ran, which is what the tests compare.
    std::vector<std::string> calls;
};

// The context of take_one. It is passed by pointer, so it must outlive the subscription; the loop
// is needed only when unsubscribe is set.
struct QueueReader {
    std::vector<std::string>* calls;
    const char* name;
    bool unsubscribe = false;
    RovaEventLoop* loop = nullptr;
};

// Takes exactly one message per call and does not wait. What is left keeps the queue ready, so in
// level mode the number of calls equals the number of messages.
void take_one(RovaEventLoopObject object, void* context) {
    auto* reader = static_cast<QueueReader*>(context);
    uint32_t value;
    rova_message_queue_get(static_cast<RovaMessageQueue*>(object), &value, 0);
    reader->calls->push_back(reader->name);
    if(reader->unsubscribe) rova_event_loop_unsubscribe(reader->loop, object);
}

// The messages are the numbers from 0 up. The count must not exceed the capacity of 8, since the
// puts do not wait for room.
RovaMessageQueue* queue_with(uint32_t messages) {
    RovaMessageQueue* queue = rova_message_queue_alloc(8, sizeof(uint32_t));
    for(uint32_t i = 0; i < messages; i++)
        rova_message_queue_put(queue, &i, 0);
    return queue;
}

} // namespace

// The messages are in the queue before the subscription, so level mode must also notice what was
// there already. After the third call the queue is empty and the loop stays idle until its time is
// up.
TEST_F(LoopFixture, LevelModeCallsOncePerMessageAndNoMore) {
    RovaMessageQueue* queue = queue_with(3);
    QueueReader reader{&calls, "q"};
    rova_event_loop_subscribe_message_queue(loop, queue, RovaEventLoopEventIn, take_one, &reader);
    run_for(30);
    EXPECT_EQ(calls.size(), 3u);
    // The order matters: freeing a queue that is still subscribed fails a check.
    rova_event_loop_unsubscribe(loop, queue);
    rova_message_queue_free(queue);
}

TEST_F(LoopFixture, EdgeModeMergesSignalsBeforeTheWakeUp) {
    RovaStreamBuffer* buffer = rova_stream_buffer_alloc(16, 1);
    int called = 0;
    rova_event_loop_subscribe_stream_buffer(
        loop, buffer, RovaEventLoopEvent(RovaEventLoopEventIn | RovaEventLoopEventFlagEdge),
        [](RovaEventLoopObject, void* context) { ++*static_cast<int*>(context); }, &called);
    // Both sends come after the subscription and before the loop runs, so two signals wait for a
    // single wake-up. In level mode the four bytes left in the buffer would bring call after call.
    rova_stream_buffer_send(buffer, "ab", 2, 0);
    rova_stream_buffer_send(buffer, "cd", 2, 0);
    run_for(30);
    // Once, and nothing was taken: the callback drains what it wants itself.
    EXPECT_EQ(called, 1);
    EXPECT_EQ(rova_stream_buffer_bytes_available(buffer), 4u);
    rova_event_loop_unsubscribe(loop, buffer);
    rova_stream_buffer_free(buffer);
}

TEST_F(LoopFixture, AnObjectThatStaysReadyTakesTurnsWithTheOthers) {
    RovaMessageQueue* busy = queue_with(4);
    RovaMessageQueue* other = queue_with(1);
    QueueReader a{&calls, "A"};
    QueueReader b{&calls, "B"};
    rova_event_loop_subscribe_message_queue(loop, busy, RovaEventLoopEventIn, take_one, &a);
    rova_event_loop_subscribe_message_queue(loop, other, RovaEventLoopEventIn, take_one, &b);
    run_for(30);
    // After its first call A goes behind B although it has three messages left. B is then empty,
    // so A runs three times in a row: 4 + 1 calls in all.
    EXPECT_EQ(calls, (std::vector<std::string>{"A", "B", "A", "A", "A"}));
    rova_event_loop_unsubscribe(loop, busy);
    rova_event_loop_unsubscribe(loop, other);
    rova_message_queue_free(busy);
    rova_message_queue_free(other);
}

TEST_F(LoopFixture, ACallbackMayUnsubscribeItsOwnObject) {
    RovaMessageQueue* queue = queue_with(3);
    // With unsubscribe set, the first call takes one message and ends the subscription; the two
    // messages left bring no further call.
    QueueReader reader{&calls, "q", true, loop};
    rova_event_loop_subscribe_message_queue(loop, queue, RovaEventLoopEventIn, take_one, &reader);
    run_for(30);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_FALSE(rova_event_loop_is_subscribed(loop, queue));
    // The object is free to go: nothing points at it any more.
    rova_message_queue_free(queue);
}

TEST_F(LoopFixture, OnceSubscriptionRunsOneTime) {
    RovaMessageQueue* queue = queue_with(3);
    QueueReader reader{&calls, "q"};
    rova_event_loop_subscribe_message_queue(
        loop, queue, RovaEventLoopEvent(RovaEventLoopEventIn | RovaEventLoopEventFlagOnce), take_one, &reader);
    run_for(30);
    EXPECT_EQ(calls.size(), 1u);
    // Here the loop itself dropped the subscription, so the queue can be freed without an
    // unsubscribe.
    EXPECT_FALSE(rova_event_loop_is_subscribed(loop, queue));
    rova_message_queue_free(queue);
}

TEST_F(LoopFixture, StopWinsOverAPendedCallOfTheSameWakeUp) {
    rova_event_loop_pend_callback(
        loop, [](void* context) { static_cast<std::vector<std::string>*>(context)->push_back("first"); }, &calls);
    // The stop is requested before the loop runs and is kept, so the run below returns without
    // doing the pended call.
    rova_event_loop_stop(loop);
    rova_event_loop_run(loop);
    EXPECT_TRUE(calls.empty());
    // Still queued, but its wake-up is gone: it runs with the next pended call.
    run_for(20);
    EXPECT_TRUE(calls.empty());
    // This call brings a new wake-up, and that one works off the whole queue in order, the older
    // call first.
    rova_event_loop_pend_callback(
        loop, [](void* context) { static_cast<std::vector<std::string>*>(context)->push_back("second"); }, &calls);
    run_for(20);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(LoopFixture, CustomBitsMergeAndWaitForTheirCallback) {
    rova_event_loop_set_custom_event(loop, 0x1);
    // From an interrupt too.
    vPortHostEnterInterrupt(16 + 9);
    rova_event_loop_set_custom_event(loop, 0x2);
    vPortHostExitInterrupt();
    // No callback is set yet, so this run delivers nothing and must not lose the bits.
    run_for(10);
    static std::vector<uint32_t> delivered;
    delivered.clear();
    rova_event_loop_set_custom_event_callback(
        loop, [](uint32_t events, void*) { delivered.push_back(events); }, nullptr);
    run_for(10);
    // Setting the callback is enough to have the waiting bits delivered, as one call with 0x1 |
    // 0x2 = 0x3.
    EXPECT_EQ(delivered, std::vector<uint32_t>{0x3});
    rova_event_loop_set_custom_event(loop, 0x4);
    rova_event_loop_set_custom_event(loop, 0x8);
    run_for(10);
    // Two sets before one run again make a single call: 0x4 | 0x8 = 0xC.
    EXPECT_EQ(delivered, (std::vector<uint32_t>{0x3, 0xC}));
}

TEST(EventLoop, ExitSignalStopsTheLoopOfTheThread) {
    static RovaThread* worker;
    worker = rova_thread_alloc_ex(
        "LoopOwner", 4096,
        [](void*) -> int32_t {
            RovaEventLoop* loop = rova_event_loop_alloc();
            rova_event_loop_run(loop);
            rova_event_loop_free(loop);
            return 7;
        },
        nullptr);
    rova_thread_start(worker);
    // The signal is handled by a callback on the worker thread, so it must not be sent before that
    // callback is there.
    while(!rova_thread_get_signal_callback(worker))
        rova_delay_ms(1);
    EXPECT_TRUE(rova_thread_signal(worker, RovaSignalExit, nullptr));
    rova_thread_join(worker);
    // The 7 shows that the run returned and the thread body went on to its end, freeing the loop
    // on the thread that owns it.
    EXPECT_EQ(rova_thread_get_return_code(worker), 7);
    rova_thread_free(worker);
}

TEST(EventLoop, ProducersOnOtherThreadsAndInterruptsWakeTheLoop) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    static RovaMessageQueue* queue;
    static RovaEventFlag* flag;
    queue = rova_message_queue_alloc(4, sizeof(uint32_t));
    flag = rova_event_flag_alloc();
    static uint32_t got;
    static uint32_t bits;
    got = 0;
    bits = 0;
    rova_event_loop_subscribe_message_queue(
        loop, queue, RovaEventLoopEventIn,
        [](RovaEventLoopObject object, void*) {
            rova_message_queue_get(static_cast<RovaMessageQueue*>(object), &got, 0);
        },
        nullptr);
    rova_event_loop_subscribe_event_flag(
        loop, flag, RovaEventLoopEventIn,
        [](RovaEventLoopObject object, void* context) {
            // The clear returns the bits as they were, 0x5, and also ends the ready state, so this
            // callback is not due again.
            bits = rova_event_flag_clear(static_cast<RovaEventFlag*>(object), 0xFFFFFF);
            // The flag ends the run because its change arrives last: the message is put directly
            // in the interrupt, the set only later on the timer task.
            rova_event_loop_stop(static_cast<RovaEventLoop*>(context));
        },
        loop);
    RovaThread* producer = rova_thread_alloc_ex(
        "Producer", 4096,
        [](void*) -> int32_t {
            rova_delay_ms(5);
            // An interrupt puts a message, then sets flags: the set takes effect
            // later, on the timer task, and the loop must still see it.
            vPortHostEnterInterrupt(16 + 11);
            uint32_t value = 99;
            rova_message_queue_put(queue, &value, 0);
            rova_event_flag_set(flag, 0x5);
            vPortHostExitInterrupt();
            return 0;
        },
        nullptr);
    rova_thread_start(producer);
    rova_event_loop_run(loop);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(bits, 0x5u);
    // The producer uses the queue and the flag, so it has to be finished before they are freed.
    rova_thread_join(producer);
    rova_thread_free(producer);
    rova_event_loop_unsubscribe(loop, queue);
    rova_event_loop_unsubscribe(loop, flag);
    rova_event_loop_free(loop);
    rova_message_queue_free(queue);
    rova_event_flag_free(flag);
}

// The loop never runs here, so the pended call could only come from the free itself, which must
// drop it.
TEST(EventLoop, FreeDropsPendedCalls) {
    RovaEventLoop* loop = rova_event_loop_alloc();
    static bool ran;
    ran = false;
    rova_event_loop_pend_callback(
        loop, [](void*) { ran = true; }, nullptr);
    rova_event_loop_free(loop);
    EXPECT_FALSE(ran);
}

// Each misuse runs in the child process of a death test, so the cases need not free what they
// allocate. The lambdas have no captures and so fit the plain function pointer in the table.
TEST(EventLoopDeathTest, MisuseStops) {
    struct Case {
        const char* what;
        void (*misuse)();
    };
    static const Case cases[] = {
        {"same object twice",
         [] {
             RovaEventLoop* loop = rova_event_loop_alloc();
             RovaMessageQueue* queue = rova_message_queue_alloc(1, 1);
             auto noop = [](RovaEventLoopObject, void*) {};
             rova_event_loop_subscribe_message_queue(loop, queue, RovaEventLoopEventIn, noop, nullptr);
             // The other direction does not help: an object can be subscribed only once in the
             // same loop.
             rova_event_loop_subscribe_message_queue(loop, queue, RovaEventLoopEventOut, noop, nullptr);
         }},
        {"second loop on one direction",
         [] {
             RovaEventLoop* first = rova_event_loop_alloc();
             RovaEventLoop* second = rova_event_loop_alloc();
             RovaMessageQueue* queue = rova_message_queue_alloc(1, 1);
             auto noop = [](RovaEventLoopObject, void*) {};
             rova_event_loop_subscribe_message_queue(first, queue, RovaEventLoopEventIn, noop, nullptr);
             // Here the loops differ but the direction is the same, and a queue accepts one loop
             // per direction.
             rova_event_loop_subscribe_message_queue(second, queue, RovaEventLoopEventIn, noop, nullptr);
         }},
        {"not subscribed",
         [] {
             RovaEventLoop* loop = rova_event_loop_alloc();
             RovaMessageQueue* queue = rova_message_queue_alloc(1, 1);
             rova_event_loop_unsubscribe(loop, queue);
         }},
        {"object freed while subscribed",
         [] {
             RovaEventLoop* loop = rova_event_loop_alloc();
             RovaMessageQueue* queue = rova_message_queue_alloc(1, 1);
             rova_event_loop_subscribe_message_queue(
                 loop, queue, RovaEventLoopEventIn, [](RovaEventLoopObject, void*) {}, nullptr);
             rova_message_queue_free(queue);
         }},
        {"loop freed with a waiting item",
         [] {
             RovaEventLoop* loop = rova_event_loop_alloc();
             RovaMessageQueue* queue = rova_message_queue_alloc(1, 1);
             uint8_t byte = 1;
             // The message is there before the subscription, so the item is waiting at once,
             // though the loop never runs.
             rova_message_queue_put(queue, &byte, 0);
             rova_event_loop_subscribe_message_queue(
                 loop, queue, RovaEventLoopEventIn, [](RovaEventLoopObject, void*) {}, nullptr);
             rova_event_loop_free(loop);
         }},
        {"loop freed with an active timer",
         [] {
             RovaEventLoop* loop = rova_event_loop_alloc();
             RovaEventLoopTimer* timer = rova_event_loop_timer_alloc(
                 loop, [](void*) {}, RovaEventLoopTimerTypeOnce, nullptr);
             // The loop has not run, so the start is still a request; that is already enough for
             // the free to be refused.
             rova_event_loop_timer_start(timer, 100);
             rova_event_loop_free(loop);
         }},
        {"another thread's loop",
         [] {
             static RovaEventLoop* loop;
             loop = rova_event_loop_alloc();
             RovaThread* other = rova_thread_alloc_ex(
                 "Other", 4096,
                 [](void*) -> int32_t {
                     // The pend comes from a thread that does not own the loop, which fails the
                     // check even though the loop is idle.
                     rova_event_loop_pend_callback(
                         loop, [](void*) {}, nullptr);
                     return 0;
                 },
                 nullptr);
             rova_thread_start(other);
             rova_thread_join(other);
         }},
    };
    for(const Case& c : cases) {
        // All cases expect the same text, so the name is added to tell which one failed.
        EXPECT_DEATH(c.misuse(), "rova_check failed") << c.what;
    }
}
