/*
 * Plays the Input channel for the real input service and steps its clock by hand, so that a test
 * can tell at which tick each event came. Starting the service makes it open the channel, which
 * stores its handler; records from the test then go straight to that handler. Events and switch
 * positions arrive through callbacks and are kept under a mutex with their tick, and the test
 * reads copies.
 */
#include "input_manual_clock.h"

#include "intercom/intercom.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <atomic>
#include <chrono>
#include <thread>

// The Input channel of this test: the service's handler is kept here and the
// test calls it, as intercom's receive thread would.
struct Intercom {
    int unused;
};

namespace {

Intercom test_intercom;
// Set on the service's thread, read on the test's.
std::atomic<IntercomRxCallback> channel_callback{nullptr};
std::atomic<void*> channel_context{nullptr};

constexpr auto HostLimit = std::chrono::seconds(10);

template <typename Condition> bool host_wait(Condition condition) {
    auto limit = std::chrono::steady_clock::now() + HostLimit;
    // Checked before the limit, so a condition that already holds returns without sleeping. The
    // limit is host time because the service's tick stands still during the wait.
    while(!condition()) {
        if(std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

} // namespace

extern "C" IntercomChannel* intercom_channel_open(Intercom* intercom, IntercomChannelId channel_id,
                                                  IntercomRxCallback callback, void* context) {
    rova_check(intercom == &test_intercom);
    rova_check(channel_id == IntercomChannelIdInput);
    // Context goes first: whoever sees the callback set also finds its context.
    channel_context = context;
    channel_callback = callback;
    // Only a non-null token; no IntercomChannel lies behind it.
    return reinterpret_cast<IntercomChannel*>(&test_intercom);
}

EventLog::EventLog(RovaPubSub* pubsub) : pubsub_(pubsub) {
    subscription_ = rova_pubsub_subscribe(pubsub, receive, this);
}

EventLog::~EventLog() {
    rova_pubsub_unsubscribe(pubsub_, subscription_);
}

std::vector<SeenEvent> EventLog::events() {
    std::lock_guard lock(mutex_);
    return events_;
}

bool EventLog::wait_count(size_t count) {
    // The lock is dropped between polls, or receive() could not add the awaited event.
    return host_wait([&] {
        std::lock_guard lock(mutex_);
        return events_.size() >= count;
    });
}

void EventLog::receive(const void* message, void* context) {
    auto* self = static_cast<EventLog*>(context);
    std::lock_guard lock(self->mutex_);
    self->events_.push_back({*static_cast<const InputEvent*>(message), rova_get_tick()});
}

InputService& InputService::get() {
    static InputService service;
    return service;
}

InputService::InputService() {
    rova_record_create(RECORD_INTERCOM, &test_intercom);
    thread_ = rova_thread_alloc_service("InputSrv", 1024, input_srv, nullptr);
    rova_thread_start(thread_);
    input_ = static_cast<Input*>(rova_record_open(RECORD_INPUT));
    events_ = static_cast<RovaPubSub*>(rova_record_open(RECORD_INPUT_EVENTS));
    rova_state_subscribe(input_get_switch_pos(input_), switch_changed, this);
    // receive() calls the stored handler unchecked, so it must be set before any test gets the
    // service.
    EXPECT_TRUE(host_wait([] { return channel_callback != nullptr; }));
    settle();
}

void InputService::switch_changed(const void* value, void* context) {
    auto* self = static_cast<InputService*>(context);
    std::lock_guard lock(self->mutex_);
    self->switch_history_.emplace_back(*static_cast<const uint8_t*>(value), rova_get_tick());
}

std::vector<std::pair<uint8_t, uint32_t>> InputService::switch_history() {
    std::lock_guard lock(mutex_);
    return switch_history_;
}

void InputService::receive(std::span<const uint8_t> record) {
    channel_callback.load()(record.data(), record.size(), channel_context.load());
}

void InputService::advance_to(uint32_t tick) {
    // From tick 10, advance_to(13) settles at 11, 12 and 13, so a timeout due at 12 is handled
    // before the clock reads 13. A tick already reached does nothing.
    while(rova_get_tick() < tick) {
        vPortHostAdvanceClock(1);
        settle();
    }
}

void InputService::settle() {
    auto task = static_cast<TaskHandle_t>(rova_thread_get_id(thread_));
    // Give a woken thread the chance to leave its wait first.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    EXPECT_TRUE(host_wait([&] { return eTaskGetState(task) == eBlocked; }));
}

// The cases step the tick themselves.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
