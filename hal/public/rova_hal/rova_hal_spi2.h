/* SPI2 as a transmit-only master fed by DMA: the front display's row shift
 * registers. Any thread. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint16_t baud_divider; /* SYSCLK / divider */
    uint8_t data_bits;
    bool msb_first;
    bool clock_polarity;
    bool clock_phase;
    bool transmit_only;
    bool software_slave_select;
    bool tx_dma;
} RovaHalSpi2Config;

/* Master with SYSCLK as kernel clock; enabled and started at once. The bus
 * clock must be on. */
void rova_hal_spi2_init_master(const RovaHalSpi2Config* config);
/* The transmit data register, the destination of a DMA channel. */
volatile void* rova_hal_spi2_tx_register(void);
void rova_hal_spi2_write(uint8_t byte);
/* Stopped, disabled, registers back to reset. */
void rova_hal_spi2_deinit(void);

#ifdef __cplusplus
}
#endif
