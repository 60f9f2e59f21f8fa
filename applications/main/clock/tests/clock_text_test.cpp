// What the clock shows for a moment in a zone: the zone's local time from
// the time service's conversion, in the 24- and 12-hour formats, with the
// date line, the day on the calendar icon and the colons' blink.
#include "../clock_view_text.h"

#include "time/testing/time_zone_conversion.h"

#include <gtest/gtest.h>

#include "utz/utz.h"

namespace {

DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t weekday, uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime dt{};
    dt.year = year;
    dt.month = month;
    dt.dayofmonth = day;
    dt.dayofweek = weekday;
    dt.hour = hour;
    dt.minute = minute;
    dt.second = second;
    return dt;
}

struct Case {
    const char* zone;
    DateTime utc;
    const char* hour24;
    const char* hour12;
    const char* meridian;
    const char* minute;
    const char* day;
    const char* date;
};

TEST(ClockText, ZonesAndFormats) {
    const Case cases[] = {
        // Past midnight in Berlin (UTC+1 in winter): the next day, 12 AM.
        {"Berlin", utc(2024, 1, 15, 1, 23, 5, 7), "00", "12", "AM", "05", "16", "Jan, Tue"},
        // Summer time (UTC+2): 14:00 is 2 PM.
        {"Berlin", utc(2024, 7, 1, 1, 12, 0, 0), "14", "2", "PM", "00", "1", "Jul, Mon"},
        // Noon is 12 PM, 13:00 is 1 PM.
        {"Berlin", utc(2024, 5, 5, 7, 10, 0, 0), "12", "12", "PM", "00", "5", "May, Sun"},
        {"Berlin", utc(2024, 1, 10, 3, 12, 0, 0), "13", "1", "PM", "00", "10", "Jan, Wed"},
        // West of UTC across a leap day.
        {"New York", utc(2024, 3, 1, 5, 0, 30, 59), "19", "7", "PM", "30", "29", "Feb, Thu"},
        // East of UTC across the new year.
        {"Tokyo", utc(2024, 12, 31, 2, 15, 0, 0), "00", "12", "AM", "00", "1", "Jan, Wed"},
        // A half-hour zone.
        {"Delhi", utc(2024, 6, 15, 6, 0, 59, 0), "06", "6", "AM", "29", "15", "Jun, Sat"},
        // 11:59 is the last AM minute.
        {"Universal", utc(2024, 2, 2, 5, 11, 59, 0), "11", "11", "AM", "59", "2", "Feb, Fri"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.date);
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone));
        const LocalTime local = time_local_from_utc(&zone, &c.utc);

        const ClockViewText h24 = clock_view_compose_text(local.dt, {TimeSettingTimeFormat24h, true, false, true});
        EXPECT_EQ(h24.hour, c.hour24);
        EXPECT_EQ(h24.minute, c.minute);
        EXPECT_EQ(h24.meridian, "");
        EXPECT_EQ(h24.day, c.day);
        EXPECT_EQ(h24.date, c.date);

        const ClockViewText h12 = clock_view_compose_text(local.dt, {TimeSettingTimeFormat12h, true, false, true});
        EXPECT_EQ(h12.hour, c.hour12);
        EXPECT_EQ(h12.minute, c.minute);
        EXPECT_EQ(h12.meridian, c.meridian);
    }
}

TEST(ClockText, SecondsDateAndBlink) {
    const DateTime odd = utc(2024, 10, 9, 3, 8, 7, 5);
    const DateTime even = utc(2024, 10, 9, 3, 8, 7, 6);

    const ClockViewText with_seconds = clock_view_compose_text(odd, {TimeSettingTimeFormat24h, true, true, true});
    EXPECT_EQ(with_seconds.second_colon, ":");
    EXPECT_EQ(with_seconds.second, "05");
    EXPECT_EQ(with_seconds.colon_opacity, 102);
    EXPECT_EQ(clock_view_compose_text(even, {TimeSettingTimeFormat24h, true, true, true}).colon_opacity, 255);
    // Without blinking the colons stay lit on odd seconds.
    EXPECT_EQ(clock_view_compose_text(odd, {TimeSettingTimeFormat24h, true, true, false}).colon_opacity, 255);

    const ClockViewText plain = clock_view_compose_text(odd, {TimeSettingTimeFormat24h, false, false, true});
    EXPECT_EQ(plain.second_colon, "");
    EXPECT_EQ(plain.second, "");
    EXPECT_EQ(plain.day, "");
    EXPECT_EQ(plain.date, "");
    EXPECT_EQ(plain.hour, "08");
    EXPECT_EQ(plain.minute, "07");
}

} // namespace
