// The start-up block of the log.
#include "quorrel/quorrel.h"

#include "rova/testing/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Checks what the start-up code writes to the log and that it does not wait for hooks. The tests
// supply their own quorrel_init_services, which starts a thread that sleeps 20 ms and then sets
// this flag. The second test expects the flag to be still false when quorrel_init returns, then
// polls until it is true, so the hook has done its work before the test ends.
std::atomic<bool> hook_done{false};

} // namespace

// The platform's part, here: a "hook" that is still running when the start
// returns.
void quorrel_init_services(void) {
    RovaThread* hook = rova_thread_alloc_ex(
        "Hook thread", 2048,
        [](void*) -> int32_t {
            rova_delay_ms(20);
            hook_done = true;
            return 0;
        },
        nullptr);
    // Nobody joins this thread, so it is freed on the Stopped state. Set before the start, the
    // callback cannot miss that state.
    rova_thread_set_state_callback(hook, [](RovaThread* thread, RovaThreadState state, void*) {
        if(state == RovaThreadStateStopped) rova_thread_free(thread);
    });
    rova_thread_start(hook);
}

TEST(Quorrel, VersionBlockMarksADirtyBuildAfterTheBranchNumber) {
    LogCapture capture;
    // A copy, so the edits below leave the program's own version data alone.
    Version dirty = *version_get();
    dirty.build_is_dirty = true;
    dirty.git_hash = "0123abcd";
    quorrel_print_version("Firmware", &dirty);
    dirty.build_is_dirty = false;
    quorrel_print_version("Firmware", &dirty);
    quorrel_print_version("Radio", nullptr);
    std::string text = capture.text();
    EXPECT_NE(text.find("\r\n\tGit Commit:\t\t0123abcd (0) (dirty)\r\n\tGit Branch:\t\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\tGit Commit:\t\t0123abcd (0)\r\n\tGit Branch:\t\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\tFirmware version:\tr"), std::string::npos) << text;
    EXPECT_NE(text.find("[I][Quorrel] \033[0mNo build info for Radio\r\n"), std::string::npos) << text;
}

TEST(Quorrel, StartupCompleteComesBeforeTheHooksEnd) {
    LogCapture capture;
    quorrel_init();
    EXPECT_FALSE(hook_done.load());
    std::string text = capture.text();
    EXPECT_NE(text.find("Boot mode 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("[I][Quorrel] \033[0mStartup complete\r\n"), std::string::npos);
    while(!hook_done.load())
        rova_delay_ms(5);
}
