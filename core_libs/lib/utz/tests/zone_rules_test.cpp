// Zone lookup by name, the packed layout and the offsets and letters in
// force around transitions.
#include "utz/utz.h"
#include "../utz_internal.h"

#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

DateTime utc(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

std::string abbreviation(const utz_zone_t& zone, const char* letters) {
    char text[32];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(text, sizeof text, zone.abrev_formatter, letters);
#pragma GCC diagnostic pop
    return text;
}

TEST(ZoneRules, OffsetsAndLettersAroundTransitions) {
    struct Case {
        const char* zone;
        // In UTC. Many cases come in pairs, the last second before a transition and the first
        // second after it: Berlin has +1 hour at 00:59:59 on 29 March 2026 and +2 hours at
        // 01:00:00.
        DateTime at;
        // Signed, while the minutes are added to it: hours -4 with minutes 30 mean -03:30, the
        // standard time of St Johns.
        int8_t hours;
        uint8_t minutes;
        // What the rule in force supplies, not the whole abbreviation. For London the letters are
        // the full "BST" or "GMT", for Berlin just "S" or nothing.
        const char* letters;
        const char* abbreviation;
    } cases[] = {
        {"Berlin", utc(2026, 3, 29, 0, 59, 59), 1, 0, "", "CET"},
        {"Berlin", utc(2026, 3, 29, 1, 0, 0), 2, 0, "S", "CEST"},
        {"Berlin", utc(2026, 10, 25, 0, 59, 59), 2, 0, "S", "CEST"},
        {"Berlin", utc(2026, 10, 25, 1, 0, 0), 1, 0, "", "CET"},
        // 02:00 local standard time is 07:00 UTC.
        {"New York", utc(2026, 3, 8, 6, 59, 59), -5, 0, "S", "EST"},
        {"New York", utc(2026, 3, 8, 7, 0, 0), -4, 0, "D", "EDT"},
        {"New York", utc(2026, 11, 1, 5, 59, 59), -4, 0, "D", "EDT"},
        {"New York", utc(2026, 11, 1, 6, 0, 0), -5, 0, "S", "EST"},
        // The start of the year takes the state of the October rule.
        {"Sydney", utc(2026, 1, 15, 12, 0, 0), 11, 0, "D", "AEDT"},
        {"Sydney", utc(2026, 4, 4, 15, 59, 59), 11, 0, "D", "AEDT"},
        {"Sydney", utc(2026, 4, 4, 16, 0, 0), 10, 0, "S", "AEST"},
        {"Sydney", utc(2026, 7, 15, 12, 0, 0), 10, 0, "S", "AEST"},
        {"Sydney", utc(2026, 10, 3, 16, 0, 0), 11, 0, "D", "AEDT"},
        {"London", utc(2026, 7, 1, 12, 0, 0), 1, 0, "BST", "BST"},
        {"London", utc(2026, 1, 1, 12, 0, 0), 0, 0, "GMT", "GMT"},
        {"Katmandu", utc(2026, 6, 1, 0, 0, 0), 5, 45, "", "NPT"},
        {"St Johns", utc(2026, 1, 1, 0, 0, 0), -4, 30, "S", "NST"},
        {"St Johns", utc(2026, 7, 1, 0, 0, 0), -3, 30, "D", "NDT"},
        {"Universal", utc(2026, 7, 1, 0, 0, 0), 0, 0, "", "UTC"},
        // The last Thursday of March 2026 is the 26th; its hour 24 is
        // 22:00 UTC at +02:00.
        {"Amman", utc(2026, 3, 26, 21, 59, 59), 2, 0, "", "EET"},
        {"Amman", utc(2026, 3, 26, 22, 0, 0), 3, 0, "S", "EEST"},
        // The summer ends on Saturday 21 February at 23:00 standard time.
        {"Sao Paulo", utc(2026, 2, 22, 1, 59, 59), -2, 0, "S", "BRST"},
        {"Sao Paulo", utc(2026, 2, 22, 2, 0, 0), -3, 0, "", "BRT"},
        {"Sao Paulo", utc(2026, 10, 18, 3, 0, 0), -2, 0, "S", "BRST"},
        {"Tehran", utc(2026, 3, 21, 20, 29, 59), 3, 30, "S", "IRST"},
        {"Tehran", utc(2026, 3, 21, 20, 30, 0), 4, 30, "D", "IRDT"},
        {"Windhoek", utc(2026, 7, 1, 0, 0, 0), 1, 0, "", "WAT"},
        {"Windhoek", utc(2026, 12, 1, 0, 0, 0), 2, 0, "S", "WAST"},
        // Far years and the 8-bit year of the rows.
        {"Berlin", utc(2255, 3, 25, 1, 0, 0), 2, 0, "S", "CEST"},
        {"Berlin", utc(2255, 10, 28, 1, 0, 0), 1, 0, "", "CET"},
        // 2036's Ramadan row ends the summer on 19 October, before the
        // regular last Sunday (26 October) listed ahead of it.
        {"Casablanca", utc(2036, 10, 19, 1, 59, 59), 1, 0, "S", "WEST"},
        {"Casablanca", utc(2036, 10, 19, 2, 0, 0), 0, 0, "", "WET"},
        {"Casablanca", utc(2036, 10, 22, 0, 0, 0), 0, 0, "", "WET"},
        {"Casablanca", utc(2036, 10, 27, 0, 0, 0), 0, 0, "", "WET"},
    };
    for(const Case& c : cases) {
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone)) << c.zone;
        // No case expects a 7 in either field, so a lookup that left the offset unwritten would
        // fail.
        utz_offset_t offset = {7, 7};
        const char* letters = utz_get_current_offset(&zone, &c.at, &offset);
        char when[DATETIME_TIMESTAMP_TEXT_SIZE];
        // Only for the failure messages; the zero offset shows the moment as UTC.
        LocalTime at_utc = {c.at, {0, 0}};
        datetime_format_timestamp(&at_utc, when);
        EXPECT_EQ(offset.hours, c.hours) << c.zone << " " << when;
        EXPECT_EQ(offset.minutes, c.minutes) << c.zone << " " << when;
        // Ends the test here, as the letters are next passed to a %s, which must not get NULL.
        ASSERT_NE(letters, nullptr);
        EXPECT_STREQ(letters, c.letters) << c.zone << " " << when;
        EXPECT_EQ(abbreviation(zone, letters), c.abbreviation) << c.zone << " " << when;
    }
}

// Each lookup differs from the one before in the zone or in the year, never in both, so each must
// notice that single change: the zone, then the year, then the zone, and the year again where the
// next round begins.
TEST(ZoneRules, AlternatingZonesAndYearsRefillTheCache) {
    utz_zone_t berlin, sydney;
    ASSERT_TRUE(utz_get_zone_by_name("Berlin", &berlin));
    ASSERT_TRUE(utz_get_zone_by_name("Sydney", &sydney));
    const DateTime july_2026 = utc(2026, 7, 1, 0, 0, 0);
    const DateTime january_2027 = utc(2027, 1, 1, 0, 0, 0);
    // More than one round is needed to reach the step from Berlin 2027 back to Berlin 2026.
    for(int round = 0; round < 3; round++) {
        utz_offset_t offset;
        utz_get_current_offset(&berlin, &july_2026, &offset);
        EXPECT_EQ(offset.hours, 2);
        utz_get_current_offset(&sydney, &july_2026, &offset);
        EXPECT_EQ(offset.hours, 10);
        utz_get_current_offset(&sydney, &january_2027, &offset);
        EXPECT_EQ(offset.hours, 11);
        utz_get_current_offset(&berlin, &january_2027, &offset);
        EXPECT_EQ(offset.hours, 1);
    }
}

// The first match in list order wins, so "Am" gives Amman and not Amsterdam, and the empty query
// gives Adak. "Zz" fails because its second letter already differs from the one in Zhengzhou.
TEST(ZoneNames, LookupByNameAndLeadingPart) {
    struct Case {
        const char* query;
        const char* found; // nullptr: no zone
    } cases[] = {
        {"New York", "New York"},
        {"Washington, D.C.", "Washington, D.C."},
        {"Berl", "Berlin"},
        {"Berlin Mitte", "Berlin"},
        {"Am", "Amman"},
        {"", "Adak"},
        {"Zhengzhou", "Zhengzhou"},
        {"berlin", nullptr},
        {"Atlantis", nullptr},
        {"Z", "Zhengzhou"},
        {"Zz", nullptr},
    };
    for(const Case& c : cases) {
        utz_zone_t zone = {};
        // A marker that must survive a failed lookup, which shows that the zone is written only on
        // success.
        zone.name = "untouched";
        EXPECT_EQ(utz_get_zone_by_name(c.query, &zone), c.found != nullptr) << '"' << c.query << '"';
        EXPECT_STREQ(zone.name, c.found ? c.found : "untouched") << '"' << c.query << '"';
    }

    utz_zone_t st_johns, los_angeles, inland_empire;
    ASSERT_TRUE(utz_get_zone_by_name("St Johns", &st_johns));
    // -4 hours plus 30 minutes is -210 minutes, or 14 steps of 15 minutes west of UTC; the layout
    // test below finds the same -14 in the stored byte.
    EXPECT_EQ(st_johns.offset.hours, -4);
    EXPECT_EQ(st_johns.offset.minutes, 30);
    EXPECT_STREQ(st_johns.abrev_formatter, "N%sT");
    EXPECT_EQ(st_johns.rules_len, 2);
    EXPECT_EQ(st_johns.rules, &utz_data::rule_rows[13]);
    ASSERT_TRUE(utz_get_zone_by_name("Los Angeles", &los_angeles));
    ASSERT_TRUE(utz_get_zone_by_name("Inland Empire", &inland_empire));
    // Two names share one stored definition, yet each result carries the name that was asked for.
    EXPECT_EQ(los_angeles.src, inland_empire.src);
    EXPECT_STREQ(inland_empire.name, "Inland Empire");
}

TEST(ZoneNames, WalkingTheNamesGivesEveryZoneOnceInByteOrder) {
    std::string previous;
    size_t count = 0;
    for(const char* name = utz_zone_names; name; name = utz_next_zone_name(name)) {
        // Strictly less, so a repeated name fails as well as a misplaced one. The first comparison
        // is with the empty string, which is less than any name.
        EXPECT_LT(previous, name);
        // With the terminating zero this makes 17 characters, the most that the lookup compares.
        // "Washington, D.C." has exactly 16.
        EXPECT_LE(strlen(name), 16u);
        // No name hides another from the lookup by leading part.
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(name, &zone));
        // Compares addresses, not text: the lookup must return this very entry of the block. If an
        // earlier name were the leading part of this one, the lookup would stop there.
        EXPECT_EQ(zone.name, name);
        previous = name;
        count++;
    }
    EXPECT_EQ(count, 115u);
    EXPECT_EQ(count, static_cast<size_t>(utz_num_zone_names));
}

// Each statement runs in a child process, so the failed check ends that process and not the test
// run; the text is then looked for in its error output.
TEST(ZoneNames, MisuseStopsTheSystem) {
    utz_zone_t zone;
    EXPECT_DEATH(utz_get_zone_by_name(nullptr, &zone), "rova_check failed");
    EXPECT_DEATH(utz_next_zone_name("Berlin"), "rova_check failed"); // not a name of the block
}

TEST(ZoneTables, PackedBytesAreTheStoredLayout) {
    // Amman's spring row: 2014-2255, last Thursday of March, 24:00 local
    // standard time, letters S, one hour saved.
    uint8_t bytes[6];
    // The copies below take exactly six bytes. If padding made the row larger, the comparison
    // would cover only part of it.
    static_assert(sizeof bytes == sizeof(utz_rule_packed_t));
    memcpy(bytes, &utz_data::rule_rows[33], sizeof bytes);
    // In the fourth byte, bit 0 is the local-time flag and the hour starts at bit 1: 24 shifted
    // left by one is 48, and with the flag it gives 0x31.
    const uint8_t amman_spring[6] = {14, 255, 0x04, 0x31, 0x19, 0x01};
    EXPECT_EQ(memcmp(bytes, amman_spring, sizeof bytes), 0);
    // Chile's autumn row: Sunday on or after the 9th of May, 03:00 UTC.
    memcpy(bytes, &utz_data::rule_rows[15], sizeof bytes);
    // Written as the fields are packed: weekday 7 in bits 0 to 2 and day 9 above it, hour 3 above
    // a cleared local-time flag, which means UTC, then month 5 above letter index 0.
    const uint8_t chile_autumn[6] = {16, 255, 7 | 9 << 3, 3 << 1, 0 | 5 << 3, 0};
    EXPECT_EQ(memcmp(bytes, chile_autumn, sizeof bytes), 0);

    utz_zone_t st_johns;
    ASSERT_TRUE(utz_get_zone_by_name("St Johns", &st_johns));
    uint8_t definition[6];
    memcpy(definition, st_johns.src, sizeof definition);
    // The cast brings back the sign that the unsigned byte array drops.
    EXPECT_EQ(static_cast<int8_t>(definition[0]), -14);
    EXPECT_EQ(definition[1], 13);
    EXPECT_EQ(definition[2], 2);
    // The format's offset is a 16-bit value with its low byte first, so this holds on a
    // little-endian machine, which the tables' layout assumes.
    EXPECT_STREQ(utz_zone_abrevs + (definition[4] | definition[5] << 8), "N%sT");
}

} // namespace
