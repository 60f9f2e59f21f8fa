// Publish/subscribe hubs: call order, removal, serialised publishers and the
// misuse that stops the system.
#include "rova/rova.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

// The subscribers of one test share a single Trace. Each callback adds one letter, so the string
// is the call sequence across publishes until a test clears it.
struct Trace {
    std::string order;
    const void* last_message = nullptr;
};

struct Subscriber {
    char name;
    Trace* trace;
};

// One function serves different subscribers because the letter comes from the context. It
// dereferences that context, so the death cases below may pass a null one only because they never
// publish to this callback.
void note_call(const void* message, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    subscriber->trace->order += subscriber->name;
    subscriber->trace->last_message = message;
}

} // namespace

TEST(PubSub, NewestSubscriberIsCalledFirst) {
    RovaPubSub* hub = rova_pubsub_alloc();
    Trace trace;
    Subscriber a{'A', &trace}, b{'B', &trace}, c{'C', &trace};
    RovaPubSubSubscription* sub_a = rova_pubsub_subscribe(hub, note_call, &a);
    RovaPubSubSubscription* sub_b = rova_pubsub_subscribe(hub, note_call, &b);
    RovaPubSubSubscription* sub_c = rova_pubsub_subscribe(hub, note_call, &c);

    int message = 5;
    // Each publish walks the hub from newest to oldest, C, B, A, so two publishes give "CBA"
    // twice.
    rova_pubsub_publish(hub, &message);
    rova_pubsub_publish(hub, &message);
    EXPECT_EQ(trace.order, "CBACBA");
    EXPECT_EQ(trace.last_message, &message);

    // Removing one in the middle keeps the others' order.
    rova_pubsub_unsubscribe(hub, sub_b);
    trace.order.clear();
    // A null message is a valid publish: the hub still calls the remaining subscribers.
    rova_pubsub_publish(hub, nullptr);
    EXPECT_EQ(trace.order, "CA");

    rova_pubsub_unsubscribe(hub, sub_c);
    rova_pubsub_unsubscribe(hub, sub_a);
    trace.order.clear();
    // With no subscriber left, a publish still returns normally and calls nobody.
    rova_pubsub_publish(hub, &message);
    EXPECT_EQ(trace.order, "");
}

TEST(PubSub, PublishersOnSeveralThreadsAreSerialised) {
    // The subscriber's plain counter is safe only when publishes never
    // overlap; an overlap is also seen directly.
    struct Shared {
        RovaPubSub* hub;
        int calls = 0;
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
    };
    // Static so that the lambdas below need no capture and can be passed as plain function
    // pointers. A static outlives one run of the test, so the counters are set back by hand;
    // `inside` returns to 0 by itself once the callbacks have ended.
    static Shared shared;
    shared.hub = rova_pubsub_alloc();
    shared.calls = 0;
    shared.overlaps = 0;
    RovaPubSubSubscription* sub = rova_pubsub_subscribe(
        shared.hub,
        [](const void*, void*) {
            // fetch_add returns the value before the addition: 0 for a callback running alone, 1
            // when the other publisher is already inside, which counts as an overlap.
            if(shared.inside.fetch_add(1) != 0) shared.overlaps++;
            shared.calls++;
            shared.inside.fetch_sub(1);
        },
        nullptr);

    constexpr int Publishes = 2000;
    auto publish_many = [](void*) -> int32_t {
        for(int n = 0; n < Publishes; n++)
            rova_pubsub_publish(shared.hub, nullptr);
        return 0;
    };
    RovaThread* first = rova_thread_alloc_ex("Publisher1", 4096, publish_many, nullptr);
    RovaThread* second = rova_thread_alloc_ex("Publisher2", 4096, publish_many, nullptr);
    rova_thread_start(first);
    rova_thread_start(second);
    // Both joins come before the counters are read, so the plain int is no longer being written
    // and must hold 2 * 2000 = 4000.
    rova_thread_join(first);
    rova_thread_join(second);
    rova_thread_free(first);
    rova_thread_free(second);

    EXPECT_EQ(shared.calls, 2 * Publishes);
    EXPECT_EQ(shared.overlaps, 0);
    rova_pubsub_unsubscribe(shared.hub, sub);
}

TEST(PubSubDeathTest, MisuseStopsTheSystem) {
    // Static because the cases are stored as plain function pointers, which cannot capture locals.
    static RovaPubSub* hub;
    static RovaPubSub* other;
    hub = rova_pubsub_alloc();
    other = rova_pubsub_alloc();
    struct Case {
        const char* what;
        void (*run)();
        const char* message;
    };
    // The expected text is kept per case because a null subscription is caught by rova_assert, the
    // others by rova_check.
    const Case cases[] = {
        {"unsubscribe twice",
         [] {
             RovaPubSubSubscription* sub = rova_pubsub_subscribe(hub, note_call, nullptr);
             rova_pubsub_unsubscribe(hub, sub);
             rova_pubsub_unsubscribe(hub, sub);
         },
         "rova_check failed"},
        {"unsubscribe from another hub",
         [] { rova_pubsub_unsubscribe(other, rova_pubsub_subscribe(hub, note_call, nullptr)); }, "rova_check failed"},
        {"no callback", [] { rova_pubsub_subscribe(hub, nullptr, nullptr); }, "rova_check failed"},
        {"NULL hub", [] { rova_pubsub_publish(nullptr, nullptr); }, "rova_check failed"},
        {"NULL subscription", [] { rova_pubsub_unsubscribe(hub, nullptr); }, "rova_assert failed"},
        // The hub's mutex is not recursive: this would wait for itself.
        {"publish from a callback of the same hub",
         [] {
             rova_pubsub_subscribe(
                 hub, [](const void*, void*) { rova_pubsub_publish(hub, nullptr); }, nullptr);
             rova_pubsub_publish(hub, nullptr);
         },
         "rova_check failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body runs in a child process, so subscriptions made by one case are not in the hub
        // when the next one starts.
        EXPECT_DEATH(c.run(), c.message);
    }
}
