// The start of the services and hooks of the generated tables, with two
// services of the test's own: the first waits in a record open for the
// record of the second.
#include "quorrel/quorrel.h"
#include "quorrel/quorrel_tables.h"

#include "rova/rova.h"

#include "rova/testing/log_capture.h"
#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

std::atomic<bool> hook_ran{false};
std::atomic<bool> opener_got_record{false};
int record_value = 42;

} // namespace

extern "C" int32_t boot_test_opener(void*) {
    rova_record_open("boot_test");
    opener_got_record = true;
    for(;;)
        rova_delay_ms(1000);
}

extern "C" int32_t boot_test_creator(void*) {
    rova_record_create("boot_test", &record_value);
    for(;;)
        rova_delay_ms(1000);
}

extern "C" void boot_test_hook(void) {
    hook_ran = true;
}

TEST(BootOrder, ServicesStartInTableOrderAndEachRunsUntilItBlocks) {
    ASSERT_EQ(QUORREL_SERVICES_COUNT, 2u);
    EXPECT_STREQ(QUORREL_SERVICES[0].name, "Opener");
    EXPECT_STREQ(QUORREL_SERVICES[1].appid, "creator");
    ASSERT_EQ(QUORREL_ON_SYSTEM_START_COUNT, 1u);
    EXPECT_EQ(QUORREL_APPS_COUNT, 0u);

    rova_log_set_level(RovaLogLevelDebug);
    LogCapture capture;
    // As "Init": below the services, so that each runs at once.
    RovaThread* init = rova_thread_alloc_ex(
        "Init", 4096,
        [](void*) -> int32_t {
            quorrel_init_services();
            return 0;
        },
        nullptr);
    rova_thread_set_priority(init, RovaThreadPriorityInit);
    rova_thread_start(init);
    rova_thread_join(init);
    rova_thread_free(init);
    rova_log_set_level(RovaLogLevelInfo);

    std::string text = capture.text();
    size_t services = text.find("[SvcStartup] \033[0mStarting 2 services");
    size_t opener = text.find("Starting service Opener");
    size_t creator = text.find("Starting service Creator");
    size_t hooks = text.find("Running 1 startup hooks");
    ASSERT_NE(services, std::string::npos) << text;
    EXPECT_LT(services, opener);
    EXPECT_LT(opener, creator);
    EXPECT_LT(creator, hooks);
    // The opener waited for the creator, which came only after it blocked.
    EXPECT_TRUE(wait_for([] { return opener_got_record.load(); }));
    EXPECT_TRUE(wait_for([] { return hook_ran.load(); }));
}
