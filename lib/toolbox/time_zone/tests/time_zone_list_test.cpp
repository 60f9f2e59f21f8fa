// Zone information by name and the sorted list of every zone.
#include "time_zone/tzutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Noon UTC on the given day; fields not set here stay zero from the empty initializer.
DateTime utc(uint16_t year, uint8_t month, uint8_t day) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {12, 0, 0};
    return dt;
}

// One zone name has to give different letters and offsets depending on the moment: Berlin is CET,
// UTC+1, in January and CEST, UTC+2, in July.
TEST(TimeZones, InfoByNameFollowsSummerTime) {
    const DateTime winter = utc(2026, 1, 15);
    const DateTime summer = utc(2026, 7, 15);
    TzutilTzInfo info;
    char abbr[16];
    ASSERT_TRUE(tzutil_get_info_by_name("Berlin", &winter, &info));
    EXPECT_STREQ(info.name, "Berlin");
    tzutil_get_abbr(&info, abbr, sizeof(abbr));
    EXPECT_STREQ(abbr, "CET");
    EXPECT_EQ(info.offset.hours, 1);
    ASSERT_TRUE(tzutil_get_info_by_name("Berlin", &summer, &info));
    tzutil_get_abbr(&info, abbr, sizeof(abbr));
    EXPECT_STREQ(abbr, "CEST");
    EXPECT_EQ(info.offset.hours, 2);
    // Cut to the buffer.
    tzutil_get_abbr(&info, abbr, 3);
    // A size of 3 holds two letters and the terminating NUL.
    EXPECT_STREQ(abbr, "CE");
}

TEST(TimeZones, OnlyExactNamesAreZones) {
    const DateTime now = utc(2026, 3, 1);
    // Zeroed first, so a name that is still null after each failed lookup shows that nothing was
    // written.
    TzutilTzInfo info = {};
    // "Berl" and "" are mere beginnings of a zone name, "Berlin Mitte" runs past one and "berlin"
    // differs in case.
    for(const char* name : {"Berl", "", "Berlin Mitte", "berlin", "Nowhere"}) {
        EXPECT_FALSE(tzutil_get_info_by_name(name, &now, &info)) << '"' << name << '"';
        EXPECT_EQ(info.name, nullptr);
    }
}

TEST(TimeZones, ListIsSortedByOffsetThenName) {
    const DateTime moment = utc(2026, 7, 1);
    TzutilTzInfoList list = tzutil_compile_zone_list(&moment);
    ASSERT_EQ(list.count, size_t(utz_num_zone_names));
    // Counts neighbours with the same offset. If there were none, the name comparison below would
    // not run at all and the test would pass without proving the second sort key.
    size_t equal_neighbours = 0;
    for(size_t i = 1; i < list.count; i++) {
        const TzutilTzInfo& a = list.entries[i - 1];
        const TzutilTzInfo& b = list.entries[i];
        const int by_offset = utz_offset_cmp(a.offset, b.offset);
        EXPECT_LE(by_offset, 0) << a.name << " before " << b.name;
        if(by_offset == 0) {
            equal_neighbours++;
            // Strictly less, so a zone listed twice would fail here too.
            EXPECT_LT(strcmp(a.name, b.name), 0) << a.name << " before " << b.name;
        }
    }
    EXPECT_GT(equal_neighbours, 0u);
    // Every entry matches a lookup at the same moment.
    for(size_t i = 0; i < list.count; i++) {
        TzutilTzInfo one;
        ASSERT_TRUE(tzutil_get_info_by_name(list.entries[i].name, &moment, &one));
        EXPECT_EQ(one.offset.hours, list.entries[i].offset.hours);
        EXPECT_EQ(one.offset.minutes, list.entries[i].offset.minutes);
    }
    tzutil_info_list_free(&list);
    EXPECT_EQ(list.entries, nullptr);
    EXPECT_EQ(list.count, 0u);
}

} // namespace
