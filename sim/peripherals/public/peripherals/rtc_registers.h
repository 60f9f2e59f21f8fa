// The calendar RTC's time, date and sub-second registers, as both halves of
// the RTC model see them: BCD fields in the reference manual's layout.
// Internal to the RTC.
#pragma once

#include "datetime/datetime.h"

#include <stdint.h>

namespace rtc {

// LSE 32768 Hz / (127 + 1) / (255 + 1) = 1 Hz; the sub-second counter
// counts down from PREDIV_S at 256 Hz.
constexpr uint32_t PredivA = 127;
constexpr uint32_t PredivS = 255;
// The calendar's year is 2000 plus two BCD digits.
constexpr uint16_t YearBase = 2000;
// Tamper backup register 0 once the calendar has been set.
constexpr uint32_t FirstBootMarker = 0x10F1;

struct Registers {
    uint32_t tr;       // time: hour, minute, second in BCD
    uint32_t dr;       // date: year, weekday, month, day in BCD
    uint32_t ssr;      // sub-second counter; above PREDIV_S right after a shift
    uint32_t prediv_s; // synchronous prescaler
};

constexpr uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

constexpr uint32_t from_bcd(uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}

constexpr uint32_t encode_time(const DateTime& dt) {
    return to_bcd(dt.hour) << 16 | to_bcd(dt.minute) << 8 | to_bcd(dt.second);
}

constexpr uint32_t encode_date(const DateTime& dt) {
    return to_bcd(uint32_t(dt.year - YearBase) % 100) << 16 | uint32_t(dt.dayofweek & 0x7) << 13 |
           to_bcd(dt.month) << 8 | to_bcd(dt.dayofmonth);
}

// The calendar fields of TR and DR (milliseconds aside).
inline DateTime decode(uint32_t tr, uint32_t dr) {
    DateTime dt = {};
    dt.hour = uint8_t(from_bcd((tr >> 16) & 0x3F));
    dt.minute = uint8_t(from_bcd((tr >> 8) & 0x7F));
    dt.second = uint8_t(from_bcd(tr & 0x7F));
    dt.year = uint16_t(YearBase + from_bcd((dr >> 16) & 0xFF));
    dt.dayofweek = uint8_t((dr >> 13) & 0x7);
    dt.month = uint8_t(from_bcd((dr >> 8) & 0x1F));
    dt.dayofmonth = uint8_t(from_bcd(dr & 0x3F));
    return dt;
}

// What a read of the registers means. Right after a shift operation the
// sub-second counter exceeds PREDIV_S and the calendar is one second ahead.
inline DateTimeMs to_datetime_ms(const Registers& registers) {
    DateTimeMs result = {decode(registers.tr, registers.dr), 0};
    uint32_t period = registers.prediv_s + 1;
    if(registers.ssr > registers.prediv_s) {
        result.dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&result.dt) - 1);
        result.millis = uint16_t((registers.prediv_s - registers.ssr % period) * 1000 / period);
    } else {
        result.millis = uint16_t((registers.prediv_s - registers.ssr) * 1000 / period);
    }
    return result;
}

} // namespace rtc
