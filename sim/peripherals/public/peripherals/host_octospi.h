// OCTOSPI1's registers and what leaves its pins: the bytes of a transfer go
// to the front LED chain model, two bits a clock.
#pragma once

#include <atomic>
#include <cstdint>

struct HostOctospi {
    std::atomic<bool> enabled;
    std::atomic<bool> indirect_write;
    std::atomic<bool> dma_requests;
    std::atomic<uint8_t> data_lines;
    std::atomic<uint8_t> device_size;
    std::atomic<uint8_t> clock_prescaler;
    std::atomic<uint32_t> data_length;
    std::atomic<bool> port1_clock;
    std::atomic<bool> port1_dqs;
    std::atomic<uint32_t> data; // the data register as the DMA sees it
};
extern HostOctospi host_octospi1;

// True while the pins carry the serial stream (peripheral and port on).
bool host_octospi_streaming();
// The GPDMA channel serving OCTOSPI1's request was enabled: moves its block
// onto the pins now and completes the channel.
void host_octospi_serve_dma(uint32_t channel);
// One byte written into the data register.
void host_octospi_write(uint8_t byte);
