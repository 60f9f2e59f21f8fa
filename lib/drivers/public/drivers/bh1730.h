/* Driver of the BH1730 ambient light sensor on I2C1. Every call takes and
 * releases the I2C handle itself, so callers must not hold it; calls from
 * several threads serialise on the bus. Results are true when the bus
 * transfers succeeded; a NULL handle or output crashes. */
#pragma once

#include "rova_hal/rova_hal_i2c.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef union {
    uint8_t raw;
    struct {
        uint8_t POWER : 1;
        uint8_t ADC_EN : 1;
        uint8_t DATA_SEL : 1;
        uint8_t ONE_TIME : 1;
        uint8_t ADC_VALID : 1;
        uint8_t ADC_INTR : 1;
        uint8_t : 2;
    };
} Bh1730RegControl;

/* Powered, continuous measurement, 102.6 ms integration, gain x1; stops at
 * the first failed write. */
bool bh1730_init(RovaHalI2cBusHandle* handle);
/* Reads CONTROL and, if that worked, writes it back with POWER = !sleep. */
bool bh1730_sleep_mode(RovaHalI2cBusHandle* handle, bool sleep);
/* A 16-bit count; *value is written only on success. */
bool bh1730_read_raw_data(RovaHalI2cBusHandle* handle, uint16_t* value, uint8_t reg);
bool bh1730_read_raw_data0(RovaHalI2cBusHandle* handle, uint16_t* value);
bool bh1730_read_raw_data1(RovaHalI2cBusHandle* handle, uint16_t* value);
/* Both channels in one transfer; *value is written only on success. */
bool bh1730_read_lux(RovaHalI2cBusHandle* handle, float* value);
/* The lux of two counts at the integration time and gain set by init. */
float bh1730_calculate_lux(uint16_t d0, uint16_t d1);

#ifdef __cplusplus
}
#endif
