// The supervisor's decisions on their own: when a link error reboots, which
// warning shows, and the countdown text.
#include "../supervisor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Calls the supervisor's pure decision functions directly, so no thread, GUI or clock takes part.
// The reboot and countdown cases are tables walked by a loop that prints a failing row's inputs,
// while the warning cases are separate expectations. A RebootRow holds the arguments of
// supervisor_link_error_reboots and the answer expected for them.
struct RebootRow {
    IntercomStatus status;
    uint32_t uptime_ms;
    bool debug_flag;
    bool reboots;
};

TEST(SupervisorPolicyTest, LinkErrorRebootsOnlyLateWithoutDebugAndNotForSync) {
    // The uptime limit is exclusive: 30000 ms gives no reboot, 30001 ms does. The refusals at
    // 60000 ms are past that limit, so they can only come from the status or the debug flag.
    const RebootRow rows[] = {
        {IntercomStatusErrorFraming, 10000, false, false}, {IntercomStatusErrorFraming, 30000, false, false},
        {IntercomStatusErrorFraming, 30001, false, true},  {IntercomStatusErrorFraming, 60000, true, false},
        {IntercomStatusErrorTimeout, 60000, false, true},  {IntercomStatusErrorTimeout, 29999, false, false},
        {IntercomStatusErrorTimeout, 60000, true, false},  {IntercomStatusErrorSync, 60000, false, false},
        {IntercomStatusErrorSync, 10000, false, false},    {IntercomStatusOk, 60000, false, false},
        {IntercomStatusUnknown, 60000, false, false},
    };
    for(const RebootRow& row : rows)
        EXPECT_EQ(supervisor_link_error_reboots(row.status, row.uptime_ms, row.debug_flag), row.reboots)
            << "status " << int(row.status) << " uptime " << row.uptime_ms << " debug " << row.debug_flag;
}

TEST(SupervisorPolicyTest, LowestActiveWarningShows) {
    EXPECT_EQ(supervisor_topmost_warning(0), SupervisorWarningTypeNone);
    EXPECT_EQ(supervisor_topmost_warning(1u << SupervisorWarningTypeIntercomError), SupervisorWarningTypeIntercomError);
    // Bits 1 and 0 make the mask 0x3; the scan starts at bit 0, so the missing battery hides the
    // critical one.
    EXPECT_EQ(supervisor_topmost_warning((1u << SupervisorWarningTypeBatteryCritical) |
                                         (1u << SupervisorWarningTypeBatteryNotReady)),
              SupervisorWarningTypeBatteryNotReady);
    // Bits past the table name no warning.
    EXPECT_EQ(supervisor_topmost_warning(1u << 7), SupervisorWarningTypeNone);
}

TEST(SupervisorPolicyTest, CountdownCountsDownFromTwentyNine) {
    char text[64];
    // The text shows 30 - counter, so 29 leaves one second. The row for 45 guards the clamp to
    // zero: the counter is unsigned, and a plain subtraction would wrap to a huge number.
    const std::pair<size_t, const char*> rows[] = {{0, "Power off in 00:30"},
                                                   {1, "Power off in 00:29"},
                                                   {29, "Power off in 00:01"},
                                                   {30, "Power off in 00:00"},
                                                   {45, "Power off in 00:00"}};
    for(const auto& [counter, expected] : rows) {
        supervisor_format_countdown(text, sizeof(text), counter);
        EXPECT_STREQ(text, expected) << counter;
    }
}

} // namespace
