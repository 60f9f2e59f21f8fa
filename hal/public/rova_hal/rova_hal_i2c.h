/* The I2C1 bus shared by the charger and the light sensor: a bus object that
 * owns the peripheral and a mutex, one device handle that configures the
 * peripheral while it is held, polled master transactions and register
 * helpers. Addresses are in 8-bit form (0xD6 for 7-bit 0x6B); timeouts are
 * in milliseconds. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The core's mutex (rova/core/mutex.h); the bus only holds a pointer. */
typedef struct RovaMutex RovaMutex;

/* The peripheral's register block. */
typedef struct I2cTypeDef I2cTypeDef;

typedef struct RovaHalI2cBus RovaHalI2cBus;
typedef struct RovaHalI2cBusHandle RovaHalI2cBusHandle;

typedef enum {
    RovaHalI2cBusEventInit = 0,
    RovaHalI2cBusEventDeinit = 1,
    RovaHalI2cBusEventLock = 2,
    RovaHalI2cBusEventUnlock = 3,
    RovaHalI2cBusEventActivate = 4,
    RovaHalI2cBusEventDeactivate = 5,
} RovaHalI2cBusEvent;

typedef void (*RovaHalI2cBusEventCallback)(RovaHalI2cBus* bus, RovaHalI2cBusEvent event);

struct RovaHalI2cBus {
    I2cTypeDef* i2c;
    RovaHalI2cBusHandle* current_handle;
    RovaHalI2cBusEventCallback callback;
    RovaMutex* mutex;
};

typedef enum {
    RovaHalI2cBusHandleEventActivate = 0,
    RovaHalI2cBusHandleEventDeactivate = 1,
} RovaHalI2cBusHandleEvent;

typedef void (*RovaHalI2cBusHandleEventCallback)(RovaHalI2cBusHandle* handle, RovaHalI2cBusHandleEvent event);

struct RovaHalI2cBusHandle {
    RovaHalI2cBus* bus;
    RovaHalI2cBusHandleEventCallback callback;
};

typedef enum {
    RovaHalI2cBeginStart = 0,
    RovaHalI2cBeginRestart = 1,
    RovaHalI2cBeginResume = 2,
} RovaHalI2cBegin;

typedef enum {
    RovaHalI2cEndStop = 0,
    RovaHalI2cEndAwaitRestart = 1,
    RovaHalI2cEndPause = 2,
} RovaHalI2cEnd;

extern RovaHalI2cBus rova_hal_i2c_bus_1;
/* The one device handle on I2C1, shared by the charger and the light
 * sensor. */
extern RovaHalI2cBusHandle rova_hal_i2c_handle_1;

/* Bus Init (mutex created) / Deinit (mutex freed). Before the scheduler, and
 * before the jump to the system bootloader. */
void rova_hal_i2c_init_early(void);
void rova_hal_i2c_deinit_early(void);
/* Logs "Init OK". On "Init". */
void rova_hal_i2c_init(void);

/* Takes the bus, waiting without limit, and configures the peripheral for
 * the handle. Threads only; acquiring while a handle is current crashes. */
void rova_hal_i2c_acquire(RovaHalI2cBusHandle* handle);
/* The handle must be current, else the system stops. */
void rova_hal_i2c_release(RovaHalI2cBusHandle* handle);

/* One polled transaction with the handle held; true when every byte moved
 * and the transfer ended as `end` asks within `timeout` ms. A device that
 * does not acknowledge ends it at once with false. */
bool rova_hal_i2c_tx_ext(RovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data, size_t size,
                         RovaHalI2cBegin begin, RovaHalI2cEnd end, uint32_t timeout);
bool rova_hal_i2c_rx_ext(RovaHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         RovaHalI2cBegin begin, RovaHalI2cEnd end, uint32_t timeout);

/* A write with Start and Stop; timeout 0 crashes. */
bool rova_hal_i2c_tx(RovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout);
/* A write, then (if it succeeded) a separate read, each with the full
 * timeout; no repeated start. */
bool rova_hal_i2c_trx(RovaHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

/* Register helpers; a NULL handle crashes. */
bool rova_hal_i2c_read_reg_8(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data,
                             uint32_t timeout);
bool rova_hal_i2c_read_mem(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len,
                           uint32_t timeout);
bool rova_hal_i2c_write_reg_8(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data,
                              uint32_t timeout);
/* Most significant byte first. */
bool rova_hal_i2c_write_reg_16(RovaHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data,
                               uint32_t timeout);

#ifdef __cplusplus
}
#endif
