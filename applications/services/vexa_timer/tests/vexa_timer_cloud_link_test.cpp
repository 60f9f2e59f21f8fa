// The cloud link reaches the timer whichever of the two starts first: the
// link's service registers it on its own thread, which does not wait for
// the timer's. Each case is a process of its own (one registration a run).
#include "vexa_timer/testing/vexa_timer_test_support.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

using namespace vexa_timer_test;

namespace {

struct FakeLink {
    std::mutex mutex;
    std::vector<VexaTimer*> attached;
    std::vector<std::string> topics;
};
FakeLink fake;

constexpr VexaTimerCloudLink fake_link{
    [](VexaTimer* timer, void* context) {
        auto* self = static_cast<FakeLink*>(context);
        std::lock_guard lock(self->mutex);
        self->attached.push_back(timer);
    },
    [](const char* topic, const char*, size_t, void* context) {
        auto* self = static_cast<FakeLink*>(context);
        std::lock_guard lock(self->mutex);
        self->topics.push_back(topic);
    },
};

// Attached once to the running timer, and a start reaches the link.
void expect_linked() {
    service().start(simple_config(60));
    service().advance_ms(300); // past the snapshot debounce
    std::lock_guard lock(fake.mutex);
    EXPECT_EQ(fake.attached, std::vector<VexaTimer*>{timer()});
    EXPECT_NE(std::find(fake.topics.begin(), fake.topics.end(), "vexa/snapshot"), fake.topics.end());
}

} // namespace

TEST(VexaTimerCloudLink, RegisteredBeforeTheTimerStarts) {
    vexa_timer_set_cloud_link(&fake_link, &fake);
    service();
    expect_linked();
}

TEST(VexaTimerCloudLink, RegisteredAfterTheTimerStarted) {
    service();
    {
        std::lock_guard lock(fake.mutex);
        EXPECT_TRUE(fake.attached.empty());
    }
    vexa_timer_set_cloud_link(&fake_link, &fake);
    expect_linked();
}

extern "C" bool rova_test_main_manual_clock() {
    return true;
}
