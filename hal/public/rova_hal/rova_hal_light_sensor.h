/* The ambient light sensor as the light-sensor service and the
 * "light_sensor" command see it. Each call takes and releases the I2C handle
 * itself (callers must not hold it); results are true when the bus
 * transfers succeeded. */
#pragma once

#include "rova_hal/rova_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t RovaHalLightSensorLightWavelength;
enum {
    RovaHalLightSensorLightWavelength600nm = 0, /* visible and infrared */
    RovaHalLightSensorLightWavelength840nm = 1, /* infrared */
};

bool rova_hal_light_sensor_init(RovaHalI2cBusHandle* handle);
/* Any other wavelength answers false without a transfer. */
bool rova_hal_light_sensor_read_raw(RovaHalI2cBusHandle* handle, RovaHalLightSensorLightWavelength wavelength,
                                    uint16_t* value);
bool rova_hal_light_sensor_read_lux(RovaHalI2cBusHandle* handle, float* value);
bool rova_hal_light_sensor_sleep(RovaHalI2cBusHandle* handle, bool sleep);

#ifdef __cplusplus
}
#endif
