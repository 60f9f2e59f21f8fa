// Record registry: waiting for a create, destroy waiting for its holders, and
// opens that race a destroy. Each test uses names of its own: the registry
// lives for the whole run.
#include "rova/rova.h"

#include "FreeRTOS.h"
#include "task.h"

#include "rova/testing/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

TEST(Record, OpenBeforeCreateWaitsForIt) {
    int value = 7;
    std::atomic<void*> opened{nullptr};
    Worker opener([&] { opened = rova_record_open("rec_wait"); });
    ASSERT_TRUE(opener.wait_blocked());
    EXPECT_FALSE(opener.finished());
    EXPECT_FALSE(rova_record_exists("rec_wait")); // only an opener so far

    rova_record_create("rec_wait", &value);
    ASSERT_TRUE(opener.wait_finished());
    EXPECT_EQ(opened, &value);
    EXPECT_TRUE(rova_record_exists("rec_wait"));

    // Opening a published record does not wait.
    EXPECT_EQ(rova_record_open_ex("rec_wait", 0), &value);
    rova_record_close("rec_wait");
    rova_record_close("rec_wait");
    rova_record_destroy("rec_wait");
    EXPECT_FALSE(rova_record_exists("rec_wait"));

    // A name can be published again after its destroy has returned.
    rova_record_create("rec_wait", &value);
    EXPECT_TRUE(rova_record_exists("rec_wait"));
    rova_record_destroy("rec_wait");
}

TEST(Record, TimedOutOpenHoldsNothing) {
    EXPECT_EQ(rova_record_open_ex("rec_absent", 0), nullptr);
    uint32_t start = rova_get_tick();
    EXPECT_EQ(rova_record_open_ex("rec_absent", 20), nullptr);
    EXPECT_GE(rova_get_tick() - start, 20u);
    EXPECT_FALSE(rova_record_exists("rec_absent"));
    // The entry is there but nobody holds it: destroy removes it at once.
    rova_record_destroy("rec_absent");
}

TEST(Record, DestroyReturnsOnlyAfterEveryHolderClosed) {
    int value = 1;
    rova_record_create("rec_holders", &value);
    ASSERT_EQ(rova_record_open("rec_holders"), &value);
    ASSERT_EQ(rova_record_open("rec_holders"), &value);

    Worker destroyer([] { rova_record_destroy("rec_holders"); });
    ASSERT_TRUE(destroyer.wait_blocked());
    EXPECT_FALSE(rova_record_exists("rec_holders"));
    rova_record_close("rec_holders");
    rova_delay_tick(20);
    EXPECT_FALSE(destroyer.finished());
    rova_record_close("rec_holders");
    ASSERT_TRUE(destroyer.wait_finished());

    // The entry went with the destroy.
    EXPECT_EQ(rova_record_open_ex("rec_holders", 0), nullptr);
    rova_record_destroy("rec_holders");
}

TEST(Record, OpenDuringDestroyWaitsForTheNextCreate) {
    int first = 1;
    int second = 2;
    rova_record_create("rec_again", &first);
    ASSERT_EQ(rova_record_open("rec_again"), &first);

    Worker destroyer([] { rova_record_destroy("rec_again"); });
    ASSERT_TRUE(destroyer.wait_blocked());
    std::atomic<void*> opened{nullptr};
    Worker opener([&] { opened = rova_record_open("rec_again"); });
    ASSERT_TRUE(opener.wait_blocked());

    rova_record_close("rec_again");
    ASSERT_TRUE(destroyer.wait_finished());
    rova_delay_tick(20);
    EXPECT_FALSE(opener.finished());
    EXPECT_FALSE(rova_record_exists("rec_again"));

    rova_record_create("rec_again", &second);
    ASSERT_TRUE(opener.wait_finished());
    EXPECT_EQ(opened, &second);
    rova_record_close("rec_again");
    rova_record_destroy("rec_again");
}

TEST(Record, OpensRacingCreateAndDestroyGetTheDataOrWait) {
    // One thread publishes and withdraws the name over and over while others
    // open and close it. An open must come back with the data (or NULL only
    // after its own time limit), and every destroy must end.
    static int value = 42;
    constexpr int Opens = 3000;
    std::atomic<int> openers_done{0};
    std::atomic<int> wrong_results{0};
    std::atomic<int> successful_opens{0};
    auto opener_body = [&](bool timed) {
        for(int n = 0; n < Opens; n++) {
            void* data = timed ? rova_record_open_ex("rec_race", uint32_t(n % 3)) : rova_record_open("rec_race");
            if(data == nullptr && !timed) wrong_results++;
            if(data != nullptr && data != &value) wrong_results++;
            if(data == nullptr) continue;
            successful_opens++;
            rova_record_close("rec_race");
        }
        openers_done++;
    };
    Worker publisher([&] {
        while(openers_done < 2) {
            rova_record_create("rec_race", &value);
            rova_delay_tick(0);
            rova_record_destroy("rec_race");
        }
    });
    Worker waiting_opener([&] { opener_body(false); });
    Worker timed_opener([&] { opener_body(true); });

    ASSERT_TRUE(waiting_opener.wait_finished()) << "an open never came back";
    ASSERT_TRUE(timed_opener.wait_finished()) << "an open never came back";
    ASSERT_TRUE(publisher.wait_finished()) << "a destroy never returned";
    EXPECT_EQ(wrong_results, 0);
    EXPECT_GE(successful_opens, Opens);
    EXPECT_FALSE(rova_record_exists("rec_race"));
}

TEST(RecordDeathTest, MisuseStopsTheSystem) {
    static int value = 3;
    rova_record_create("rec_misuse", &value);
    struct Case {
        const char* what;
        void (*run)();
        const char* message;
    };
    const Case cases[] = {
        {"close once more than opened",
         [] {
             rova_record_open("rec_misuse");
             rova_record_close("rec_misuse");
             rova_record_close("rec_misuse");
         },
         "Closed more times than opened"},
        {"close after a timed-out open",
         [] {
             rova_record_open_ex("rec_misuse_absent", 0);
             rova_record_close("rec_misuse_absent");
         },
         "Closed more times than opened"},
        {"create twice", [] { rova_record_create("rec_misuse", &value); }, "rova_check failed"},
        {"close without entry", [] { rova_record_close("rec_misuse_none"); }, "rova_check failed"},
        {"destroy without entry", [] { rova_record_destroy("rec_misuse_none"); }, "rova_check failed"},
        {"NULL name", [] { rova_record_open_ex(nullptr, 0); }, "rova_check failed"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_DEATH(c.run(), c.message);
    }
    rova_record_destroy("rec_misuse");
}

TEST(RecordDeathTest, CreateOrDestroyDuringADestroyStopsTheSystem) {
    // A holder keeps the destroy waiting; until it returns the name can be
    // neither published again nor destroyed a second time.
    static int value = 4;
    rova_record_create("rec_withdrawing", &value);
    rova_record_open("rec_withdrawing");
    Worker destroyer([] { rova_record_destroy("rec_withdrawing"); });
    ASSERT_TRUE(destroyer.wait_blocked());
    EXPECT_DEATH(rova_record_create("rec_withdrawing", &value), "rova_check failed");
    EXPECT_DEATH(rova_record_destroy("rec_withdrawing"), "rova_check failed");
    rova_record_close("rec_withdrawing");
    ASSERT_TRUE(destroyer.wait_finished());
}
