// What the RTC's time, date and sub-second registers mean: the BCD fields
// and the reading right after a shift. Apart from the driver so that the
// decoding can be checked on its own.
#pragma once

#include "datetime/datetime.h"

#include <stdint.h>

namespace rova_hal_rtc {

// LSE 32768 Hz / (127 + 1) / (255 + 1) = 1 Hz; the sub-second counter
// counts down from PREDIV_S at 256 Hz.
constexpr uint32_t PredivA = 127;
constexpr uint32_t PredivS = 255;
// The calendar's year is 2000 plus two BCD digits.
constexpr uint16_t YearBase = 2000;
// Tamper backup register 0 once the calendar has been set.
constexpr uint32_t FirstBootMarker = 0x10F1;

struct Reading {
    uint32_t tr;       // time: hour, minute, second in BCD (24-hour)
    uint32_t dr;       // date: year, weekday, month, day in BCD
    uint32_t ssr;      // sub-second counter; above PREDIV_S right after a shift
    uint32_t prediv_s; // synchronous prescaler
};

uint32_t encode_time(const DateTime& dt);
uint32_t encode_date(const DateTime& dt);
// The calendar fields of TR and DR.
DateTime decode(uint32_t tr, uint32_t dr);
// The date-time a reading stands for: one second earlier than the fields
// show when the sub-second counter exceeds PREDIV_S (right after a shift).
DateTimeMs to_datetime_ms(const Reading& reading);

} // namespace rova_hal_rtc
