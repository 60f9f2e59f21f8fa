// The built-in time-zone database: the tables as written below are packed at
// compile time into the compact forms the lookups read (names block, zone
// definitions, abbreviation formats, 6-byte rule rows), about 2.3 KiB of
// constant data.
#include "utz_internal.h"

#include <algorithm>
#include <string_view>

namespace {

// Numbering starts at 1 because 0 in a Day means that no weekday is asked for. Sunday is therefore
// 7, and the whole range fits the three bits that pack_rule keeps.
enum Weekday : uint8_t { Mon = 1, Tue, Wed, Thu, Fri, Sat, Sun };

// The day of a rule: a fixed day of the month (weekday 0), the first weekday
// on or after a day, or the last weekday of the month (day 0).
struct Day {
    uint8_t dayofweek;
    uint8_t dayofmonth;
};

// Builds a Day instead of comparing, so that a table row can read like the rule it states. Sun >=
// 8 gives {7, 8}. For March 2025, where the 8th is a Saturday, rule_day then computes 8 + (7 - 6 +
// 7) % 7 = 9, the second Sunday.
constexpr Day operator>=(Weekday weekday, int dayofmonth) {
    return {weekday, static_cast<uint8_t>(dayofmonth)};
}

// Day 0 makes rule_day take the fourth such weekday and add a week if the month still has room.
// October 2025 begins on a Wednesday, so the fourth Sunday is 1 + 4 + 21 = 26; 33 would be past
// the month's end, and 26 stays.
constexpr Day last(Weekday weekday) {
    return {weekday, 0};
}

// Weekday 0 makes rule_day return the day of the month unchanged, whatever the year.
constexpr Day day(uint8_t dayofmonth) {
    return {0, dayofmonth};
}

// The values are stored as the single bit at_is_local_time. With LocalStandard the lookup compares
// the transition with UTC plus the zone's standard offset, with Utc it compares it with the UTC
// moment itself.
enum Clock : uint8_t { Utc = 0, LocalStandard = 1 };

// One yearly transition as written by hand. pack_rule checks it and squeezes it into six bytes, so
// a new field or a wider range here also needs room in the packed form.
struct RuleRow {
    // Both years are inclusive, and a row for a single year repeats it. They are stored as
    // distances from 2000, so 2255 is the largest value and serves as the open end.
    uint16_t from_year;
    uint16_t to_year;
    uint8_t month;
    Day on;
    std::string_view at; // "hh:mm"
    Clock clock;
    // Replaces the %s in the zone's abbreviation: "D" in "E%sT" makes EDT. The text has to be an
    // entry of letter_table.
    std::string_view letters;
    // Whole hours added to the zone's standard offset from this transition on; 0 returns to
    // standard time.
    uint8_t save_hours;
};

// Transition times are in the zone's standard time (or UTC), never in
// daylight time: a clock change at 02:00 daylight time is listed at 01:00.
// clang-format off
constexpr RuleRow rule_table[] = {
    //       years       month day        at       clock          letters save
    /*  0 */ {2008, 2255,  4, Sun >= 1,   "02:00", LocalStandard, "S",   0},
    /*  1 */ {2008, 2255, 10, Sun >= 1,   "02:00", LocalStandard, "D",   1},
    /*  2 */ {2008, 2255,  4, Sun >= 1,   "02:00", LocalStandard, "S",   0},
    /*  3 */ {2008, 2255, 10, Sun >= 1,   "02:00", LocalStandard, "D",   1},
    /*  4 */ {2008, 2255,  4, Sun >= 1,   "02:00", LocalStandard, "S",   0},
    /*  5 */ {2001, 2255, 10, Sun >= 1,   "02:00", LocalStandard, "D",   1},
    /*  6 */ {2026, 2026,  2, Sat >= 21,  "23:00", LocalStandard, "",    0},
    /*  7 */ {2027, 2033,  2, Sat >= 14,  "23:00", LocalStandard, "",    0},
    /*  8 */ {2034, 2034,  2, Sat >= 21,  "23:00", LocalStandard, "",    0},
    /*  9 */ {2035, 2036,  2, Sat >= 14,  "23:00", LocalStandard, "",    0},
    /* 10 */ {2037, 2037,  2, Sat >= 21,  "23:00", LocalStandard, "",    0},
    /* 11 */ {2038, 2255,  2, Sat >= 14,  "23:00", LocalStandard, "",    0},
    /* 12 */ {2008, 2255, 10, Sun >= 15,  "00:00", LocalStandard, "S",   1},
    /* 13 */ {2007, 2255,  3, Sun >= 8,   "02:00", LocalStandard, "D",   1},
    /* 14 */ {2007, 2255, 11, Sun >= 1,   "01:00", LocalStandard, "S",   0},
    /* 15 */ {2016, 2255,  5, Sun >= 9,   "03:00", Utc,           "",    0},
    /* 16 */ {2016, 2255,  8, Sun >= 9,   "04:00", Utc,           "S",   1},
    /* 17 */ {2000, 2255,  3, last(Sun),  "01:00", Utc,           "S",   1},
    /* 18 */ {2000, 2255, 10, last(Sun),  "01:00", Utc,           "",    0},
    /* 19 */ {2015, 2255,  1, Sun >= 15,  "02:00", LocalStandard, "",    0},
    /* 20 */ {2014, 2255, 11, Sun >= 1,   "02:00", LocalStandard, "S",   1},
    /* 21 */ {2025, 2027,  3, day(22),    "00:00", LocalStandard, "D",   1},
    /* 22 */ {2028, 2029,  3, day(21),    "00:00", LocalStandard, "D",   1},
    /* 23 */ {2030, 2031,  3, day(22),    "00:00", LocalStandard, "D",   1},
    /* 24 */ {2032, 2033,  3, day(21),    "00:00", LocalStandard, "D",   1},
    /* 25 */ {2034, 2035,  3, day(22),    "00:00", LocalStandard, "D",   1},
    /* 26 */ {2036, 2255,  3, day(21),    "00:00", LocalStandard, "D",   1},
    /* 27 */ {2025, 2027,  9, day(21),    "23:00", LocalStandard, "S",   0},
    /* 28 */ {2028, 2029,  9, day(20),    "23:00", LocalStandard, "S",   0},
    /* 29 */ {2030, 2031,  9, day(21),    "23:00", LocalStandard, "S",   0},
    /* 30 */ {2032, 2033,  9, day(20),    "23:00", LocalStandard, "S",   0},
    /* 31 */ {2034, 2035,  9, day(21),    "23:00", LocalStandard, "S",   0},
    /* 32 */ {2036, 2255,  9, day(20),    "23:00", LocalStandard, "S",   0},
    /* 33 */ {2014, 2255,  3, last(Thu),  "24:00", LocalStandard, "S",   1},
    /* 34 */ {2014, 2255, 10, last(Fri),  "00:00", LocalStandard, "",    0},
    /* 35 */ {2000, 2255,  3, last(Sun),  "00:00", LocalStandard, "S",   1},
    /* 36 */ {2000, 2255, 10, last(Sun),  "00:00", LocalStandard, "",    0},
    /* 37 */ {2002, 2255,  4, Sun >= 1,   "02:00", LocalStandard, "D",   1},
    /* 38 */ {2002, 2255, 10, last(Sun),  "01:00", LocalStandard, "S",   0},
    /* 39 */ {2015, 2255,  3, last(Sat),  "02:00", LocalStandard, "S",   1},
    /* 40 */ {2015, 2255,  9, last(Sat),  "00:00", LocalStandard, "",    0},
    /* 41 */ {2026, 2255,  3, last(Sun),  "02:00", LocalStandard, "S",   1},
    /* 42 */ {2013, 2255, 10, last(Sun),  "02:00", LocalStandard, "",    0},
    /* 43 */ {2036, 2036, 10, day(19),    "02:00", LocalStandard, "",    0},
    /* 44 */ {2037, 2037, 10, day(4),     "02:00", LocalStandard, "",    0},
    /* 45 */ {2008, 2255,  4, Sun >= 1,   "02:00", LocalStandard, "S",   0},
    /* 46 */ {2007, 2255,  9, last(Sun),  "02:00", LocalStandard, "D",   1},
    /* 47 */ {2000, 2255,  4, Sun >= 1,   "01:00", LocalStandard, "",    0},
    /* 48 */ {2000, 2255,  9, Sun >= 1,   "02:00", LocalStandard, "S",   1},
    /* 49 */ {2017, 2255,  1, Sun >= 15,  "02:00", LocalStandard, "",    0},
    /* 50 */ {2016, 2255, 11, Sun >= 1,   "02:00", LocalStandard, "S",   1},
    /* 51 */ {2000, 2255,  3, last(Sun),  "01:00", Utc,           "BST", 1},
    /* 52 */ {2000, 2255, 10, last(Sun),  "01:00", Utc,           "GMT", 0},
    /* 53 */ {2007, 2255,  3, Sun >= 8,   "02:00", LocalStandard, "D",   1},
    /* 54 */ {2007, 2255, 11, Sun >= 1,   "01:00", LocalStandard, "S",   0},
    /* 55 */ {2013, 2255,  3, Fri >= 23,  "02:00", LocalStandard, "D",   1},
    /* 56 */ {2013, 2255, 10, last(Sun),  "01:00", LocalStandard, "S",   0},
};
// clang-format on

struct RuleRows {
    // Index into rule_table, and after packing into rule_rows, which keeps the same order.
    uint8_t first;
    uint8_t count;
};

// The zero count makes the lookup return the standard offset without unpacking a year. The index
// stays 0, a valid row, because unpack_zone takes the address of that row even for a zone without
// rules.
constexpr RuleRows NoRules = {0, 0};

// Both ends are inclusive: rows(6, 12) gives {6, 7}, seven rows from row 6. The numbers are
// positions in rule_table, so inserting or removing a row there means renumbering each zone that
// refers to later rows.
constexpr RuleRows rows(uint8_t first, uint8_t last) {
    return {first, static_cast<uint8_t>(last - first + 1)};
}

// Places that share offset, rules and abbreviation share a row. The row's position becomes the
// index byte stored behind each of its names.
struct ZoneRow {
    std::string_view standard_offset; // "+hh:mm" or "-hh:mm"
    // A contiguous run of rule_table. unpack_year keeps at most four rows that apply to the same
    // year, so a run must not offer more; rows 41 to 44 offer three in 2036, namely 41, 42 and 43.
    RuleRows rules;
    std::string_view abbreviation;
    std::string_view names; // separated by "; "
};

// clang-format off
constexpr ZoneRow zone_table[] = {
    // standard offset, rule rows, abbreviation, zones
    {"-11:00", NoRules,       "SST",    "Midway"},
    {"-10:00", NoRules,       "HST",    "Honolulu"},
    {"-10:00", rows(53, 54),  "H%sT",   "Adak"},
    {"-09:00", NoRules,       "GAMT",   "Gambier"},
    {"-09:00", rows(53, 54),  "AK%sT",  "Anchorage"},
    {"-08:00", rows(53, 54),  "P%sT",   "Inland Empire; Los Angeles; San Francisco; Tijuana"},
    {"-07:00", NoRules,       "MST",    "Phoenix"},
    {"-07:00", rows(37, 38),  "M%sT",   "Chihuahua"},
    {"-07:00", rows(53, 54),  "M%sT",   "Denver"},
    {"-06:00", NoRules,       "CST",    "Costa Rica; Regina"},
    {"-06:00", rows(37, 38),  "C%sT",   "Guadalajara; Mexico City"},
    {"-06:00", rows(53, 54),  "C%sT",   "Chicago; Houston"},
    {"-05:00", NoRules,       "COST",   "Bogota"},
    {"-05:00", rows(53, 54),  "E%sT",   "Atlanta; Boston; Miami; New York; Philadelphia; Washington, D.C."},
    {"-04:00", NoRules,       "AMT",    "Manaus"},
    {"-04:00", NoRules,       "AST",    "Barbados"},
    {"-04:00", NoRules,       "VET",    "Caracas"},
    {"-04:00", rows(13, 14),  "A%sT",   "Halifax"},
    {"-04:00", rows(15, 16),  "CL%sT",  "Santiago"},
    {"-03:30", rows(13, 14),  "N%sT",   "St Johns"},
    {"-03:00", NoRules,       "ARST",   "Buenos Aires"},
    {"-03:00", NoRules,       "UYST",   "Montevideo"},
    {"-03:00", rows(6, 12),   "BR%sT",  "Belo Horizonte; Rio de Janeiro; Sao Paulo"},
    {"-03:00", rows(17, 18),  "WG%sT",  "Godthab"},
    {"-02:00", NoRules,       "GST",    "South Georgia"},
    {"-01:00", NoRules,       "CVT",    "Cape Verde"},
    {"-01:00", rows(17, 18),  "AZO%sT", "Azores"},
    {"+00:00", NoRules,       "UTC",    "Universal"},
    {"+00:00", rows(41, 44),  "WE%sT",  "Casablanca"},
    {"+00:00", rows(51, 52),  "%s",     "London"},
    {"+01:00", NoRules,       "WAT",    "Brazzaville"},
    {"+01:00", rows(17, 18),  "CE%sT",  "Amsterdam; Belgrade; Berlin; Brussels; Madrid; Milan; Rome; Sarajevo"},
    {"+01:00", rows(47, 48),  "WA%sT",  "Windhoek"},
    {"+02:00", NoRules,       "CAT",    "Harare"},
    {"+02:00", NoRules,       "EEST",   "Cairo"},
    {"+02:00", NoRules,       "KALT",   "Kaliningrad"},
    {"+02:00", rows(17, 18),  "EE%sT",  "Athens; Helsinki; Kyiv"},
    {"+02:00", rows(33, 34),  "EE%sT",  "Amman"},
    {"+02:00", rows(35, 36),  "EE%sT",  "Beirut"},
    {"+02:00", rows(55, 56),  "I%sT",   "Jerusalem"},
    {"+03:00", NoRules,       "AST",    "Baghdad; Kuwait"},
    {"+03:00", NoRules,       "EAT",    "Nairobi"},
    {"+03:00", NoRules,       "MSK",    "Minsk; Moscow"},
    {"+03:00", NoRules,       "TRT",    "Ankara; Istanbul"},
    {"+03:30", rows(21, 32),  "IR%sT",  "Tehran"},
    {"+04:00", NoRules,       "AMT",    "Yerevan"},
    {"+04:00", NoRules,       "AZT",    "Baku"},
    {"+04:00", NoRules,       "GET",    "Tbilisi"},
    {"+04:00", NoRules,       "GST",    "Dubai"},
    {"+04:00", NoRules,       "SAMT",   "Samara"},
    {"+04:30", NoRules,       "AFT",    "Kabul"},
    {"+05:00", NoRules,       "KZT",    "Almaty"},
    {"+05:00", NoRules,       "PKST",   "Karachi; Lahore"},
    {"+05:00", NoRules,       "TJT",    "Dushanbe"},
    {"+05:00", NoRules,       "TMT",    "Ashgabat"},
    {"+05:00", NoRules,       "YEKT",   "Yekaterinburg"},
    {"+05:30", NoRules,       "IST",    "Delhi"},
    {"+05:30", NoRules,       "SLST",   "Colombo"},
    {"+05:45", NoRules,       "NPT",    "Katmandu"},
    {"+06:00", NoRules,       "KGT",    "Bishkek"},
    {"+06:00", NoRules,       "OMST",   "Omsk"},
    {"+06:30", NoRules,       "MMT",    "Rangoon"},
    {"+07:00", NoRules,       "ICT",    "Bangkok"},
    {"+07:00", NoRules,       "KRAT",   "Krasnoyarsk; Novosibirsk"},
    {"+07:00", NoRules,       "WIB",    "Jakarta"},
    {"+08:00", NoRules,       "AWST",   "Perth"},
    {"+08:00", NoRules,       "CST",    "Beijing; Taipei; Zhengzhou"},
    {"+08:00", NoRules,       "HKST",   "Hong Kong"},
    {"+08:00", NoRules,       "IRKT",   "Irkutsk"},
    {"+08:00", NoRules,       "MYT",    "Kuala Lumpur"},
    {"+08:00", rows(39, 40),  "ULA%sT", "Ulaanbaatar"},
    {"+09:00", NoRules,       "JST",    "Tokyo"},
    {"+09:00", NoRules,       "KST",    "Seoul"},
    {"+09:00", NoRules,       "YAKT",   "Yakutsk"},
    {"+09:30", NoRules,       "ACST",   "Darwin"},
    {"+09:30", rows(2, 3),    "AC%sT",  "Adelaide"},
    {"+10:00", NoRules,       "AEST",   "Brisbane"},
    {"+10:00", NoRules,       "ChST",   "Guam"},
    {"+10:00", NoRules,       "VLAT",   "Vladivostok"},
    {"+10:00", rows(0, 1),    "AE%sT",  "Sydney"},
    {"+10:00", rows(4, 5),    "AE%sT",  "Hobart"},
    {"+11:00", NoRules,       "MAGT",   "Magadan"},
    {"+12:00", NoRules,       "MHT",    "Majuro"},
    {"+12:00", rows(19, 20),  "FJ%sT",  "Fiji"},
    {"+12:00", rows(45, 46),  "NZ%sT",  "Auckland"},
    {"+13:00", rows(49, 50),  "TO%sT",  "Tongatapu"},
};
// clang-format on

constexpr std::string_view letter_table[] = {"", "S", "D", "GMT", "BST"};

// A bad row stops the compilation here: a throw cannot be evaluated in a
// constant expression.
consteval void require(bool condition, const char* why) {
    if(!condition) throw why;
}

// Callers check the length of the text first, since two characters are read from the given
// position without a check of their own.
consteval uint8_t two_digits(std::string_view text, size_t at) {
    require(text[at] >= '0' && text[at] <= '9' && text[at + 1] >= '0' && text[at + 1] <= '9', "not a digit");
    return static_cast<uint8_t>((text[at] - '0') * 10 + (text[at + 1] - '0'));
}

// The sign is applied to the total minutes, not to the hours alone. "-03:30" becomes -210 minutes
// and so -14 steps, which standard_offset later turns into hours -4 and minutes 30.
consteval int8_t offset_steps(std::string_view text) {
    require(text.size() == 6 && (text[0] == '+' || text[0] == '-') && text[3] == ':', "offset is not +hh:mm");
    int minutes = two_digits(text, 1) * 60 + two_digits(text, 4);
    // Without this check the division below would silently drop the remainder and shift the zone
    // by a few minutes.
    require(minutes % 15 == 0, "offset is not in steps of 15 minutes");
    return static_cast<int8_t>((text[0] == '-' ? -minutes : minutes) / 15);
}

// The position found here is what the packed row stores, so "D" becomes 2. Entry 0 of the table is
// also what the lookup returns for a zone without rules, so it has to keep its place.
consteval uint8_t letter_index(std::string_view letters) {
    for(size_t i = 0; i < std::size(letter_table); i++) {
        if(letter_table[i] == letters) return static_cast<uint8_t>(i);
    }
    require(false, "letters missing from the letter table");
    // Not reached, as the failed requirement above ends the evaluation; it gives the function a
    // return value on this path.
    return 0;
}

// The requirements come before the packing so that the masks below cannot cut off a set bit and
// turn a bad row into a different valid one. Row 13 packs to years 7 to 255, weekday 7, day 8,
// hour 2, quarter 0, letter 2 and one hour saved.
consteval utz_rule_packed_t pack_rule(const RuleRow& row) {
    require(row.from_year >= 2000 && row.from_year <= row.to_year && row.to_year <= 2255, "years out of range");
    // Day 0 has to pass, because it marks the last weekday of the month.
    require(row.month >= 1 && row.month <= 12 && row.on.dayofmonth <= 31, "month or day out of range");
    require(row.at.size() == 5 && row.at[2] == ':', "time is not hh:mm");
    uint8_t hours = two_digits(row.at, 0);
    uint8_t minutes = two_digits(row.at, 3);
    // Hour 24 is allowed for a change at the end of the day, as in row 33. Minutes are stored as
    // quarters, 0 to 3, so other values could not be represented.
    require(hours <= 24 && minutes % 15 == 0 && minutes < 60 && row.save_hours <= 3, "time or save out of range");
    utz_rule_packed_t packed = {};
    packed.from_year = static_cast<uint8_t>(row.from_year - 2000);
    packed.to_year = static_cast<uint8_t>(row.to_year - 2000);
    packed.on_dayofweek = row.on.dayofweek & 7;
    packed.on_dayofmonth = row.on.dayofmonth & 31;
    packed.at_is_local_time = row.clock & 1;
    packed.at_hours = hours & 31;
    packed.at_inc_minutes = (minutes / 15) & 3;
    packed.letter = letter_index(row.letters) & 7;
    packed.in_month = row.month & 15;
    packed.offset_hours = row.save_hours & 3;
    return packed;
}

// Keeps the order of rule_table, on which the row numbers given to rows() depend.
consteval auto pack_rules() {
    std::array<utz_rule_packed_t, std::size(rule_table)> packed = {};
    for(size_t i = 0; i < packed.size(); i++)
        packed[i] = pack_rule(rule_table[i]);
    return packed;
}

// Abbreviation formats, each once, in order of first use.
consteval bool first_use_of_abbreviation(size_t zone) {
    // Looks at earlier rows only: of the two neighbouring rows with "M%sT", Chihuahua's counts as
    // the first use and Denver's does not.
    for(size_t i = 0; i < zone; i++) {
        if(zone_table[i].abbreviation == zone_table[zone].abbreviation) return false;
    }
    return true;
}

// An array's size must be known before it can be filled, hence this separate pass. It has to
// select the same rows as pack_abbreviations and count each terminator, or the block would not be
// filled exactly.
consteval size_t abbreviations_size() {
    size_t size = 0;
    for(size_t i = 0; i < std::size(zone_table); i++) {
        if(first_use_of_abbreviation(i)) size += zone_table[i].abbreviation.size() + 1;
    }
    return size;
}

// Lays the formats end to end, each with its terminator: "SST" at 0, "HST" at 4, "H%sT" at 8,
// "GAMT" at 13.
consteval auto pack_abbreviations() {
    std::array<char, abbreviations_size()> block = {};
    size_t at = 0;
    for(size_t i = 0; i < std::size(zone_table); i++) {
        if(!first_use_of_abbreviation(i)) continue;
        for(char c : zone_table[i].abbreviation)
            block[at++] = c;
        block[at++] = '\0';
    }
    return block;
}

constexpr auto abbreviations_block = pack_abbreviations();

// Steps from one entry to the next, so a match is a whole format and not the tail of a longer one.
// The search ends because each abbreviation of zone_table has been packed; a text that is not in
// the block would run past its end and stop the compilation.
consteval uint16_t abbreviation_offset(std::string_view abbreviation) {
    size_t at = 0;
    while(std::string_view(abbreviations_block.data() + at) != abbreviation) {
        at += std::string_view(abbreviations_block.data() + at).size() + 1;
    }
    return static_cast<uint16_t>(at);
}

// Definition i describes row i of zone_table, the same index that sorted_names attaches to the
// names.
consteval auto pack_zones() {
    std::array<uzone_packed_t, std::size(zone_table)> packed = {};
    for(size_t i = 0; i < packed.size(); i++) {
        const ZoneRow& row = zone_table[i];
        // Keeps the whole run inside the table, since the lookup walks it by count with no bound
        // of its own.
        require(row.rules.first + row.rules.count <= std::size(rule_table), "rule rows out of range");
        packed[i] = {offset_steps(row.standard_offset), row.rules.first, row.rules.count, 0,
                     abbreviation_offset(row.abbreviation)};
    }
    return packed;
}

// The name is a view into the literal in zone_table, so sorting moves no text. The definition
// index travels with it, because the sort breaks the link to the row's position.
struct NameEntry {
    std::string_view name;
    uint8_t definition;
};

// Counts one name more than there are separators, so "Athens; Helsinki; Kyiv" gives three. A
// semicolon without its space is counted here but not split below, which leaves an empty slot for
// the check in sorted_names to reject.
consteval size_t name_count() {
    size_t count = 0;
    for(const ZoneRow& row : zone_table)
        count += 1 + static_cast<size_t>(std::count(row.names.begin(), row.names.end(), ';'));
    return count;
}

consteval auto sorted_names() {
    std::array<NameEntry, name_count()> names = {};
    size_t at = 0;
    for(size_t i = 0; i < std::size(zone_table); i++) {
        std::string_view rest = zone_table[i].names;
        for(;;) {
            size_t end = rest.find("; ");
            // For the last name of a row the search returns npos, and substr then takes all that
            // remains.
            names[at++] = {rest.substr(0, end), static_cast<uint8_t>(i)};
            if(end == std::string_view::npos) break;
            rest.remove_prefix(end + 2);
        }
    }
    // The lookup returns the first name that agrees with the query, so this order decides between
    // candidates: "San" finds San Francisco before Santiago, as a space sorts before a letter.
    // Sorting also puts a name directly before those it begins, which lets the check below compare
    // neighbours only.
    std::sort(names.begin(), names.end(), [](const NameEntry& a, const NameEntry& b) { return a.name < b.name; });
    for(size_t i = 0; i < names.size(); i++) {
        // Sixteen characters and the terminator are what names_agree compares; "Washington, D.C."
        // uses them all. An empty name would read as the end of the block.
        require(!names[i].name.empty() && names[i].name.size() <= 16, "zone name empty or too long");
        // A name that began another one would hide it from the lookup by
        // leading part.
        require(i == 0 || !names[i].name.starts_with(names[i - 1].name), "zone name begins another");
    }
    return names;
}

// Starts at 1 for the closing empty name; each entry adds its terminator and its index byte.
consteval size_t names_size() {
    size_t size = 1;
    for(const NameEntry& entry : sorted_names())
        size += entry.name.size() + 2;
    return size;
}

// Writes each entry as name, terminator, definition index. utz_next_zone_name steps over the
// length plus 2, so a change to this layout must be made there and in utz_get_zone_by_name too.
consteval auto pack_names() {
    std::array<char, names_size()> block = {};
    size_t at = 0;
    for(const NameEntry& entry : sorted_names()) {
        for(char c : entry.name)
            block[at++] = c;
        block[at++] = '\0';
        // The index may itself be 0, as for Midway, so two zero bytes in a row do not mark the end
        // of the block. The byte is cast back to unsigned when read.
        block[at++] = static_cast<char>(entry.definition);
    }
    // An empty name where the next entry would begin is what ends the iteration over the names.
    block[at] = '\0';
    return block;
}

// Has static storage, so the name pointers handed out in utz_zone_t stay valid for the life of the
// program.
constexpr auto names = pack_names();

// These assertions tie the declared counts to the tables, so adding a zone, a name, a rule or a
// letter means updating the matching constant as well.
static_assert(name_count() == utz_num_zone_names);
static_assert(std::size(zone_table) == utz_data::ZoneDefinitionCount);
static_assert(std::size(rule_table) == utz_data::RuleRowCount);
static_assert(std::size(letter_table) == utz_data::LetterCount);
static_assert(sizeof(uzone_packed_t) == 6 && sizeof(utz_rule_packed_t) == 6);
// The factor 6 relies on the sizes asserted just above. The sum leaves out the few letter strings
// and stops the compilation if the tables outgrow the limit.
static_assert(names.size() + abbreviations_block.size() + 6 * (std::size(zone_table) + std::size(rule_table)) < 2400);

} // namespace

namespace utz_data {

// With constinit the tables are ready before any constructor of a static object runs, so a lookup
// made that early still finds them.
constinit const std::array<uzone_packed_t, ZoneDefinitionCount> zone_definitions = pack_zones();
constinit const std::array<utz_rule_packed_t, RuleRowCount> rule_rows = pack_rules();
// None of these pointers may be null: active_rule takes null letters as the end of the year's
// filled entries. The views come from string literals, so data() is terminated.
constinit const std::array<const char*, LetterCount> letters = {
    letter_table[0].data(), letter_table[1].data(), letter_table[2].data(),
    letter_table[3].data(), letter_table[4].data(),
};
constinit const std::span<const char> names_block = names;

} // namespace utz_data

// Has to point into the same array as names_block, because utz_next_zone_name checks its argument
// against the bounds of that block.
const char* const utz_zone_names = names.data();
// Base for the offsets from abbreviation_offset; unpack_zone adds the two to get a zone's format.
const char* const utz_zone_abrevs = abbreviations_block.data();
