// Requests against the link state on a manual clock: the 5 s wait before the
// link is first up, refusal once it failed (also of the call in hand), a
// short send, and link events that arrive together. Each case starts the
// service in a process of its own.
#include "status_lights_fake_link.h"
#include "../status_lights_internal.h"

#include "rova/testing/log_capture.h"

#include "FreeRTOS.h"
#include "freertos/port_host.h"
#include "task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

constexpr Color Red = {0, 0, 255, 255};

// A call on a firmware thread of its own; its result once it returned.
class Call {
  public:
    explicit Call(std::function<StatusLightsStatus()> body) : body_(std::move(body)) {
        thread_ = rova_thread_alloc_ex("Caller", 4096, run, this);
        rova_thread_start(thread_);
    }
    // Not joined: a join waits with delays, which a manual clock never ends.
    // The process ends without freeing its threads anyway.
    bool done() const {
        return done_;
    }
    bool wait_done() {
        return host_wait([this] { return done(); });
    }
    StatusLightsStatus result() const {
        return result_;
    }
    bool blocked() const {
        return eTaskGetState(static_cast<TaskHandle_t>(rova_thread_get_id(thread_))) == eBlocked;
    }

  private:
    static int32_t run(void* context) {
        auto* self = static_cast<Call*>(context);
        self->result_ = self->body_();
        self->done_ = true;
        return 0;
    }
    std::function<StatusLightsStatus()> body_;
    RovaThread* thread_;
    std::atomic<StatusLightsStatus> result_{StatusLightsStatusOk};
    std::atomic<bool> done_{false};
};

class StatusLightsRequestsTest : public testing::Test {
  protected:
    void SetUp() override {
        static int cases = 0;
        if(cases++ > 0) GTEST_SKIP() << "the link state only moves on; run each case alone (ctest does)";
        status_lights = status_lights_start();
    }
    void link_up() {
        link.set_state(IntercomStatusOk);
        ASSERT_TRUE(host_wait([&] { return link.channel_opened(); }));
    }

    FakeLink& link = FakeLink::get();
    StatusLights* status_lights = nullptr;
    LogCapture log;
};

TEST_F(StatusLightsRequestsTest, CallBeforeTheLinkIsUpTimesOutAfterFiveSeconds) {
    const uint32_t start = rova_get_tick();
    Call call([&] { return status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, Red); });
    ASSERT_TRUE(host_wait([&] { return call.blocked(); }));
    vPortHostAdvanceClock(4999);
    ASSERT_TRUE(host_wait([&] { return call.blocked(); }));
    EXPECT_FALSE(call.done());

    vPortHostAdvanceClock(1);
    ASSERT_TRUE(call.wait_done());
    EXPECT_EQ(call.result(), StatusLightsStatusTimeout);
    EXPECT_EQ(rova_get_tick() - start, 5000u);
    EXPECT_NE(log.text().find("Request timed out"), std::string::npos);
    EXPECT_TRUE(link.records().empty());

    // Once the link is up the same call goes out.
    link_up();
    Call again([&] { return status_lights_run_preset(status_lights, StatusLightsPresetStaticColor, Red); });
    ASSERT_TRUE(again.wait_done());
    EXPECT_EQ(again.result(), StatusLightsStatusOk);
    EXPECT_EQ(link.records(), (std::vector<Record>{{0, 1, 0, 0, 255, 255}}));
}

TEST_F(StatusLightsRequestsTest, AfterTheLinkFailedCallsAreRefusedAtOnce) {
    link_up();
    Call sent([&] { return status_lights_set_brightness(status_lights, 40); });
    ASSERT_TRUE(sent.wait_done());
    EXPECT_EQ(sent.result(), StatusLightsStatusOk);

    link.set_state(IntercomStatusErrorTimeout);
    // The clock stands still: a call that waited would never return.
    for(int i = 0; i < 3; i++) {
        Call refused([&] { return status_lights_run_preset(status_lights, StatusLightsPresetBlink, Red); });
        ASSERT_TRUE(refused.wait_done());
        EXPECT_EQ(refused.result(), StatusLightsStatusError);
    }
    EXPECT_EQ(link.records().size(), 1u);
    EXPECT_EQ(log.text().find("Request timed out"), std::string::npos);
}

TEST_F(StatusLightsRequestsTest, CallWaitingWhenTheLinkNeverComesUpGetsError) {
    Call waiting([&] { return status_lights_run_preset(status_lights, StatusLightsPresetFade, Red); });
    ASSERT_TRUE(host_wait([&] { return waiting.blocked(); }));
    link.set_state(IntercomStatusErrorSync);
    ASSERT_TRUE(waiting.wait_done());
    EXPECT_EQ(waiting.result(), StatusLightsStatusError);
    EXPECT_FALSE(link.channel_opened());
    EXPECT_TRUE(link.records().empty());
}

TEST_F(StatusLightsRequestsTest, LinkFailingWhileTheChannelOpensRefusesTheNextCall) {
    // Up and failed while the service is still opening the channel: both
    // events are handled, and no call hangs or is sent into the dead link.
    link.set_open_gate(false);
    link.set_state(IntercomStatusOk);
    link.set_state(IntercomStatusErrorFraming);
    link.set_open_gate(true);
    Call refused([&] { return status_lights_run_preset(status_lights, StatusLightsPresetOff, Color{}); });
    ASSERT_TRUE(refused.wait_done());
    EXPECT_EQ(refused.result(), StatusLightsStatusError);
    EXPECT_TRUE(link.records().empty());
}

TEST_F(StatusLightsRequestsTest, ShortSendIsTimeoutAndBrightnessIsClamped) {
    link_up();
    link.set_sent_size(0);
    Call stalled([&] { return status_lights_set_brightness(status_lights, 250); });
    ASSERT_TRUE(stalled.wait_done());
    EXPECT_EQ(stalled.result(), StatusLightsStatusTimeout);
    // Only the wait for the service is logged.
    EXPECT_EQ(log.text().find("Request timed out"), std::string::npos);

    link.set_sent_size(sizeof(StatusLightsCommand));
    StatusLightsBrightness brightness{};
    Call read([&] { return status_lights_get_brightness(status_lights, &brightness); });
    ASSERT_TRUE(read.wait_done());
    EXPECT_EQ(read.result(), StatusLightsStatusOk);
    EXPECT_EQ(brightness.val, 100);
    EXPECT_EQ(link.records(), (std::vector<Record>{{1, 100, 0, 0, 0, 0}}));
}

} // namespace

// The cases move the tick themselves.
extern "C" bool rova_test_main_manual_clock() {
    return true;
}
