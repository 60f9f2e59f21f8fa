// The calendar RTC's time, date and sub-second registers, as both halves of
// the RTC model see them: BCD fields in the reference manual's layout.
// Internal to the RTC.
#pragma once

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

// The calendar fields the registers hold (weekday 1 = Monday .. 7 =
// Sunday). The templates below take any calendar type with these fields:
// this one on the model's side, the firmware's on the other.
struct Calendar {
    uint16_t year;
    uint8_t month;
    uint8_t dayofmonth;
    uint8_t dayofweek;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

constexpr uint32_t to_bcd(uint32_t value) {
    return ((value / 10) << 4) | (value % 10);
}

constexpr uint32_t from_bcd(uint32_t bcd) {
    return (bcd >> 4) * 10 + (bcd & 0xF);
}

template <typename C> constexpr uint32_t encode_time(const C& dt) {
    return to_bcd(dt.hour) << 16 | to_bcd(dt.minute) << 8 | to_bcd(dt.second);
}

template <typename C> constexpr uint32_t encode_date(const C& dt) {
    return to_bcd(uint32_t(dt.year - YearBase) % 100) << 16 | uint32_t(dt.dayofweek & 0x7) << 13 |
           to_bcd(dt.month) << 8 | to_bcd(dt.dayofmonth);
}

// The calendar fields of TR and DR (milliseconds aside).
template <typename C = Calendar> C decode(uint32_t tr, uint32_t dr) {
    C dt = {};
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
constexpr bool ahead_by_a_second(const Registers& registers) {
    return registers.ssr > registers.prediv_s;
}

// Milliseconds into the second the calendar fields (less that second when
// ahead) show.
constexpr uint16_t millis_of(const Registers& registers) {
    uint32_t period = registers.prediv_s + 1;
    uint32_t ssr = ahead_by_a_second(registers) ? registers.ssr % period : registers.ssr;
    return uint16_t((registers.prediv_s - ssr) * 1000 / period);
}

} // namespace rtc
