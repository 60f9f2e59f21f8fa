// Unix time to broken-down records and back, around leap days, month and
// year ends, the 32-bit boundary of 2038 and before 1970.
#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

// Checks the conversion between Unix time and calendar records in both directions. A table of
// fixed moments and a sweep against gmtime_r each turn timestamps into records, compare the
// fields, and convert the records back to the same timestamps. The millisecond test uses the
// conversion in whole seconds as its reference, and the last test expects a null record to end the
// process. Weekdays run from 1 for Monday to 7 for Sunday, so 1 January 1970, a Thursday, is
// listed with 4.
struct Moment {
    time_t timestamp;
    uint16_t year;
    uint8_t month, day, hour, minute, second, weekday;
};

// Checked against an independent calendar.
constexpr Moment moments[] = {
    {0, 1970, 1, 1, 0, 0, 0, 4},
    {1767225600, 2026, 1, 1, 0, 0, 0, 4},
    {951782400, 2000, 2, 29, 0, 0, 0, 2},
    {4107542399, 2100, 2, 28, 23, 59, 59, 7},
    {4107542400, 2100, 3, 1, 0, 0, 0, 1},
    {1735689599, 2024, 12, 31, 23, 59, 59, 2},
    {1769903999, 2026, 1, 31, 23, 59, 59, 6},
    {2147483647, 2038, 1, 19, 3, 14, 7, 2},
    {2147483648, 2038, 1, 19, 3, 14, 8, 2},
    {9025257599, 2255, 12, 31, 23, 59, 59, 1},
    {-1, 1969, 12, 31, 23, 59, 59, 3},
    {-86400, 1969, 12, 31, 0, 0, 0, 3},
    {-2208988800, 1900, 1, 1, 0, 0, 0, 1},
    {-11670955200, 1600, 2, 29, 12, 0, 0, 2},
};

TEST(UnixTime, KnownMomentsBothWays) {
    for(const Moment& m : moments) {
        DateTime dt = datetime_timestamp_to_datetime(m.timestamp);
        EXPECT_EQ(dt.year, m.year) << m.timestamp;
        EXPECT_EQ(dt.month, m.month) << m.timestamp;
        EXPECT_EQ(dt.dayofmonth, m.day) << m.timestamp;
        EXPECT_EQ(dt.hour, m.hour) << m.timestamp;
        EXPECT_EQ(dt.minute, m.minute) << m.timestamp;
        EXPECT_EQ(dt.second, m.second) << m.timestamp;
        EXPECT_EQ(dt.dayofweek, m.weekday) << m.timestamp;
        dt.dayofweek = 0; // ignored on the way back
        EXPECT_EQ(datetime_datetime_to_timestamp(&dt), m.timestamp);
    }
}

// The host C library's gmtime is a second, independent calendar.
TEST(UnixTime, AgreesWithTheHostCalendarFrom1900To2256) {
    // The sweep starts at midnight UTC on 1 January 1900 and stops before 31 December 2256.
    const time_t first = -2208988800;
    const time_t last = 9056793600;
    int checked = 0;
    // The step is 15 h 5 min 21 s. Being shorter than a day, it samples every date, at a shifting
    // time of day.
    for(time_t t = first; t < last; t += 54321) {
        struct tm host;
        ASSERT_NE(gmtime_r(&t, &host), nullptr);
        DateTime dt = datetime_timestamp_to_datetime(t);
        ASSERT_EQ(dt.year, host.tm_year + 1900) << t;
        ASSERT_EQ(dt.month, host.tm_mon + 1) << t;
        ASSERT_EQ(dt.dayofmonth, host.tm_mday) << t;
        ASSERT_EQ(dt.hour, host.tm_hour) << t;
        ASSERT_EQ(dt.minute, host.tm_min) << t;
        ASSERT_EQ(dt.second, host.tm_sec) << t;
        // The host counts Sunday as 0 and the record as 7; the remainder maps 7 to 0 and leaves 1
        // to 6 alone.
        ASSERT_EQ(dt.dayofweek % 7, host.tm_wday) << t;
        ASSERT_EQ(datetime_datetime_to_timestamp(&dt), t);
        checked++;
    }
    EXPECT_GT(checked, 200000);
}

TEST(UnixTime, MillisecondsStayBetween0And999OnBothSidesOf1970) {
    struct Case {
        time_t ms;
        time_t seconds;
        uint16_t millis;
    } cases[] = {
        {1767225600123, 1767225600, 123}, {0, 0, 0}, {999, 0, 999}, {-1, -1, 999}, {-1000, -1, 0}, {-1001, -2, 999},
        {2147483647999, 2147483647, 999},
    };
    // Seconds round down, so the milliseconds are never negative: -1001 ms is second -2 plus 999
    // ms.
    for(const Case& c : cases) {
        DateTimeMs got = datetime_timestamp_ms_to_datetime(c.ms);
        DateTime want = datetime_timestamp_to_datetime(c.seconds);
        // This comparison does not look at the weekday.
        EXPECT_EQ(utz_udatetime_cmp(&got.dt, &want), 0) << c.ms;
        EXPECT_EQ(got.millis, c.millis) << c.ms;
        EXPECT_EQ(datetime_datetime_to_timestamp_ms(&got), c.ms);
    }
    DateTimeMs new_year = datetime_timestamp_ms_to_datetime(1767225600123);
    EXPECT_EQ(new_year.dt.year, 2026);
    EXPECT_EQ(new_year.dt.hour, 0);
}

TEST(UnixTime, NullRecordStopsTheSystem) {
    // The statement runs in a child process, so its end does not stop the test run.
    EXPECT_DEATH(datetime_datetime_to_timestamp(nullptr), "rova_check failed");
    EXPECT_DEATH(datetime_datetime_to_timestamp_ms(nullptr), "rova_check failed");
}

} // namespace
