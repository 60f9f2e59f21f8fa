// The light sensor behind the hardware layer: the BH1730 driver.
#include "rova_hal/rova_hal_light_sensor.h"

#include "drivers/bh1730.h"

// Passes each request to the BH1730 driver on the caller's bus handle and returns the driver's
// result unchanged, keeping no state here. A raw read chooses between the chip's two data channels
// by wavelength.
bool rova_hal_light_sensor_init(RovaHalI2cBusHandle* handle) {
    return bh1730_init(handle);
}

bool rova_hal_light_sensor_read_raw(RovaHalI2cBusHandle* handle, RovaHalLightSensorLightWavelength wavelength,
                                    uint16_t* value) {
    switch(wavelength) {
    case RovaHalLightSensorLightWavelength600nm:
        return bh1730_read_raw_data0(handle, value);
    case RovaHalLightSensorLightWavelength840nm:
        return bh1730_read_raw_data1(handle, value);
    // Any other wavelength fails before the driver is called, leaving *value as the caller had it.
    default:
        return false;
    }
}

bool rova_hal_light_sensor_read_lux(RovaHalI2cBusHandle* handle, float* value) {
    return bh1730_read_lux(handle, value);
}

bool rova_hal_light_sensor_sleep(RovaHalI2cBusHandle* handle, bool sleep) {
    return bh1730_sleep_mode(handle, sleep);
}
