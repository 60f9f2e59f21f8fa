// Calendar arithmetic of the shared date records.
#include "datetime/utz_calendar.h"

#include "datetime/datetime.h"

namespace {

// Days to add per month for the weekday sum, with January and February
// counted as months of the previous year.
constexpr int weekday_month_shift[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};

// Only the functions that report success as a bool and take a date keep to this range;
// utz_dayofweek and utz_date_init compute without testing it.
constexpr uint16_t FirstCheckedYear = 2000;
constexpr uint16_t LastCheckedYear = 2255;

// C++ division truncates toward zero, so one is taken off when there is a remainder and the signs
// differ: -90 / 60 gives -1 and becomes -2, while -120 / 60 stays -2.
int floor_div(int a, int b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool date_exists(uint16_t year, uint8_t month, uint8_t day) {
    if(year < FirstCheckedYear || year > LastCheckedYear) return false;
    if(month < 1 || month > 12) return false;
    return day >= 1 && day <= datetime_get_days_per_month(utz_is_leap_year(year), month);
}

// Expects an existing date. The weekday is computed afresh from the new date, so a stale one in
// the record does no harm.
void step_one_day_forward(utz_datetime_t& dt) {
    if(dt.dayofmonth < datetime_get_days_per_month(utz_is_leap_year(dt.year), dt.month)) {
        dt.dayofmonth++;
    } else if(dt.month < 12) {
        dt.dayofmonth = 1;
        dt.month++;
    } else {
        dt.dayofmonth = 1;
        dt.month = 1;
        dt.year++;
    }
    dt.dayofweek = utz_dayofweek(dt.year, dt.month, dt.dayofmonth);
}

void step_one_day_back(utz_datetime_t& dt) {
    if(dt.dayofmonth > 1) {
        dt.dayofmonth--;
    } else if(dt.month > 1) {
        // The month goes back first because the day comes from the length of the earlier month: 1
        // March 2024 becomes 29 February.
        dt.month--;
        dt.dayofmonth = datetime_get_days_per_month(utz_is_leap_year(dt.year), dt.month);
    } else {
        dt.year--;
        dt.month = 12;
        dt.dayofmonth = 31;
    }
    dt.dayofweek = utz_dayofweek(dt.year, dt.month, dt.dayofmonth);
}

} // namespace

bool utz_is_leap_year(uint16_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// For 29 February 2024, y is 2023 and the sum is 2023 + 505 - 20 + 5 + 3 + 29 = 2545, which leaves
// 4, a Thursday.
utz_dayofweek_t utz_dayofweek(uint16_t year, uint8_t month, uint8_t day) {
    int y = year - (month < 3 ? 1 : 0);
    int sum = y + floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400) + weekday_month_shift[(month - 1) % 12] + day;
    // January of year 0 makes y -1 and can make the sum negative; the second remainder brings the
    // result back to 0 to 6.
    int sunday_based = ((sum % 7) + 7) % 7;
    return static_cast<utz_dayofweek_t>(sunday_based == 0 ? UTZ_SUNDAY : sunday_based);
}

// When the date is refused, the output is left untouched.
bool utz_dayofweek_checked(uint16_t year, uint8_t month, uint8_t day, utz_dayofweek_t* dayofweek) {
    if(!date_exists(year, month, day)) return false;
    *dayofweek = utz_dayofweek(year, month, day);
    return true;
}

utz_date_t utz_date_init(uint16_t year, uint8_t month, uint8_t day) {
    return {year, month, day, static_cast<uint8_t>(utz_dayofweek(year, month, day))};
}

bool utz_date_init_checked(uint16_t year, uint8_t month, uint8_t day, utz_date_t* date) {
    if(!date_exists(year, month, day)) return false;
    *date = utz_date_init(year, month, day);
    return true;
}

bool utz_time_init_checked(uint8_t hour, uint8_t minute, uint8_t second, utz_time_t* time) {
    if(hour > 23 || minute > 59 || second > 59) return false;
    *time = {hour, minute, second};
    return true;
}

// Minutes are stored as 0 to 59 and count forward from the hour, even in negative offsets: minus
// 3:30 becomes hours -4, minutes 30. Minutes of 60 or more carry into the hours first.
utz_offset_t utz_offset_init(bool negative, uint8_t hours, uint8_t minutes) {
    int h = hours + minutes / 60;
    int m = minutes % 60;
    if(!negative) return {static_cast<uint8_t>(m), static_cast<int8_t>(h)};
    if(m == 0) return {0, static_cast<int8_t>(-h)};
    return {static_cast<uint8_t>(60 - m), static_cast<int8_t>(-(h + 1))};
}

utz_offset_t utz_offset_neg(utz_offset_t offset) {
    int negated = -(offset.hours * 60 + offset.minutes);
    // Rounding down keeps the minutes non-negative: 5:30 negates to -330 minutes, giving hours -6,
    // minutes 30.
    int hours = floor_div(negated, 60);
    return {static_cast<uint8_t>(negated - hours * 60), static_cast<int8_t>(hours)};
}

// Comparing hours first is enough because minutes only ever add: -4 h with 30 min ranks above -4 h
// with 0.
int utz_offset_cmp(utz_offset_t a, utz_offset_t b) {
    if(a.hours != b.hours) return a.hours - b.hours;
    return a.minutes - b.minutes;
}

utz_datetime_t utz_udatetime_add(const utz_datetime_t* dt, utz_offset_t offset) {
    utz_datetime_t result = *dt;
    int minute = dt->minute + offset.minutes;
    // 01:15 with hours -4, minutes 30 gives minute 45 and hour -3, which ends as 21:45 on the day
    // before. A single day step follows, so this sum must stay within -24 to 47.
    int hour = dt->hour + minute / 60 + offset.hours;
    result.minute = static_cast<uint8_t>(minute % 60);
    if(hour > 23) {
        result.hour = static_cast<uint8_t>(hour - 24);
        step_one_day_forward(result);
    } else if(hour < 0) {
        result.hour = static_cast<uint8_t>(hour + 24);
        step_one_day_back(result);
    } else {
        result.hour = static_cast<uint8_t>(hour);
    }
    return result;
}

utz_datetime_t utz_udatetime_sub(const utz_datetime_t* dt, utz_offset_t offset) {
    return utz_udatetime_add(dt, utz_offset_neg(offset));
}

// Only the sign and zero carry meaning; the value is the difference in the first field that
// differs. The weekday is left out.
int utz_udatetime_cmp(const utz_datetime_t* a, const utz_datetime_t* b) {
    if(a->year != b->year) return a->year - b->year;
    if(a->month != b->month) return a->month - b->month;
    if(a->dayofmonth != b->dayofmonth) return a->dayofmonth - b->dayofmonth;
    if(a->hour != b->hour) return a->hour - b->hour;
    if(a->minute != b->minute) return a->minute - b->minute;
    return a->second - b->second;
}
