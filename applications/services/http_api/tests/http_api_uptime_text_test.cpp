// The uptime of the system status: days, then hours of the day, minutes
// and seconds, each at least two digits.
#include "../http_api_families.h"

#include <gtest/gtest.h>

TEST(HttpApiUptimeText, DaysThenTheTimeOfDay) {
    struct Case {
        uint64_t seconds;
        const char* text;
    };
    constexpr Case cases[] = {
        {0, "00d 00h 00m 00s"},
        {59, "00d 00h 00m 59s"},
        {86400 + 2 * 3600 + 3 * 60 + 4, "01d 02h 03m 04s"},
        {30 * 3600, "01d 06h 00m 00s"},
        {100ull * 86400 + 86399, "100d 23h 59m 59s"},
    };
    for(const Case& c : cases)
        EXPECT_EQ(http_api_status_uptime_text(c.seconds), c.text) << c.seconds;
}
