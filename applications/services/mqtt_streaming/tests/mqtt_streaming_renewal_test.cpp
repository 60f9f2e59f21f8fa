// The stream's requests on a manual clock, against a link that stands in for
// the MQTT service and the state publisher: start, renewal, expiry, stop,
// and a burst of renewals while the publisher holds its lock.
#include "../mqtt_streaming_internal.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Measured on the host's steady clock, so moving the manual clock does not use it up.
constexpr auto HostLimit = std::chrono::seconds(10);

// Polls until the condition holds, or returns false after HostLimit. The condition runs on the
// calling thread and must take whatever lock its data needs.
template <typename Condition> bool host_wait(Condition condition) {
    auto limit = std::chrono::steady_clock::now() + HostLimit;
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// What the stream asked of the publisher.
struct FakePublisher {
    // Guards the fields below: the stream's loop thread changes them through the link while the
    // test thread reads them.
    std::mutex mutex;
    std::condition_variable released;
    bool busy = false; // set_rate_limit waits while set, as behind a held lock
    int adds = 0;
    int dels = 0;
    int limit_changes = 0;
    bool registered = false;
    RateLimiterLimit limit{};
    StatePublisherPublishCb cb = nullptr;
    void* cb_context = nullptr;
    std::vector<std::string> published_topics;

    // Returns a fixed handle that differs from MqttStreamingNoTransport, so the stream counts
    // itself as started; del() checks that the same value comes back.
    static StatePublisherTransportHandle add(void* context, RateLimiterLimit limit, StatePublisherPublishCb cb,
                                             void* cb_context) {
        auto* self = static_cast<FakePublisher*>(context);
        std::lock_guard lock(self->mutex);
        self->adds++;
        self->registered = true;
        self->limit = limit;
        self->cb = cb;
        self->cb_context = cb_context;
        return 3;
    }
    static void del(void* context, StatePublisherTransportHandle handle) {
        auto* self = static_cast<FakePublisher*>(context);
        EXPECT_EQ(handle, StatePublisherTransportHandle(3));
        std::lock_guard lock(self->mutex);
        self->dels++;
        self->registered = false;
    }
    static void set_limit(void* context, StatePublisherTransportHandle, RateLimiterLimit limit) {
        auto* self = static_cast<FakePublisher*>(context);
        std::unique_lock lock(self->mutex);
        // The wait gives up the mutex while it blocks, so the test can still read counters and
        // clear `busy`. The counter rises only afterwards and thus counts finished calls.
        self->released.wait(lock, [&] { return !self->busy; });
        self->limit_changes++;
        self->limit = limit;
    }
    static bool publish(void* context, const char* topic, const uint8_t*, size_t) {
        auto* self = static_cast<FakePublisher*>(context);
        std::lock_guard lock(self->mutex);
        self->published_topics.emplace_back(topic);
        return true;
    }
};

// The stream on a loop thread of its own, one world a process.
class StreamWorld {
  public:
    // Built on first use and shared by the tests of the process. Counters therefore carry over,
    // and a test compares them with a starting value and leaves the stream stopped.
    static StreamWorld& get() {
        static StreamWorld world;
        return world;
    }
    MqttStreaming stream;
    FakePublisher publisher;

    // Lets the loop run what is due, then waits until it sleeps again.
    void settle() {
        // Gives the loop time to wake first; otherwise the check below could see the blocked state
        // from before the event was posted.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        auto task = static_cast<TaskHandle_t>(rova_thread_get_id(thread_));
        EXPECT_TRUE(host_wait([&] { return eTaskGetState(task) == eBlocked; }));
    }
    void advance_ms(uint32_t ms) {
        // Moves in steps of 100 ms, rounding up (250 becomes 300), and settles after each so that
        // a timer due in one step has run before the next.
        for(uint32_t i = 0; i < ms; i += 100) {
            vPortHostAdvanceClock(100);
            settle();
        }
    }
    bool registered() {
        std::lock_guard lock(publisher.mutex);
        return publisher.registered;
    }
    // Copies one field out under the lock, so the caller keeps no reference to data the loop
    // thread may change.
    template <typename T> T read(T FakePublisher::*field) {
        std::lock_guard lock(publisher.mutex);
        return publisher.*field;
    }
    void request(const std::string& payload, std::optional<int64_t> expiry, const char* topic = "reply/1") {
        mqtt_streaming_post_request(&stream, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), expiry,
                                    topic);
    }

  private:
    StreamWorld() {
        thread_ = rova_thread_alloc_service("MqttStreamingSrv", 1536, body, this);
        rova_thread_start(thread_);
        // Until init has run, the stream has no event loop to post to, so no request may be made
        // before this returns.
        EXPECT_TRUE(host_wait([&] { return ready_.load(); }));
        settle();
    }
    static int32_t body(void* context) {
        auto* self = static_cast<StreamWorld*>(context);
        RovaEventLoop* loop = rova_event_loop_alloc();
        mqtt_streaming_init(&self->stream, loop,
                            {FakePublisher::add, FakePublisher::del, FakePublisher::set_limit, FakePublisher::publish,
                             &self->publisher});
        // Set only after init; a thread that sees true also sees the stream fully set up.
        self->ready_ = true;
        rova_event_loop_run(loop);
        return 0;
    }
    RovaThread* thread_ = nullptr;
    std::atomic<bool> ready_{false};
};

constexpr const char* Limited = R"({"message_limits":{"max_count":2,"interval_s":1}})";

TEST(MqttStreamingRequests, StartRenewExpireAndStop) {
    StreamWorld& w = StreamWorld::get();
    // Earlier tests in the same process may already have added transports, so only the difference
    // counts.
    const int adds = w.read(&FakePublisher::adds);

    // A request without the expiry property lives 60 s
    w.request(Limited, std::nullopt);
    w.settle();
    ASSERT_TRUE(w.registered());
    EXPECT_EQ(w.read(&FakePublisher::adds), adds + 1);
    RateLimiterLimit limit = w.read(&FakePublisher::limit);
    EXPECT_EQ(limit.max_packet_count, 2u);
    EXPECT_EQ(limit.period_ms, 1000u);
    // One second short of the default 60 s.
    w.advance_ms(59000);
    EXPECT_TRUE(w.registered());

    // A renewal before it expires keeps it, with the new limit and expiry
    w.request("{}", 10);
    w.settle();
    // Now 68 s after the start, past the first expiry: only a restarted timer keeps the transport
    // registered.
    w.advance_ms(9000);
    EXPECT_TRUE(w.registered());
    EXPECT_EQ(w.read(&FakePublisher::adds), adds + 1);
    limit = w.read(&FakePublisher::limit);
    EXPECT_EQ(limit.max_packet_count, 0u);
    EXPECT_EQ(limit.period_ms, 0u);
    // 9 s and 1.1 s make 10.1 s since the renewal, just past its 10 s.
    w.advance_ms(1100);
    EXPECT_FALSE(w.registered());

    // A stop ends it at once; a start without response topic while idle
    // starts nothing
    w.request(Limited, 30);
    w.settle();
    EXPECT_TRUE(w.registered());
    w.request("", std::nullopt);
    w.settle();
    EXPECT_FALSE(w.registered());
    // The payload is not empty, so this is a Start, but it is dropped before a transport is added.
    w.request(Limited, 30, "");
    w.settle();
    EXPECT_FALSE(w.registered());
    // Two additions in all: the first start and the one after the expiry. Neither the renewal nor
    // the request without a topic added one.
    EXPECT_EQ(w.read(&FakePublisher::adds), adds + 2);
}

TEST(MqttStreamingRequests, ExpiryFromOutsideIsClamped) {
    EXPECT_EQ(mqtt_streaming_clamp_expiry(std::nullopt), 60u);
    EXPECT_EQ(mqtt_streaming_clamp_expiry(0), 1u);
    EXPECT_EQ(mqtt_streaming_clamp_expiry(30), 30u);
    // 0xFFFFFFFF on the wire reads as -1 through the signed getter
    EXPECT_EQ(mqtt_streaming_clamp_expiry(-1), MqttStreamingMaxExpiryS);
    // The maximum is 4294967 s; one more would exceed 32 bits once turned into milliseconds.
    EXPECT_EQ(mqtt_streaming_clamp_expiry(int64_t(MqttStreamingMaxExpiryS) + 1), MqttStreamingMaxExpiryS);

    StreamWorld& w = StreamWorld::get();
    w.request(Limited, -1);
    w.settle();
    EXPECT_TRUE(w.registered());
    // Twice the default expiry, so the stream did not fall back to 60 s.
    w.advance_ms(120000);
    EXPECT_TRUE(w.registered());
    w.request("", std::nullopt);
    w.settle();
    EXPECT_FALSE(w.registered());
}

TEST(MqttStreamingRequests, LimitsFromOutsideAreClamped) {
    struct Case {
        const char* payload;
        uint32_t period_ms;
        uint32_t count;
    };
    // A count of 2.5 rounds to 3, and 0.0015 s is about 1.5 ms, which rounds to 2. A zero count
    // clears the period as well, and a missing interval discards the count of 3 beside it.
    const Case cases[] = {
        {R"({"message_limits":{"max_count":2,"interval_s":1}})", 1000, 2},
        {R"({"message_limits":{"max_count":2.5,"interval_s":0.0015}})", 2, 3},
        {R"({"message_limits":{"max_count":0,"interval_s":5}})", 0, 0},
        {R"({"message_limits":{"max_count":-1,"interval_s":5}})", 0, 0},
        {R"({"message_limits":{"max_count":1e30,"interval_s":1e30}})", UINT32_MAX, UINT32_MAX},
        {R"({"message_limits":{"max_count":3}})", 0, 0},
        {R"({"other":1})", 0, 0},
        {"not json", 0, 0},
    };
    for(const auto& c : cases) {
        RateLimiterLimit limit =
            mqtt_streaming_parse_limit(reinterpret_cast<const uint8_t*>(c.payload), strlen(c.payload));
        EXPECT_EQ(limit.period_ms, c.period_ms) << c.payload;
        EXPECT_EQ(limit.max_packet_count, c.count) << c.payload;
    }
}

TEST(MqttStreamingRequests, BurstOfRenewalsWhileThePublisherIsBusyDoesNotWait) {
    StreamWorld& w = StreamWorld::get();
    w.request(Limited, 30);
    w.settle();
    ASSERT_TRUE(w.registered());
    // The start went through add_transport, so only renewals from here on raise this counter.
    const int changes = w.read(&FakePublisher::limit_changes);
    {
        std::lock_guard lock(w.publisher.mutex);
        w.publisher.busy = true;
    }
    // The first renewal reaches the stream, which now waits on the publisher
    w.request("{}", 30);
    // Time for the loop to take the first renewal and block in set_limit. Were it still in the
    // inbox, the burst would replace it and the count of two below would not be reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The MQTT thread's burst meanwhile: none of these may wait
    const auto start = std::chrono::steady_clock::now();
    // With the loop blocked, nothing empties the inbox: each post replaces the pending Start
    // before it.
    std::thread mqtt_thread([&] {
        for(int i = 0; i < 2000; i++)
            w.request(Limited, 30 + i % 7, i % 2 ? "reply/1" : "reply/2");
        w.request(R"({"message_limits":{"max_count":9,"interval_s":3}})", 40, "reply/3");
    });
    // The publisher is still busy here, so posts that waited on the stream would keep this join
    // from returning.
    mqtt_thread.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    {
        std::lock_guard lock(w.publisher.mutex);
        w.publisher.busy = false;
    }
    w.publisher.released.notify_all();
    // One change is the renewal that was blocked, the other is what remained of the 2001 posts.
    EXPECT_TRUE(host_wait([&] { return w.read(&FakePublisher::limit_changes) >= changes + 2; }));
    w.settle();
    // The burst came down to its newest request
    EXPECT_EQ(w.read(&FakePublisher::limit_changes), changes + 2);
    RateLimiterLimit limit = w.read(&FakePublisher::limit);
    // These are the last post's figures, 9 per 3 s, not the 2 per 1 s of the posts before it.
    EXPECT_EQ(limit.max_packet_count, 9u);
    EXPECT_EQ(limit.period_ms, 3000u);

    w.request("", std::nullopt);
    w.settle();
    EXPECT_FALSE(w.registered());
}

} // namespace

// The tests depend on this choice: advance_ms() moves the clock by hand, so 120 s of expiry need
// no real waiting.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
