// Unix time, broken-down records and ISO-8601 text.
#include "datetime/datetime.h"

#include "rova/core/check.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

// Converts between Unix time and calendar records, and between those records and ISO-8601 text.
// Both time directions work on a count of whole days plus the second within the day, and the
// millisecond calls wrap the second-based ones. Parsing hands one TextReader through read_date,
// read_time and read_offset in the order of the text, so each step continues where the previous
// one stopped. The caller's record is assigned once every step has succeeded.
const uint16_t datetime_days_per_year[2] = {365, 366};

const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

namespace {

constexpr int64_t SecondsPerDay = 86400;
constexpr int64_t DaysPer400Years = 146097;

// C++ division truncates toward zero, so one is subtracted when there is a remainder and the signs
// differ: -1 / 86400 is 0, but floor_div(-1, 86400) is -1.
int64_t floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Leap days in the years 1 ... year - 1.
int64_t leap_days_before(int64_t year) {
    // Flooring keeps the count right at year 0, itself a leap year: y is -1 and the sum is -1 + 1
    // - 1 = -1, one leap day fewer than before year 1.
    int64_t y = year - 1;
    return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// For 2000 this is 365 * 30 = 10950 plus 484 - 477 = 7 leap days, giving 10957. Years before 1970
// give negative counts.
int64_t days_before_year(int64_t year) {
    return 365 * (year - 1970) + leap_days_before(year) - leap_days_before(1970);
}

// The civil date of a day count in closed form, on a calendar of 400-year
// eras that start on 1 March (so the leap day ends its year): every stamp
// of a storage write converts the clock, and walking the years from 1970
// cost more than the rest of the request.
DateTime datetime_of_day_and_second(int64_t days, int64_t second_of_day) {
    // 719468 days lie between 0000-03-01 and 1970-01-01.
    const int64_t shifted = days + 719468;
    // Flooring puts days before 0000-03-01 into era -1, which keeps day_of_era within 0 to 146096.
    const int64_t era = floor_div(shifted, DaysPer400Years);
    const int64_t day_of_era = shifted - era * DaysPer400Years;
    // Takes the leap days out so that a plain division by 365 works. The last term matters for the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
    // 400.
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / (DaysPer400Years - 1)) / 365;
    // Counts from 1 March, so 365 occurs only on 29 February. No 400-year term is needed because
    // year_of_era stays below 400.
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months from March: 153 days in every five.
    const int64_t month_from_march = (5 * day_of_year + 2) / 153;
    // (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61 and so on. Day 31 of the
    // year is thus 1 April.
    const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
    const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
    // January and February belong to the shifted year that began the March before, hence the extra
    // one. Day 0 gives era 4, year 369, day 306 and month 10, which becomes 1 January 1970.
    const int64_t year = era * 400 + year_of_era + (month <= 2 ? 1 : 0);
    DateTime dt = {};
    // The unchecked constructor is needed here: the checked one refuses dates outside 2000 to
    // 2255. It also fills in the weekday.
    dt.date = utz_date_init(static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day));
    dt.time = {static_cast<uint8_t>(second_of_day / 3600), static_cast<uint8_t>(second_of_day / 60 % 60),
               static_cast<uint8_t>(second_of_day % 60)};
    return dt;
}

// Reads the fixed-width fields of an ISO-8601 text front to back.
class TextReader {
  public:
    explicit TextReader(std::string_view text) : rest(text) {}

    bool at_end() const {
        return rest.empty();
    }

    // A mismatch consumes nothing, so callers can probe for an optional separator and read on.
    bool take(char c) {
        if(rest.empty() || rest.front() != c) return false;
        rest.remove_prefix(1);
        return true;
    }

    // Exactly `count` digits.
    std::optional<unsigned> digits(size_t count) {
        unsigned value = 0;
        for(size_t i = 0; i < count; i++) {
            if(i >= rest.size() || !is_digit(rest[i])) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(rest[i] - '0');
        }
        // Consumed only after every digit has been checked, so a failed read leaves the text where
        // it was.
        rest.remove_prefix(count);
        return value;
    }

    // One or two digits of an offset field; a single digit only where the
    // text ends.
    std::optional<unsigned> offset_digits() {
        size_t count = 0;
        unsigned value = 0;
        while(count < 2 && count < rest.size() && is_digit(rest[count])) {
            value = value * 10 + static_cast<unsigned>(rest[count] - '0');
            count++;
        }
        // "+1" passes because the text ends after the digit, while "+1:30" is refused.
        if(count == 0 || (count < 2 && count < rest.size())) return std::nullopt;
        rest.remove_prefix(count);
        return value;
    }

  private:
    static bool is_digit(char c) {
        return c >= '0' && c <= '9';
    }

    // The unread tail. It is a view, so the text must outlive the reader.
    std::string_view rest;
};

// yyyy-mm-dd or yyyymmdd.
std::optional<utz_date_t> read_date(TextReader& reader) {
    auto year = reader.digits(4);
    if(!year) return std::nullopt;
    // The first hyphen fixes the form: with it the second is required, without it a later hyphen
    // fails as a digit.
    bool extended = reader.take('-');
    auto month = reader.digits(2);
    if(!month || (extended && !reader.take('-'))) return std::nullopt;
    auto day = reader.digits(2);
    if(!day) return std::nullopt;
    utz_date_t date;
    if(!utz_date_init_checked(static_cast<uint16_t>(*year), static_cast<uint8_t>(*month), static_cast<uint8_t>(*day),
                              &date))
        return std::nullopt;
    return date;
}

// hh:mm:ss or hhmmss.
std::optional<utz_time_t> read_time(TextReader& reader) {
    auto hour = reader.digits(2);
    if(!hour) return std::nullopt;
    bool extended = reader.take(':');
    auto minute = reader.digits(2);
    if(!minute || (extended && !reader.take(':'))) return std::nullopt;
    auto second = reader.digits(2);
    if(!second) return std::nullopt;
    utz_time_t time;
    if(!utz_time_init_checked(static_cast<uint8_t>(*hour), static_cast<uint8_t>(*minute), static_cast<uint8_t>(*second),
                              &time))
        return std::nullopt;
    return time;
}

// Z, or a sign with hours and optional minutes, ending the text. A sign
// without any digit is refused: that is a cut-off text, not UTC.
std::optional<utz_offset_t> read_offset(TextReader& reader) {
    if(reader.take('Z')) {
        if(!reader.at_end()) return std::nullopt;
        return utz_offset_t{0, 0};
    }
    bool negative;
    if(reader.take('+')) {
        negative = false;
    } else if(reader.take('-')) {
        negative = true;
    } else {
        return std::nullopt;
    }
    auto hours = reader.offset_digits();
    if(!hours) return std::nullopt;
    // The colon is optional, and "+01:" with nothing after it means zero minutes.
    reader.take(':');
    unsigned minutes = 0;
    if(!reader.at_end()) {
        auto read = reader.offset_digits();
        if(!read || !reader.at_end()) return std::nullopt;
        minutes = *read;
    }
    // utz_offset_init would carry 60 minutes into the hours, so the range has to be checked first.
    // The limit of 23:59 also keeps the later subtraction within the one day it can carry.
    if(*hours > 23 || minutes > 59) return std::nullopt;
    return utz_offset_init(negative, static_cast<uint8_t>(*hours), static_cast<uint8_t>(minutes));
}

} // namespace

bool datetime_is_leap_year(uint16_t year) {
    return utz_is_leap_year(year);
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_days_per_year[datetime_is_leap_year(year)];
}

uint8_t datetime_get_days_per_month(bool leap_year, uint8_t month) {
    return datetime_days_per_month[leap_year][month - 1];
}

time_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    rova_check(datetime);
    int64_t days = days_before_year(datetime->year);
    bool leap = datetime_is_leap_year(datetime->year);
    // A month beyond December must not read past the table.
    for(uint8_t month = 1; month < datetime->month && month <= 12; month++) {
        days += datetime_days_per_month[leap][month - 1];
    }
    days += datetime->dayofmonth - 1;
    // 2000-03-01 has 10957 + 31 + 29 = 11017 days before it, giving 951868800 at midnight.
    return days * SecondsPerDay + datetime->hour * 3600 + datetime->minute * 60 + datetime->second;
}

time_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime) {
    rova_check(datetime);
    return datetime_datetime_to_timestamp(&datetime->dt) * 1000 + datetime->millis;
}

DateTime datetime_timestamp_to_datetime(time_t timestamp) {
    // Floor division keeps the time of day non-negative before 1970.
    int64_t days = floor_div(timestamp, SecondsPerDay);
    return datetime_of_day_and_second(days, timestamp - days * SecondsPerDay);
}

DateTimeMs datetime_timestamp_ms_to_datetime(time_t timestamp_ms) {
    // Flooring keeps millis within 0 to 999: -1 ms becomes second -1 and 999 ms.
    int64_t seconds = floor_div(timestamp_ms, 1000);
    DateTimeMs result = {};
    result.dt = datetime_timestamp_to_datetime(seconds);
    result.millis = static_cast<uint16_t>(timestamp_ms - seconds * 1000);
    return result;
}

void datetime_format_offset(const utz_offset_t* offset, char* buf) {
    rova_check(offset);
    rova_check(buf);
    // The fields can't be printed directly: UTC-03:30 is stored as hours -4, minutes 30, which
    // sums to -210 and prints as 3 and 30 behind a minus.
    int total = offset->hours * 60 + offset->minutes;
    int magnitude = std::abs(total);
    snprintf(buf, DATETIME_OFFSET_TEXT_SIZE, "%c%02hhu:%02hhu", total < 0 ? '-' : '+',
             static_cast<unsigned char>(magnitude / 60), static_cast<unsigned char>(magnitude % 60));
}

void datetime_format_timestamp(const LocalTime* local_time, char* buf) {
    rova_check(local_time);
    rova_check(buf);
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&local_time->offset, offset);
    const DateTime& dt = local_time->dt;
    snprintf(buf, DATETIME_TIMESTAMP_TEXT_SIZE, "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s", dt.year, dt.month,
             dt.dayofmonth, dt.hour, dt.minute, dt.second, offset);
}

bool datetime_parse_timestamp(const char* str, DateTime* result) {
    rova_check(str);
    rova_check(result);
    TextReader reader(str);
    auto date = read_date(reader);
    if(!date || !reader.take('T')) return false;
    auto time = read_time(reader);
    if(!time) return false;
    auto offset = read_offset(reader);
    if(!offset) return false;
    // Subtracting the offset may leave the checked years, as when 2255-12-31T23:59:59-01:00
    // becomes a time in 2256.
    DateTime local = {};
    local.date = *date;
    local.time = *time;
    *result = utz_udatetime_sub(&local, *offset);
    return true;
}
