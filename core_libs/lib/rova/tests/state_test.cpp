// Observable state: subscription order, the first call of a new subscriber,
// edits in place and the lock rules.
#include "rova/rova.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Value {
    int32_t a;
    int32_t b;
};

// Both members grow in the same call, so values[i] is what the subscriber named by order[i]
// received.
struct Seen {
    std::string order;
    std::vector<Value> values;
};

struct Subscriber {
    char name;
    Seen* seen;
};

// The value is copied during the call, so later checks compare what that call delivered and not
// what the state holds by then.
void note_value(const void* value, void* context) {
    auto* subscriber = static_cast<Subscriber*>(context);
    subscriber->seen->order += subscriber->name;
    subscriber->seen->values.push_back(*static_cast<const Value*>(value));
}

bool same(const Value& x, const Value& y) {
    return x.a == y.a && x.b == y.b;
}

} // namespace

TEST(State, SubscribersAreCalledInSubscriptionOrder) {
    RovaState* state = rova_state_alloc(sizeof(Value));
    Seen seen;
    Subscriber a{'A', &seen}, b{'B', &seen}, c{'C', &seen};

    // A new subscriber is called once at once, first with the zero value.
    RovaStateSub* sub_a = rova_state_subscribe(state, note_value, &a);
    // Stops the test here if the first call did not come, because values[0] would then not exist.
    ASSERT_EQ(seen.order, "A");
    EXPECT_TRUE(same(seen.values[0], Value{0, 0}));
    Value first{1, 2};
    rova_state_set(state, &first);
    RovaStateSub* sub_b = rova_state_subscribe(state, note_value, &b);
    RovaStateSub* sub_c = rova_state_subscribe(state, note_value, &c);
    // A was called on subscribing and again by the set; B and C were each called once by their own
    // subscription, which does not call A again. Index 3 is C's first call, and it carries the
    // current value rather than zeros.
    EXPECT_EQ(seen.order, "AABC");
    EXPECT_TRUE(same(seen.values[3], first));

    // Assigning to `seen` empties it in place, so the pointers held by the subscribers stay valid.
    seen = {};
    Value second{3, 4};
    rova_state_set(state, &second);
    rova_state_set(state, &first);
    EXPECT_EQ(seen.order, "ABCABC");
    // Two sets with three subscribers give six calls: 0 to 2 carry `second`, 3 to 5 carry `first`.
    // Indexes 2 and 5 are C's, the last call of each round.
    EXPECT_TRUE(same(seen.values[2], second));
    EXPECT_TRUE(same(seen.values[5], first));

    rova_state_unsubscribe(sub_b);
    seen = {};
    rova_state_set(state, &second);
    EXPECT_EQ(seen.order, "AC");

    Value out{};
    rova_state_get(state, &out);
    EXPECT_TRUE(same(out, second));
    rova_state_unsubscribe(sub_a);
    rova_state_unsubscribe(sub_c);
}

TEST(State, GetSubscribeCopiesWithoutCalling) {
    RovaState* state = rova_state_alloc(sizeof(Value));
    Value set{5, 6};
    rova_state_set(state, &set);
    Seen seen;
    Subscriber a{'A', &seen}, b{'B', &seen};
    Value out{};
    // The current value is copied to `out` in place of the first call. A null `out`, as for B,
    // skips the copy and still makes no call.
    RovaStateSub* sub_a = rova_state_get_subscribe(state, &out, note_value, &a);
    RovaStateSub* sub_b = rova_state_get_subscribe(state, nullptr, note_value, &b);
    EXPECT_TRUE(same(out, set));
    EXPECT_EQ(seen.order, "");

    // The value set here equals the one already held, yet both subscribers are called: a set
    // announces without comparing.
    rova_state_set(state, &set);
    EXPECT_EQ(seen.order, "AB");
    rova_state_unsubscribe(sub_a);
    rova_state_unsubscribe(sub_b);
}

TEST(State, EditInPlaceIsAnnouncedOnceAtRelease) {
    RovaState* state = rova_state_alloc(sizeof(Value));
    Seen seen;
    Subscriber a{'A', &seen};
    RovaStateSub* sub = rova_state_subscribe(state, note_value, &a);
    // Drops the call made by subscribing, so that only the edit shows up below.
    seen = {};

    // Acquire locks the state and returns a pointer to its own storage, so the two writes change
    // the value directly. Subscribers hear nothing until the release, which makes one call with
    // both fields changed.
    auto* value = static_cast<Value*>(rova_state_acquire(state));
    value->a = 10;
    value->b = 20;
    EXPECT_EQ(seen.order, "");
    rova_state_release(state);
    ASSERT_EQ(seen.order, "A");
    EXPECT_TRUE(same(seen.values[0], Value{10, 20}));
    rova_state_unsubscribe(sub);
}

TEST(State, OtherThreadsWaitWhileTheStateIsLocked) {
    static RovaState* state;
    state = rova_state_alloc(sizeof(Value));
    auto* value = static_cast<Value*>(rova_state_acquire(state));
    // A half-done edit: if the reader returned 1, it would have read without waiting for the lock.
    value->a = 1;
    RovaThread* reader = rova_thread_alloc_ex(
        "StateReader", 4096,
        [](void*) -> int32_t {
            Value out{};
            rova_state_get(state, &out);
            return out.a;
        },
        nullptr);
    rova_thread_start(reader);
    // Gives the reader time to reach its get and block there. Without the delay the release could
    // come before the reader runs, and reading 2 would prove nothing about waiting.
    rova_delay_tick(20);
    // Only the finished edit can be read.
    value->a = 2;
    rova_state_release(state);
    rova_thread_join(reader);
    // The reader hands back the value it read as its return code, which is taken after the join.
    EXPECT_EQ(rova_thread_get_return_code(reader), 2);
    rova_thread_free(reader);
}

TEST(StateDeathTest, MisuseStopsTheSystem) {
    static RovaState* state;
    state = rova_state_alloc(sizeof(Value));
    struct Case {
        const char* what;
        void (*run)();
    };
    const Case cases[] = {
        {"size 0", [] { rova_state_alloc(0); }},
        {"release without acquire", [] { rova_state_release(state); }},
        {"release by another thread",
         [] {
             // The lock is held, but by this thread, so the release below fails on who owns it and
             // not on its being free. The join keeps the case from returning before the other
             // thread has tried.
             rova_state_acquire(state);
             RovaThread* other = rova_thread_alloc_ex(
                 "Releaser", 4096,
                 [](void*) -> int32_t {
                     rova_state_release(state);
                     return 0;
                 },
                 nullptr);
             rova_thread_start(other);
             rova_thread_join(other);
         }},
        {"NULL item", [] { rova_state_set(state, nullptr); }},
        {"NULL item_out", [] { rova_state_get(state, nullptr); }},
        {"no callback", [] { rova_state_subscribe(state, nullptr, nullptr); }},
        {"NULL state", [] { rova_state_acquire(nullptr); }},
        {"NULL subscriber", [] { rova_state_unsubscribe(nullptr); }},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs in a child process, so a lock left held by one does not block the next.
        EXPECT_DEATH(c.run(), "rova_check failed");
    }
}

TEST(StateDeathTest, SubscriberThatCallsBackIntoItsStateStopsTheSystem) {
    // The lock is not recursive: the set below gives up after 5000 ms.
    static RovaState* state;
    state = rova_state_alloc(sizeof(Value));
    // No separate set is needed to trigger this: subscribing calls the callback at once with the
    // lock held, and the nested set then waits for that same lock.
    EXPECT_DEATH(rova_state_subscribe(
                     state,
                     [](const void*, void*) {
                         Value nested{};
                         rova_state_set(state, &nested);
                     },
                     nullptr),
                 "rova_check failed");
}
