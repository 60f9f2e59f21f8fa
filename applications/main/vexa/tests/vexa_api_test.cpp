// The timer app's API queue on the manual clock: blocking calls get the
// answer written for them, give up after their bound without leaving the
// answer anywhere unsafe, and a closing app answers Aborted and lets later
// calls time out.
#include "vexa/vexa_api.h"

#include "freertos/port_host.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace {

constexpr uint32_t put_timeout_ms = 1000;
constexpr uint32_t answer_timeout_ms = 3000;

// Real time, for what the other thread does while the clock stands still.
bool host_wait(const std::function<bool()>& condition) {
    for(int i = 0; i < 10000; i++) {
        if(condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Moves the manual clock on, a millisecond at a time, until `done`: a
// waiter that began its wait late still reaches its bound.
bool advance_until(const std::function<bool()>& done, uint32_t limit_ms) {
    for(uint32_t t = 0; t < limit_ms && !done(); t++) {
        vPortHostAdvanceClock(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return host_wait(done);
}

// One send on a thread of its own.
class Sender {
  public:
    Sender(RovaMessageQueue* queue, VexaApiMessageType type, const VexaAppConfig* config, bool blocking)
        : queue_(queue), type_(type), config_(config), blocking_(blocking) {
        thread_ = rova_thread_alloc_ex("Sender", 4096, body, this);
        rova_thread_start(thread_);
    }
    ~Sender() {
        // join polls on the kernel clock, which only the test moves.
        host_wait([&] { return rova_thread_get_state(thread_) == RovaThreadStateStopped; });
        rova_thread_join(thread_);
        rova_thread_free(thread_);
    }
    bool done() const {
        return done_;
    }
    bool wait_done() {
        return host_wait([&] { return done_.load(); });
    }
    VexaStatus status() const {
        return status_;
    }

  private:
    static int32_t body(void* context) {
        auto* self = static_cast<Sender*>(context);
        self->status_ =
            vexa_api_send(self->queue_, self->type_, self->config_, self->blocking_, put_timeout_ms, answer_timeout_ms);
        self->done_ = true;
        return 0;
    }
    RovaMessageQueue* queue_;
    VexaApiMessageType type_;
    const VexaAppConfig* config_;
    bool blocking_;
    RovaThread* thread_;
    std::atomic<bool> done_{false};
    std::atomic<VexaStatus> status_{VexaStatusOk};
};

class VexaApiTest : public testing::Test {
  protected:
    void TearDown() override {
        VexaApiMessage message;
        while(rova_message_queue_get(queue, &message, 0) == RovaStatusOk)
            vexa_api_answer(&message, VexaStatusOk);
        rova_message_queue_free(queue);
    }
    bool queued(uint32_t count) {
        return host_wait([&] { return rova_message_queue_get_count(queue) == count; });
    }
    RovaMessageQueue* queue = vexa_api_queue_alloc();
};

TEST_F(VexaApiTest, ABlockingCallGetsAConfigCopyAndTheStatusWrittenForIt) {
    VexaAppConfig config{};
    strcpy(config.theme_name, "aurora");
    config.is_show_work_only_enabled = true;
    Sender sender(queue, VexaApiMessageTypeSetConfig, &config, true);
    ASSERT_TRUE(queued(1));
    EXPECT_FALSE(sender.done());

    VexaApiMessage message;
    ASSERT_EQ(rova_message_queue_get(queue, &message, 0), RovaStatusOk);
    EXPECT_EQ(message.type, VexaApiMessageTypeSetConfig);
    ASSERT_NE(message.data, nullptr);
    EXPECT_NE(message.data, &config); // the caller's may be gone by the time it is read
    EXPECT_STREQ(message.data->theme_name, "aurora");
    EXPECT_TRUE(message.data->is_show_work_only_enabled);
    vexa_api_answer(&message, VexaStatusAborted);
    ASSERT_TRUE(sender.wait_done());
    EXPECT_EQ(sender.status(), VexaStatusAborted);
}

TEST_F(VexaApiTest, AnAsynchronousCallReturnsOnceQueued) {
    Sender sender(queue, VexaApiMessageTypeRequestExit, nullptr, false);
    ASSERT_TRUE(sender.wait_done());
    EXPECT_EQ(sender.status(), VexaStatusOk);
    VexaApiMessage message;
    ASSERT_EQ(rova_message_queue_get(queue, &message, 0), RovaStatusOk);
    EXPECT_EQ(message.type, VexaApiMessageTypeRequestExit);
    EXPECT_EQ(message.reply, nullptr);
    vexa_api_answer(&message, VexaStatusOk); // nothing to answer
}

TEST_F(VexaApiTest, AnUnansweredCallGivesUpAfterItsBoundAndALateAnswerIsHarmless) {
    Sender sender(queue, VexaApiMessageTypeShowTimer, nullptr, true);
    ASSERT_TRUE(queued(1));
    vPortHostAdvanceClock(answer_timeout_ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sender.done());
    ASSERT_TRUE(advance_until([&] { return sender.done(); }, answer_timeout_ms));
    EXPECT_EQ(sender.status(), VexaStatusTimeout);

    // The app gets to it after the caller left: the answer still has a
    // place to go (the sanitizers watch this).
    VexaApiMessage message;
    ASSERT_EQ(rova_message_queue_get(queue, &message, 0), RovaStatusOk);
    vexa_api_answer(&message, VexaStatusOk);
}

TEST_F(VexaApiTest, ClosingAnswersWhatIsPendingAndLaterCallsTimeOut) {
    Sender first(queue, VexaApiMessageTypeShowTimer, nullptr, true);
    ASSERT_TRUE(queued(1));
    Sender second(queue, VexaApiMessageTypeRequestExit, nullptr, false);
    ASSERT_TRUE(second.wait_done());
    ASSERT_TRUE(queued(2));

    vexa_api_abort_pending_messages(queue);
    ASSERT_TRUE(first.wait_done());
    EXPECT_EQ(first.status(), VexaStatusAborted);
    EXPECT_EQ(rova_message_queue_get_space(queue), 0u);

    // A full queue: a call waits 1000 ms for room, then times out.
    Sender late(queue, VexaApiMessageTypeSetConfig, nullptr, true);
    vPortHostAdvanceClock(put_timeout_ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(late.done());
    ASSERT_TRUE(advance_until([&] { return late.done(); }, 2 * put_timeout_ms));
    EXPECT_EQ(late.status(), VexaStatusTimeout);
}

// The timer service's door: posts never wait, a ticket is polled, and it
// outlives the app that closed without handling it.
TEST_F(VexaApiTest, APostNeverWaitsAndItsTicketTellsTheAnswer) {
    VexaAppConfig config{};
    strcpy(config.theme_name, "aurora");
    ASSERT_EQ(vexa_api_post(queue, VexaApiMessageTypeSetConfig, &config, nullptr), VexaStatusOk);
    VexaApiReply* shown = nullptr;
    ASSERT_EQ(vexa_api_post(queue, VexaApiMessageTypeShowTimer, nullptr, &shown), VexaStatusOk);
    ASSERT_NE(shown, nullptr);
    VexaStatus status = VexaStatusTimeout;
    EXPECT_FALSE(vexa_api_ticket_is_answered(shown, &status));

    VexaApiMessage message;
    ASSERT_EQ(rova_message_queue_get(queue, &message, 0), RovaStatusOk);
    EXPECT_STREQ(message.data->theme_name, "aurora");
    vexa_api_answer(&message, VexaStatusOk);
    ASSERT_EQ(rova_message_queue_get(queue, &message, 0), RovaStatusOk);
    vexa_api_answer(&message, VexaStatusOk);
    EXPECT_TRUE(vexa_api_ticket_is_answered(shown, &status));
    EXPECT_EQ(status, VexaStatusOk);
    vexa_api_ticket_release(shown);

    // An app that closes answers the ticket Aborted; then its queue is full
    // and a post says Timeout at once, with nothing left behind.
    VexaApiReply* aborted = nullptr;
    ASSERT_EQ(vexa_api_post(queue, VexaApiMessageTypeShowTimer, nullptr, &aborted), VexaStatusOk);
    vexa_api_abort_pending_messages(queue);
    EXPECT_TRUE(vexa_api_ticket_is_answered(aborted, &status));
    EXPECT_EQ(status, VexaStatusAborted);
    vexa_api_ticket_release(aborted);
    VexaApiReply* refused = nullptr;
    EXPECT_EQ(vexa_api_post(queue, VexaApiMessageTypeShowTimer, nullptr, &refused), VexaStatusTimeout);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(vexa_api_post(queue, VexaApiMessageTypeSetConfig, &config, nullptr), VexaStatusTimeout);
}

} // namespace

extern "C" bool rova_test_main_manual_clock() {
    return true;
}
