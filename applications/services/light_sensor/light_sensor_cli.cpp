// The "light_sensor" command: the sensor's two raw counts and its lux value,
// read straight from the chip.
#include "rova_hal/rova_hal_i2c.h"
#include "rova_hal/rova_hal_light_sensor.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"

#include <stdio.h>

// Goes to the driver and not through the service, so it opens no record. The reads are chained
// with ||: the first failure skips the rest and only the error is printed. The three values come
// from separate calls, so changing light can make lux differ slightly from the counts.
extern "C" void cli_command_light_sensor(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    RovaHalI2cBusHandle* bus = &rova_hal_i2c_handle_1;
    uint16_t data0 = 0;
    uint16_t data1 = 0;
    float lux = 0.0f;
    if(!rova_hal_light_sensor_read_raw(bus, RovaHalLightSensorLightWavelength600nm, &data0) ||
       !rova_hal_light_sensor_read_raw(bus, RovaHalLightSensorLightWavelength840nm, &data1) ||
       !rova_hal_light_sensor_read_lux(bus, &lux)) {
        printf("Error: Can't reach sensor via I2C.\r\n");
        return;
    }
    printf("data0: %d\r\n", data0);
    printf("data1: %d\r\n", data1);
    printf("lux  : %.2f\r\n", double(lux));
}
