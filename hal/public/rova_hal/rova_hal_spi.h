/* SPI1 with its one device, the back display controller (transmit only,
 * separate data/command line). A handle is held around each group of
 * transfers; the bus mutex serialises holders. */
#pragma once

#include "rova_hal/rova_hal_gpio.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The core's mutex (rova/core/mutex.h); the bus only holds a pointer. */
typedef struct RovaMutex RovaMutex;

typedef struct SpiTypeDef SpiTypeDef;
typedef struct RovaHalSpiBus RovaHalSpiBus;
typedef struct RovaHalSpiBusHandle RovaHalSpiBusHandle;

typedef enum {
    RovaHalSpiBusEventInit = 0,
    RovaHalSpiBusEventDeinit = 1,
    RovaHalSpiBusEventLock = 2,
    RovaHalSpiBusEventUnlock = 3,
    RovaHalSpiBusEventActivate = 4,
    RovaHalSpiBusEventDeactivate = 5,
} RovaHalSpiBusEvent;

typedef void (*RovaHalSpiBusEventCallback)(RovaHalSpiBus* bus, RovaHalSpiBusEvent event);

struct RovaHalSpiBus {
    SpiTypeDef* spi;
    RovaHalSpiBusEventCallback callback;
    RovaHalSpiBusHandle* current_handle;
    RovaMutex* mutex;
};

typedef enum {
    RovaHalSpiBusHandleEventInit = 0,
    RovaHalSpiBusHandleEventDeinit = 1,
    RovaHalSpiBusHandleEventActivate = 2,
    RovaHalSpiBusHandleEventDeactivate = 3,
} RovaHalSpiBusHandleEvent;

typedef void (*RovaHalSpiBusHandleEventCallback)(RovaHalSpiBusHandle* handle, RovaHalSpiBusHandleEvent event);

/* Register field values. */
typedef struct {
    uint32_t mode;            /* CFG2 MASTER */
    uint32_t transfer_dir;    /* CFG2 COMM */
    uint32_t data_width;      /* CFG1 DSIZE */
    uint32_t clk_polarity;    /* CFG2 CPOL */
    uint32_t clk_phase;       /* CFG2 CPHA */
    uint32_t nss_mode;        /* CFG2 SSM */
    uint32_t baud_prescaller; /* CFG1 MBR */
    uint32_t bit_order;       /* CFG2 LSBFRST */
    uint32_t crc_mode;        /* CFG1 CRCEN */
    uint32_t crc_poly;
} RovaHalSpiBusCfg;

struct RovaHalSpiBusHandle {
    RovaHalSpiBus* bus;
    RovaHalSpiBusHandleEventCallback callback;
    const GpioPin* miso;
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

extern RovaHalSpiBus rova_hal_spi_bus_1;
extern RovaHalSpiBusHandle rova_hal_spi_bus_handle_back_display;
/* Mode 3, 8-bit, MSB first, software slave select, kernel clock / 2. */
extern const RovaHalSpiBusCfg rova_hal_spi_preset_back_display;

/* Bus and handle Init. Before the scheduler. */
void rova_hal_spi_config_init_early(void);
/* Logs "Init OK". On "Init". */
void rova_hal_spi_config_init(void);

/* Takes the bus (waiting without limit), configures SPI1 and drives CS low.
 * Threads only; acquiring while a handle is current stops the system. */
void rova_hal_spi_acquire(RovaHalSpiBusHandle* handle);
/* The handle must be current. */
void rova_hal_spi_release(RovaHalSpiBusHandle* handle);
/* Polled; returns when the last byte has left. `timeout` is unused: the
 * wait has no bound. A NULL buffer or size 0 stops the system. */
bool rova_hal_spi_bus_tx(RovaHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
