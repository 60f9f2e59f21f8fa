// The core before the scheduler starts: what rova_init allows, and the crash
// report of code that runs before any thread.
#include "rova/testing/crash_test_support.h"

#include "rova/rova.h"

#include "freertos/port_host.h"

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

std::string captured;

void capture(const uint8_t* data, size_t size, void*) {
    captured.append(reinterpret_cast<const char*>(data), size);
}

void stderr_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(STDERR_FILENO, data, size);
}

class Prestart : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        rova_init();
        rova_log_add_handler(RovaLogHandler{stderr_handler, nullptr});
    }
};

} // namespace

TEST_F(Prestart, LogAndDelaysWorkBeforeTheScheduler) {
    EXPECT_FALSE(rova_kernel_is_running());
    EXPECT_EQ(rova_get_tick(), 0u);
    rova_log_add_handler(RovaLogHandler{capture, nullptr});
    rova_log_print_format(RovaLogLevelInfo, "Early", "value %d", 7);
    rova_log_remove_handler(RovaLogHandler{capture, nullptr});
    EXPECT_EQ(captured, "0 \033[0;32m[I][Early] \033[0mvalue 7\r\n");
    // Masked interrupts alone do not count before the scheduler.
    __RovaCriticalInfo critical = __rova_critical_enter();
    EXPECT_FALSE(critical.from_isr);
    EXPECT_FALSE(critical.kernel_running);
    EXPECT_FALSE(rova_kernel_is_irq_or_masked());
    __rova_critical_exit(critical);
    // Without a scheduler a delay spins.
    rova_delay_ms(2);
}

TEST_F(Prestart, ThreadsMadeNowAreDrivers) {
    RovaThread* thread = rova_thread_alloc_ex(
        "Early", 1024, [](void*) -> int32_t { return 0; }, nullptr);
    EXPECT_EQ(rova_thread_get_state(thread), RovaThreadStateStopped);
    rova_thread_free(thread);
}

TEST_F(Prestart, ACrashBeforeAnyThreadIsFromMain) {
    EXPECT_EXIT(rova_crash("early failure"), testing::ExitedWithCode(HostExitReset),
                "\\[CRASH\\]\\[main\\] early failure" + crash_registers_pattern() + crash_heap_pattern() +
                    crash_reboot_pattern());
}

TEST_F(Prestart, InitTwiceAfterInitIsRefusedOnlyOnceTheSchedulerRuns) {
    // Before the scheduler the checks of rova_init hold; calling it in an
    // interrupt stops the system before anything is made again.
    EXPECT_EXIT(
        {
            vPortHostEnterInterrupt(16 + 1);
            rova_init();
        },
        testing::ExitedWithCode(HostExitReset), "rova_check failed");
}
