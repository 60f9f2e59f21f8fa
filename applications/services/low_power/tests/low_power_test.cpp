// The low-power service's counting rules and its API, with the two displays
// and the light sensor replaced by stand-ins that record the sleep calls.
#include "../low_power_internal.h"

#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards the list below, which the service thread fills while the test thread reads it.
std::mutex calls_mutex;
std::vector<std::string> calls;

void record(const char* who, bool sleep) {
    std::lock_guard lock(calls_mutex);
    calls.push_back(std::string(who) + (sleep ? " sleep" : " wake"));
}

// Takes the list and empties it under one lock, so a call recorded meanwhile lands either in this
// result or in the next.
std::vector<std::string> take_calls() {
    std::lock_guard lock(calls_mutex);
    return std::exchange(calls, {});
}

// Their addresses serve as the record values. The replaced sleep functions ignore that argument,
// so the type behind it does not matter.
int front_stand_in, back_stand_in, sensor_stand_in;

} // namespace

extern "C" {
void front_display_sleep_mode(FrontDisplaySrv*, bool sleep) {
    record("front", sleep);
}
void back_display_sleep_mode(BackDisplaySrv*, bool sleep) {
    record("back", sleep);
}
bool light_sensor_sleep(LightSensor*, bool sleep) {
    record("sensor", sleep);
    return true;
}
}

namespace {

using Calls = std::vector<std::string>;
const Calls Sleep = {"front sleep", "back sleep", "sensor sleep"};
const Calls Wake = {"front wake", "back wake", "sensor wake"};

// Gives each test an object of its own with a count of 1. Most tests call low_power_handle
// directly on the test thread, so no service needs to run.
class LowPowerTest : public testing::Test {
  protected:
    void SetUp() override {
        // SetUp runs for each test but the records last for the whole process, so they are created
        // once.
        static std::once_flag once;
        std::call_once(once, [] {
            rova_record_create("light_sensor", &sensor_stand_in);
            rova_record_create("back_display", &back_stand_in);
            rova_record_create("front_display", &front_stand_in);
        });
        low_power = low_power_alloc();
        // Empties the list shared by the tests, so that one does not start with calls left from
        // another.
        take_calls();
    }
    LowPower* low_power = nullptr;
};

// The count goes 1, 0 and stays 0. The second unlock finds in_low_power set, so the devices are
// not put to sleep twice.
TEST_F(LowPowerTest, FirstUnlockAtStartSleepsOnce) {
    EXPECT_EQ(low_power->lock_count, 1u);
    EXPECT_FALSE(low_power->in_low_power);
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    EXPECT_EQ(take_calls(), Sleep);
    EXPECT_TRUE(low_power->in_low_power);
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    EXPECT_EQ(low_power->lock_count, 0u);
    EXPECT_EQ(take_calls(), Calls{});
}

// The count goes 1, 2, 3, 2, 1 with no calls, then 0 with the sleep calls.
TEST_F(LowPowerTest, StaysAwakeUntilTheLastLockIsReleased) {
    low_power_handle(low_power, LowPowerApiMessageLock);
    low_power_handle(low_power, LowPowerApiMessageLock);
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    EXPECT_EQ(take_calls(), Calls{});
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    EXPECT_EQ(take_calls(), Sleep);
}

TEST_F(LowPowerTest, LockInLowPowerWakesFrontBackSensorInOrder) {
    low_power_handle(low_power, LowPowerApiMessageUnlock);
    take_calls();
    low_power_handle(low_power, LowPowerApiMessageLock);
    EXPECT_EQ(take_calls(), Wake);
    EXPECT_FALSE(low_power->in_low_power);
    // Further locks while awake change nothing.
    low_power_handle(low_power, LowPowerApiMessageLock);
    EXPECT_EQ(take_calls(), Calls{});
}

TEST_F(LowPowerTest, ServiceHandlesRequestsFromOtherThreadsInOrder) {
    RovaThread* thread = rova_thread_alloc_ex("LowPowerSrv", 4096, low_power_srv, nullptr);
    rova_thread_start(thread);
    // The service allocates an object of its own, not the fixture's. Opening the record waits
    // until the service has created it, so the queue exists before the first request.
    auto* service = static_cast<LowPower*>(rova_record_open(RECORD_LOW_POWER));
    take_calls();
    low_power_unlock(service);
    low_power_lock(service);
    low_power_unlock(service);
    Calls expected = Sleep;
    expected.insert(expected.end(), Wake.begin(), Wake.end());
    expected.insert(expected.end(), Sleep.begin(), Sleep.end());
    Calls seen;
    // The service thread may be between two calls when the list is taken, so the parts are
    // gathered until all 9 calls, three rounds of three, have come.
    EXPECT_TRUE(wait_for([&] {
        Calls more = take_calls();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= expected.size();
    }));
    EXPECT_EQ(seen, expected);
}

// The 16 locks fill the queue, so the unlock is the 17th request: it waits the full put timeout
// and is dropped, and the queue still counts 16.
TEST_F(LowPowerTest, FullQueueDropsTheRequestWithAnError) {
    // Nobody serves this object's queue.
    for(int i = 0; i < 16; i++)
        low_power_lock(low_power);
    LogCapture log;
    const uint32_t begin = rova_get_tick();
    low_power_unlock(low_power);
    EXPECT_GE(rova_get_tick() - begin, 1000u);
    EXPECT_NE(log.text().find("Service is not responding, dropping request"), std::string::npos);
    EXPECT_EQ(rova_message_queue_get_count(low_power->api_queue), 16u);
}

TEST_F(LowPowerTest, MisuseStopsTheSystem) {
    // This style runs the death test in a freshly started process. A plain fork would copy just
    // the calling thread, while the service thread of another test may still be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(low_power_lock(nullptr), "");
    // 2 is the first value without a case in the switch.
    EXPECT_DEATH(low_power_handle(low_power, 2), "Invalid LowPowerApiMessage value");
}

} // namespace
