// UCPD1, firmware-facing half: register access and the port's DMA channels.
#include "rova_hal/rova_hal_ucpd.h"

#include "rova/core/check.h"
#include "peripherals/host_ucpd.h"

// Passes the firmware's UCPD register and DMA requests to the host's port model, checking register
// indexes and DMA buffers on the way.
uint32_t rova_hal_ucpd_read(RovaHalUcpdReg reg) {
    rova_check(reg < RovaHalUcpdRegCount);
    return host_ucpd_read(reg);
}

void rova_hal_ucpd_write(RovaHalUcpdReg reg, uint32_t value) {
    rova_check(reg < RovaHalUcpdRegCount);
    host_ucpd_write(reg, value);
}

// A separate read and write, so a change made to the register between the two would be lost.
void rova_hal_ucpd_set_bits(RovaHalUcpdReg reg, uint32_t bits) {
    rova_hal_ucpd_write(reg, rova_hal_ucpd_read(reg) | bits);
}

void rova_hal_ucpd_clear_bits(RovaHalUcpdReg reg, uint32_t bits) {
    rova_hal_ucpd_write(reg, rova_hal_ucpd_read(reg) & ~bits);
}

void rova_hal_ucpd_set_dead_battery_disabled(bool disabled) {
    host_ucpd_set_dead_battery_disabled(disabled);
}

void rova_hal_ucpd_dma_configure(uint32_t channel, RovaHalUcpdDmaDirection direction) {
    host_ucpd_dma_configure(channel, direction);
}

void rova_hal_ucpd_dma_suspend_reset(uint32_t channel) {
    host_ucpd_dma_suspend_reset(channel);
}

void rova_hal_ucpd_dma_start(uint32_t channel, void* memory, size_t length) {
    // A transfer needs a buffer and at least one byte; the channel number is passed on unchecked
    // here.
    rova_check(memory && length);
    host_ucpd_dma_start(channel, memory, length);
}
