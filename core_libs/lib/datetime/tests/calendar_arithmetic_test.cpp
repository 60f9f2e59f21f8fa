// Weekdays, checked construction, offsets and moving a date-time by an
// offset across day, month and year ends.
#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the calendar primitives with tables of known dates, times and offsets: weekdays, leap
// years, checked construction, offset normalisation, moving a date-time and comparing two. The
// helper builds records through the unchecked constructor, so expected values carry a computed
// weekday. The moving test relies on that, and therefore on the weekday function that the first
// test pins to literal values. No state is shared between the tests.
utz_datetime_t at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    utz_datetime_t dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

// The century rule is covered from both sides: 2000 and 2400 are leap years, 1900 and 2100 are
// not. Sunday 2100-02-28 followed by Monday 2100-03-01 shows that no 29 February lies between
// them.
TEST(Calendar, WeekdaysAndLeapYears) {
    struct Case {
        uint16_t year;
        uint8_t month, day;
        utz_dayofweek_t weekday;
    } cases[] = {
        {2000, 1, 1, UTZ_SATURDAY}, {2000, 3, 1, UTZ_WEDNESDAY}, {1970, 1, 1, UTZ_THURSDAY},
        {2026, 1, 1, UTZ_THURSDAY}, {2028, 2, 29, UTZ_TUESDAY},  {2100, 2, 28, UTZ_SUNDAY},
        {2100, 3, 1, UTZ_MONDAY},   {2255, 12, 31, UTZ_MONDAY},  {1600, 2, 29, UTZ_TUESDAY},
    };
    for(const Case& c : cases) {
        // The unary plus promotes uint8_t to int, since a stream would otherwise print it as a
        // character.
        EXPECT_EQ(utz_dayofweek(c.year, c.month, c.day), c.weekday) << c.year << "-" << +c.month << "-" << +c.day;
    }
    struct Leap {
        uint16_t year;
        bool leap;
    } leaps[] = {{2000, true}, {2100, false}, {2024, true}, {2026, false}, {2400, true}, {1900, false}};
    for(const Leap& l : leaps) {
        EXPECT_EQ(utz_is_leap_year(l.year), l.leap) << l.year;
        // The datetime_ wrappers must agree with the utz_ function, so both are held to the same
        // table.
        EXPECT_EQ(datetime_is_leap_year(l.year), l.leap) << l.year;
        EXPECT_EQ(datetime_get_days_per_year(l.year), l.leap ? 366 : 365) << l.year;
    }
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(false, 12), 31);
}

TEST(Calendar, CheckedDatesAndTimesRefuseWhatDoesNotExist) {
    struct Case {
        uint16_t year;
        uint8_t month, day;
        bool valid;
    } cases[] = {
        {2026, 2, 29, false}, {2028, 2, 29, true}, {1999, 12, 31, false}, {2000, 1, 1, true},
        {2255, 12, 31, true}, {2256, 1, 1, false}, {2026, 0, 1, false},   {2026, 13, 1, false},
        {2026, 4, 31, false}, {2026, 4, 30, true}, {2026, 1, 0, false},   {2100, 2, 29, false},
    };
    for(const Case& c : cases) {
        // Year 1 lies outside the accepted range, so it can survive only if a refused call leaves
        // the record alone.
        utz_date_t date = {1, 2, 3, 4};
        utz_dayofweek_t weekday = UTZ_MONDAY;
        EXPECT_EQ(utz_date_init_checked(c.year, c.month, c.day, &date), c.valid) << c.year << "-" << +c.month;
        EXPECT_EQ(utz_dayofweek_checked(c.year, c.month, c.day, &weekday), c.valid);
        if(c.valid) {
            EXPECT_EQ(date.year, c.year);
            EXPECT_EQ(date.dayofweek, utz_dayofweek(c.year, c.month, c.day));
            EXPECT_EQ(weekday, utz_dayofweek(c.year, c.month, c.day));
        } else {
            EXPECT_EQ(date.year, 1); // untouched
            EXPECT_EQ(weekday, UTZ_MONDAY);
        }
    }
    utz_time_t time = {1, 2, 3};
    EXPECT_TRUE(utz_time_init_checked(23, 59, 59, &time));
    EXPECT_EQ(time.hour, 23);
    for(auto bad : {utz_time_t{24, 0, 0}, utz_time_t{0, 60, 0}, utz_time_t{0, 0, 60}}) {
        EXPECT_FALSE(utz_time_init_checked(bad.hour, bad.minute, bad.second, &time));
    }
    // Still the hour from the accepted 23:59:59, after three refusals that each had one field just
    // past its limit.
    EXPECT_EQ(time.hour, 23);
}

// Minutes stay within 0 to 59 and the hours carry the sign. Minus 3:30 is -210 minutes, or -4 * 60
// + 30, and minus 23:59 is -1439, or -24 * 60 + 1.
TEST(Calendar, OffsetsKeepTheirMinutesNonNegative) {
    struct Case {
        bool negative;
        uint8_t hours, minutes;
        int8_t want_hours;
        uint8_t want_minutes;
    } cases[] = {
        {false, 1, 0, 1, 0},   {true, 3, 30, -4, 30}, {true, 5, 0, -5, 0},   {false, 0, 90, 1, 30},
        {true, 0, 90, -2, 30}, {true, 0, 0, 0, 0},    {false, 5, 45, 5, 45}, {true, 23, 59, -24, 1},
    };
    for(const Case& c : cases) {
        utz_offset_t offset = utz_offset_init(c.negative, c.hours, c.minutes);
        EXPECT_EQ(offset.hours, c.want_hours) << (c.negative ? "-" : "+") << +c.hours << ":" << +c.minutes;
        EXPECT_EQ(offset.minutes, c.want_minutes);
        // Negating twice gives the offset back, in the same form.
        utz_offset_t back = utz_offset_neg(utz_offset_neg(offset));
        EXPECT_EQ(back.hours, offset.hours);
        EXPECT_EQ(back.minutes, offset.minutes);
        utz_offset_t negated = utz_offset_neg(offset);
        // Compared as total minutes because negation does not simply flip the fields: hours -4,
        // minutes 30 becomes hours 3, minutes 30.
        EXPECT_EQ(negated.hours * 60 + negated.minutes, -(offset.hours * 60 + offset.minutes));
        EXPECT_LT(negated.minutes, 60);
    }
    // Decided by the hours, -4 against -3, although both texts would start with "-03".
    EXPECT_LT(utz_offset_cmp(utz_offset_init(true, 3, 30), utz_offset_init(true, 3, 0)), 0);
    EXPECT_GT(utz_offset_cmp(utz_offset_init(false, 5, 45), utz_offset_init(false, 5, 30)), 0);
    // Sixty minutes carry into one hour, so both offsets hold the same fields and compare equal.
    EXPECT_EQ(utz_offset_cmp(utz_offset_init(false, 1, 0), utz_offset_init(false, 0, 60)), 0);
}

// Cases cross the end of February in leap and common years, the year end in both directions, and
// nearly a full day each way. From 2028-03-01 00:10, minus 3:30 lands on 29 February at 20:40.
TEST(Calendar, AddingAnOffsetCarriesAcrossDayMonthAndYearEnds) {
    struct Case {
        utz_datetime_t from;
        utz_offset_t offset;
        utz_datetime_t want;
    } cases[] = {
        {at(2028, 2, 28, 23, 30, 5), utz_offset_init(false, 0, 45), at(2028, 2, 29, 0, 15, 5)},
        {at(2026, 2, 28, 23, 30, 0), utz_offset_init(false, 1, 0), at(2026, 3, 1, 0, 30, 0)},
        {at(2026, 1, 1, 0, 30, 0), utz_offset_init(true, 1, 0), at(2025, 12, 31, 23, 30, 0)},
        {at(2025, 12, 31, 23, 59, 59), utz_offset_init(false, 23, 59), at(2026, 1, 1, 23, 58, 59)},
        {at(2026, 3, 1, 0, 0, 0), utz_offset_init(true, 23, 59), at(2026, 2, 28, 0, 1, 0)},
        {at(2028, 3, 1, 0, 10, 0), utz_offset_init(true, 3, 30), at(2028, 2, 29, 20, 40, 0)},
        {at(2026, 3, 5, 23, 45, 0), utz_offset_init(false, 3, 30), at(2026, 3, 6, 3, 15, 0)},
        {at(2026, 6, 30, 12, 0, 0), utz_offset_init(false, 0, 0), at(2026, 6, 30, 12, 0, 0)},
    };
    for(const Case& c : cases) {
        utz_datetime_t got = utz_udatetime_add(&c.from, c.offset);
        EXPECT_EQ(utz_udatetime_cmp(&got, &c.want), 0)
            << got.year << "-" << +got.month << "-" << +got.dayofmonth << " " << +got.hour << ":" << +got.minute;
        // utz_udatetime_cmp skips the weekday, so it needs its own check; a move that changed the
        // date alone would pass the line above.
        EXPECT_EQ(got.dayofweek, c.want.dayofweek);
        // Subtracting the same offset must undo the move, which runs every carry in the opposite
        // direction too.
        utz_datetime_t back = utz_udatetime_sub(&got, c.offset);
        EXPECT_EQ(utz_udatetime_cmp(&back, &c.from), 0);
        EXPECT_EQ(back.dayofweek, c.from.dayofweek);
    }
}

TEST(Calendar, ComparisonIgnoresTheWeekdayAndOrdersFieldByField) {
    utz_datetime_t a = at(2026, 3, 5, 10, 20, 30);
    utz_datetime_t b = a;
    // 2026-03-05 is a Thursday, so 1 (Monday) makes the weekdays really differ.
    b.dayofweek = 1;
    EXPECT_EQ(utz_udatetime_cmp(&a, &b), 0);
    b.second = 31;
    EXPECT_EQ(utz_udatetime_cmp(&a, &b), -1);
    b = a;
    b.year = 2025;
    // Month 12 against 3 would give -9 if the month were looked at first; the year's difference
    // gives 1.
    b.month = 12;
    EXPECT_EQ(utz_udatetime_cmp(&a, &b), 1); // the year decides before the month
    b = a;
    // Hour 24 is compared as it stands, without being turned into the next day: the day field, 5
    // against 6, decides the second comparison.
    b.hour = 24; // the end of the day sorts before the next day
    utz_datetime_t next_day = at(2026, 3, 6, 0, 0, 0);
    EXPECT_GT(utz_udatetime_cmp(&b, &a), 0);
    EXPECT_LT(utz_udatetime_cmp(&b, &next_day), 0);
}

} // namespace
