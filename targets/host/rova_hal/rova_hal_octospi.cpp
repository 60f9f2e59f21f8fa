// OCTOSPI1 in indirect-write mode and its I/O manager port.
#include "rova_hal/rova_hal_octospi.h"

#include "rova/core/check.h"
#include "peripherals/host_octospi.h"

// Sets up, feeds and clears the OCTOSPI1 model held in host_octospi1. Init copies the caller's
// configuration with the peripheral disabled and enables it last. Data then goes in through the
// byte write or the data register's address. The port 1 lines are switched separately from init,
// but deinit clears them too, so they must be enabled again after it.
void rova_hal_octospi1_init_indirect_write(const RovaHalOctospiIndirectWrite* config) {
    rova_check(config);
    host_octospi1.enabled = false;
    host_octospi1.indirect_write = true;
    host_octospi1.dma_requests = config->dma_requests;
    host_octospi1.data_lines = config->data_lines;
    host_octospi1.device_size = config->device_size;
    host_octospi1.clock_prescaler = config->clock_prescaler;
    host_octospi1.data_length = config->data_length;
    host_octospi1.enabled = true;
}

void rova_hal_octospim_port1_enable(bool clock, bool dqs) {
    host_octospi1.port1_clock = clock;
    host_octospi1.port1_dqs = dqs;
}

volatile void* rova_hal_octospi1_data_register(void) {
    // Points into the model itself, so it stays the same across init and deinit.
    return &host_octospi1.data;
}

void rova_hal_octospi1_write_byte(uint8_t byte) {
    host_octospi_write(byte);
}

void rova_hal_octospi1_deinit(void) {
    host_octospi1.enabled = false;
    host_octospi1.indirect_write = false;
    host_octospi1.dma_requests = false;
    host_octospi1.data_lines = 0;
    host_octospi1.device_size = 0;
    host_octospi1.clock_prescaler = 0;
    host_octospi1.data_length = 0;
    host_octospi1.port1_clock = false;
    host_octospi1.port1_dqs = false;
}
