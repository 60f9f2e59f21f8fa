// Programming errors stop the system rather than being reported.
#include "loader_test_support.h"

#include "peripherals/host_power.h"

#include <functional>

namespace {

// Makes each forbidden loader call in turn and expects it to end the process with the reset exit
// code and a failed check in its output.
TEST(LoaderMisuseDeathTest, BrokenRequestsCrash) {
    struct Case {
        const char* what;
        std::function<void()> misuse;
    };
    const Case cases[] = {
        {"unlock without lock", [] { loader_unlock(test_loader()); }},
        {"start without a name", [] { loader_start(test_loader(), nullptr, nullptr, nullptr); }},
        {"no loader", [] { loader_stop(nullptr); }},
        {"no pubsub without a loader", [] { loader_get_pubsub(nullptr); }},
        {"name into no string", [] { loader_get_application_name(test_loader(), nullptr); }},
    };
    for(const Case& c : cases) {
        // The call runs in the death test's child process, so its crash leaves this loop free to
        // go on to the next row.
        EXPECT_EXIT(c.misuse(), testing::ExitedWithCode(HostExitReset), "rova_check failed") << c.what;
    }
}

} // namespace
