// Checks, the crash report and the crash policy.
#include "rova/testing/crash_test_support.h"

#include "rova/rova.h"

#include "freertos/port_host.h"
#include "rova_hal/rova_hal_nvm.h"

#include <gtest/gtest.h>

namespace {

// Checks how crashes are reported, whether the system then reboots or halts, and how critical
// sections nest. Each crash runs in the child process of a death test: the exit code tells a
// reboot from a halt, and a pattern is matched against the child's error output. This helper moves
// the crash to a named thread, passing the function through a static because the thread body is a
// lambda without captures; the join holds the caller until the crash ends the process.
void crash_on_thread(const char* name, void (*crash)()) {
    static void (*body)();
    body = crash;
    RovaThread* thread = rova_thread_alloc_ex(
        name, 4096,
        [](void*) -> int32_t {
            body();
            return 0;
        },
        nullptr);
    rova_thread_start(thread);
    rova_thread_join(thread);
}

} // namespace

TEST(CrashReportDeathTest, FailedCheckOnAThreadPrintsTheWholeReportAndReboots) {
    EXPECT_EXIT(crash_on_thread("Gui", [] { rova_check(1 + 1 == 3); }), testing::ExitedWithCode(HostExitReset),
                crash_on_thread_pattern("Gui", "rova_check failed"));
}

TEST(CrashReportDeathTest, EachFormNamesItsMessage) {
    struct Case {
        void (*crash)();
        const char* message;
    };
    static const Case cases[] = {
        {[] { rova_assert(false); }, "rova_assert failed"},
        {[] { rova_crash(); }, "Fatal Error"},
        {[] { rova_crash("Kernel is Dead"); }, "Kernel is Dead"},
    };
    for(const Case& c : cases) {
        // The crash runs directly on the test's own thread, so the report has to name TestRunner.
        EXPECT_EXIT(c.crash(), testing::ExitedWithCode(HostExitReset),
                    crash_on_thread_pattern("TestRunner", c.message));
    }
}

// Exception 3 has a name, HardFault, while 16 + 200 gives 216, which has none. Both patterns go
// straight from the message to the registers and the heap.
TEST(CrashReportDeathTest, InAnInterruptTheHandlerIsNamedAndNoStackLineFollows) {
    EXPECT_EXIT(
        {
            vPortHostEnterInterrupt(3);
            rova_crash("in handler");
        },
        testing::ExitedWithCode(HostExitReset),
        "\\[CRASH\\]\\[ISR HardFault\\] in handler" + crash_registers_pattern() + crash_heap_pattern());
    // An exception without a name is shown by its number.
    EXPECT_EXIT(
        {
            vPortHostEnterInterrupt(16 + 200);
            rova_check(false);
        },
        testing::ExitedWithCode(HostExitReset),
        "\\[CRASH\\]\\[ISR 216\\] rova_check failed" + crash_registers_pattern() + crash_heap_pattern());
}

TEST(CrashReportDeathTest, WithTheDebugFlagSetTheSystemHalts) {
    EXPECT_EXIT(
        {
            rova_hal_nvm_set_flag(RovaHalNvmFlagDebug);
            rova_crash("halt here");
        },
        testing::ExitedWithCode(CMSIS_HOST_EXIT_HALTED),
        "halt here.*\r\nSystem halted\\. Connect debugger for more info\r\n\033\\[0m\r\n$");
}

TEST(CrashReportDeathTest, ACrashWithTheLogMutexHeldStillReports) {
    EXPECT_EXIT(
        {
            static const uint8_t text[] = "x";
            // A handler that crashes runs with the log mutex held.
            rova_log_add_handler(RovaLogHandler{[](const uint8_t*, size_t size, void*) {
                                                    // The size picks out the one byte sent below. The
                                                    // flag keeps the handler from crashing again if
                                                    // output of the report comes back through it.
                                                    static bool crashed = false;
                                                    if(size == 1 && !crashed) {
                                                        crashed = true;
                                                        rova_crash("inside a handler");
                                                    }
                                                },
                                                nullptr});
            rova_log_tx(text, 1);
        },
        testing::ExitedWithCode(HostExitReset), "\\[CRASH\\]\\[TestRunner\\] inside a handler");
}

// Each enter returns the state that its own exit needs, so the exits run in reverse order of the
// enters.
TEST(CriticalSection, NestsOnThreadsAndInInterrupts) {
    __RovaCriticalInfo outer = __rova_critical_enter();
    EXPECT_FALSE(outer.from_isr);
    EXPECT_TRUE(outer.kernel_running);
    EXPECT_TRUE(rova_kernel_is_irq_or_masked());
    __RovaCriticalInfo inner = __rova_critical_enter();
    // Inside, the code counts as masked and takes the interrupt form.
    EXPECT_TRUE(inner.from_isr);
    // Leaving the inner section must not unmask interrupts, because the outer one is still open.
    __rova_critical_exit(inner);
    EXPECT_TRUE(rova_kernel_is_irq_or_masked());
    __rova_critical_exit(outer);
    EXPECT_FALSE(rova_kernel_is_irq_or_masked());

    vPortHostEnterInterrupt(16 + 5);
    __RovaCriticalInfo isr = __rova_critical_enter();
    EXPECT_TRUE(isr.from_isr);
    // Nothing was masked when the handler entered, so the saved mask is 0 and the exit restores
    // just that.
    EXPECT_EQ(isr.isrm, 0u);
    __rova_critical_exit(isr);
    vPortHostExitInterrupt();
}
