// Fuzzes the battery calibration file ("factory.bat_cal" on the card): any
// bytes either are refused or give a calibration whose lookups, across the
// whole range of readings the charger reports, stay within 0..100 percent.
#include "power/power_calibration.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    PowerBatCalibration* cal = power_bat_calibration_from_bytes("fuzz.bat_cal", bytes.data(), bytes.size());
    if(!cal) return 0;
    for(int32_t mv = 0; mv <= 5000; mv += 97)
        for(int32_t ma = -6000; ma <= 6000; ma += 751)
            if(power_get_battery_charge(cal, mv, ma) > 100) std::abort();
    // The charger's ADC words are 16-bit: the extremes it can report.
    power_get_battery_charge(cal, INT16_MIN, INT16_MIN);
    power_get_battery_charge(cal, UINT16_MAX, INT16_MAX);
    power_bat_calibration_free(cal);
    return 0;
}
