// A post to a settings app's event queue comes from threads the app thread
// may itself be waiting on (the "Gui" thread under the GUI lock, a service
// inside a publish): on a full queue it gives up after a short wait, warns
// and drops the event, and what is queued stays as it was.
#include "settings_app/settings_app.h"

#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Message {
    uint32_t event;
    char text[12];
};

class SettingsAppPostTest : public ::testing::Test {
  protected:
    // Only what a post touches: the config and the event queue.
    void make_app(size_t event_size) {
        config.tag = "PostTest";
        config.event_queue_size = 2;
        config.event_size = event_size;
        app.config = &config;
        app.event_queue = rova_message_queue_alloc(config.event_queue_size, event_size);
    }
    void TearDown() override {
        if(app.event_queue) rova_message_queue_free(app.event_queue);
    }

    // Runs `post` on a thread of its own, as a callback of another thread
    // would; a post that waited without bound fails the test here instead of
    // hanging it.
    template <typename Post> bool post_from_other_thread(Post post) {
        std::atomic<bool> posted{false};
        Worker worker([&] { posted = post(); });
        EXPECT_TRUE(worker.wait_finished()) << "the post did not return";
        return posted;
    }

    SettingsAppConfig config{};
    SettingsApp app{};
};

TEST_F(SettingsAppPostTest, FullQueueDropsTheEventWithAWarningAndKeepsWhatIsQueued) {
    make_app(sizeof(uint32_t));
    LogCapture log;
    EXPECT_TRUE(post_from_other_thread([&] { return settings_app_post_event(&app, 7); }));
    EXPECT_TRUE(post_from_other_thread([&] { return settings_app_post_event(&app, 8); }));
    EXPECT_FALSE(post_from_other_thread([&] { return settings_app_post_event(&app, 9); }));
    EXPECT_TRUE(log.wait_for_text("Deadlock avoided"));
    EXPECT_NE(log.text().find("PostTest"), std::string::npos);

    uint32_t event = 0;
    ASSERT_EQ(rova_message_queue_get(app.event_queue, &event, 0), RovaStatusOk);
    EXPECT_EQ(event, 7u);
    ASSERT_EQ(rova_message_queue_get(app.event_queue, &event, 0), RovaStatusOk);
    EXPECT_EQ(event, 8u);
    EXPECT_NE(rova_message_queue_get(app.event_queue, &event, 0), RovaStatusOk);

    // Room again: the next post goes through.
    EXPECT_TRUE(post_from_other_thread([&] { return settings_app_post_event(&app, 10); }));
    ASSERT_EQ(rova_message_queue_get(app.event_queue, &event, 0), RovaStatusOk);
    EXPECT_EQ(event, 10u);
}

TEST_F(SettingsAppPostTest, WholeMessagesOfTheAppsOwnSizeAreQueued) {
    make_app(sizeof(Message));
    Message sent{3, "pin 1234"};
    EXPECT_TRUE(post_from_other_thread([&] { return settings_app_post(&app, &sent); }));
    EXPECT_TRUE(post_from_other_thread([&] { return settings_app_post(&app, &sent); }));
    EXPECT_FALSE(post_from_other_thread([&] { return settings_app_post(&app, &sent); }));

    Message received{};
    ASSERT_EQ(rova_message_queue_get(app.event_queue, &received, 0), RovaStatusOk);
    EXPECT_EQ(received.event, 3u);
    EXPECT_STREQ(received.text, "pin 1234");
}

} // namespace
