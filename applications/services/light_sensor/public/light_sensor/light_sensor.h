/*
 * The light-sensor service ("LightSensorSrv", record "light_sensor"): samples
 * the ambient light sensor once a second, averages the last five readings
 * and turns the mean into a light level 0..15, published as an observable
 * state.
 *
 * Every call below may be made from any thread (not from an interrupt). A
 * NULL LightSensor* stops the system.
 */
#pragma once

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_LIGHT_SENSOR "light_sensor"

#define LIGHT_SENSOR_LEVEL_MAX 15

typedef struct LightSensor LightSensor;

/* 0..15: 1 lux gives 0, 10000 lux gives 15. */
typedef struct {
    uint8_t val;
} LightSensorLevel;

typedef struct {
    float mean;    /* of the last five readings */
    float instant; /* the last reading */
} LightSensorLuxLevel;

typedef struct {
    LightSensorLuxLevel lux;
    LightSensorLevel level;
} LightSensorState;

typedef uint8_t LightSensorLightWavelength;
enum {
    LightSensorLightWavelength600nm = 0, /* visible and infrared */
    LightSensorLightWavelength840nm = 1, /* infrared */
};

/* The RovaState of LightSensorState; it changes after every successful
 * reading, even when the values stay the same. */
RovaState* light_sensor_get_state(LightSensor* instance);

/* Reads one raw channel count straight from the sensor. false when the
 * sensor did not start, for an unknown wavelength or when the read failed.
 * Waits for the shared I2C bus. */
bool light_sensor_get_raw_data(LightSensor* instance, LightSensorLightWavelength wavelength, uint16_t* raw);

/* Puts the sensor chip to sleep (true) or wakes it; true when the bus
 * transfers succeeded. Runs on the caller's thread and waits for the shared
 * I2C bus. */
bool light_sensor_sleep(LightSensor* instance, bool sleep);

/* Service body (service table row "LightSensorSrv"); never returns. */
int32_t light_sensor_srv(void* context);

#ifdef __cplusplus
}
#endif
