// What a read of the RTC model's registers means in the firmware's
// calendar. The model keeps to its own calendar type; the firmware's side
// reads the registers into DateTime here.
#pragma once

#include "datetime/datetime.h"
#include "peripherals/rtc_registers.h"

namespace rtc {

inline DateTimeMs to_datetime_ms(const Registers& registers) {
    DateTimeMs result = {decode<DateTime>(registers.tr, registers.dr), millis_of(registers)};
    if(ahead_by_a_second(registers))
        result.dt = datetime_timestamp_to_datetime(datetime_datetime_to_timestamp(&result.dt) - 1);
    return result;
}

} // namespace rtc
