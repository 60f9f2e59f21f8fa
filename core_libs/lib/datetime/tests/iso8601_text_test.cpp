// ISO-8601 text: offsets and timestamps written, valid texts read into UTC
// and malformed ones refused without touching the result.
#include "datetime/datetime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Checks the ISO-8601 writer and reader separately against literal texts, then together by writing
// timestamps and reading them back. Expected times come from the unchecked constructor, which lets
// them lie just outside 2000 to 2255 where an offset moves a valid local date across the limit.
// Results of successful reads are compared as text that includes the weekday, while refused reads
// are compared byte for byte with a sentinel.
DateTime at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

// Renders every field, weekday included, so one string comparison covers what utz_udatetime_cmp
// would skip, and a failure prints both dates in readable form.
std::string text_of(const DateTime& dt) {
    char buf[64];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u wd%u", dt.year, dt.month, dt.dayofmonth, dt.hour,
             dt.minute, dt.second, dt.dayofweek);
    return buf;
}

// "-00:30" is the telling case: it is stored as hours -1, minutes 30, so both the sign and the
// digits must come from the total of -30 minutes.
TEST(Iso8601Format, OffsetsAndTimestamps) {
    struct Case {
        utz_offset_t offset;
        const char* text;
    } offsets[] = {
        {utz_offset_init(false, 0, 0), "+00:00"},  {utz_offset_init(true, 3, 30), "-03:30"},
        {utz_offset_init(false, 5, 45), "+05:45"}, {utz_offset_init(true, 5, 0), "-05:00"},
        {utz_offset_init(false, 14, 0), "+14:00"}, {utz_offset_init(true, 0, 30), "-00:30"},
    };
    for(const Case& c : offsets) {
        char buf[DATETIME_OFFSET_TEXT_SIZE];
        datetime_format_offset(&c.offset, buf);
        EXPECT_STREQ(buf, c.text);
    }

    char buf[DATETIME_TIMESTAMP_TEXT_SIZE];
    LocalTime summer = {at(2026, 8, 25, 14, 3, 9), utz_offset_init(false, 2, 0)};
    datetime_format_timestamp(&summer, buf);
    EXPECT_STREQ(buf, "2026-08-25T14:03:09+02:00");
    EXPECT_EQ(strlen(buf), 25u);
    // The writer prints the local fields as given and appends the offset; nothing is converted to
    // UTC.
    LocalTime newfoundland = {at(2000, 1, 1, 0, 0, 0), utz_offset_init(true, 3, 30)};
    datetime_format_timestamp(&newfoundland, buf);
    EXPECT_STREQ(buf, "2000-01-01T00:00:00-03:30");
}

TEST(Iso8601Format, NonsenseFieldsStayInsideTheBuffer) {
    // Eight extra bytes behind the stated size act as a guard: an overrun would replace the 'x'
    // filled in below.
    char buf[DATETIME_TIMESTAMP_TEXT_SIZE + 8];
    memset(buf, 'x', sizeof buf);
    LocalTime nonsense = {};
    nonsense.dt.year = 65535;
    nonsense.dt.month = 255;
    // Minutes come first in utz_offset_t, so this is hours -128, minutes 59: -7621 minutes,
    // printed as "-127:01". The whole text would need 28 characters, so it is cut to 26 and the
    // terminator takes the last byte.
    nonsense.offset = {59, -128};
    datetime_format_timestamp(&nonsense, buf);
    EXPECT_EQ(buf[DATETIME_TIMESTAMP_TEXT_SIZE - 1], '\0');
    for(size_t i = DATETIME_TIMESTAMP_TEXT_SIZE; i < sizeof buf; i++)
        EXPECT_EQ(buf[i], 'x');

    char offset[DATETIME_OFFSET_TEXT_SIZE + 4];
    memset(offset, 'x', sizeof offset);
    // The longest offset text possible: seven characters and the terminator fill the eight bytes
    // exactly.
    utz_offset_t widest = {0, -128};
    datetime_format_offset(&widest, offset);
    EXPECT_STREQ(offset, "-128:00");
    EXPECT_EQ(offset[DATETIME_OFFSET_TEXT_SIZE], 'x');
}

// The year limit applies to the local date as written, not to the UTC result, so
// 2000-01-01T00:00:00+01:00 is accepted and yields a time in 1999. A single minute digit counts as
// units: "+01:3" is one hour and three minutes, turning 10:20:30 into 09:17:30.
TEST(Iso8601Parse, ValidTextsGiveTheirUtcTime) {
    struct Case {
        const char* text;
        DateTime utc;
    } cases[] = {
        {"2026-03-05T10:20:30+01:00", at(2026, 3, 5, 9, 20, 30)},
        {"20260305T102030+0100", at(2026, 3, 5, 9, 20, 30)},
        {"2026-03-05T10:20:30Z", at(2026, 3, 5, 10, 20, 30)},
        {"20260305T10:20:30Z", at(2026, 3, 5, 10, 20, 30)}, // date and time forms are chosen apart
        {"2026-01-01T00:30:00+01:00", at(2025, 12, 31, 23, 30, 0)},
        {"2026-03-05T23:45:00-03:30", at(2026, 3, 6, 3, 15, 0)},
        {"2028-02-29T12:00:00Z", at(2028, 2, 29, 12, 0, 0)},
        {"2028-03-01T00:10:00+00:30", at(2028, 2, 29, 23, 40, 0)},
        {"2026-03-05T10:20:30+01", at(2026, 3, 5, 9, 20, 30)},
        {"2026-03-05T10:20:30+1", at(2026, 3, 5, 9, 20, 30)},    // one digit where the text ends
        {"2026-03-05T10:20:30+01:", at(2026, 3, 5, 9, 20, 30)},  // no minutes after the colon
        {"2026-03-05T10:20:30+01:3", at(2026, 3, 5, 9, 17, 30)}, // one minute digit at the end
        {"2026-03-05T10:20:30+0130", at(2026, 3, 5, 8, 50, 30)},
        {"2026-03-05T10:20:30-00:00", at(2026, 3, 5, 10, 20, 30)},
        {"2026-03-05T23:59:59-23:59", at(2026, 3, 6, 23, 58, 59)},
        {"2026-03-05T00:00:00+23:59", at(2026, 3, 4, 0, 1, 0)},
        {"2000-01-01T00:00:00+01:00", at(1999, 12, 31, 23, 0, 0)},
        {"2255-12-31T23:59:59-01:00", at(2256, 1, 1, 0, 59, 59)},
    };
    for(const Case& c : cases) {
        DateTime got = {};
        // A fatal assertion, because after a refused text the comparison below would only look at
        // the zeroed record.
        ASSERT_TRUE(datetime_parse_timestamp(c.text, &got)) << c.text;
        EXPECT_EQ(text_of(got), text_of(c.utc)) << c.text;
    }
}

TEST(Iso8601Parse, MalformedTextsAreRefusedAndLeaveTheResultAlone) {
    // Most entries differ from a valid text in one place, so each points at one rule. The last is
    // split into two literals because the hex escape would otherwise swallow the digits that
    // follow it.
    const char* cases[] = {
        "",
        "2026",
        "2026-03-05",
        "2026-03-05T",
        "2026-03-05T10:20:30",  // the offset is required
        "2026-03-05t10:20:30Z", // capital T only
        "2026-03-05 10:20:30Z",
        "2026-03-05T10:20:30z",
        "2026-02-29T00:00:00Z", // not a leap year
        "1999-12-31T23:59:59Z", // before the checked years
        "2256-01-01T00:00:00Z",
        "2026-13-01T00:00:00Z",
        "2026-00-10T00:00:00Z",
        "2026-03-00T00:00:00Z",
        "2026-04-31T00:00:00Z",
        "2026-0305T10:20:30Z", // first hyphen without the second
        "202603-05T10:20:30Z", // second without the first
        "2026-03-05T10:2030Z",
        "2026-03-05T1020:30Z",
        "2026-3-5T10:20:30Z",
        "20-03-05T10:20:30Z",
        "+2026-03-05T10:20:30Z",
        "2026-03-05T24:00:00Z",
        "2026-03-05T10:60:00Z",
        "2026-03-05T10:20:60Z",
        "2026-03-05T10:20:30.5Z",
        "2026-03-05T10:20:30+", // a sign without digits is a cut-off text
        "2026-03-05T10:20:30-",
        "2026-03-05T10:20:30+:30",
        "2026-03-05T10:20:30+1:30", // one hour digit only where the text ends
        "2026-03-05T10:20:30+24:00",
        "2026-03-05T10:20:30+01:60",
        "2026-03-05T10:20:30+01:30:00",
        "2026-03-05T10:20:30+01:30 ",
        "2026-03-05T10:20:30+013x",
        "2026-03-05T10:20:30+0a",
        "2026-03-05T10:20:30+01::30",
        "2026-03-05T10:20:30Z ",
        "2026-03-05T10:20:30ZZ",
        "2026-03-05T10:20:30Z+01",
        "2026-03-05T1a:20:30Z",
        "2026-03-05T10:20:3",
        "2026-\xff"
        "03-05T10:20:30Z",
    };
    const DateTime sentinel = at(2011, 11, 11, 11, 11, 11);
    for(const char* text : cases) {
        // Reset for each text, so a stray write is reported against the text that caused it.
        DateTime result = sentinel;
        EXPECT_FALSE(datetime_parse_timestamp(text, &result)) << '"' << text << '"';
        // A byte comparison also catches a change to the weekday alone.
        EXPECT_EQ(memcmp(&result, &sentinel, sizeof result), 0) << '"' << text << '"';
    }
}

TEST(Iso8601Parse, WrittenTimestampsReadBackAsTheirUtcTime) {
    const utz_offset_t offsets[] = {
        utz_offset_init(false, 0, 0),  utz_offset_init(true, 3, 30), utz_offset_init(false, 5, 45),
        utz_offset_init(false, 13, 0), utz_offset_init(true, 11, 0),
    };
    // Starts at noon on 2000-01-01 so that the -11:00 offset still gives a local date in 2000, and
    // stops a day before the end of 2255 so that +13:00 stays inside too; otherwise the reader
    // would refuse the text. The odd 3671 seconds in the step vary the time of day as well as the
    // date.
    for(time_t t = 946728000; t < 9025257599 - 86400; t += 86400 * 37 + 3671) {
        DateTime utc = datetime_timestamp_to_datetime(t);
        for(const utz_offset_t& offset : offsets) {
            // The writer expects local wall time, so the offset is added here and the reader's
            // subtraction has to give back the original UTC time.
            LocalTime local = {utz_udatetime_add(&utc, offset), offset};
            char text[DATETIME_TIMESTAMP_TEXT_SIZE];
            datetime_format_timestamp(&local, text);
            DateTime back = {};
            ASSERT_TRUE(datetime_parse_timestamp(text, &back)) << text;
            ASSERT_EQ(text_of(back), text_of(utc)) << text;
        }
    }
}

TEST(Iso8601Parse, NullArgumentsStopTheSystem) {
    DateTime result;
    // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
    // program survives. One argument is null at a time, which exercises each check separately.
    EXPECT_DEATH(datetime_parse_timestamp(nullptr, &result), "rova_check failed");
    EXPECT_DEATH(datetime_parse_timestamp("2026-03-05T10:20:30Z", nullptr), "rova_check failed");
}

} // namespace
