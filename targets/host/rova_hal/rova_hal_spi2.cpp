// SPI2, transmit only.
#include "rova_hal/rova_hal_spi2.h"

#include "rova/core/check.h"
#include "peripherals/host_row_scan.h"

// Keeps SPI2's settings in the shared host_spi2 object, accepts only transmit-only configurations,
// and offers two ways to send: a direct byte write, or the data register's address as a target for
// DMA.
void rova_hal_spi2_init_master(const RovaHalSpi2Config* config) {
    rova_check(config);
    rova_check(config->transmit_only);
    host_spi2.data_bits = config->data_bits;
    host_spi2.tx_dma = config->tx_dma;
    host_spi2.enabled = true;
}

volatile void* rova_hal_spi2_tx_register(void) {
    return &host_spi2.data;
}

void rova_hal_spi2_write(uint8_t byte) {
    host_spi2_transmit(byte);
}

void rova_hal_spi2_deinit(void) {
    host_spi2.enabled = false;
    host_spi2.tx_dma = false;
    host_spi2.data_bits = 0;
    host_spi2.data = 0;
}
