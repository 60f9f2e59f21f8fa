// Entry point of the core's tests: the core is started as the firmware starts
// it, and every test body runs on the thread "TestRunner" with the scheduler
// running. "Init" cleans up finished threads, as on the device.
#include "rova/rova.h"

#include "freertos/port_host.h"
#include "rova/testing/scratch_dirs.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

// A test binary whose cases drive the tick themselves defines this to return
// true: the kernel then starts on a manual clock.
extern "C" bool rova_test_main_manual_clock() __attribute__((weak));

namespace {

void stderr_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(STDERR_FILENO, data, size);
}

int32_t run_tests(void*) {
    int result = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    // Other threads still run: leave without static destructors, but
    // without the tests' scratch directories either.
    scratch_dirs_remove_all();
    _exit(result);
}

int32_t init_body(void*) {
    rova_background();
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Death tests re-run the binary for the one test: forking a process with
    // running threads would not be safe.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if(rova_test_main_manual_clock && rova_test_main_manual_clock()) vPortHostUseManualClock();

    rova_init();
    rova_log_add_handler(RovaLogHandler{stderr_handler, nullptr});

    RovaThread* init = rova_thread_alloc_ex("Init", 4096, init_body, nullptr);
    rova_thread_set_priority(init, RovaThreadPriorityHighest);
    rova_thread_start(init);

    RovaThread* runner = rova_thread_alloc_ex("TestRunner", 65536, run_tests, nullptr);
    rova_thread_start(runner);

    rova_run();
    return 1;
}
